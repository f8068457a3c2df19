#!/usr/bin/env python3
"""The engine check's driver, outside the engine.

  engine_check.py prepare --tool IRONQUAY --run DIR [--real-data DIR]
      writes the fixtures (the sample client, its files extracted, damaged copies), lays out every step
      script of tests/engine/cases (and those made here for the real files and the damaged archives), runs
      each through `ironquay run`, and writes DIR/manifest.json for the engine's side.
  engine_check.py compare --run DIR
      compares, step by step, what the engine gave with what `ironquay run` gave: values bit for bit, key
      order, packed contents, images and messages. A step marked "binding" in its script is a difference that
      comes from the engine's binding, not from the library: it must differ, and its reason is printed. Then
      adds the engine's own checks (DIR/engine-results.json, DIR/demo-results.json,
      DIR/texture-blocks-results.json, DIR/class-docs-results.json) and prints
      `engine: N passed, N failed, N skipped` (and `, N short of a speed target` when a measured figure is
      shown with status "short": correct, but slower than its target); exits 1 on any failure.
"""
import argparse
import base64
import json
import math
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
CASES = HERE / "cases"

PACKED_FORMATS = {
    "PackedByteArray": None,
    "PackedInt32Array": "<i",
    "PackedInt64Array": "<q",
    "PackedFloat32Array": "<f",
    "PackedFloat64Array": "<d",
    "PackedVector2Array": "<2f",
    "PackedVector3Array": "<3f",
    "PackedVector4Array": "<4f",
    "PackedColorArray": "<4f",
}
VECTOR_TYPES = ("Vector2", "Vector3", "Vector4", "Quaternion", "Color")


# ---------------------------------------------------------------------------------------------- values

def ordered(pairs):
    return ("pairs", pairs)


def load_ordered(text):
    return json.loads(text, object_pairs_hook=ordered)


def pairs_get(obj, key, default=None):
    for k, v in obj[1]:
        if k == key:
            return v
    return default


def number(v):
    """A float of the runner's JSON: a number, or {"@type": "float", "value": "nan"|"inf"|"-inf"}."""
    if isinstance(v, tuple):
        return float(pairs_get(v, "value"))
    return float(v)


def float_key(x):
    return ("f", "nan") if math.isnan(x) else ("f", struct.pack("<d", x).hex())


def canon_host(v):
    """The runner's typed JSON as a comparable value."""
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, int):
        return ("i", v)
    if isinstance(v, float):
        return float_key(v)
    if isinstance(v, str):
        return ("s", v)
    if isinstance(v, list):
        return ("a", [canon_host(x) for x in v])
    keys = [k for k, _ in v[1]]
    kind = pairs_get(v, "@type")
    if kind is None:
        return ("d", [(("s", k), canon_host(x)) for k, x in v[1]])
    if kind == "float":
        return float_key(number(v))
    if kind in VECTOR_TYPES:
        return ("v", kind, [float_key(number(x)) for x in pairs_get(v, "value")])
    if kind in PACKED_FORMATS:
        if kind == "PackedByteArray":
            return ("p", kind, base64.b64decode(pairs_get(v, "base64")))
        fmt = PACKED_FORMATS[kind]
        out = bytearray()
        for item in pairs_get(v, "value"):
            values = item if isinstance(item, list) else [item]
            values = [x if isinstance(x, int) and fmt[-1] in "iq" else number(x) for x in values]
            out += struct.pack(fmt, *values)
        return ("p", kind, bytes(out))
    if kind == "PackedStringArray":
        return ("ps", list(pairs_get(v, "value")))
    if kind == "Image":
        return ("img", pairs_get(v, "format"), pairs_get(v, "width"), pairs_get(v, "height"),
                pairs_get(v, "mipmaps"), base64.b64decode(pairs_get(v, "base64")))
    if kind == "Dictionary":
        return ("d", [(canon_host(k), canon_host(x)) for k, x in pairs_get(v, "entries")])
    if kind == "Object":
        return ("o", pairs_get(v, "class"))
    return ("?", kind, keys)


