#!/usr/bin/env python3
"""The editor-import check's project, outside the engine.

  import_check.py prepare --tool IRONQUAY --run DIR --project DIR [--real-data DIR]
      lays out a Godot project holding the sample client's files (as extracted by the engine check's
      prepare), the real files, damaged files and a model without its textures, each model, world object and
      tile beside its glTF export (`ironquay gltf`) for the engine's own import to be compared with; writes
      DIR/import-manifest.json for tests/engine/godot/import_check/import_check.gd.

  import_check.py time-import --project DIR --run DIR -- GODOT [ARG...]
      runs the project's first import (GODOT ARG... --headless --path DIR --import) with the glTF exports
      held out (glb/ hidden from the editor), so that it imports the extracted client's files alone, stamping
      each line the editor prints with the wall time and the processor time the editor has used so far; then
      imports the exports in a second pass. Writes DIR/import-times.txt (the whole first pass's wall, user and
      system seconds; the cores allowed; the wall and processor seconds from the first line naming one of
      the addon's files to the end of the last of them) and DIR/import-phases.json: the wall and processor
      seconds between the lines naming a file of each kind, and before the first of them.
"""
import argparse
import os
import re
import time
import json
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Copies of the sample client in the project, so that importing "a whole client" is hundreds of files.
CLIENT_COPIES = 8


def gltf(tool, source, out, *extra):
    out.parent.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([str(tool), "gltf", str(source), str(out), *map(str, extra)], capture_output=True, text=True)
    return done.returncode == 0


def prepare(args):
    run, project, tool = Path(args.run).resolve(), Path(args.project).resolve(), Path(args.tool).resolve()
    real = Path(args.real_data).resolve() if args.real_data else None
    if real and not (real / "SOURCES.md").is_file():
        real = None
    extracted, client = run / "extracted", run / "client"
    for d in [p for p in project.iterdir() if p.name not in ("addons",)] if project.is_dir() else []:
        shutil.rmtree(d) if d.is_dir() else d.unlink()
    project.mkdir(parents=True, exist_ok=True)
    shutil.copy(HERE / "godot/import_check/project.godot", project / "project.godot")
    shutil.copytree(HERE / "godot/import_check", project / "import_check", ignore=shutil.ignore_patterns("project.godot"))
    shutil.copy(HERE / "godot/message_log.gd", project / "import_check/message_log.gd")

    ignore = shutil.ignore_patterns("(listfile)", "*.txt")
    shutil.copytree(extracted, project / "sample", ignore=ignore)
    for i in range(CLIENT_COPIES):
        shutil.copytree(extracted, project / f"clients/copy{i}", ignore=ignore)
    glb = project / "glb"
    cases = []  # [kind, source, glb or ""]
    doodads, buildings, maps = "sample/World/SampleCoast/Doodads", "sample/World/SampleCoast/Buildings", "sample/World/Maps/SampleCoast"
    pairs = [("m2", f"{doodads}/Tree.m2", ["--client", client]),
             ("wmo", f"{buildings}/Tower.wmo", ["--client", client])]
    pairs += [("adt", f"{maps}/{t.name}", ["--client", client]) for t in sorted((project / maps).glob("*.adt"))]
    if real:
        for kind in ("blp", "m2", "wmo", "adt"):
            (project / "real" / kind).mkdir(parents=True)
            for f in sorted((real / kind).iterdir()):
                if f.is_file():
                    shutil.copy(f, project / "real" / kind / f.name)
        pairs += [("m2", f"real/m2/{m.name}", []) for m in sorted((project / "real/m2").glob("*.m2"))]
        # Group files (NAME_000.wmo) are scenes of their own group; only roots are compared with an export.
        pairs += [("wmo", f"real/wmo/{w.name}", []) for w in sorted((project / "real/wmo").glob("*.wmo"))
                  if not w.stem[-4:-3] == "_"]
        pairs += [("adt", f"real/adt/{t.name}", []) for t in sorted((project / "real/adt").glob("*.adt"))]
    for kind, source, extra in pairs:
        out = glb / (source.replace("/", "_").rsplit(".", 1)[0] + ".glb")
        cases.append([kind, "res://" + source, "res://" + str(out.relative_to(project)) if gltf(tool, project / source, out, *extra) else ""])

    # The animated import: the same model with its skeleton and default sequence, beside its --animated export.
    animated = project / "animated"
    animated.mkdir()
    for f in ("Tree.m2", "Tree00.skin"):
        shutil.copy(extracted / "World/SampleCoast/Doodads" / f, animated / f)
    (animated / "Tree.m2.import").write_text('[remap]\n\nimporter="ironquay.m2"\n\n[params]\n\nanimation/import=true\n')
    gltf(tool, animated / "Tree.m2", glb / "animated_Tree.glb", "--animated")

    # A model whose textures are nowhere in the project, and damaged files.
    missing = project / "missing"
    missing.mkdir()
    for f in ("Tree.m2", "Tree00.skin"):
        shutil.copy(extracted / "World/SampleCoast/Doodads" / f, missing / f)
    bad = project / "bad"
    bad.mkdir()
    (bad / "Broken.m2").write_bytes(b"not a model".ljust(400, b"\0"))
    (bad / "Empty.wmo").write_bytes(b"")
    (bad / "Garbage.adt").write_bytes(b"not a tile".ljust(4000, b"\0"))
    shutil.copy(run / "bad/Grass-cut.blp", bad / "Grass-cut.blp")

    manifest = {"run": str(run), "real_data": str(real) if real else "", "scenes": cases,
                "animated": ["res://animated/Tree.m2", "res://glb/animated_Tree.glb"],
                "missing": "res://missing/Tree.m2",
                # A real model shipped with its second skin profile only (creature01.skin).
                "later_skin": "res://real/m2/creature.m2" if real and (project / "real/m2/creature.m2").is_file() else "",
                "damaged": {"res://bad/Broken.m2": "M2Loader: unexpected magic, expected MD20",
                            "res://bad/Empty.wmo": "WMOLoader: cannot read",
                            "res://bad/Garbage.adt": "ADTLoader: the tile has no ground to draw",
                            "res://bad/Grass-cut.blp": "does not decode"}}
    (run / "import-manifest.json").write_text(json.dumps(manifest, indent=1))
    files = sum(1 for p in project.rglob("*") if p.is_file() and "addons" not in p.parts)
    print(f"import check: a project of {files} files, {len(cases)} scenes beside their glTF exports")


