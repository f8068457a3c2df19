#!/usr/bin/env bash
# The engine check: builds the engine library against godot-cpp, installs the addon into a scratch Godot
# project and runs the checks of tests/engine in the engine, headless (and the demo under Xvfb with the
# compatibility renderer). Ends with `engine: N passed, N failed, N skipped`; exits 1 on any failure.
#
#   GODOT_CPP_DIR=/path/to/godot-cpp bash scripts/engine-check.sh
#
# Without GODOT, it makes (once, then reuses) a root of Debian's development suite with its `godot`, Xvfb,
# Mesa and the build tools (debootstrap through scripts/distribution-check.sh; needs root), and builds and
# runs everything in it. GODOT=/path/to/godot names an engine of 4.5 or later that runs on this machine
# instead: then everything is built and run here, with this machine's tools.
#
# IRONQUAY_ADDON_ARCHIVE=FILE checks a release archive (scripts/release.sh) instead of this build: its
# addon is unpacked into the fresh projects as a user would, and only the ironquay tool is built here, on the
# pinned StormLib.
#
# IRONQUAY_ENGINE_DIR (default build-engine) holds the root, the build folders, the scratch projects and the
# run's output (run/: the step scripts, both sides' results, demo.png). IRONQUAY_REAL_DATA names the folder of
# real files (default ../shared/real-data). When godot-cpp's checkout has no gdextension/extension_api.json
# (its 4.5 tag's snapshot may lack it) and GODOT_API_FILE names none, the engine's own is dumped and used:
# a library built on an engine's API loads only in that engine version or later.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
die() { echo "engine-check: $*" >&2; exit 2; }

[ -n "${GODOT_CPP_DIR:-}" ] || die "set GODOT_CPP_DIR to a godot-cpp checkout"
[ -d "$GODOT_CPP_DIR/gdextension" ] || die "GODOT_CPP_DIR=$GODOT_CPP_DIR is not a godot-cpp checkout"
work=$(mkdir -p "${IRONQUAY_ENGINE_DIR:-build-engine}" && cd "${IRONQUAY_ENGINE_DIR:-build-engine}" && pwd)
real_data=${IRONQUAY_REAL_DATA:-$repo/../shared/real-data}
jobs=$(nproc 2>/dev/null || echo 2)

timed() { # LABEL COMMAND...: runs the command, printing how long it took
  local label=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  if [ "$status" = 0 ]; then echo "-- $label: $((SECONDS - start)) s"; else echo "-- $label: $((SECONDS - start)) s, exit $status"; fi
  return $status
}

logged() { # LOG COMMAND...: the command's output into LOG
  local log=$1
  shift
  "$@" >"$log" 2>&1
}

# An import of a fresh project sometimes aborts as the editor quits, after it has written what a run needs
# (Godot 4.6.3); a second import finds it done. Two failures in a row are a failure.
import_project() { # PROJECT
  { "$godot" --headless --path "$1" --import >"$1.import.log" 2>&1; } 2>/dev/null ||
    { echo "-- the first import of $1 exited $?; importing again"
      { "$godot" --headless --path "$1" --import >>"$1.import.log" 2>&1; } 2>/dev/null; } ||
    { tail -n 20 "$1.import.log"; return 1; }
}