def canon_engine(v):
    """The engine side's lossless form (tests/engine/godot/typed_values.gd) as a comparable value."""
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, str):
        return ("s", v)
    if isinstance(v, list):
        return ("a", [canon_engine(x) for x in v])
    if isinstance(v, (int, float)):
        return ("?", "untagged number", v)
    tag = v[1][0][0] if v[1] else None
    if tag == "@i":
        return ("i", int(pairs_get(v, "@i")))
    if tag == "@f":
        return float_key(struct.unpack("<d", bytes.fromhex(pairs_get(v, "@f")))[0])
    if tag == "@vector":
        return ("v", pairs_get(v, "@vector"),
                [float_key(struct.unpack("<d", bytes.fromhex(x))[0]) for x in pairs_get(v, "c")])
    if tag == "@d":
        return ("d", [(canon_engine(k), canon_engine(x)) for k, x in pairs_get(v, "@d")])
    if tag == "@packed":
        return ("p", pairs_get(v, "@packed"), base64.b64decode(pairs_get(v, "b64")))
    if tag == "@strings":
        return ("ps", list(pairs_get(v, "@strings")))
    if tag == "@image":
        return ("img", pairs_get(v, "@image"), pairs_get(v, "width"), pairs_get(v, "height"),
                pairs_get(v, "mipmaps"), base64.b64decode(pairs_get(v, "b64")))
    if tag == "@object":
        return ("o", pairs_get(v, "@object"))
    return ("?", tag)


def engine_form(v):
    """A script value as the engine side reads it: numbers tagged, dictionaries as ordered entries, packed
    arrays as bytes (the engine's JSON reads every number as a float and does not keep key order)."""
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, int):
        return {"@i": str(v)}
    if isinstance(v, float):
        return {"@f": struct.pack("<d", v).hex()}
    if isinstance(v, list):
        return [engine_form(x) for x in v]
    kind = pairs_get(v, "@type")
    if pairs_get(v, "@var") is not None:
        return {"@var": pairs_get(v, "@var")}
    if kind is None:
        return {"@d": [[k, engine_form(x)] for k, x in v[1]]}
    if kind == "PackedByteArray":
        if pairs_get(v, "file") is not None:
            return {"@file": pairs_get(v, "file")}
        if pairs_get(v, "value") is not None:
            return {"@bytes": base64.b64encode(bytes(pairs_get(v, "value"))).decode()}
        return {"@bytes": pairs_get(v, "base64")}
    if kind == "float":
        return {"@f": struct.pack("<d", number(v)).hex()}
    if kind in VECTOR_TYPES:
        return {"@vector": kind, "c": [struct.pack("<d", number(x)).hex() for x in pairs_get(v, "value")]}
    if kind in PACKED_FORMATS:
        return {"@packed": kind, "b64": base64.b64encode(canon_host(v)[2]).decode()}
    if kind == "PackedStringArray":
        return {"@strings": list(pairs_get(v, "value"))}
    if kind == "Image":
        return {"@image": pairs_get(v, "format"), "width": pairs_get(v, "width"),
                "height": pairs_get(v, "height"), "mipmaps": pairs_get(v, "mipmaps", False),
                "b64": pairs_get(v, "base64")}
    if kind == "Dictionary":
        return {"@d": [[engine_form(k), engine_form(x)] for k, x in pairs_get(v, "entries")]}
    raise ValueError(f"no engine form for @type {kind}")


def to_plain(v):
    """An ordered-pairs value back to JSON-able Python (for writing the runner's scripts)."""
    if isinstance(v, tuple):
        return {k: to_plain(x) for k, x in v[1]}
    if isinstance(v, list):
        return [to_plain(x) for x in v]
    return v


