# Bind mounts into a root made by debootstrap, undone in reverse order when the sourcing script exits.
# Sourced by scripts/engine-check.sh and scripts/release.sh (both run as root).
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true; done
  mounted=()
}
trap unmount_all EXIT
mount_in() { # SOURCE TARGET [ro]: a bind mount, or proc/sysfs by name
  mkdir -p "$2"
  mountpoint -q "$2" && return 0
  case "$1" in
    proc|sysfs) mount -t "$1" "$1" "$2" ;;
    *) mount --bind "$1" "$2"; [ "${3:-}" != ro ] || mount -o remount,bind,ro "$2" ;;
  esac
  mounted+=("$2")
}