# Everything but the root: run here (GODOT given) or inside the root.
inside() {
  godot=${GODOT:-godot}
  local version
  version=$("$godot" --version 2>/dev/null | head -n1) || die "$godot does not run here"
  case "$version" in
    4.[5-9]*|4.[1-9][0-9]*|[5-9].*) ;;
    *) die "$godot is version '$version'; the addon needs 4.5 or later" ;;
  esac
  echo "== engine $version, godot-cpp $(git -C "$GODOT_CPP_DIR" describe --tags 2>/dev/null || echo "at $GODOT_CPP_DIR"), $jobs cores"

  local api_args=()
  if [ -n "${IRONQUAY_ADDON_ARCHIVE:-}" ]; then
    : # the archive's libraries are built already
  elif [ -n "${GODOT_API_FILE:-}" ]; then
    api_args=(-DGODOTCPP_CUSTOM_API_FILE="$GODOT_API_FILE")
  elif [ ! -f "$GODOT_CPP_DIR/gdextension/extension_api.json" ]; then
    (cd "$work" && "$godot" --headless --dump-extension-api >/dev/null 2>&1) ||
      die "the checkout has no gdextension/extension_api.json and $godot could not dump its own"
    api_args=(-DGODOTCPP_CUSTOM_API_FILE="$work/extension_api.json")
    echo "-- the checkout has no extension API; built on the engine's own ($version): it loads in that version and later"
  fi

  local archive=${IRONQUAY_ADDON_ARCHIVE:-}
  if [ -n "$archive" ]; then
    # The addon as a user downloads it; the tool on the pinned StormLib, which the archive's libraries embed.
    echo "== the addon from $(basename "$archive"), unpacked into fresh projects; the ironquay tool on the pinned StormLib"
    timed "ironquay tool" bash -c "cmake -S . -B '$work/build-host-pinned' -DCMAKE_BUILD_TYPE=Release -DIRONQUAY_TESTS=OFF \
        -DIRONQUAY_BENCH=OFF -DIRONQUAY_STORMLIB_FROM_SOURCE=ON >'$work/build-host-pinned.log' 2>&1 &&
      cmake --build '$work/build-host-pinned' --target ironquay -j$jobs >>'$work/build-host-pinned.log' 2>&1" ||
      { tail -n 30 "$work/build-host-pinned.log"; exit 1; }
    grep -h -- '-- \(stormlib\|bzip2\|zlib\) ' "$work/build-host-pinned.log" || true
    rm -rf "$work/unpacked"
    python3 -m zipfile -e "$archive" "$work/unpacked"
  else
  echo "== engine build (static StormLib), and the ironquay tool on the same StormLib"
  timed "engine library" bash -c "cmake -S . -B '$work/build-godot' -DGODOT_CPP_DIR='$GODOT_CPP_DIR' \
      -DCMAKE_BUILD_TYPE=Release ${api_args[*]} >'$work/build-godot.log' 2>&1 &&
    cmake --build '$work/build-godot' --target ironquay -j$jobs >>'$work/build-godot.log' 2>&1" ||
    { tail -n 30 "$work/build-godot.log"; exit 1; }
  local storm bz2 zlib
  storm=$(sed -n 's/^IRONQUAY_STORMLIB_SOURCE:PATH=//p' "$work/build-godot/CMakeCache.txt")
  bz2=$(sed -n 's/^IRONQUAY_BZIP2_SOURCE:PATH=//p' "$work/build-godot/CMakeCache.txt")
  zlib=$(sed -n 's/^IRONQUAY_ZLIB_SOURCE:PATH=//p' "$work/build-godot/CMakeCache.txt")
  # The tool reads archives through the StormLib the addon embeds, so that both read every archive alike.
  timed "ironquay tool" bash -c "cmake -S . -B '$work/build-host' -DCMAKE_BUILD_TYPE=Release -DIRONQUAY_TESTS=OFF \
      -DIRONQUAY_BENCH=OFF -DIRONQUAY_STORMLIB_FROM_SOURCE=ON -DIRONQUAY_STORMLIB_SOURCE='$storm' \
      -DIRONQUAY_BZIP2_SOURCE='$bz2' -DIRONQUAY_ZLIB_SOURCE='$zlib' >'$work/build-host.log' 2>&1 &&
    cmake --build '$work/build-host' --target ironquay -j$jobs >>'$work/build-host.log' 2>&1" ||
    { tail -n 30 "$work/build-host.log"; exit 1; }
  fi
  local tool=$work/build-host/ironquay
  [ -z "$archive" ] || tool=$work/build-host-pinned/ironquay

  echo "== scratch projects: the addon installed${archive:+ from the archive}, imported once"
  local project=$work/project demo=$work/demo run=$work/run
  rm -rf "$project" "$demo"
  mkdir -p "$project"
  cp tests/engine/godot/*.gd tests/engine/godot/project.godot "$project/"
  cp -r demo "$demo"
  rm -rf "$demo/addons" "$demo/.godot"
  cp tests/engine/godot/demo_check.gd tests/engine/godot/message_log.gd "$demo/"
  for p in "$project" "$demo"; do
    if [ -n "$archive" ]; then
      cp -r "$work"/unpacked/*/addons "$p/"
    else
      cmake --install "$work/build-godot" --prefix "$p" >/dev/null
    fi
    timed "import $(basename "$p")" import_project "$p"
  done

  # The class reference in the running editor, in a project of its own: its editor plugin opens each class's
  # help page (and does nothing during the import).
  local docs_project=$work/docs-project
  rm -rf "$docs_project"
  mkdir -p "$docs_project/addons"
  cp tests/engine/godot/project.godot "$docs_project/"
  printf '\n[editor_plugins]\n\nenabled=PackedStringArray("res://addons/class_docs_check/plugin.cfg")\n' \
    >>"$docs_project/project.godot"
  cp -r tests/engine/godot/class_docs_check "$docs_project/addons/"
  if [ -n "$archive" ]; then
    cp -r "$work"/unpacked/*/addons/ironquay "$docs_project/addons/"
  else
    cmake --install "$work/build-godot" --prefix "$docs_project" >/dev/null
  fi
  timed "import $(basename "$docs_project")" import_project "$docs_project"

  echo "== step scripts through ironquay run"
  local real_args=()
  [ -d "$real_data" ] && real_args=(--real-data "$real_data")
  timed "ironquay run" python3 tests/engine/engine_check.py prepare --tool "$tool" --run "$run" \
    "${real_args[@]}"
  rm -f "$run/engine-results.json" "$run/demo-results.json" "$run/demo.png" "$run/texture-blocks-results.json" \
    "$run/class-docs-results.json" "$run/stream-results.json"

  echo "== the checks in the engine"
  timed "engine, headless" logged "$run/engine.log" timeout 900 "$godot" --headless --path "$project" \
    -s res://engine_check.gd -- "$run/manifest.json" || tail -n 30 "$run/engine.log"
  local real_arg=""
  [ -d "$real_data" ] && real_arg=$real_data
  timed "compressed textures, headless" logged "$run/texture-blocks.log" timeout 300 "$godot" --headless \
    --path "$project" -s res://texture_blocks_check.gd -- "$run" "$real_arg" || tail -n 30 "$run/texture-blocks.log"
  timed "class reference, in the editor" logged "$run/class-docs.log" timeout 300 "$godot" --headless --editor \
    --path "$docs_project" -- "$run" "$repo/doc_classes" || tail -n 30 "$run/class-docs.log"
  local display=(xvfb-run -a -s "-screen 0 1280x720x24")
  [ -n "${DISPLAY:-}" ] && display=()
  timed "demo, rendered" logged "$run/demo.log" timeout 300 "${display[@]}" "$godot" \
    --rendering-method gl_compatibility --audio-driver Dummy --path "$demo" -s res://demo_check.gd -- \
    --client "$run/client" --out "$run" || tail -n 30 "$run/demo.log"
  # The streaming map node on a generated map of 16 x 16 tiles, pinned to one core and then to two.
  "$work/build-host/ironquay" sample "$run/stream-client" --map-side 16 >"$run/stream-client.log" 2>&1 ||
    tail -n 5 "$run/stream-client.log"
  rm -f "$run"/stream-*.json
  local cpus
  read -r -a cpus <<<"$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')"
  for n in 1 2; do
    timed "streaming on $n of the cores" logged "$run/stream-$n.log" timeout 420 \
      taskset -c "$(IFS=,; echo "${cpus[*]:0:$n}")" "$godot" --headless --path "$project" -s res://stream_check.gd -- \
      --client "$run/stream-client" --out "$run" --cores "$n" || tail -n 30 "$run/stream-$n.log"
  done

  echo "== the editor plugin: a project of the sample client, the real files and their glTF exports, imported"
  local imports=$work/import
  rm -rf "$imports"
  mkdir -p "$imports"
  timed "import project" python3 tests/engine/import_check.py prepare --tool "$work/build-host/ironquay" --run "$run" \
    --project "$imports" "${real_args[@]}"
  cmake --install "$work/build-godot" --prefix "$imports" >/dev/null
  rm -f "$run/import-results.json"
  # The first import on two of the cores this check may use, so that its processor time over wall time says
  # how much of two cores it keeps busy; the editor's lines stamped, to tell where that time went.
  local two
  two=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  taskset -c "$two" python3 tests/engine/import_check.py time-import --project "$imports" --run "$run" -- "$godot" ||
    { echo "-- the first import of $imports failed; importing again"; import_project "$imports"; } ||
    tail -n 20 "$imports.import.log"
  timed "editor import check" logged "$run/import.log" timeout 300 "$godot" --headless --editor --path "$imports" -- \
    --ironquay-import-check "$run/import-manifest.json" || tail -n 30 "$run/import.log"
  grep '^import check: ' "$run/import.log" || true

  echo "== compared with ironquay run"
  python3 tests/engine/engine_check.py compare --run "$run"
}

if [ "${1:-}" = --inside ]; then
  inside
  exit
fi
if [ -n "${GODOT:-}" ]; then
  inside
  exit
fi

# The development suite's root, made once; its packages installed once per list.
[ "$(id -u)" -eq 0 ] || die "making and entering the development suite's root needs root (or set GODOT)"
root=$work/dist/sid/root
if [ ! -f "$work/dist/sid/root.done" ]; then
  IRONQUAY_DIST_DIR="$work/dist" bash scripts/distribution-check.sh --roots-only sid
  [ -f "$work/dist/sid/root.done" ] || die "the development suite's root could not be made (see $work/dist)"
fi
packages="godot xvfb xauth libgl1-mesa-dri cmake g++ make pkg-config python3 git ca-certificates dpkg-dev
  debian-archive-keyring zlib1g-dev libbz2-dev binutils nlohmann-json3-dev libcli11-dev libstb-dev libtinygltf-dev"
packages=$(echo $packages)
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99engine-check"

source scripts/root-mounts.sh
mount_in proc "$root/proc"
mount_in sysfs "$root/sys"
mount_in /dev "$root/dev"
mount_in /dev/pts "$root/dev/pts"
mount_in "$repo" "$root/work/ironquay"
mount_in "$(cd "$GODOT_CPP_DIR" && pwd)" "$root/work/godot-cpp"
mount_in "$work" "$root/work/engine-check"
inner_real=""
if [ -d "$real_data" ]; then
  mount_in "$(cd "$real_data" && pwd)" "$root/work/real-data" ro
  inner_real=/work/real-data
fi
if [ -d "$repo/../shared/findings" ]; then
  mount_in "$(cd "$repo/../shared" && pwd)" "$root/work/shared" ro
fi

if [ "$(cat "$work/dist/sid/packages.done" 2>/dev/null)" != "$packages" ]; then
  echo "== packages in the development suite's root"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages" >"$work/packages.log" 2>&1 ||
    { tail -n 20 "$work/packages.log"; die "installing the root's packages failed (log $work/packages.log)"; }
  echo "$packages" >"$work/dist/sid/packages.done"
fi

# An API file named on this machine is seen inside through the mounted work folder.
inner_api=""
if [ -n "${GODOT_API_FILE:-}" ]; then
  [ -f "$GODOT_API_FILE" ] || die "GODOT_API_FILE=$GODOT_API_FILE is not a file"
  cp "$GODOT_API_FILE" "$work/custom_extension_api.json"
  inner_api=/work/engine-check/custom_extension_api.json
fi

# An addon archive to check (scripts/release.sh) is seen inside through the mounted work folder too.
inner_archive=""
if [ -n "${IRONQUAY_ADDON_ARCHIVE:-}" ]; then
  [ -f "$IRONQUAY_ADDON_ARCHIVE" ] || die "IRONQUAY_ADDON_ARCHIVE=$IRONQUAY_ADDON_ARCHIVE is not a file"
  cp "$IRONQUAY_ADDON_ARCHIVE" "$work/addon-archive.zip"
  inner_archive=/work/engine-check/addon-archive.zip
fi

chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
  ${inner_archive:+IRONQUAY_ADDON_ARCHIVE="$inner_archive"} GODOT_CPP_DIR=/work/godot-cpp IRONQUAY_ENGINE_DIR=/work/engine-check IRONQUAY_REAL_DATA="$inner_real" \
  ${inner_api:+GODOT_API_FILE="$inner_api"} \
  bash /work/ironquay/scripts/engine-check.sh --inside