def first_difference(a, b, path="$"):
    """Where two comparable values first differ, in words; None when equal."""
    if type(a) is not type(b):
        return f"{path}: {describe(a)} against {describe(b)}"
    if isinstance(a, tuple):
        if a[0] != b[0] or len(a) != len(b):
            return f"{path}: {describe(a)} against {describe(b)}"
        if a[0] in ("a", "d"):
            if len(a[1]) != len(b[1]):
                return f"{path}: {len(a[1])} items against {len(b[1])}"
            for i, (x, y) in enumerate(zip(a[1], b[1])):
                if a[0] == "d":
                    if x[0] != y[0]:
                        return f"{path}: key {i} is {describe(x[0])} against {describe(y[0])}"
                    d = first_difference(x[1], y[1], f"{path}[{x[0][1] if x[0][0] == 's' else i}]")
                else:
                    d = first_difference(x, y, f"{path}[{i}]")
                if d:
                    return d
            return None
        if a[0] in ("p", "img") and a != b:
            sa, sb = a[-1], b[-1]
            at = next((i for i in range(min(len(sa), len(sb))) if sa[i] != sb[i]), min(len(sa), len(sb)))
            head = "" if a[:-1] == b[:-1] else f" ({a[:-1]} against {b[:-1]})"
            return f"{path}: {a[1]} of {len(sa)} bytes against {len(sb)}, first differing byte {at}{head}"
        return None if a == b else f"{path}: {describe(a)} against {describe(b)}"
    return None if a == b else f"{path}: {a!r} against {b!r}"


def describe(v):
    text = repr(v)
    return text if len(text) < 400 else text[:397] + "..."


# ---------------------------------------------------------------------------------------------- prepare

def run_tool(tool, *args, check=True, **kw):
    return subprocess.run([str(tool), *map(str, args)], check=check, capture_output=True, text=True, **kw)


def cut_copy(src, dst, keep):
    data = Path(src).read_bytes()
    Path(dst).parent.mkdir(parents=True, exist_ok=True)
    Path(dst).write_bytes(data[:keep if keep >= 0 else len(data) + keep])


def make_fixtures(tool, run):
    client, extracted, bad = run / "client", run / "extracted", run / "bad"
    for d in (client, extracted, bad):
        shutil.rmtree(d, ignore_errors=True)
    run_tool(tool, "sample", client)
    run_tool(tool, "extract", client, "enUS", "*", extracted)
    bad.mkdir(parents=True)
    (bad / "not-an-archive.mpq").write_text("not an archive")
    (bad / "empty").write_bytes(b"")
    cut_copy(extracted / "Tileset/SampleCoast/Grass.blp", bad / "Grass-cut.blp", 300)
    cut_copy(extracted / "World/Maps/SampleCoast/SampleCoast_31_31.adt", bad / "SampleCoast_31_31-cut.adt", 40000)
    cut_copy(extracted / "World/Maps/SampleCoast/SampleCoast.wdt", bad / "SampleCoast-cut.wdt", 100)
    cut_copy(extracted / "World/SampleCoast/Doodads/Tree.m2", bad / "Tree-cut.m2", -200)
    (bad / "skinless").mkdir()
    shutil.copy(extracted / "World/SampleCoast/Doodads/Tree.m2", bad / "skinless")
    cut_copy(extracted / "World/SampleCoast/Buildings/Tower.wmo", bad / "Tower-cut.wmo", -60)
    cut_copy(extracted / "World/SampleCoast/Buildings/Tower_000.wmo", bad / "Tower_000-cut.wmo", -100)


def archive_steps(path):
    return [
        {"new": "MPQManager", "as": "mpq"},
        {"call": "mpq", "method": "open_archive", "args": [path, 0]},
        {"call": "mpq", "method": "get_archive_count"},
        {"call": "mpq", "method": "get_archive_info"},
        {"call": "mpq", "method": "list_files", "args": ["*"]},
        {"call": "mpq", "method": "has_file", "args": ["(listfile)"]},
        {"call": "mpq", "method": "read_file", "args": ["(listfile)"]},
        {"call": "mpq", "method": "extract_files", "args": ["*", "@OUT@/archive"]},
        {"call": "mpq", "method": "close"},
    ]


