#!/usr/bin/env python3
"""The release archive's writer (scripts/release_archive.py): the extension file names exactly the libraries
packed, its minimum follows the API, the addon folder goes in whole, and the same inputs give the same bytes."""
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
sys.path.insert(0, str(SCRIPTS))
import release_archive as ra  # noqa: E402

EXTENSION = """; comment
[configuration]

entry_symbol = "ironquay_init"
compatibility_minimum = "4.5"

[libraries]

linux.debug.x86_64 = "res://addons/ironquay/bin/libironquay.linux.x86_64.so"
linux.release.x86_64 = "res://addons/ironquay/bin/libironquay.linux.x86_64.so"
windows.debug.x86_64 = "res://addons/ironquay/bin/libironquay.windows.x86_64.dll"
windows.release.x86_64 = "res://addons/ironquay/bin/libironquay.windows.x86_64.dll"
"""
LINUX, WINDOWS = "libironquay.linux.x86_64.so", "libironquay.windows.x86_64.dll"


class ExtensionFile(unittest.TestCase):
    def test_lines_and_minimum(self):
        cases = [
            # libraries packed, API version, lines kept, lines dropped, minimum written
            ([LINUX, WINDOWS], "4.5", 4, [], "4.5"),
            ([LINUX], "4.6", 2, ["windows.debug.x86_64", "windows.release.x86_64"], "4.6"),
            ([WINDOWS], "4.4", 2, ["linux.debug.x86_64", "linux.release.x86_64"], "4.5"),
            ([LINUX, WINDOWS], "4.10", 4, [], "4.10"),  # compared as numbers, not as text
        ]
        for libraries, api, kept, dropped, minimum in cases:
            with self.subTest(libraries=libraries, api=api):
                text, gone = ra.extension_file(EXTENSION, libraries, api)
                self.assertEqual(gone, dropped)
                self.assertEqual(text.count('"res://addons/ironquay/bin/'), kept)
                self.assertIn(f'compatibility_minimum = "{minimum}"', text)
                self.assertIn("; comment", text)

    def test_a_library_no_line_names_is_refused(self):
        with self.assertRaises(SystemExit) as caught:
            ra.extension_file(EXTENSION, [LINUX, "libironquay.linux.arm64.so"], "4.5")
        self.assertIn("libironquay.linux.arm64.so", str(caught.exception))


class Archive(unittest.TestCase):
    """A whole archive from a small fake checkout, pinned packages, build root and libraries."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = Path(self.tmp.name)
        self.t = t
        files = {
            "source/addons/ironquay/ironquay.gdextension": EXTENSION,
            "source/addons/ironquay/plugin.cfg": "[plugin]\n",
            "source/addons/ironquay/importers/blp_import.gd": "extends EditorImportPlugin\n",
            "source/addons/ironquay/bin/stale.so": "left by a developer's install",
            "deps/stormlib/source/.unpacked": "9.40+dfsg-1\n",
            "deps/stormlib/source/LICENSE": "The MIT License (MIT)\n",
            "deps/stormlib/source/debian/copyright": "Format: copyright\n",
            "deps/bzip2/source/.unpacked": "1.0.8-6\n",
            "deps/bzip2/source/LICENSE": "bzip2 licence\n",
            "deps/zlib/source/.unpacked": "1:1.3.dfsg+really1.3.2-3\n",
            "deps/zlib/source/LICENSE": "zlib licence\n",
            "godot-cpp/LICENSE.md": "# MIT License\n",
            "root/usr/share/doc/mingw-w64-common/copyright": "mingw\n",
            "root/usr/share/doc/gcc-mingw-w64-base/copyright": "gcc\n",
            f"lib/{LINUX}": "ELF",
            f"lib/{WINDOWS}": "MZ",
        }
        for name, text in files.items():
            (t / name).parent.mkdir(parents=True, exist_ok=True)
            (t / name).write_text(text)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, out):
        t = self.t
        subprocess.run([sys.executable, str(SCRIPTS / "release_archive.py"), "--version", "1.2.3", "--commit", "abc",
                        "--commit-time", "1700000000", "--api-version", "4.6", "--source", t / "source",
                        "--deps", t / "deps", "--godot-cpp", t / "godot-cpp", "--root", t / "root",
                        "--library", t / "lib" / LINUX, "--library", t / "lib" / WINDOWS, "--out", out],
                       check=True, capture_output=True)
        return out

    def test_layout_and_the_same_bytes_twice(self):
        first = self.write(self.t / "a" / "ironquay-1.2.3.zip")
        second = self.write(self.t / "b" / "ironquay-1.2.3.zip")
        self.assertEqual(first.read_bytes(), second.read_bytes())
        top = "ironquay-1.2.3/addons/ironquay/"
        with zipfile.ZipFile(first) as z:
            names = set(z.namelist())
            self.assertEqual({n for n in names if not n.startswith(top + "licenses/")}, {
                top + "ironquay.gdextension", top + "plugin.cfg", top + "importers/blp_import.gd",
                top + "README.md", top + "bin/" + LINUX, top + "bin/" + WINDOWS})
            self.assertEqual(z.read(top + "licenses/zlib.txt"), b"zlib licence\n")
            self.assertIn('compatibility_minimum = "4.6"', z.read(top + "ironquay.gdextension").decode())
            readme = z.read(top + "README.md").decode()
            for pinned in ("StormLib 9.40+dfsg-1", "bzip2 1.0.8-6", "zlib 1:1.3.dfsg+really1.3.2-3"):
                self.assertIn(pinned, readme)
            self.assertIn("has not been chosen yet", readme)
        self.assertFalse((self.t / "a" / "ironquay-1.2.3.zip.partial").exists())

    def test_the_projects_licence_goes_in_when_there(self):
        (self.t / "source/LICENSE").write_text("project licence\n")
        with zipfile.ZipFile(self.write(self.t / "ironquay-1.2.3.zip")) as z:
            top = "ironquay-1.2.3/addons/ironquay/"
            self.assertEqual(z.read(top + "licenses/ironquay.txt"), b"project licence\n")
            self.assertIn("licenses/ironquay.txt", z.read(top + "README.md").decode())


if __name__ == "__main__":
    unittest.main()