PROGRESS = re.compile(r"reimport\S*\s*\|\s*(\S.*?)\s*$")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")
# What a progress line's file is counted as: the addon's importers, or the engine's own.
KINDS = {"blp": "textures (ironquay, on workers)", "m2": "models (ironquay)", "wmo": "world objects (ironquay)",
         "adt": "tiles (ironquay)", "glb": "glTF scenes (the engine's)", "png": "glTF textures (the engine's)"}


def process_seconds(pid):
    """User and system seconds the process (every thread of it) has used so far; None once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The addon's kinds of file, whose imports the cores figure spans.
OURS = {"blp", "m2", "wmo", "adt"}


def time_import(args):
    run, project = Path(args.run), Path(args.project)
    command = args.godot + ["--headless", "--path", str(project), "--import"]
    # The exports are another project's business: the first pass sees only the client's files.
    held_out = project / "glb" / ".gdignore"
    if held_out.parent.is_dir():
        held_out.write_text("")
    log = open(f"{project}.import.log", "w")
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    stamps = []  # (wall, cpu, kind or None)
    first_ours = last_ours = None  # indices into stamps
    for line in child.stdout:
        log.write(line)
        cpu = process_seconds(child.pid)
        found = PROGRESS.search(COLOUR.sub("", line))
        kind = None
        if found:
            extension = found.group(1).rsplit(".", 1)[-1].lower()
            kind = KINDS.get(extension, "the editor's own steps")
            if extension in OURS and cpu is not None:
                first_ours = first_ours if first_ours is not None else len(stamps)
                last_ours = len(stamps)
        if cpu is not None:
            stamps.append((time.monotonic() - started, cpu, kind))
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    log.close()
    ended = (wall, usage.ru_utime + usage.ru_stime, None)
    # Our imports: from the line naming the first of them to the next line after the last (its end).
    ours_wall = ours_cpu = 0.0
    if first_ours is not None:
        start, end = stamps[first_ours], (stamps + [ended])[last_ours + 1]
        ours_wall, ours_cpu = end[0] - start[0], end[1] - start[1]
    phases = {}
    current = "editor start and scan (the engine's)"
    for (t0, c0, kind), (t1, c1, _) in zip(stamps, stamps[1:] + [ended]):
        current = kind or current
        phase = phases.setdefault(current, [0.0, 0.0])
        phase[0] += t1 - t0
        phase[1] += c1 - c0
    cores = len(os.sched_getaffinity(0))
    (run / "import-times.txt").write_text(f"{wall:.3f} {usage.ru_utime:.3f} {usage.ru_stime:.3f}\n{cores}\n"
                                          f"{ours_wall:.3f} {ours_cpu:.3f}\n")
    (run / "import-phases.json").write_text(json.dumps({k: {"wall": round(v[0], 3), "cpu": round(v[1], 3)}
                                                        for k, v in phases.items()}, indent=1))
    code = os.waitstatus_to_exitcode(status)
    print(f"-- editor import of {project}: {wall:.2f} s, {usage.ru_utime + usage.ru_stime:.2f} s of processor time on "
          f"{cores} cores (exit {code})")
    print(f"--   the addon's imports, first to last: {ours_wall:.2f} s, {ours_cpu:.2f} s of processor time, "
          f"{ours_cpu / max(ours_wall, 1e-3):.2f} cores")
    for k, v in phases.items():
        print(f"--   {k}: {v[0]:.2f} s, {v[1]:.2f} s of processor time, {v[1] / max(v[0], 1e-3):.2f} cores")
    held_out.unlink(missing_ok=True)
    if code != 0:
        return code
    # The exports' own pass, untimed; a fresh project's import sometimes aborts as the editor quits, after
    # it has written what a run needs, so a failure is tried once more.
    with open(f"{project}.import.log", "a") as log:
        for _ in range(2):
            if subprocess.run(command, stdout=log, stderr=subprocess.STDOUT).returncode == 0:
                return 0
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("--tool", required=True)
    p.add_argument("--run", required=True)
    p.add_argument("--project", required=True)
    p.add_argument("--real-data", default="")
    t = sub.add_parser("time-import")
    t.add_argument("--project", required=True)
    t.add_argument("--run", required=True)
    t.add_argument("godot", nargs="+")
    args = parser.parse_args()
    if args.command == "prepare":
        prepare(args)
    else:
        sys.exit(time_import(args))


if __name__ == "__main__":
    main()
