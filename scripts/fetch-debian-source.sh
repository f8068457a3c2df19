#!/usr/bin/env bash
# fetch-debian-source.sh PACKAGE DEST
#
# Fetches Debian's source package PACKAGE by name from the development suite and unpacks it as DEST/source
# (printing that path). apt does the fetching with a private configuration inside DEST, so the machine's own
# sources and lists stay untouched, and checks it as it checks any download: the suite's signed Release
# (Debian's archive keyring) vouches for the Sources index, whose hashes vouch for the .dsc and tarballs;
# dpkg-source then checks the tarballs against the .dsc while unpacking. Nothing is taken unauthenticated.
#
# Debian's own patches are not applied: they serve the packaged shared library (its soname, its old ABI,
# its test program), and the old-ABI one defines GetLastError, which on Windows would replace the system's.
#
# A second run with DEST/source already there does nothing; remove DEST to fetch again.
set -euo pipefail
package=${1:?usage: fetch-debian-source.sh PACKAGE DEST}
dest=${2:?usage: fetch-debian-source.sh PACKAGE DEST}
suite=${IRONQUAY_SOURCE_SUITE:-sid}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if [ -f "$dest/source/.unpacked" ]; then
  echo "$dest/source"
  exit 0
fi
for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "fetch-debian-source: needs $tool (apt, dpkg-dev)" >&2; exit 1; }
done
[ -f "$keyring" ] || { echo "fetch-debian-source: needs $keyring (debian-archive-keyring)" >&2; exit 1; }

apt_dir="$dest/apt"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dest/download"
cat > "$apt_dir/parts/source.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: $keyring
EOF
apt_options=(
  -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  # Not the machine's installed versions: the suite's source of that name.
  -o Dir::State::status=/dev/null -o APT::Get::Only-Source=true
  # apt downloads as its unprivileged user where it can; these folders are the caller's.
  -o APT::Sandbox::User="$(id -un)"
)
apt-get "${apt_options[@]}" -qq update >&2
rm -rf "$dest/download"/*
(cd "$dest/download" && apt-get "${apt_options[@]}" -qq source --download-only "$package" >&2)
dsc=$(ls "$dest/download"/*.dsc)
rm -rf "$dest/source"
dpkg-source --skip-patches -x "$dsc" "$dest/source" >&2
touch "$dest/source/.unpacked"
echo "$dest/source"
