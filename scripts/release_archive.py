#!/usr/bin/env python3
"""Writes the release archive (scripts/release.sh): ironquay-<version>/addons/ironquay/ holding whatever the
repository's addons/ironquay/ holds, the extension file naming only the libraries given, bin/ with them, the
licences of everything linked into them, and a short README. The same inputs give the same bytes: entries in
name order, the commit's time on each, fixed permissions. Prints the archive's files, sizes and licences."""
import argparse
import hashlib
import re
import sys
import time
import zipfile
from pathlib import Path

ADDON = "addons/ironquay"


def extension_file(text, libraries, api_version):
    """The repository's extension file less the platform lines whose library is not in the archive, its
    minimum raised to the engine version of the API the libraries are built on (an older engine refuses them)."""
    out, dropped = [], []
    for line in text.splitlines():
        match = re.match(r'\s*([a-z0-9_.]+)\s*=\s*"res://addons/ironquay/bin/([^"]+)"', line)
        if match and match.group(2) not in libraries:
            dropped.append(match.group(1))
            continue
        minimum = re.match(r'\s*compatibility_minimum\s*=\s*"([0-9.]+)"', line)
        if minimum and tuple(map(int, api_version.split("."))) > tuple(map(int, minimum.group(1).split("."))):
            line = f'compatibility_minimum = "{api_version}"'
        out.append(line)
    named = {m.group(1) for m in re.finditer(r'"res://addons/ironquay/bin/([^"]+)"', "\n".join(out))}
    missing = sorted(set(libraries) - named)
    if missing:
        sys.exit(f"release: the extension file names no platform for {', '.join(missing)}")
    return "\n".join(out) + "\n", dropped


def readme(version, commit, api_version, versions, platforms, own_licence):
    lines = [
        f"# ironquay {version}",
        "",
        "A Godot extension that reads a game client's MPQ archives and the BLP, ADT, WDT, M2 and WMO files",
        "inside them: `MPQManager`, `BLPLoader`, `ADTLoader`, `ADTBaker`, `WDTLoader`, `M2Loader`, `WMOLoader`.",
        "",
        "## Installing",
        "",
        "Copy `addons/ironquay/` into your project's `addons/` folder (or install this archive from the editor's",
        "asset library tab), then restart the editor. The classes appear like built-in ones.",
        "",
        f"- Godot {api_version} or later.",
    ]
    lines += [f"- {p}" for p in platforms]
    lines += [
        "",
        "## What is inside",
        "",
        f"Built from commit {commit}. The libraries carry their dependencies inside; `licenses/` holds the",
        "licence of each:",
        "",
    ]
    lines += [f"- {name} {ver}" for name, ver in versions]
    lines += ["", own_licence, ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--version", required=True)
    ap.add_argument("--commit", required=True)
    ap.add_argument("--commit-time", type=int, required=True, help="seconds since 1970, the time of every entry")
    ap.add_argument("--api-version", required=True, help="major.minor of the engine API the libraries are built on")
    ap.add_argument("--source", required=True, type=Path, help="the exported source")
    ap.add_argument("--deps", required=True, type=Path, help="the folder of the unpacked pinned source packages")
    ap.add_argument("--godot-cpp", required=True, type=Path)
    ap.add_argument("--root", required=True, type=Path, help="the root the libraries were built in")
    ap.add_argument("--library", action="append", required=True, type=Path)
    ap.add_argument("--out", required=True, type=Path)
    args = ap.parse_args()

    top = f"ironquay-{args.version}/{ADDON}"
    files = {}  # name in the archive -> bytes

    # Everything the addon folder holds, as it is; the extension file and bin/ are the release's own.
    addon_src = args.source / ADDON
    for path in sorted(addon_src.rglob("*")):
        rel = path.relative_to(addon_src).as_posix()
        if path.is_file() and rel != "ironquay.gdextension" and not rel.startswith("bin/"):
            files[f"{top}/{rel}"] = path.read_bytes()
    names = [lib.name for lib in args.library]
    for lib in args.library:
        files[f"{top}/bin/{lib.name}"] = lib.read_bytes()
    gdext, dropped = extension_file((addon_src / "ironquay.gdextension").read_text(), names, args.api_version)
    files[f"{top}/ironquay.gdextension"] = gdext.encode()

    storm = args.deps / "stormlib/source"
    bz2 = args.deps / "bzip2/source"
    zlib = args.deps / "zlib/source"
    versions = [("StormLib", (storm / ".unpacked").read_text().strip()),
                ("bzip2", (bz2 / ".unpacked").read_text().strip()),
                ("zlib", (zlib / ".unpacked").read_text().strip()), ("godot-cpp", "(the engine's C++ binding)"),
                ("the GCC and MinGW-w64 runtimes", "(Windows; the C++ runtime on Linux too)")]
    licences = {
        "StormLib.txt": (storm / "LICENSE").read_bytes(),
        "StormLib-debian-copyright.txt": (storm / "debian/copyright").read_bytes(),
        "bzip2.txt": (bz2 / "LICENSE").read_bytes(),
        "zlib.txt": (zlib / "LICENSE").read_bytes(),
        "godot-cpp.md": (args.godot_cpp / "LICENSE.md").read_bytes(),
        "mingw-w64-runtime-debian-copyright.txt": (args.root / "usr/share/doc/mingw-w64-common/copyright").read_bytes(),
        "gcc-runtime-debian-copyright.txt": (args.root / "usr/share/doc/gcc-mingw-w64-base/copyright").read_bytes(),
    }
    own = next((p for p in (args.source / n for n in ("LICENSE", "LICENSE.md", "LICENSE.txt", "COPYING")) if p.is_file()),
               None)
    if own:
        licences["ironquay.txt"] = own.read_bytes()
        own_licence = "ironquay's own licence: `licenses/ironquay.txt`."
    else:
        own_licence = "ironquay's own licence has not been chosen yet: ask its authors before redistributing it."
        print("release: WARNING: the repository has no licence of its own (LICENSE); the archive says so")
    for name, data in licences.items():
        files[f"{top}/licenses/{name}"] = data
    platforms = []
    if "libironquay.linux.x86_64.so" in names:
        platforms.append("Linux x86_64 with the C library 2.31 or later (Debian 11, Ubuntu 20.04 and newer).")
    if "libironquay.windows.x86_64.dll" in names:
        platforms.append("Windows x86_64.")
    files[f"{top}/README.md"] = readme(args.version, args.commit, args.api_version, versions, platforms,
                                       own_licence).encode()

    stamp = time.gmtime(max(args.commit_time, 315532800))[:6]  # zip dates start in 1980
    args.out.parent.mkdir(parents=True, exist_ok=True)
    partial = args.out.with_name(args.out.name + ".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, files[name])
    partial.replace(args.out)  # whole or not at all

    print(f"-- {args.out.name}: {args.out.stat().st_size} bytes, {len(files)} files")
    for name in sorted(files):
        data = files[name]
        print(f"   {len(data):>10}  {name}" + (f"  sha256 {hashlib.sha256(data).hexdigest()}" if "/bin/" in name else ""))
    if dropped:
        print(f"-- the extension file's lines left out (no such library in the archive): {', '.join(dropped)}")
    print(f"-- the extension file's minimum: Godot {args.api_version}" if args.api_version else "")
    print("-- licences:")
    for name, data in licences.items():
        first = next((l.strip() for l in data.decode("utf-8", "replace").splitlines() if l.strip()), "")
        print(f"   licenses/{name}: {first[:90]}")
    if not own:
        print("   (none of ironquay's own)")


if __name__ == "__main__":
    main()