def generated_cases(repo, real):
    """Step scripts made from folders: every damaged archive of the tests and findings, every real file."""
    cases = {}
    archives = sorted((repo / "tests/archive/hostile").glob("*.mpq"))
    findings = repo.parent / "shared/findings"
    archives += sorted(findings.glob("*.mpq")) if findings.is_dir() else []
    if real:
        archives += sorted((real / "mpq").glob("*.mpq")) + sorted((real / "mpq/malformed").glob("*.mpq"))
    for a in archives:
        cases[f"archive-{a.parent.name}-{a.stem}"] = archive_steps(str(a))
    if not real:
        return cases
    steps = [{"new": "BLPLoader", "as": "blp"}]
    steps += [{"call": "blp", "method": "load_image", "args": [str(b)]} for b in sorted((real / "blp").glob("*.blp"))]
    steps += [{"call": "blp", "method": "load_compressed_image", "args": [str(b)]}
              for b in sorted((real / "blp").glob("*.blp"))]
    cases["real-blp"] = steps
    steps = [{"new": "ADTLoader", "as": "adt"}]
    for i, t in enumerate(sorted((real / "adt").glob("*.adt"))):
        steps += [{"call": "adt", "method": "load_adt", "args": [str(t)], "as": f"t{i}"},
                  {"call": "adt", "method": "get_ground_mesh_arrays", "args": [{"@var": f"t{i}"}]},
                  {"call": "adt", "method": "get_liquid_surfaces", "args": [{"@var": f"t{i}"}]}]
    steps.append({"new": "WDTLoader", "as": "wdt"})
    steps += [{"call": "wdt", "method": "load_wdt", "args": [str(w)]} for w in sorted((real / "wdt").glob("*.wdt"))]
    cases["real-terrain"] = steps
    steps = [{"new": "M2Loader", "as": "m2"}]
    for i, m in enumerate(sorted((real / "m2").glob("*.m2"))):
        steps += [{"call": "m2", "method": "load_m2", "args": [str(m)], "as": f"model{i}"},
                  {"call": "m2", "method": "get_batch_surfaces", "args": [{"@var": f"model{i}"}]},
                  {"call": "m2", "method": "load_m2_animated", "args": [str(m)]}]
    cases["real-model"] = steps
    steps = [{"new": "WMOLoader", "as": "wmo"}]
    for i, w in enumerate(sorted((real / "wmo").glob("*.wmo"))):
        steps += [{"call": "wmo", "method": "load_root", "args": [str(w)]},
                  {"call": "wmo", "method": "load_wmo", "args": [str(w)], "as": f"w{i}"},
                  {"call": "wmo", "method": "get_group_surfaces", "args": [{"@var": f"w{i}"}, 0]}]
    cases["real-wmo"] = steps
    return cases


def substitute(text, places):
    for key, value in places.items():
        text = text.replace(key, value)
    return text


def host_run(tool, script_path, out_path):
    with open(out_path, "w") as out:
        done = subprocess.run([str(tool), "run", str(script_path)], stdout=out, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"engine check: ironquay run {script_path} exited {done.returncode}: {done.stderr}")


