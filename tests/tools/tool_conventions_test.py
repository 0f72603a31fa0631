#!/usr/bin/env python3
"""The vekudfs tool's conventions: its output folder, its listing, --media fit, volume names and
layout files through pipes; each case with what the user sees and what is left on disk.

    tool_conventions_test.py [ToolConventions.test_name ...]

Run by CTest, one test per method; see tool_test_support.py for the environment it needs.
"""

import json
import os
import shutil
import subprocess
import unittest

from tool_test_support import as_nobody, fresh_folder, make_tree, readback, vekudfs, write

SECTOR = 2048


def run_tool(args, stdin=None, stdout=subprocess.PIPE):
    """The tool with its standard input and output as given; (status, stdout text, stderr text)."""
    result = vekudfs(*args, input=stdin, stdout=stdout, timeout=600)
    return result.status, result.stdout, result.stderr


class ToolConventions(unittest.TestCase):
    def setUp(self):
        self.work = fresh_folder("conventions", self.id().rsplit(".", 1)[-1])
        self.src = os.path.join(self.work, "src")
        write(os.path.join(self.src, "a.txt"), b"alpha\n")
        write(os.path.join(self.src, "sub", "b.bin"), os.urandom(5000))

    def assertRefused(self, result, *pieces):
        self.assertEqual(result.status, 1, str(result))
        for piece in pieces:
            self.assertIn(piece, result.stderr, str(result))
        self.assertNotIn("Registration:", result.stdout, str(result))

    def assertReadsBack(self, out, source, excludes=()):
        image = os.path.join(self.work, "check.iso")
        result = vekudfs("export", out, image, "--force", "--quiet")
        self.assertEqual(result.status, 0, str(result))
        self.assertTrue(readback.readback(image, source, excludes=list(excludes), name_encoding="utf-8-or-bytes"),
                        "the readers do not agree with " + source)
        return image

    # ---- the output folder --------------------------------------------------------------

    def test_output_folder_is_checked_before_the_layout_work(self):
        # The source is missing too: an output folder that cannot be used is said first,
        # before the walk would have found that out.
        missing_source = os.path.join(self.work, "no-source")
        a_file = write(os.path.join(self.work, "a-file"))
        cases = [
            (a_file, "the output folder '%s' is not a folder" % a_file),
            (os.path.join(a_file, "below"), "cannot use the output folder '%s/below': Not a directory" % a_file),
        ]
        for out, message in cases:
            with self.subTest(out=out):
                self.assertRefused(vekudfs("build", missing_source, "-o", out), message)
        # A folder this user may not write in, or make a folder in.
        closed = os.path.join(self.work, "closed")
        os.makedirs(closed)
        prefix = as_nobody(self, self.work)
        os.chmod(closed, 0o555)
        self.addCleanup(os.chmod, closed, 0o755)
        for out, message in ((closed, "cannot write into the output folder '%s': Permission denied" % closed),
                             (os.path.join(closed, "new", "deeper"),
                              "cannot make the output folder '%s/new/deeper' in '%s': Permission denied"
                              % (closed, closed))):
            with self.subTest(out=out):
                self.assertRefused(vekudfs("build", missing_source, "-o", out, prefix=prefix), message)
        self.assertEqual(os.listdir(closed), [])

    def test_output_folder_inside_the_source(self):
        # A folder of the user's inside the source would be left off the disc with all it holds.
        desktop = os.path.join(self.src, "Desktop")
        photo = write(os.path.join(desktop, "photo.jpg"), b"a photo")
        result = vekudfs("build", self.src, "-o", desktop)
        self.assertRefused(result, "the output folder '%s' lies inside the source folder" % desktop,
                           "holds other files than a disc", "'%s'" % photo, "choose an output folder outside",
                           os.path.join(self.src, "_vek"))
        self.assertEqual(os.listdir(desktop), ["photo.jpg"])
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

        # A folder that holds nothing but a disc of ours (or nothing yet) is fine, and is rebuilt.
        disc = os.path.join(self.src, "disc")
        for _ in range(2):
            result = vekudfs("build", self.src, "-o", disc)
            self.assertEqual(result.status, 0, str(result))
        self.assertEqual(sorted(os.listdir(disc)), [".vekudfs.lock", "udfs.bin", "udfs.map"])
        self.assertReadsBack(disc, self.src, excludes=["disc"])

        # The source folder itself: the disc would hold its own image.
        for args in (("build", self.src, "-o", self.src), ("build", self.src + "/.", "-o", self.src + "/sub/..")):
            self.assertRefused(vekudfs(*args), "is the source folder", "the disc would hold its own image")
        layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        self.assertRefused(vekudfs("build", "--layout", layout, "-o", self.src), "is the source folder")
        self.assertFalse(os.path.exists(os.path.join(self.src, "udfs.bin")))

    # ---- the listing --------------------------------------------------------------------

    def test_listing_only_when_asked_for(self):
        out = os.path.join(self.work, "out")
        summary = ("Medium:", "Contents:", "Layer 0:", "Image:", "Registration:")
        for args in ((), ("--quiet",)):
            result = vekudfs("build", self.src, "-o", out, *args)
            self.assertEqual(result.status, 0, str(result))
            self.assertEqual([line.split(":")[0] + ":" for line in result.stdout.splitlines()], list(summary),
                             result.stdout)
        result = vekudfs("build", self.src, "-o", out, "--listing", "-")
        self.assertEqual(result.status, 0, str(result))
        lines = result.stdout.splitlines()
        self.assertIn("File #3, layer 0, File, 1 blocks, a.txt", lines)
        self.assertTrue(lines[-5].startswith("Medium:"), result.stdout)
        listing = os.path.join(self.work, "listing.txt")
        result = vekudfs("build", self.src, "-o", out, "--listing", listing)
        self.assertNotIn("File #", result.stdout)
        with open(listing) as f:
            self.assertIn("File #3, layer 0, File, 1 blocks, a.txt\n", f.read())

    def test_listing_onto_a_full_standard_output(self):
        out = os.path.join(self.work, "out")
        with open("/dev/full", "wb") as full:
            status, _, stderr = run_tool(["build", self.src, "-o", out, "--listing", "-"], stdout=full)
        self.assertEqual(status, 1, stderr)
        self.assertIn("vekudfs: warning: the listing on standard output is incomplete: No space left on device",
                      stderr)
        self.assertIn("vekudfs: error: cannot write the summary to standard output: No space left on device; "
                      "the disc was built and registered in '%s'" % out, stderr)
        # The disc itself is whole, as the message says.
        self.assertReadsBack(out, self.src)
        # Without the listing, the summary alone.
        with open("/dev/full", "wb") as full:
            status, _, stderr = run_tool(["build", self.src, "-o", out], stdout=full)
        self.assertEqual(status, 1, stderr)
        self.assertNotIn("warning", stderr)
        self.assertIn("cannot write the summary to standard output", stderr)

    # ---- --media fit --------------------------------------------------------------------

    def test_media_fit(self):
        tree = make_tree("dvdvideo", os.path.join(self.work, "dvd"), "--seed", "3", "--vob-size", str(40 * SECTOR))
        out = os.path.join(self.work, "out")
        result = vekudfs("build", tree, "-o", out, "--media", "fit")
        self.assertEqual(result.status, 0, str(result))
        with open(os.path.join(out, "udfs.map")) as f:
            sectors = int([line.split()[1] for line in f if line.startswith("disc-sectors")][0])
        self.assertLess(sectors, 2000)
        self.assertEqual(sectors % 2, 0)
        self.assertIn("Medium:        fitted to the contents, %s sectors" % format(sectors, ","), result.stdout)
        self.assertIn("Image size:    %s bytes (" % format(sectors * SECTOR, ","), result.stdout)
        image = self.assertReadsBack(out, tree)
        self.assertEqual(os.path.getsize(image), sectors * SECTOR)
        # The disc holds nothing but its contents: 7-Zip finds the closing anchor and has
        # nothing to complain about.
        proc = subprocess.run(["7zz", "l", "-tUdf", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, text)
        self.assertNotIn("ERRORS", text)
        self.assertNotIn("WARNINGS", text)

        # A layout laid out for it keeps the choice, and builds the same disc.
        layout = os.path.join(self.work, "dvd.json")
        self.assertEqual(vekudfs("layout", tree, "--media", "FIT", "-o", layout).status, 0)
        with open(layout) as f:
            self.assertEqual(json.load(f)["media"], "fit")
        again = os.path.join(self.work, "again")
        result = vekudfs("build", "--layout", layout, "-o", again)
        self.assertEqual(result.status, 0, str(result))
        with open(os.path.join(out, "udfs.bin"), "rb") as a, open(os.path.join(again, "udfs.bin"), "rb") as b:
            self.assertEqual(len(a.read()), len(b.read()))
        self.assertIn("fitted to the contents, %s sectors" % format(sectors, ","), result.stdout)

    # ---- volume names -------------------------------------------------------------------

    def test_volume_names_the_disc_would_drop_are_refused(self):
        out = os.path.join(self.work, "out")
        cases = [
            (["--volume", "V" * 127], 'the volume name "%s" is 127 bytes once encoded, more than the 126 bytes'
             % ("V" * 127)),
            (["--volume", "\u00e9" * 127], "is 127 bytes once encoded, more than the 126 bytes"),
            (["--volume", "\u65e5" * 64], "is 128 bytes once encoded, more than the 126 bytes"),
            (["--volume", "a\U0001F600"], "holds a character above U+FFFF"),
            (["--volume-set", "S" * 111], "is 111 bytes once encoded, more than the 110 bytes"),
            (["--volume-set", "\u65e5" * 48], "is 96 bytes once encoded, more than the 94 bytes"),
            # The volume set name is the volume name unless given.
            (["--volume", "V" * 111], "the volume set name (the volume name unless given)"),
        ]
        for args, message in cases:
            with self.subTest(args=args[0] + " " + str(len(args[1]))):
                self.assertRefused(vekudfs("build", self.src, "-o", out, *args), message, args[0])
                self.assertRefused(vekudfs("layout", self.src, *args), message)
        self.assertFalse(os.path.exists(out))
        # From a layout file alike, unless the command line gives another name.
        layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        with open(layout) as f:
            doc = json.load(f)
        doc["volume"] = "V" * 130
        with open(layout, "w") as f:
            json.dump(doc, f)
        self.assertRefused(vekudfs("build", "--layout", layout, "-o", out),
                           layout + ': the volume name "', "130 bytes once encoded")
        self.assertEqual(vekudfs("build", "--layout", layout, "-o", out, "--volume", "SHORT").status, 0)

    def test_long_volume_name_keeps_its_warning(self):
        # 60 characters: the logical volume identifier holds it, the primary volume
        # descriptor's 30-byte volume identifier cannot; udfinfo shows both.
        name = "A Long Name For A Disc That Holds Many Pictures From Holidays"
        out = os.path.join(self.work, "out")
        result = vekudfs("build", self.src, "-o", out, "--volume", name, "--volume-set", name[:110])
        self.assertEqual(result.status, 0, str(result))
        self.assertIn('the volume name "%s" is longer than 30 bytes once encoded: the logical volume identifier '
                      "and the volume set identifier keep it" % name, result.stderr)
        image = self.assertReadsBack(out, self.src)
        if shutil.which("udfinfo") is None:
            self.skipTest("udfinfo (udftools) is not installed")
        info = subprocess.run(["udfinfo", "--blocksize=2048", image], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True).stdout.splitlines()
        self.assertIn("lvid=" + name, info)
        self.assertIn("vid=", info)
        self.assertIn("fsid=", info)
        self.assertTrue(any(line.startswith("vsid=") and line.endswith(name) for line in info), info)

    # ---- layout files -------------------------------------------------------------------

    def test_layout_through_pipes(self):
        result = vekudfs("layout", self.src, "-o", "-", cwd=self.work)
        self.assertEqual(result.status, 0, str(result))
        self.assertEqual(json.loads(result.stdout)["volume"], "src")
        self.assertFalse(os.path.exists(os.path.join(self.work, "-")))
        out = os.path.join(self.work, "out")
        status, stdout, stderr = run_tool(["build", "--layout", "-", "-o", out], stdin=result.stdout.encode())
        self.assertEqual(status, 0, stderr)
        self.assertIn("Registration:", stdout)
        self.assertReadsBack(out, self.src)
        status, _, stderr = run_tool(["build", "--layout", "-", "-o", out], stdin=b'{"version": 1,')
        self.assertEqual(status, 1, stderr)
        self.assertIn("vekudfs: error: standard input: not valid JSON", stderr)
        # Refused before anything is written: the disc built before stays.
        self.assertReadsBack(out, self.src)

    def edited_layout(self, change):
        """The folder's layout, changed by change(document, elements by name), saved; its path."""
        layout = os.path.join(self.work, "layout.json")
        result = vekudfs("layout", self.src)
        self.assertEqual(result.status, 0, str(result))
        doc = json.loads(result.stdout)
        change(doc, {e.get("name"): e for e in doc["elements"]})
        with open(layout, "w") as f:
            json.dump(doc, f, indent=1)
        return layout

    def test_layout_ids_need_not_run_from_one(self):
        # a.txt deleted by hand, and every id multiplied by ten: nothing else is renumbered.
        def delete_and_spread(doc, elements):
            gone = elements["a.txt"]["id"]
            doc["elements"].remove(elements["a.txt"])
            for e in doc["elements"]:
                e["id"] *= 10
                if "children" in e:
                    e["children"] = [c * 10 for c in e["children"] if c != gone]
            doc["dataBlocks"] = [b * 10 for b in doc["dataBlocks"] if b != gone]

        layout = self.edited_layout(delete_and_spread)
        out = os.path.join(self.work, "out")
        result = vekudfs("build", "--layout", layout, "-o", out)
        self.assertEqual(result.status, 0, str(result))
        self.assertIn("1 file in 1 folder", result.stdout)
        shown = os.path.join(self.work, "without-a")
        shutil.copytree(self.src, shown)
        os.remove(os.path.join(shown, "a.txt"))
        image = os.path.join(self.work, "disc.iso")
        self.assertEqual(vekudfs("export", out, image, "--quiet").status, 0)
        self.assertTrue(readback.readback(image, shown))

    def test_source_on_an_element_but_the_root_is_refused(self):
        elsewhere = write(os.path.join(self.work, "elsewhere.txt"), b"not on the disc\n")
        layout = self.edited_layout(lambda doc, elements: elements["a.txt"].update(source=elsewhere))
        result = vekudfs("build", "--layout", layout, "-o", os.path.join(self.work, "out"))
        self.assertRefused(result, '/source: unknown field "source": only the root')
        # The layouts vekudfs writes give the root's source alone.
        self.assertEqual(vekudfs("layout", self.src).stdout.count('"source"'), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
