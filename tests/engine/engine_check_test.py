#!/usr/bin/env python3
"""The engine check's comparison: what `ironquay run` writes and what the engine side writes for the same value
compare equal, and each kind of difference the check exists to catch is caught."""
import base64
import json
import struct
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import engine_check as ec  # noqa: E402


def f64(x):
    return {"@f": struct.pack("<d", x).hex()}


def packed(kind, fmt, values):
    return {"@packed": kind, "b64": base64.b64encode(b"".join(struct.pack(fmt, *v) for v in values)).decode()}


def host(text):
    return ec.canon_host(ec.load_ordered(text))


def engine(value):
    return ec.canon_engine(ec.load_ordered(json.dumps(value)))


# One tile-like value as the runner writes it, and as the engine side writes it.
HOST = """{"name": "caf\\u00e9", "count": 3, "scale": 1.5, "zero": -0.0,
  "pos": {"@type": "Vector3", "value": [16533.33203125, 17.39710807800293, -0.0]},
  "heights": {"@type": "PackedFloat32Array", "value": [0.5, 0.1, {"@type": "float", "value": "inf"}]},
  "ids": {"@type": "PackedInt32Array", "value": [1, -2, 2147483647]},
  "bytes": {"@type": "PackedByteArray", "base64": "AAEC/w=="},
  "names": {"@type": "PackedStringArray", "value": ["a", "b\\\\c"]},
  "keyed": {"@type": "Dictionary", "entries": [[1, "one"], ["two", 2]]},
  "image": {"@type": "Image", "width": 1, "height": 1, "format": "RGBA8", "mipmaps": false, "base64": "AQIDBA=="},
  "list": [null, true, {"@type": "Object", "class": "ADTLoader"}]}"""


def engine_value(**changes):
    value = {"@d": [
        ["name", "café"], ["count", {"@i": "3"}], ["scale", f64(1.5)], ["zero", f64(-0.0)],
        ["pos", {"@vector": "Vector3", "c": [struct.pack("<d", struct.unpack("<f", struct.pack("<f", x))[0]).hex()
                                           for x in (16533.33203125, 17.397108, -0.0)]}],
        ["heights", packed("PackedFloat32Array", "<f", [(0.5,), (0.1,), (float("inf"),)])],
        ["ids", packed("PackedInt32Array", "<i", [(1,), (-2,), (2147483647,)])],
        ["bytes", {"@packed": "PackedByteArray", "b64": "AAEC/w=="}],
        ["names", {"@strings": ["a", "b\\c"]}],
        ["keyed", {"@d": [[{"@i": "1"}, "one"], ["two", {"@i": "2"}]]}],
        ["image", {"@image": "RGBA8", "width": 1, "height": 1, "mipmaps": False, "b64": "AQIDBA=="}],
        ["list", [None, True, {"@object": "ADTLoader"}]],
    ]}
    for key, replacement in changes.items():
        for entry in value["@d"]:
            if entry[0] == key:
                entry[1] = replacement
    return value


class Comparison(unittest.TestCase):
    def test_the_same_value_from_both_sides_is_equal(self):
        self.assertIsNone(ec.first_difference(host(HOST), engine(engine_value())))

    def test_every_kind_of_difference_is_found(self):
        cases = {
            "a float one bit off": {"scale": f64(1.5000000000000002)},
            "zero of the other sign": {"zero": f64(0.0)},
            "an int where a float was": {"scale": {"@i": "1"}},
            "a vector component one float32 bit off": {"pos": {"@vector": "Vector3", "c": [
                struct.pack("<d", struct.unpack("<f", struct.pack("<f", 16533.33203125))[0]).hex(),
                struct.pack("<d", struct.unpack("<f", struct.pack("<I", struct.unpack("<I", struct.pack("<f", 17.397108))[0] + 1))[0]).hex(),
                struct.pack("<d", -0.0).hex()]}},
            "a packed float changed": {"heights": packed("PackedFloat32Array", "<f", [(0.5,), (0.2,), (float("inf"),)])},
            "a packed array of another type": {"ids": packed("PackedInt64Array", "<q", [(1,), (-2,), (2147483647,)])},
            "a byte changed": {"bytes": {"@packed": "PackedByteArray", "b64": "AAEC/g=="}},
            "a string changed": {"names": {"@strings": ["a", "b/c"]}},
            "a key of another type": {"keyed": {"@d": [["1", "one"], ["two", {"@i": "2"}]]}},
            "an image of another format": {"image": {"@image": "RGB8", "width": 1, "height": 1, "mipmaps": False,
                                                     "b64": "AQIDBA=="}},
            "an image with mipmaps": {"image": {"@image": "RGBA8", "width": 1, "height": 1, "mipmaps": True,
                                                "b64": "AQIDBA=="}},
            "an object of another class": {"list": [None, True, {"@object": "M2Loader"}]},
            "a null for a false": {"list": [None, None, {"@object": "ADTLoader"}]},
        }
        a = host(HOST)
        for what, change in cases.items():
            with self.subTest(what):
                self.assertIsNotNone(ec.first_difference(a, engine(engine_value(**change))))

    def test_key_order_counts(self):
        value = engine_value()
        value["@d"][0], value["@d"][1] = value["@d"][1], value["@d"][0]
        self.assertIn("key 0", ec.first_difference(host(HOST), engine(value)))

    def test_a_step_compares_messages_and_a_marked_step_must_differ(self):
        script = ec.load_ordered('[{"call": "m", "method": "read_file"}, {"call": "m", "method": "x", "binding": "why"}]')
        runner = [ec.load_ordered('{"step": 0, "result": 1, "messages": [["error", "MPQManager: file not found: a"]]}'),
                  ec.load_ordered('{"step": 1, "result": 1, "messages": []}')]
        same = [ec.load_ordered('{"step": {"@i": "0"}, "result": {"@i": "1"}, "messages": [["error", "MPQManager: file not found: a"]]}'),
                ec.load_ordered('{"step": {"@i": "1"}, "result": null, "messages": [["error", "engine"]]}')]
        failures, notes = ec.compare_case("c", script, runner, same)
        self.assertEqual(failures, [])
        self.assertEqual(len(notes), 1)
        other_message = [ec.load_ordered('{"step": {"@i": "0"}, "result": {"@i": "1"}, "messages": [["warning", "MPQManager: file not found: a"]]}'),
                         ec.load_ordered('{"step": {"@i": "1"}, "result": {"@i": "1"}, "messages": []}')]
        failures, _ = ec.compare_case("c", script, runner, other_message)
        self.assertEqual(len(failures), 2)  # the message's channel, and a marked step that no longer differs

    def test_script_values_reach_the_engine_without_loss(self):
        value = ec.load_ordered('[3, 3.0, -0.0, {"b": 1, "a": 2}, {"@type": "PackedByteArray", "value": [0, 255]},'
                                ' {"@type": "PackedFloat32Array", "value": [0.1]}, {"@var": "tile"}]')
        self.assertEqual(ec.engine_form(value), [
            {"@i": "3"}, f64(3.0), f64(-0.0), {"@d": [["b", {"@i": "1"}], ["a", {"@i": "2"}]]},
            {"@bytes": "AP8="}, {"@packed": "PackedFloat32Array", "b64": base64.b64encode(struct.pack("<f", 0.1)).decode()},
            {"@var": "tile"}])


if __name__ == "__main__":
    unittest.main()