def prepare(args):
    repo = HERE.parent.parent
    run = Path(args.run).resolve()
    tool = Path(args.tool).resolve()
    real = Path(args.real_data).resolve() if args.real_data else None
    if real and not (real / "SOURCES.md").is_file():
        print(f"engine check: {real} holds no real files (no SOURCES.md); their scripts are left out")
        real = None
    run.mkdir(parents=True, exist_ok=True)
    make_fixtures(tool, run)
    out = run / "out"
    places = {"@CLIENT@": str(run / "client"), "@EXTRACTED@": str(run / "extracted"), "@BAD@": str(run / "bad"),
              "@RUN@": str(run), "@OUT@": str(out)}
    scripts = {}
    for f in sorted(CASES.glob("*.json")):
        scripts[f.stem] = load_ordered(substitute(f.read_text(), places))
    demo = load_ordered(substitute((repo / "tests/cli/demo_scene.json").read_text(),
                                   {"@CLIENT_DIR@": str(run / "client"), "@EXTRACTED@": str(out / "demo")}))
    scripts["demo_scene"] = demo
    for name, steps in generated_cases(repo, real).items():
        scripts[name] = load_ordered(substitute(json.dumps(steps), places))

    # A map chunk passes through both sides as the same value: the runner's own reading of the tile's first.
    chunk_probe = run / "chunk-probe.json"
    chunk_probe.write_text(json.dumps([{"new": "ADTLoader", "as": "a"}, {
        "call": "a", "method": "load_adt", "args": [str(run / "extracted/World/Maps/SampleCoast/SampleCoast_31_31.adt")]}]))
    probe = load_ordered(run_tool(tool, "run", chunk_probe).stdout.splitlines()[1])
    first_chunk = pairs_get(pairs_get(probe, "result"), "chunks")[0]
    for steps in scripts.values():
        for step in steps:
            for i, arg in enumerate(pairs_get(step, "args", []) if isinstance(step, tuple) else []):
                if isinstance(arg, tuple) and pairs_get(arg, "@var") == "@FIRST_CHUNK@":
                    pairs_get(step, "args")[i] = first_chunk

    host_dir, cases_dir = run / "host", run / "cases"
    for d in (host_dir, cases_dir, run / "engine"):
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir()
    manifest = {"cases": [], "real_data": str(real) if real else "", "run": str(run)}
    for name, steps in scripts.items():
        script = cases_dir / f"{name}.json"
        script.write_text(json.dumps(to_plain(steps), ensure_ascii=False))
        shutil.rmtree(out, ignore_errors=True)
        host_run(tool, script, host_dir / f"{name}.jsonl")
        refused = [f"{name} step {i}: {line['error']}" for i, (step, line) in
                   enumerate(zip(steps, map(json.loads, (host_dir / f"{name}.jsonl").read_text().splitlines())))
                   if "error" in line and pairs_get(step, "binding") is None]
        if refused:
            raise SystemExit("engine check: the runner refused steps not marked as the binding's:\n  " +
                             "\n  ".join(refused))
        engine_script = cases_dir / f"{name}.engine.json"
        engine_script.write_text(json.dumps([engine_step(s) for s in steps], ensure_ascii=False))
        manifest["cases"].append({"name": name, "script": str(engine_script),
                                  "output": str(run / "engine" / f"{name}.jsonl")})
    shutil.rmtree(out, ignore_errors=True)
    (run / "manifest.json").write_text(json.dumps(manifest, indent=1))
    print(f"engine check: {len(scripts)} step scripts run through ironquay run"
          f"{'' if real else '; no real files (the real-data folder is missing)'}")


def engine_step(step):
    if not isinstance(step, tuple):
        return engine_form(step)
    out = {}
    for k, v in step[1]:
        out[k] = [engine_form(a) for a in v] if k == "args" and isinstance(v, list) else \
            engine_form(v) if k == "value" else v
    return out


# ---------------------------------------------------------------------------------------------- compare

def compare_case(name, script, host_lines, engine_lines):
    """(failures, notes) for one step script."""
    failures, notes = [], []
    if len(host_lines) != len(engine_lines):
        return [f"{name}: {len(host_lines)} steps from the runner, {len(engine_lines)} from the engine"], notes
    for step, h, e in zip(script, host_lines, engine_lines):
        i = pairs_get(h, "step")
        binding = pairs_get(step, "binding") if isinstance(step, tuple) else None
        hv = ("error", pairs_get(h, "error")) if pairs_get(h, "error") is not None else canon_host(pairs_get(h, "result"))
        ev = ("error", pairs_get(e, "error")) if pairs_get(e, "error") is not None else canon_engine(pairs_get(e, "result"))
        diff = first_difference(hv, ev) or first_difference(
            canon_host(pairs_get(h, "messages")), canon_host(pairs_get(e, "messages")), "$messages")
        where = f"{name} step {i} ({pairs_get(step, 'method') or [k for k, _ in step[1]][0]})"
        if binding:
            if diff:
                notes.append(f"{where}: differs from the runner as expected: {binding}\n"
                             f"    runner: {describe(to_plain(h))}\n    engine: {describe(to_plain(e))}")
            else:
                failures.append(f"{where}: marked as a binding difference but the engine now agrees with the runner")
        elif diff:
            failures.append(f"{where}: {diff}")
    return failures, notes


