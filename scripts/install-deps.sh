#!/usr/bin/env bash
# Installs what building and testing ironquay needs on Debian 12, only what is missing. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libstorm-dev            # the MPQ archive library
  libbz2-dev              # bzip2, to check an archive's bzip2 sectors before the archive library reads them
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev      # the runner's JSON
  libcli11-dev            # command-line parsing
  libpng-dev              # PNG output of the image commands
  clang libclang-rt-dev   # libFuzzer targets
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
