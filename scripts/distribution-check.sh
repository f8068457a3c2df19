#!/usr/bin/env bash
# The README's two commands on other Debian releases: for each suite named (default: trixie sid), makes a
# minimal root with debootstrap from the mirror this machine uses, lays a clean clone of the committed HEAD
# with ../shared beside it, and runs in it the dependency install, `bash scripts/demo.sh` and
# `bash scripts/test.sh`, each timed. Needs root (debootstrap, chroot, mounts); not part of CI.
#
#   bash scripts/distribution-check.sh [--roots-only] [SUITE...]
#
# Roots, logs and build-dist/summary.txt go under build-dist/ (IRONQUAY_DIST_DIR). A root is made once and
# reused on later runs; the clone is laid anew each time. IRONQUAY_FUZZ_SECONDS (default 5 here) shortens the
# fuzz runs of the test command; IRONQUAY_DIST_MIRROR overrides the mirror. IRONQUAY_DIST_STEPS (default
# "demo test") names the commands to run after the install, to repeat one of them on a root already checked.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
out=$(mkdir -p "${IRONQUAY_DIST_DIR:-build-dist}" && cd "${IRONQUAY_DIST_DIR:-build-dist}" && pwd)
fuzz_seconds=${IRONQUAY_FUZZ_SECONDS:-5}
steps=" ${IRONQUAY_DIST_STEPS:-demo test} "
roots_only=0
[ "${1:-}" = "--roots-only" ] && { roots_only=1; shift; }
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(trixie sid)

[ "$(id -u)" -eq 0 ] || { echo "distribution-check: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "distribution-check: install Debian's debootstrap package" >&2; exit 2; }

# The mirror apt already uses here, from a deb822 sources file or a one-line sources.list.
mirror=${IRONQUAY_DIST_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }')
fi
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }')
fi
[ -n "$mirror" ] || { echo "distribution-check: no Debian mirror found in apt's sources" >&2; exit 2; }

commit=$(git rev-parse HEAD)
git diff --quiet HEAD || echo "-- uncommitted changes are not checked: the clone is of $commit"
summary="$out/summary.txt"
note() { echo "$*" | tee -a "$summary"; }

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true; done
  mounted=()
}
trap unmount_all EXIT
mount_in() { # TYPE-OR-BIND SOURCE TARGET
  mkdir -p "$3"
  mountpoint -q "$3" && return 0
  if [ "$1" = bind ]; then mount --bind "$2" "$3"; else mount -t "$1" "$2" "$3"; fi
  mounted+=("$3")
}

# Runs STEP's command in the root as a fresh login would (root, no sudo), logging to STEP.log; notes its time
# and result, and returns its status.
step() { # SUITE ROOT STEP COMMAND
  local suite=$1 root=$2 name=$3 command=$4 log="$out/$1/$3.log" start status
  start=$(date +%s)
  set +e
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    IRONQUAY_FUZZ_SECONDS="$fuzz_seconds" NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
    bash -c "cd /work/ironquay && $command" >"$log" 2>&1
  status=$?
  set -e
  note "$suite $name: exit $status in $(($(date +%s) - start)) s (log $log)"
  return $status
}

note "== $(date -u '+%F %T') commit $commit, mirror $mirror, fuzz ${fuzz_seconds}s, $(nproc) cores"
for suite in "${suites[@]}"; do
  root="$out/$suite/root"
  mkdir -p "$out/$suite"
  if [ ! -f "$out/$suite/root.done" ]; then
    start=$(date +%s)
    if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$out/$suite/debootstrap.log" 2>&1; then
      note "$suite root: debootstrap failed (log $out/$suite/debootstrap.log)"
      continue
    fi
    touch "$out/$suite/root.done"
    note "$suite root: made in $(($(date +%s) - start)) s"
  fi
  [ "$roots_only" = 0 ] || continue
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # This machine's own certificate authorities (a network that inspects https has one) go along, as its name
  # server does; a root made later trusts them once its ca-certificates package is set up.
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    [ ! -x "$root/usr/sbin/update-ca-certificates" ] || chroot "$root" update-ca-certificates >/dev/null 2>&1 || true
  fi
  # The development suite's Release file carries an expiry date; a mirror that serves a fixed snapshot is
  # older than this machine's clock says, which must not stop the check.
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99distribution-check"
  mount_in proc proc "$root/proc"
  mount_in sysfs sysfs "$root/sys"
  mount_in bind /dev "$root/dev"
  mount_in bind /dev/pts "$root/dev/pts"
  mount_in tmpfs tmpfs "$root/dev/shm"

  # A clean clone of the committed state, and ../shared beside it as a copy (the root is another machine).
  rm -rf "$root/work/ironquay" "$root/work/shared"
  mkdir -p "$root/work"
  git clone --quiet --no-checkout "$(git rev-parse --path-format=absolute --git-common-dir)" "$root/work/ironquay"
  git -C "$root/work/ironquay" checkout --quiet --detach "$commit"
  [ -d "$repo/../shared" ] && cp -a "$repo/../shared" "$root/work/shared"

  if step "$suite" "$root" install-deps "bash scripts/install-deps.sh"; then
    chroot "$root" sh -c 'gcc --version | head -n1; cmake --version | head -n1;
      dpkg-query -W -f "\${Package} \${Version}\n" libstorm-dev libgtest-dev libbenchmark-dev clang nodejs' \
      | sed "s/^/$suite toolchain: /" | tee -a "$summary"
    [[ "$steps" != *" demo "* ]] || step "$suite" "$root" demo "bash scripts/demo.sh" || true
    if [[ "$steps" != *" test "* ]]; then
      :
    elif step "$suite" "$root" test "bash scripts/test.sh"; then
      note "$suite test: $(grep '^tests: ' "$out/$suite/test.log" | tail -n1)"
    else
      note "$suite test: failed; its last lines:"
      tail -n 25 "$out/$suite/test.log" | sed "s/^/  /" | tee -a "$summary"
    fi
  fi
  unmount_all
done
