#!/usr/bin/env bash
# fetch-debian-source.sh PACKAGE DEST
# fetch-debian-source.sh --print-config
#
# Fetches Debian's source package PACKAGE, at the version its pins name, from the development suite and
# unpacks it as DEST/source (printing that path). apt does the fetching with a private configuration inside DEST, so the machine's own
# sources and lists stay untouched, and checks it as it checks any download: the suite's signed Release
# vouches for the Sources index, whose hashes vouch for the .dsc and tarballs; dpkg-source then checks the
# tarballs against the .dsc while unpacking. Nothing is taken unauthenticated.
#
# The mirror is the machine's own: the Debian archive its apt sources name (deb822 .sources and one-line
# .list files, read by apt itself), so a machine that reaches Debian through its company's mirror, a cache or
# a snapshot fetches from there. Its entry's Signed-By (else Debian's archive keyring) and its date checks come
# along; Trusted and Allow-Insecure do not, so the Release is always signed. Everything else (proxies, other
# Acquire options, apt.conf.d, auth.conf, APT_CONFIG) is the machine's because apt reads its own configuration
# as usual. Each mirror is asked in turn; IRONQUAY_SOURCE_FALLBACK (default deb.debian.org, empty for none) is
# the last resort. --print-config prints the sources it would ask, in order, and the Acquire options in effect.
#
# Debian's own patches are not applied: they serve the packaged shared library (its soname, its old ABI,
# its test program), and the old-ABI one defines GetLastError, which on Windows would replace the system's.
#
# The pins (IRONQUAY_SOURCE_PINS, default cmake/source-pins.txt) name each package's exact version and the
# SHA-256 of each of its files. A suite that holds only another version, a file that differs from its pin or a
# package without pins fails, naming both sides. IRONQUAY_SOURCE_REPIN=PACKAGE (a list, or "all") fetches what
# the suite holds instead and rewrites that package's pins.
#
# A second run with DEST/source already there at the pinned version does nothing; remove DEST to fetch again.
set -euo pipefail
suite=${IRONQUAY_SOURCE_SUITE:-sid}
pins=${IRONQUAY_SOURCE_PINS:-$(cd "$(dirname "$0")/.." && pwd)/cmake/source-pins.txt}
repin=${IRONQUAY_SOURCE_REPIN:-}
fallback=${IRONQUAY_SOURCE_FALLBACK-http://deb.debian.org/debian/}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The options of a machine's source entry that come along (lower case, as the one-line form writes them →
# the deb822 field): whom to trust, how fresh a Release must be, and whether the mirror serves indexes by hash.
declare -A carried_fields=(
  [signed-by]=Signed-By [check-valid-until]=Check-Valid-Until [valid-until-min]=Valid-Until-Min
  [valid-until-max]=Valid-Until-Max [check-date]=Check-Date [date-max-future]=Date-Max-Future
  [by-hash]=By-Hash
)
# Suites of Debian's own archive, for entries whose Release the machine has not downloaded yet.
debian_suite='^(sid|unstable|testing|stable|oldstable|oldoldstable|experimental|jessie|stretch|buster|bullseye|bookworm|trixie|forky|duke)(-updates|-backports|-backports-sloppy|-proposed-updates)?$'

die() {
  echo "fetch-debian-source: $*" >&2
  exit 1
}

# A URI for messages, without the user and password it may carry.
shown_uri() {
  local uri=$1
  if [[ $uri =~ ^([A-Za-z0-9+.-]+://)[^/@]*@(.*)$ ]]; then
    uri=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
  fi
  printf '%s' "$uri"
}

# The carried options of the one-line entry at FILE line N, as deb822 field lines.
one_line_options() { # FILE N
  local line words word options=() key i=1
  line=$(sed -n "${2}p" "$1")
  read -ra words <<<"$line"
  if [[ ${words[1]:-} == "["* ]]; then
    for ((i = 1; i < ${#words[@]}; i++)); do
      word=${words[i]#[}
      word=${word%]}
      [ -n "$word" ] && options+=("$word")
      [[ ${words[i]} == *"]" ]] && break
    done
  fi
  for word in "${options[@]}"; do
    [[ $word == *=* ]] || continue
    key=${word%%=*}
    key=${key,,}
    [ -n "${carried_fields[$key]:-}" ] && printf '%s: %s\n' "${carried_fields[$key]}" "${word#*=}"
  done
  return 0
}

# The carried fields of the Nth stanza of the deb822 FILE (apt counts stanzas that hold a field; comment
# lines are not part of any), continuation lines (a Signed-By key block) included.
deb822_options() { # FILE N
  local line stanza=0 in_stanza=0 carrying=0 key
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    if [ -z "$line" ]; then
      in_stanza=0
      carrying=0
      continue
    fi
    [[ $line == \#* ]] && continue
    if [ "$in_stanza" = 0 ]; then
      in_stanza=1
      stanza=$((stanza + 1))
    fi
    [ "$stanza" = "$2" ] || continue
    if [[ $line == [[:space:]]* ]]; then
      [ "$carrying" = 1 ] && printf '%s\n' "$line"
      continue
    fi
    carrying=0
    [[ $line == *:* ]] || continue
    key=${line%%:*}
    key=${key,,}
    if [ -n "${carried_fields[$key]:-}" ]; then
      carrying=1
      line=${line#*:}
      line=${line#"${line%%[![:space:]]*}"}
      line=${line%"${line##*[![:space:]]}"}
      if [ -n "$line" ]; then
        printf '%s: %s\n' "${carried_fields[$key]}" "$line"
      else
        printf '%s:\n' "${carried_fields[$key]}"
      fi
    fi
  done <"$1"
}

entry_options() { # FILE:N (apt's Sourcesentry)
  local file=${1%:*} n=${1##*:}
  [[ $n =~ ^[0-9]+$ ]] && [ -r "$file" ] || return 0
  if [[ $file == *.sources ]]; then
    deb822_options "$file" "$n"
  else
    one_line_options "$file" "$n"
  fi
}

# The mirrors to ask, in order, one "URI<US>ENTRY" line each: the machine's entries whose Release says
# Debian's archive, then those not downloaded yet whose suite is Debian's, then the fallback. apt itself reads
# the sources, so what it would skip (Enabled: no, a bad line) is skipped here too; no cache file is written.
mirrors() {
  local us=$'\x1f' uri rel origin component entry targets
  local -A seen=() debian=() other=() first_entry=()
  local order=() listed=() apt_list=(apt-get -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= indextargets)
  while IFS=$us read -r uri rel origin; do
    if [ "$origin" = "Debian${us}Debian" ]; then debian[$uri]=1; else other[$uri]=1; fi
  done < <("${apt_list[@]}" --format "\$(REPO_URI)$us\$(RELEASE)$us\$(ORIGIN)$us\$(LABEL)" 2>/dev/null || true)
  if targets=$("${apt_list[@]}" --no-release-info \
    --format "\$(REPO_URI)$us\$(RELEASE)$us\$(COMPONENT)$us\$(SOURCESENTRY)" 2>/dev/null); then
    while IFS=$us read -r uri rel component entry; do
      [ "$component" = main ] || continue
      [[ $uri =~ ^[^[:space:][:cntrl:]]+$ && $uri != cdrom:* ]] || continue
      # Not yet downloaded: judged by its suite's name.
      if [ -z "${debian[$uri]:-}" ] && ! [[ -z ${other[$uri]:-} && $rel =~ $debian_suite ]]; then
        continue
      fi
      [ -n "${seen[$uri]:-}" ] && continue
      seen[$uri]=1
      first_entry[$uri]=$entry
      order+=("$uri")
    done <<<"$targets"
  else
    echo "fetch-debian-source: apt could not read the machine's sources:" >&2
    "${apt_list[@]}" --no-release-info 2>&1 >/dev/null | sed 's/^/  /' >&2 || true
  fi
  for uri in "${order[@]}"; do [ -n "${debian[$uri]:-}" ] && listed+=("$uri"); done
  for uri in "${order[@]}"; do [ -z "${debian[$uri]:-}" ] && listed+=("$uri"); done
  for uri in "${listed[@]}"; do printf '%s%s%s\n' "$uri" "$us" "${first_entry[$uri]}"; done
  if [ -n "$fallback" ] && [ -z "${seen[$fallback]:-}" ] && [ -z "${seen[$fallback/]:-}" ]; then
    printf '%s%s\n' "$fallback" "$us"
  fi
}

# The private sources file for one mirror.
source_stanza() { # URI ENTRY
  local options
  options=$(entry_options "$2")
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$1" "$suite"
  [ -n "$options" ] && printf '%s\n' "$options"
  grep -qi '^Signed-By:' <<<"$options" || printf 'Signed-By: %s\n' "$keyring"
}

where_from() { # ENTRY
  if [ -n "$1" ]; then printf 'from %s' "$1"; else printf 'the last resort'; fi
}

# The apt options of every private run. apt reads the machine's configuration first, as always; these only
# move its sources, lists, cache and status into DEST's apt folder.
private_options() { # APT_DIR
  apt_options=(
    -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$1/parts"
    -o Dir::State::Lists="$1/lists" -o Dir::Cache="$1/cache"
    # Not the machine's installed versions: the suite's source of that name.
    -o Dir::State::status=/dev/null -o APT::Get::Only-Source=true
    # apt downloads as its unprivileged user where it can; these folders are the caller's.
    -o APT::Sandbox::User="$(id -un)"
  )
}

# The pinned version of PACKAGE (empty when it has none), and its "sha256 file" lines.
pinned_version() { # PACKAGE
  [ -f "$pins" ] || return 0
  awk -v p="$1" '$1 == p { print $2; exit }' "$pins"
}
pinned_files() { # PACKAGE
  awk -v p="$1" '$1 == p { print $3, $4 }' "$pins"
}
repinning() { # PACKAGE
  [[ " ${repin//,/ } " == *" $1 "* || " ${repin//,/ } " == *" all "* ]]
}

# Every file of DIR against PACKAGE's pins: each pinned file there with its hash, nothing unpinned.
check_pins() { # PACKAGE VERSION DIR FROM
  local sum file actual problems=""
  while read -r sum file; do
    if [ ! -f "$3/$file" ]; then
      problems+="  $file: pinned, but not part of what $4 serves"$'\n'
      continue
    fi
    actual=$(sha256sum <"$3/$file" | cut -d' ' -f1)
    [ "$actual" = "$sum" ] || problems+="  $file: sha256 $actual, pinned $sum"$'\n'
  done < <(pinned_files "$1")
  for file in "$3"/*; do
    awk -v p="$1" -v f="$(basename "$file")" '$1 == p && $4 == f { found = 1 } END { exit !found }' "$pins" ||
      problems+="  $(basename "$file"): served, but not pinned"$'\n'
  done
  [ -z "$problems" ] || die "$1 $2 from $4 is not the pinned $1 $2 ($pins):"$'\n'"${problems%$'\n'}"$'\n'"Set IRONQUAY_SOURCE_REPIN=$1 to take what is served and pin it."
}

# PACKAGE's pins rewritten to VERSION and the files of DIR.
write_pins() { # PACKAGE VERSION DIR
  local tmp file
  tmp=$(mktemp "$pins.XXXXXX")
  { [ -f "$pins" ] && awk -v p="$1" '$1 != p' "$pins"
    for file in "$3"/*; do
      printf '%s %s %s %s\n' "$1" "$2" "$(sha256sum <"$file" | cut -d' ' -f1)" "$(basename "$file")"
    done; } >"$tmp"
  mv "$tmp" "$pins"
}

[[ $suite =~ ^[A-Za-z0-9._/-]+$ ]] || die "IRONQUAY_SOURCE_SUITE is not a suite name: $suite"
[[ $fallback =~ ^[^[:space:][:cntrl:]]*$ ]] || die "IRONQUAY_SOURCE_FALLBACK is not a URI: $fallback"
for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || die "needs $tool (apt, dpkg-dev)"
done

if [ "${1:-}" = --print-config ]; then
  mapfile -t asked < <(mirrors)
  for line in "${asked[@]}"; do
    IFS=$'\x1f' read -r uri entry <<<"$line"
    printf '# %s (%s)\n' "$(shown_uri "$uri")" "$(where_from "$entry")"
    # The user and password a URI may carry stay in the file apt reads, not on the screen.
    source_stanza "$(shown_uri "$uri")" "$entry"
    echo
  done
  private_options /nonexistent
  echo "# Acquire options in effect"
  apt-config "${apt_options[@]}" dump | grep '^Acquire::' | grep -v ' "";$' |
    grep -Ev '^Acquire::(IndexTargets|Changelogs|CompressionTypes)::' | sed -E 's#(://)[^/@"]*@#\1#' || true
  exit 0
fi

package=${1:?usage: fetch-debian-source.sh PACKAGE DEST}
dest=${2:?usage: fetch-debian-source.sh PACKAGE DEST}
[[ $package =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || die "not a source package name: $package"
want=$(pinned_version "$package")
if [ -z "$want" ] && ! repinning "$package"; then
  die "$package has no pins in $pins; set IRONQUAY_SOURCE_REPIN=$package to pin what suite $suite holds"
fi
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
# An unpacked package of another version (the pins moved) is fetched again.
if [ -f "$dest/source/.unpacked" ] && ! repinning "$package" && [ "$(cat "$dest/source/.unpacked")" = "$want" ]; then
  echo "$dest/source"
  exit 0
fi
repinning "$package" && want=
[ -f "$keyring" ] || die "needs $keyring (debian-archive-keyring)"
mapfile -t asked < <(mirrors)

apt_dir="$dest/apt"
private_options "$apt_dir"
mkdir -p "$apt_dir/parts" "$apt_dir/cache/archives/partial" "$dest/download"
log="$apt_dir/attempt.log"
failures=""
fetched=""
others=""
for line in "${asked[@]}"; do
  IFS=$'\x1f' read -r uri entry <<<"$line"
  source_stanza "$uri" "$entry" >"$apt_dir/parts/source.sources"
  rm -rf "$apt_dir/lists" "$dest/download"
  mkdir -p "$apt_dir/lists/partial" "$dest/download"
  # --error-on=any: a Release or index that could not be fetched fails here, naming this mirror.
  if ! apt-get "${apt_options[@]}" -qq --error-on=any update >"$log" 2>&1; then
    failures+="  $(shown_uri "$uri") ($(where_from "$entry")):"$'\n'$(sed 's/^/    /' "$log")$'\n'
    continue
  fi
  # The versions this mirror's suite holds, newest last.
  held=$(apt-cache "${apt_options[@]}" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= showsrc \
    --only-source "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | uniq)
  version=${want:-$(tail -n1 <<<"$held")}
  if [ -n "$held" ] && ! grep -qxF -- "$version" <<<"$held"; then
    others+="  $(shown_uri "$uri") ($(where_from "$entry")) holds $(echo $held)"$'\n'
    continue
  fi
  if (cd "$dest/download" && apt-get "${apt_options[@]}" -qq source --download-only "$package${version:+=$version}") >>"$log" 2>&1; then
    cat "$log" >&2
    fetched=$uri
    break
  fi
  failures+="  $(shown_uri "$uri") ($(where_from "$entry")):"$'\n'$(sed 's/^/    /' "$log")$'\n'
done
if [ -z "$fetched" ] && [ -n "$others" ]; then
  die "the pinned $package is $want ($pins), but suite $suite holds another version:"$'\n'"${others%$'\n'}"$'\n'"Set IRONQUAY_SOURCE_REPIN=$package to move to it on purpose.${failures:+$'\n'Other mirrors failed:$'\n'${failures%$'\n'}}"
fi
if [ -z "$fetched" ]; then
  [ -n "$failures" ] || failures="  none: the machine's apt sources name no Debian mirror and IRONQUAY_SOURCE_FALLBACK is empty"$'\n'
  die "could not fetch the source package $package of suite $suite. Mirrors asked, in order:"$'\n'"${failures%$'\n'}"
fi
dsc=$(ls "$dest/download"/*.dsc)
version=$(sed -n 's/^Version: //p' "$dsc" | head -n1)
if [ -z "$want" ]; then
  old=$(pinned_version "$package")
  write_pins "$package" "$version" "$dest/download"
  echo "fetch-debian-source: $package pinned at $version${old:+ (was $old)} in $pins" >&2
else
  check_pins "$package" "$version" "$dest/download" "$(shown_uri "$fetched")"
fi

rm -rf "$dest/source"
dpkg-source --skip-patches -x "$dsc" "$dest/source" >&2 || die "$(basename "$dsc") from $(shown_uri "$fetched") did not unpack"
echo "$version" >"$dest/source/.unpacked"
echo "$dest/source"
