#!/usr/bin/env bash
# fetch_debian_source.sh SCRIPT mirrors|fetch
#
# Checks scripts/fetch-debian-source.sh without the network, on crafted apt configurations (APT_CONFIG moves
# apt's whole configuration, as it does for apt-get):
#   mirrors  which mirrors it asks, in what order, with which of the entry's options (--print-config);
#   fetch    a fetch from a local signed mirror (file:), and the faults it must refuse: a Release signed by
#            another key, a tarball that is not the one the index names, an unsigned Release on an entry the
#            machine marks trusted; and the pins: a package pinned once, then refused at another version, with
#            other files than its pins, or without pins.
# Exits 77 (a skip, saying why) without apt-get, or for fetch without gpg.
set -euo pipefail
script=${1:?usage: fetch_debian_source.sh SCRIPT mirrors|fetch}
mode=${2:?usage: fetch_debian_source.sh SCRIPT mirrors|fetch}
skip() {
  echo "skipped on purpose: $*"
  exit 77
}
command -v apt-get >/dev/null || skip "apt-get is not installed"
command -v dpkg-source >/dev/null || skip "dpkg-source is not installed (dpkg-dev)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# A configuration root: ROOT/etc/apt (sources.list, sources.list.d, apt.conf.d), ROOT/lists, and ROOT/apt.conf
# to point APT_CONFIG at.
make_root() { # ROOT
  mkdir -p "$1/etc/apt/sources.list.d" "$1/etc/apt/apt.conf.d" "$1/lists/partial"
  cat >"$1/apt.conf" <<EOF
Dir::Etc "$1/etc/apt";
Dir::State::Lists "$1/lists";
Dir::State::status "/dev/null";
EOF
}

# The source stanzas --print-config gives for ROOT (its Acquire options left out).
printed_sources() { # ROOT
  APT_CONFIG="$1/apt.conf" bash "$script" --print-config | sed '/^# Acquire options in effect$/,$d'
}

expect_sources() { # NAME ROOT, expected stanzas on stdin
  local expected actual
  expected=$(cat)
  actual=$(printed_sources "$2" 2>&1) || fail "$1: --print-config failed"
  if [ "$actual" != "$expected" ]; then
    fail "$1: asked"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /' || true
  fi
}

# A downloaded Release (and an empty index, so that apt lists it) saying who publishes URI's SUITE.
downloaded_release() { # ROOT HOST_AND_PATH SUITE ORIGIN
  local base
  base=$(echo "$2" | tr / _)_dists_$3
  printf 'Origin: %s\nLabel: %s\nSuite: %s\nCodename: %s\nComponents: main\n' "$4" "$4" "$3" "$3" \
    >"$1/lists/${base}_Release"
  : >"$1/lists/${base}_main_source_Sources"
}

debian_keyring=/usr/share/keyrings/debian-archive-keyring.gpg
fallback_stanza='# http://deb.debian.org/debian/ (the last resort)
Types: deb-src
URIs: http://deb.debian.org/debian/
Suites: sid
Components: main
Signed-By: '$debian_keyring