def read_lines(path):
    return [load_ordered(line) for line in Path(path).read_text(encoding="utf-8").splitlines() if line.strip()]


def compare(args):
    run = Path(args.run).resolve()
    manifest = json.loads((run / "manifest.json").read_text())
    passed = failed = skipped = short = 0
    for case in manifest["cases"]:
        name = case["name"]
        script = load_ordered((run / "cases" / f"{name}.json").read_text())
        if not Path(case["output"]).is_file():
            print(f"FAIL {name}: the engine wrote no results")
            failed += 1
            continue
        failures, notes = compare_case(name, script, read_lines(run / "host" / f"{name}.jsonl"),
                                       read_lines(case["output"]))
        for note in notes:
            print(f"note {note}")
        if failures:
            failed += 1
            print(f"FAIL {name}: " + "\n    ".join(failures[:12]) + (f"\n    … {len(failures) - 12} more"
                                                                   if len(failures) > 12 else ""))
        else:
            passed += 1
            print(f"ok   {name}: {len(script)} steps equal to ironquay run")
    if not manifest["real_data"]:
        skipped += 1
        print("skip real files: the real-data folder is missing")
    for results in ("engine-results.json", "demo-results.json", "texture-blocks-results.json",
                    "class-docs-results.json", "import-results.json",
                    "stream-results.json"):
        path = run / results
        if not path.is_file():
            failed += 1
            print(f"FAIL {results}: not written (the engine run did not finish)")
            continue
        for check in json.loads(path.read_text()):
            status = check["status"]
            print(f"{ {'pass': 'ok  ', 'fail': 'FAIL', 'skip': 'skip', 'short': 'MISS'}[status]} {check['name']}: "
                  f"{check['detail']}")
            passed += status == "pass"
            failed += status == "fail"
            skipped += status == "skip"
            short += status == "short"
    # What the engine says as it quits comes after the checks' own logger is gone: read it from the logs.
    for log in ("engine.log", "demo.log", "texture-blocks.log", "class-docs.log", "stream-1.log", "stream-2.log"):
        path = run / log
        text = path.read_text(errors="replace") if path.is_file() else ""
        said = [line.strip() for line in text.splitlines() if any(
            mark in line for mark in ("leaked at exit", "still in use at exit", "handle_crash", "Program crashed"))]
        if not path.is_file():
            failed += 1
            print(f"FAIL {log}: not written")
        elif said:
            failed += 1
            print(f"FAIL nothing left at exit ({log}): " + "; ".join(said[:5]))
        else:
            passed += 1
            print(f"ok   nothing left at exit ({log}): no leaked object or resource, no crash")
    # A speed target the code is correct under but does not reach yet is counted apart from the failures,
    # so that the run still tells whether anything broke; the closing line says how many there are.
    print(f"engine: {passed} passed, {failed} failed, {skipped} skipped" + (f", {short} short of a speed target"
                                                                          if short else ""))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("--tool", required=True)
    p.add_argument("--run", required=True)
    p.add_argument("--real-data", default="")
    c = sub.add_parser("compare")
    c.add_argument("--run", required=True)
    args = parser.parse_args()
    if args.command == "prepare":
        prepare(args)
        return 0
    return compare(args)


if __name__ == "__main__":
    sys.exit(main())