check_mirrors() {
  local root

  # One-line entries: the Debian mirror's own key and date check come along, Trusted and Allow-Insecure do
  # not; a repository of another distribution, a CD and a security archive are not asked; a second entry of
  # the same mirror asks it once.
  root=$work/one-line
  make_root "$root"
  cat >"$root/etc/apt/sources.list" <<'EOF'
# the company's mirror
deb cdrom:[Debian 12]/ bookworm main
deb [ arch=amd64 signed-by=/etc/apt/keyrings/company.gpg Check-Valid-Until=no trusted=yes allow-insecure=yes ] http://mirror.company.example/debian bookworm main contrib
deb [arch=amd64 signed-by=/etc/apt/keyrings/company.gpg check-valid-until=no] http://mirror.company.example/debian bookworm-updates main
deb http://archive.ubuntu.example/ubuntu jammy main
deb http://mirror.company.example/debian-security bookworm-security main
EOF
  expect_sources "one-line entries" "$root" <<EOF
# http://mirror.company.example/debian/ (from $root/etc/apt/sources.list:3)
Types: deb-src
URIs: http://mirror.company.example/debian/
Suites: sid
Components: main
Signed-By: /etc/apt/keyrings/company.gpg
Check-Valid-Until: no

$fallback_stanza
EOF

  # deb822 files in sources.list.d: apt counts the stanzas that hold fields (not comment paragraphs), skips
  # a disabled one, asks every URI of a stanza, and an inline key block comes along whole, its lines still
  # continuation lines; a suite of no Debian release is not asked.
  root=$work/deb822
  make_root "$root"
  cat >"$root/etc/apt/sources.list.d/mirrors.sources" <<'EOF'
# Mirrors of this site

# (paragraph of comments only)

Types: deb
URIs: http://old.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb deb-src
URIs: http://cache.example:3142/debian file:/srv/snapshot/debian
Suites: trixie trixie-updates
# its own key, inline
Components: main non-free-firmware
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZnotarealkey
 Trusted: yes
 -----END PGP PUBLIC KEY BLOCK-----
Valid-Until-Max: 7d
Trusted: yes

Types: deb
URIs: http://tools.example/apt
Suites: nodistro
Components: main
EOF
  expect_sources "deb822 entries" "$root" <<EOF
# http://cache.example:3142/debian/ (from $root/etc/apt/sources.list.d/mirrors.sources:2)
Types: deb-src
URIs: http://cache.example:3142/debian/
Suites: sid
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZnotarealkey
 Trusted: yes
 -----END PGP PUBLIC KEY BLOCK-----
Valid-Until-Max: 7d

# file:/srv/snapshot/debian/ (from $root/etc/apt/sources.list.d/mirrors.sources:2)
Types: deb-src
URIs: file:/srv/snapshot/debian/
Suites: sid
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZnotarealkey
 Trusted: yes
 -----END PGP PUBLIC KEY BLOCK-----
Valid-Until-Max: 7d

$fallback_stanza
EOF

  # What the machine has downloaded decides where it can: a mirror whose Release says Debian's archive comes
  # first, one whose Release says another publisher is not asked though its suite is Debian's, and one not
  # downloaded yet is asked on its suite's name. A machine already on deb.debian.org asks it once.
  root=$work/downloaded
  make_root "$root"
  cat >"$root/etc/apt/sources.list" <<'EOF'
deb-src http://fresh.example/debian bookworm main
deb-src http://vendor.example/debian bookworm main
deb-src http://known.example/debian bookworm main
deb-src http://deb.debian.org/debian bookworm main
EOF
  downloaded_release "$root" vendor.example/debian bookworm Vendor
  downloaded_release "$root" known.example/debian bookworm Debian
  expect_sources "downloaded Releases" "$root" <<EOF
# http://known.example/debian/ (from $root/etc/apt/sources.list:3)
Types: deb-src
URIs: http://known.example/debian/
Suites: sid
Components: main
Signed-By: $debian_keyring

# http://fresh.example/debian/ (from $root/etc/apt/sources.list:1)
Types: deb-src
URIs: http://fresh.example/debian/
Suites: sid
Components: main
Signed-By: $debian_keyring

# http://deb.debian.org/debian/ (from $root/etc/apt/sources.list:4)
Types: deb-src
URIs: http://deb.debian.org/debian/
Suites: sid
Components: main
Signed-By: $debian_keyring
EOF

  # No Debian mirror at all: the fallback alone, or, set empty, nothing; sources apt cannot read are said so.
  root=$work/none
  make_root "$root"
  expect_sources "no sources" "$root" <<<"$fallback_stanza"
  local printed
  printed=$(IRONQUAY_SOURCE_FALLBACK='' printed_sources "$root")
  [ -z "$printed" ] || fail "an empty fallback still asks: $printed"
  echo 'deb http://broken.example/debian' >"$root/etc/apt/sources.list"
  printed=$(printed_sources "$root" 2>&1)
  [[ $printed == *"apt could not read the machine's sources"*"$fallback_stanza"* ]] ||
    fail "unreadable sources: $printed"

  # Values are data: shell in an option stays text in the file, and a password in a URI is not shown.
  root=$work/values
  make_root "$root"
  cat >"$root/etc/apt/sources.list" <<EOF
deb [signed-by=/etc/apt/keyrings/\$(touch\${IFS}$work/ran)\`touch\${IFS}$work/ran\`;touch\${IFS}$work/ran] http://user:secret@mirror.example/debian sid main
EOF
  printed=$(printed_sources "$root")
  [ ! -e "$work/ran" ] || fail "an option value ran as shell"
  [[ $printed == *"Signed-By: /etc/apt/keyrings/\$(touch\${IFS}$work/ran)\`touch\${IFS}$work/ran\`;touch\${IFS}$work/ran"* ]] ||
    fail "an option value not carried as written: $printed"
  [[ $printed != *secret* && $printed == *"URIs: http://mirror.example/debian/"* ]] ||
    fail "a URI's password shown: $printed"

  # The machine's Acquire options (a proxy, one host's own) are those of the private runs.
  root=$work/options
  make_root "$root"
  cat >"$root/etc/apt/apt.conf.d/30proxy" <<'EOF'
Acquire::http::Proxy "http://proxy.example:3128/";
Acquire::http::Proxy::mirror.example "DIRECT";
Acquire::Retries "5";
Acquire::https::Proxy "http://user:secret@proxy.example:3128/";
EOF
  printed=$(APT_CONFIG="$root/apt.conf" bash "$script" --print-config | sed -n '/^# Acquire options in effect$/,$p')
  local option
  for option in 'Acquire::http::Proxy "http://proxy.example:3128/";' \
    'Acquire::http::Proxy::mirror.example "DIRECT";' 'Acquire::Retries "5";'; do
    grep -qxF "$option" <<<"$printed" || fail "option not in effect: $option"
  done
  [[ $printed != *secret* && $printed == *'Acquire::https::Proxy "http://proxy.example:3128/";'* ]] ||
    fail "a proxy's password shown: $printed"
}

# A local mirror at DIR serving suite sid: one native source package, its Sources index, and a Release
# signed by the key in GNUPGHOME (left unsigned with "unsigned").
make_mirror() { # DIR [unsigned] [CONTENTS]
  local dir=$1 package=$work/package/ironquay-probe-1.0
  mkdir -p "$package/debian/source" "$dir/pool/main" "$dir/dists/sid/main/source"
  echo "${3:-probe contents}" >"$package/probe.txt"
  echo "3.0 (native)" >"$package/debian/source/format"
  cat >"$package/debian/control" <<'EOF'
Source: ironquay-probe
Maintainer: Probe <probe@example.invalid>

Package: ironquay-probe
Architecture: all
Description: probe
 probe
EOF
  cat >"$package/debian/changelog" <<'EOF'
ironquay-probe (1.0) unstable; urgency=medium

  * Probe.

 -- Probe <probe@example.invalid>  Mon, 01 Jan 2024 00:00:00 +0000
EOF
  (cd "$dir/pool/main" && dpkg-source -b "$package" >/dev/null 2>&1)
  (cd "$dir" && dpkg-scansources pool /dev/null >dists/sid/main/source/Sources 2>/dev/null)
  local index=main/source/Sources
  {
    printf 'Origin: Debian\nLabel: Debian\nSuite: unstable\nCodename: sid\nComponents: main\n'
    printf 'Date: %s\nSHA256:\n' "$(LC_ALL=C date -u -R)"
    printf ' %s %s %s\n' "$(sha256sum <"$dir/dists/sid/$index" | cut -d' ' -f1)" \
      "$(stat -c %s "$dir/dists/sid/$index")" "$index"
  } >"$dir/dists/sid/Release"
  if [ "${2:-}" != unsigned ]; then
    gpg --batch --yes --clearsign -o "$dir/dists/sid/InRelease" "$dir/dists/sid/Release" 2>/dev/null
  fi
}

# Fetches ironquay-probe from the mirrors ROOT's sources name, none other asked; prints the script's
# output (stdout and stderr) and returns its status.
fetch_probe() { # ROOT DEST
  APT_CONFIG="$1/apt.conf" IRONQUAY_SOURCE_FALLBACK='' IRONQUAY_SOURCE_PINS="$work/pins" \
    bash "$script" ironquay-probe "$2" 2>&1
}

check_fetch() {
  command -v gpg >/dev/null || skip "gpg is not installed (gnupg), to sign a local mirror"
  export GNUPGHOME=$work/gnupg
  mkdir -m 700 "$GNUPGHOME"
  trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$work"' EXIT
  gpg --batch --passphrase '' --quick-gen-key 'Probe mirror <mirror@example.invalid>' ed25519 sign never \
    2>/dev/null
  gpg --export >"$work/mirror.gpg"
  make_mirror "$work/mirror"

  local root=$work/machine out
  make_root "$root"
  echo "deb [signed-by=$work/mirror.gpg] file:$work/mirror sid main" >"$root/etc/apt/sources.list"
  # The first fetch pins what the mirror serves: its version and every file's hash.
  printf '# pins\nother 2.0 %064d other_2.0.dsc\n' 0 >"$work/pins"
  if out=$(IRONQUAY_SOURCE_REPIN=ironquay-probe fetch_probe "$root" "$work/dest"); then
    [ "$(tail -n1 <<<"$out")" = "$work/dest/source" ] || fail "fetch printed: $out"
    local expected_pins
    expected_pins=$(printf '# pins\nother 2.0 %064d other_2.0.dsc\n' 0
      for f in "$work/mirror/pool/main/"ironquay-probe_1.0.*; do
        echo "ironquay-probe 1.0 $(sha256sum <"$f" | cut -d' ' -f1) $(basename "$f")"
      done)
    [ "$(cat "$work/pins")" = "$expected_pins" ] || fail "pins written: $(cat "$work/pins")"
    [[ $out == *"ironquay-probe pinned at 1.0 in $work/pins"* ]] || fail "the new pin not said: $out"
    [ "$(cat "$work/dest/source/probe.txt" 2>/dev/null)" = "probe contents" ] || fail "not unpacked: $out"
    [ "$(fetch_probe "$root" "$work/dest")" = "$work/dest/source" ] || fail "a second run fetched again"
  else
    fail "fetch from the machine's mirror: $out"
  fi

  # A mirror that cannot serve the package is followed by the next one.
  cat >"$root/etc/apt/sources.list" <<EOF
deb [signed-by=$work/mirror.gpg] file:$work/no-mirror sid main
deb [signed-by=$work/mirror.gpg] file:$work/mirror sid main
EOF
  rm -rf "$work/dest"
  out=$(fetch_probe "$root" "$work/dest") || fail "the second mirror not asked: $out"
  [ "$(cat "$work/dest/source/probe.txt" 2>/dev/null)" = "probe contents" ] || fail "not from the second: $out"

  # The pins refuse what apt would accept: another version in the suite, the same version with other files
  # (a mirror re-signed over a changed tarball), a package without pins. Each names both sides.
  local good_pins
  good_pins=$(cat "$work/pins")
  local pin_faults=(
    "another version|s/^ironquay-probe 1.0 /ironquay-probe 0.9 /|the pinned ironquay-probe is 0.9 ($work/pins), but suite sid holds another version;;holds 1.0;;IRONQUAY_SOURCE_REPIN=ironquay-probe"
    "other files||ironquay-probe 1.0 from file:$work/mirror/ is not the pinned ironquay-probe 1.0;;ironquay-probe_1.0.tar.xz: sha256 ;;, pinned "
    "no pins|/^ironquay-probe /d|ironquay-probe has no pins in $work/pins"
  )
  local edit alternatives
  for fault in "${pin_faults[@]}"; do
    IFS='|' read -r name edit alternatives <<<"$fault"
    echo "$good_pins" >"$work/pins"
    [ -z "$edit" ] || sed -i "$edit" "$work/pins"
    rm -rf "$work/mirror" "$work/package" "$work/dest"
    make_mirror "$work/mirror" "" "$([ "$name" = "other files" ] && echo "changed contents")"
    echo "deb [signed-by=$work/mirror.gpg] file:$work/mirror sid main" >"$root/etc/apt/sources.list"
    if out=$(fetch_probe "$root" "$work/dest"); then
      fail "pins, $name: fetched"
    else
      while [ -n "$alternatives" ]; do
        [[ $out == *"${alternatives%%;;*}"* ]] || fail "pins, $name: '${alternatives%%;;*}' not said: $out"
        [[ $alternatives == *";;"* ]] && alternatives=${alternatives#*;;} || alternatives=""
      done
    fi
    [ ! -e "$work/dest/source" ] || fail "pins, $name: something was unpacked"
  done
  echo "$good_pins" >"$work/pins"

  # Each fault, and the part of apt's error that shows it was refused for that reason (alternatives between
  # ";;": apt verifies with gpgv up to Debian 12, which says NO_PUBKEY, and with sqv from Debian 13 on).
  local faults=(
    "another key|$work/other.gpg|NO_PUBKEY;;Missing key"
    "another tarball||Hash Sum mismatch"
    "unsigned, entry trusted|trusted=yes|is not signed"
  )
  local fault name option said
  for fault in "${faults[@]}"; do
    IFS='|' read -r name option said <<<"$fault"
    rm -rf "$work/mirror" "$work/package"
    make_mirror "$work/mirror" "$([ "$name" = "unsigned, entry trusted" ] && echo unsigned)"
    case $name in
    "another key")
      GNUPGHOME=$work/gnupg-other
      mkdir -m 700 "$GNUPGHOME"
      gpg --batch --passphrase '' --quick-gen-key 'Other <other@example.invalid>' ed25519 sign never 2>/dev/null
      gpg --export >"$work/other.gpg"
      gpgconf --kill gpg-agent 2>/dev/null || true
      GNUPGHOME=$work/gnupg
      option="signed-by=$option"
      ;;
    "another tarball")
      echo "changed" >>"$work/mirror/pool/main/ironquay-probe_1.0.tar.xz"
      option="signed-by=$work/mirror.gpg"
      ;;
    esac
    echo "deb [$option] file:$work/mirror sid main" >"$root/etc/apt/sources.list"
    rm -rf "$work/dest"
    if out=$(fetch_probe "$root" "$work/dest"); then
      fail "$name: fetched"
    else
      [[ $out == *"could not fetch the source package ironquay-probe of suite sid"* ]] ||
        fail "$name: no summary: $out"
      [[ $out == *"file:$work/mirror/ (from $root/etc/apt/sources.list:1)"* ]] || fail "$name: mirror not named: $out"
      local alternative found=0
      while [ -n "$said" ]; do
        alternative=${said%%;;*}
        [[ $out == *"$alternative"* ]] && found=1
        [[ $said == *";;"* ]] && said=${said#*;;} || said=""
      done
      [ "$found" = 1 ] || fail "$name: apt's reason missing: $out"
    fi
    [ ! -e "$work/dest/source" ] || fail "$name: something was unpacked"
  done
}

case $mode in
mirrors) check_mirrors ;;
fetch) check_fetch ;;
*) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
exit "$failed"
