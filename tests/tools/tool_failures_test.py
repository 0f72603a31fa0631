#!/usr/bin/env python3
"""The vekudfs tool's failures: each gives its message and exit status, and leaves no registration.

    tool_failures_test.py [ToolFailures.test_name ...]

Run by CTest, one test per method; see tool_test_support.py for the environment it needs.
"""

import fcntl
import json
import os
import pty
import stat
import subprocess
import unittest

from tool_test_support import as_nobody, finished, fresh_folder, vekudfs, write

SECTOR = 2048


def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


class ToolFailures(unittest.TestCase):
    def setUp(self):
        self.work = fresh_folder("failures", self.id().rsplit(".", 1)[-1])
        self.src = os.path.join(self.work, "src")
        write(os.path.join(self.src, "a.txt"), b"alpha\n")
        write(os.path.join(self.src, "sub", "b.bin"), os.urandom(5000))

    # ---- helpers ------------------------------------------------------------------------

    def assertFails(self, result, status, *pieces):
        """The run ended with status, said each piece on standard error and wrote no summary."""
        self.assertEqual(result.status, status, str(result))
        self.assertIn("vekudfs", result.stderr, str(result))
        for piece in pieces:
            self.assertIn(piece, result.stderr, str(result))
        self.assertNotIn("Registration:", result.stdout, str(result))

    def assertNoRegistration(self, folder):
        self.assertFalse(os.path.exists(os.path.join(folder, "udfs.map")), "a registration was left in " + folder)

    def build_ok(self, *args):
        result = vekudfs("build", *args, "--quiet")
        self.assertEqual(result.status, 0, str(result))
        return result

    # ---- build: the source ----------------------------------------------------------------

    def test_missing_source(self):
        missing = os.path.join(self.work, "missing")
        for command in ("build", "layout"):
            self.assertFails(vekudfs(command, missing), 1, "error: cannot use source folder", missing)
        self.assertFalse(os.path.exists(missing))

    def test_source_is_a_file(self):
        self.assertFails(vekudfs("build", os.path.join(self.src, "a.txt")), 1, "is not a folder")

    def test_unreadable_folder(self):
        locked = os.path.join(self.src, "sub", "locked")
        write(os.path.join(locked, "secret.txt"))
        os.chmod(locked, 0)
        self.addCleanup(os.chmod, locked, 0o755)
        # Root reads any folder whatever its mode: the tool runs as nobody instead.
        prefix = as_nobody(self, self.work)
        result = vekudfs("build", self.src, prefix=prefix)
        self.assertFails(result, 1, "cannot read folder", locked)
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

    def test_over_long_name(self):
        longest = "n" * 253
        too_long = "L" * 250 + ".txt"
        write(os.path.join(self.src, longest))
        write(os.path.join(self.src, "sub", too_long))
        result = vekudfs("build", self.src)
        self.assertFails(result, 1, "names the disc cannot hold", too_long)
        self.assertNotIn(longest, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

    def test_source_path_the_builder_would_misread(self):
        # The builder reads "\" as a separator and what precedes a ":" as a drive.
        for folder in ("back\\slash", "drive:colon"):
            source = os.path.join(self.work, folder, "disc")
            write(os.path.join(source, "f.txt"))
            self.assertFails(vekudfs("build", source), 1, "the source folder", "rename or move the folder")
            self.assertFalse(os.path.exists(os.path.join(source, "_vek")))
        out = os.path.join(self.work, "out\\put")
        os.makedirs(out)
        self.assertFails(vekudfs("build", self.src, "-o", out), 1, "the output folder", "backslash")
        self.assertEqual(os.listdir(out), [])

    def test_symbolic_link_is_skipped_with_a_warning(self):
        os.symlink("a.txt", os.path.join(self.src, "link.txt"))
        result = self.build_ok(self.src)
        self.assertIn("vekudfs: warning: skipped symbolic link", result.stderr, str(result))
        self.assertIn("1 folder", result.stdout)
        self.assertIn("2 files", result.stdout)

    # ---- build: the medium ----------------------------------------------------------------

    def test_links_that_share_their_targets(self):
        # Folders that each link twice to the next give 2^depth paths to the last: the walk stops
        # once one folder is reached too often, before anything is written.
        chain = os.path.join(self.work, "chain")
        depth = 24
        for i in range(depth + 1):
            write(os.path.join(chain, "d%d" % i, "f.txt"))
        for i in range(depth):
            for link in ("a", "b"):
                os.symlink(os.path.join(chain, "d%d" % (i + 1)), os.path.join(chain, "d%d" % i, link))
        os.symlink(os.path.join(chain, "d0"), os.path.join(self.src, "chain"))
        for command in ("build", "layout"):
            self.assertFails(vekudfs(command, self.src, "--follow-symlinks"), 1,
                             "is reached through symbolic links more than 16 times", "without --follow-symlinks")
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

    def test_medium_too_small(self):
        write(os.path.join(self.src, "big.bin"), os.urandom(3 << 20))
        result = vekudfs("build", self.src, "--media", "1000")
        # 1,536 sectors of data, the file system's and the reserved one: the medium's 1,000 sectors
        # hold 742 of contents, the rest being the volume's own structures and the end anchor.
        self.assertFails(result, 1, "the disc does not fit custom (1,000 sectors): its contents need ",
                         " sectors more than the 742 sectors the medium holds for contents",
                         "or choose a larger medium with --media")
        # Refused before anything is written: not even the default output folder is made.
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

    def test_fits_no_medium(self):
        sparse(os.path.join(self.src, "huge.bin"), 9 << 30)  # more than the largest dual-layer disc holds
        result = vekudfs("build", self.src)
        self.assertFails(result, 1, "does not fit the largest medium, DVD+R DL",
                         "more than the 4,173,566 sectors the medium holds for contents", "GiB of files out")
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

    def test_file_would_cross_the_layer_change(self):
        # 600,000 sectors: more than either layer of this medium, less than both.
        sparse(os.path.join(self.src, "film.mkv"), 600000 * SECTOR)
        for command in ("build", "layout"):
            result = vekudfs(command, self.src, "--media", "400000,400000")
            self.assertFails(result, 1, "does not fit custom (400,000 + 400,000 sectors)",
                             "no file may cross the layer change",
                             '"film.mkv" (600,000 sectors) would have to cross it')
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))
        # A single layer has no layer change.
        self.build_ok(self.src, "--media", "800000")

    def test_layout_layers_chosen_for_another_medium(self):
        # On one layer of 12,000 sectors both files go on layer 0 (5,743 sectors of its half);
        # two layers of 4,000 hold them only when the second moves to layer 1.
        sparse(os.path.join(self.src, "a.bin"), 3000 * SECTOR)
        sparse(os.path.join(self.src, "b.bin"), 2500 * SECTOR)
        layout = os.path.join(self.work, "disc.json")
        self.assertEqual(vekudfs("layout", self.src, "--media", "12000", "-o", layout).status, 0)
        out = fresh_folder("failures", "another-medium-out")
        result = vekudfs("build", "--layout", layout, "--media", "4000,4000", "-o", out, "--quiet")
        self.assertFails(result, 1, "the layout's layers were chosen for another medium (12000)",
                         "on custom (4,000 + 4,000 sectors) they put ", "on layer 0, which holds 3,743",
                         "vekudfs layout '%s' --media 4000,4000 -o '%s'" % (os.path.realpath(self.src), layout))
        self.assertNoRegistration(out)
        # Laid out again as the message says, it builds.
        self.assertEqual(vekudfs("layout", self.src, "--media", "4000,4000", "-o", layout).status, 0)
        self.build_ok("--layout", layout, "-o", out)

    def test_volume_name_too_long(self):
        name = "V" * 129
        out = fresh_folder("failures", "volume-out")
        result = vekudfs("build", self.src, "-o", out, "--volume", name, "--quiet")
        self.assertFails(result, 1, 'the volume name "%s" is 129 bytes once encoded, more than the 126' % name,
                         "--volume")
        self.assertNoRegistration(out)

    # ---- build: the output folder ---------------------------------------------------------

    def test_missing_output_folder(self):
        # Made with its parents, as mkdir -p makes it; but not for a build refused on the way.
        out = os.path.join(self.work, "no-such-folder", "deeper")
        self.assertFails(vekudfs("build", self.src, "-o", out, "--media", "270"), 1, "does not fit")
        self.assertFalse(os.path.exists(os.path.join(self.work, "no-such-folder")))
        self.build_ok(self.src, "-o", out)
        self.assertTrue(os.path.isfile(os.path.join(out, "udfs.map")))

    def test_output_folder_busy(self):
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        self.build_ok(self.src, "-o", out)
        before = {n: os.path.getmtime(os.path.join(out, n)) for n in ("udfs.bin", "udfs.map")}
        with open(os.path.join(out, ".vekudfs.lock"), "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            result = vekudfs("build", self.src, "-o", out, "--quiet")
            self.assertFails(result, 1, "another build", out)
            # An export waits for no build: it refuses too, rather than copy a udfs.bin being rewritten.
            image = os.path.join(self.work, "disc.iso")
            self.assertFails(vekudfs("export", out, image), 1, "another build")
            self.assertFalse(os.path.exists(image))
        # The running build's files are left alone.
        self.assertEqual(before, {n: os.path.getmtime(os.path.join(out, n)) for n in before})

    def test_trace_or_listing_onto_the_disc_is_refused(self):
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        self.build_ok(self.src, "-o", out)
        with open(os.path.join(out, "udfs.bin"), "rb") as f:
            image = f.read()
        for option, name in (("--listing", "udfs.bin"), ("--trace", "udfs.bin"), ("--trace", "udfs.map")):
            target = os.path.join(out, ".", name)
            result = vekudfs("build", self.src, "-o", out, option, target)
            self.assertFails(result, 1, "would be the disc's " + name)
        with open(os.path.join(out, "udfs.bin"), "rb") as f:
            self.assertEqual(f.read(), image)
        self.assertTrue(os.path.isfile(os.path.join(out, "udfs.map")))

    def test_outputs_are_never_written_through_a_link(self):
        # A link at a file the build or the layout writes is refused before anything is written:
        # what it leads to is neither created nor changed, the link stays, and the disc built
        # earlier into the folder keeps its registration.
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        self.build_ok(self.src, "-o", out)
        with open(os.path.join(out, "udfs.map"), "rb") as f:
            registration = f.read()
        victim = write(os.path.join(self.work, "victim.txt"), b"keep me")
        missing = os.path.join(self.work, "created-through-a-link")
        link = os.path.join(self.work, "link")
        cases = [
            (os.path.join(out, "udfs.bin"), ("build", self.src, "-o", out), "symbolic link"),
            (os.path.join(out, "udfs.map"), ("build", self.src, "-o", out), "symbolic link"),
            (link, ("build", self.src, "-o", out, "--trace", link), "the trace file"),
            (link, ("build", self.src, "-o", out, "--listing", link), "the listing file"),
            (link, ("layout", self.src, "-o", link), "the layout file"),
        ]
        for place, args, what in cases:
            for target in (victim, missing):
                with self.subTest(args=args, target=target):
                    saved = place + ".saved"
                    if os.path.lexists(place):
                        os.rename(place, saved)
                    os.symlink(target, place)
                    try:
                        self.assertFails(vekudfs(*args), 1, what, place, "link")
                        self.assertTrue(os.path.islink(place))
                    finally:
                        os.unlink(place)
                        if os.path.lexists(saved):
                            os.rename(saved, place)
                    with open(victim, "rb") as f:
                        self.assertEqual(f.read(), b"keep me")
                    self.assertFalse(os.path.lexists(missing))
                    with open(os.path.join(out, "udfs.map"), "rb") as f:
                        self.assertEqual(f.read(), registration)
        # A link to what is not a file (a device) is written through: there is no file to replace.
        os.symlink("/dev/null", link)
        result = vekudfs("build", self.src, "-o", out, "--listing", link)
        self.assertEqual(result.status, 0, str(result))
        self.assertEqual(vekudfs("layout", self.src, "-o", link).status, 0)
        self.assertTrue(os.path.islink(link))

    def test_trace_file_that_cannot_be_created_only_warns(self):
        folder = os.path.join(self.work, "a-folder")
        os.makedirs(folder)
        for trace in (os.path.join(self.work, "no-such-folder", "trace.txt"), folder):
            result = self.build_ok(self.src, "--trace", trace)
            self.assertIn("vekudfs: warning: the trace file '%s' could not be created" % trace, result.stderr)
            self.assertTrue(os.path.isfile(os.path.join(self.src, "_vek", "udfs.map")))

    def test_files_the_build_writes_inside_the_source_are_not_on_the_disc(self):
        trace = os.path.join(self.src, "trace.txt")
        listing = os.path.join(self.src, "listing.txt")
        out = os.path.join(self.src, "out")
        os.makedirs(out)
        write(trace, b"an earlier trace")
        result = vekudfs("build", self.src, "-o", out, "--trace", trace, "--listing", listing)
        self.assertEqual(result.status, 0, str(result))
        self.assertNotIn("warning", result.stderr)
        with open(trace, "rb") as f:
            self.assertNotEqual(f.read(), b"an earlier trace")
        with open(listing) as f:
            text = f.read()
        for name in ("trace.txt", "listing.txt", "udfs.bin", "out"):
            self.assertNotIn(", " + name + "\n", text)
        self.assertIn("2 files in 1 folder", result.stdout)

    # ---- build --layout ---------------------------------------------------------------------

    def test_file_grew_between_layout_and_build(self):
        layout = os.path.join(self.work, "layout.json")
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        self.build_ok("--layout", layout, "-o", out)
        self.assertTrue(os.path.isfile(os.path.join(out, "udfs.map")))
        grown = os.path.join(self.src, "sub", "b.bin")
        with open(grown, "ab") as f:
            f.write(os.urandom(6000))  # past the blocks the layout reserved
        result = vekudfs("build", "--layout", layout, "-o", out, "--quiet")
        self.assertFails(result, 1, "the source file '%s' is larger than when the disc was laid out" % grown,
                         "vekudfs layout")
        # The registration of the earlier build went before the new udfs.bin was written.
        self.assertNoRegistration(out)

    def test_source_path_with_a_newline_gives_a_one_line_message(self):
        odd = write(os.path.join(self.src, "sub", "new\nline\t.bin"), os.urandom(3000))
        layout = os.path.join(self.work, "layout.json")
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        with open(odd, "ab") as f:
            f.write(os.urandom(6000))  # past the blocks the layout reserved
        result = vekudfs("build", "--layout", layout, "-o", out, "--quiet")
        shown = odd.replace("\n", "\\x0A").replace("\t", "\\x09")
        self.assertFails(result, 1, "the source file '%s' is larger than when the disc was laid out" % shown)
        # Each message is one line of its own: none is carried on into the next.
        for line in result.stderr.splitlines():
            self.assertTrue(line.startswith("vekudfs: error: "), str(result))
        self.assertNoRegistration(out)

    def test_layout_listing_files_of_the_output_folder(self):
        # The layout is made while the output folder (inside the source) holds an older disc.
        out = os.path.join(self.src, "out")
        os.makedirs(out)
        self.build_ok(self.src, "-o", out)
        layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        result = vekudfs("build", "--layout", layout, "-o", out, "--quiet")
        self.assertFails(result, 1, "files of the output folder", os.path.join(out, "udfs.bin"))
        self.assertTrue(os.path.isfile(os.path.join(out, "udfs.map")), "refused before anything was touched")
        # Into another folder, the same layout builds.
        elsewhere = os.path.join(self.work, "elsewhere")
        os.makedirs(elsewhere)
        self.build_ok("--layout", layout, "-o", elsewhere)

    def test_malformed_layout_file(self):
        cases = {
            "truncated.json": b'{"version": 1, "elements": [',
            "not-json.json": b"this is not a layout\n",
            "empty.json": b"",
        }
        for name, text in cases.items():
            path = write(os.path.join(self.work, name), text)
            result = vekudfs("build", "--layout", path, "-o", self.work)
            self.assertFails(result, 1, name)
            self.assertNoRegistration(self.work)

    def test_layout_file_that_breaks_the_walk(self):
        layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        with open(layout) as f:
            doc = json.load(f)
        # Keep the root's and the file system's data blocks only: the files then have none.
        doc["dataBlocks"] = doc["dataBlocks"][:2]
        with open(layout, "w") as f:
            json.dump(doc, f)
        result = vekudfs("build", "--layout", layout, "-o", self.work)
        self.assertFails(result, 1, "layout.json", '"a.txt"', '"b.bin"')
        self.assertNoRegistration(self.work)

    def test_placeholder_in_a_folder_without_its_host_file(self):
        # The builder reads a place-holder that stands in a folder as a file: without the host
        # file of its name there is nothing to take its entry from, and the build says which.
        layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        with open(layout) as f:
            doc = json.load(f)
        doc["elements"].append({"id": len(doc["elements"]) + 1, "kind": "placeholder", "name": "room.bin",
                                "size": 4096})
        next(e for e in doc["elements"] if e["name"] == "sub")["children"].append(len(doc["elements"]))
        doc["dataBlocks"].append(len(doc["elements"]))
        with open(layout, "w") as f:
            json.dump(doc, f)
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        result = vekudfs("build", "--layout", layout, "-o", out)
        self.assertFails(result, 1, "cannot examine the source '%s'" % os.path.join(self.src, "sub", "room.bin"))
        self.assertNotIn("changed while the disc was built", result.stderr)
        self.assertNoRegistration(out)

    def test_layout_whose_root_is_not_a_folder(self):
        # A root source that is a file, a device or nothing is refused before anything is
        # written: the disc built earlier into the output folder keeps its registration.
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        self.build_ok(self.src, "-o", out)
        with open(os.path.join(out, "udfs.map"), "rb") as f:
            registration = f.read()
        layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", layout).status, 0)
        with open(layout) as f:
            doc = json.load(f)
        for root, what in ((os.path.join(self.src, "a.txt"), "is a regular file, not a folder"),
                           ("/dev/null", "is a device, not a folder"),
                           (os.path.join(self.work, "missing"), "cannot use the root's source folder")):
            for children in (doc["elements"][0]["children"], []):
                with self.subTest(root=root, children=children):
                    changed = json.loads(json.dumps(doc))
                    changed["elements"][0]["source"] = root
                    changed["elements"][0]["children"] = children
                    if not children:
                        changed["elements"] = changed["elements"][:2]
                        changed["dataBlocks"] = [1, 2]
                    with open(layout, "w") as f:
                        json.dump(changed, f)
                    self.assertFails(vekudfs("build", "--layout", layout, "-o", out), 1, "layout.json", root, what)
                    with open(os.path.join(out, "udfs.map"), "rb") as f:
                        self.assertEqual(f.read(), registration)

    def test_source_files_that_do_not_report_their_size(self):
        # Files of proc and sysfs show a size of 0 or 4096 bytes whatever they hold: a disc that
        # reads them when it is exported would hold them empty or padded, so the build is refused.
        kernel = "/proc/sys/kernel/random"
        if not os.path.isfile(os.path.join(kernel, "boot_id")):
            self.skipTest(kernel + " is not there")
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        for command in (("build", kernel, "-o", out), ("layout", kernel)):
            self.assertFails(vekudfs(*command), 1, "'%s/boot_id' is on a proc file system" % kernel,
                             "copy the files")
        self.assertNoRegistration(out)
        # A followed link leads to such a file from an ordinary folder.
        os.symlink("/proc/self/status", os.path.join(self.src, "status"))
        self.assertFails(vekudfs("build", self.src, "-o", out, "--follow-symlinks"), 1,
                         "'%s' is on a proc file system" % os.path.join(self.src, "status"))
        self.assertNoRegistration(out)
        self.build_ok(self.src, "-o", out)
        # A layout file whose files lie on sysfs.
        sysfs = "/sys/kernel"
        if not os.path.isfile(os.path.join(sysfs, "address_bits")):
            return
        layout = os.path.join(self.work, "layout.json")
        with open(layout, "w") as f:
            json.dump({"version": 1, "volume": "SYS", "elements": [
                {"id": 1, "kind": "directory", "name": "kernel", "source": sysfs, "children": [3]},
                {"id": 2, "kind": "filesystem", "name": "(file system)", "size": 8192},
                {"id": 3, "kind": "file", "name": "address_bits", "size": 4096}], "dataBlocks": [1, 2, 3]}, f)
        self.assertFails(vekudfs("build", "--layout", layout, "-o", out), 1, "sysfs file system")
        self.assertTrue(os.path.isfile(os.path.join(out, "udfs.map")))

    def test_layout_file_is_replaced_where_it_lies(self):
        # The new layout is renamed over the old file, which keeps its permissions; a link to a
        # file is refused, leaving the link and its file as they were; and a pipe is written to
        # as it is, not replaced by a file.
        real = write(os.path.join(self.work, "real.json"), b"old")
        os.chmod(real, 0o640)
        self.assertEqual(vekudfs("layout", self.src, "-o", real).status, 0)
        with open(real) as f:
            self.assertEqual(json.load(f)["volume"], "src")
        self.assertEqual(os.stat(real).st_mode & 0o777, 0o640)
        write(real, b"old")
        link = os.path.join(self.work, "link.json")
        os.symlink("real.json", link)
        self.assertFails(vekudfs("layout", self.src, "-o", link), 1, "is a symbolic link to the file 'real.json'")
        self.assertTrue(os.path.islink(link))
        with open(real, "rb") as f:
            self.assertEqual(f.read(), b"old")
        pipe = os.path.join(self.work, "layout.pipe")
        os.mkfifo(pipe)
        reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE)
        result = vekudfs("layout", self.src, "-o", pipe)
        self.assertEqual(result.status, 0, str(result))
        self.assertEqual(json.loads(reader.communicate(timeout=60)[0])["volume"], "src")
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode), "the pipe was replaced")
        self.assertEqual(sorted(os.listdir(self.work)), ["layout.pipe", "link.json", "real.json", "src"])

    # ---- usage ------------------------------------------------------------------------------

    def test_wrong_usage(self):
        cases = [
            (),
            ("build",),
            ("build", self.src, "--layout", "x.json"),
            ("build", self.src, "--quiet", "--listing", "l.txt"),
            ("build", self.src, "--media", "dvd-rw"),
            ("build", self.src, "--media", "0,0"),
            ("export", self.src),
            ("layout",),
            ("mkisofs", self.src),
        ]
        for args in cases:
            result = vekudfs(*args)
            self.assertEqual(result.status, 2, str(result))
            self.assertIn("--help", result.stderr, str(result))
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

    def test_unequal_layers_are_wrong_usage(self):
        # The layer change of a dual-layer DVD is at the middle of the disc.
        for command in ("build", "layout"):
            result = vekudfs(command, self.src, "--media", "1000,999")
            self.assertEqual(result.status, 2, str(result))
            self.assertIn("the layers differ (1000 and 999 sectors)", result.stderr, str(result))
        self.assertFalse(os.path.exists(os.path.join(self.src, "_vek")))

    # ---- export -----------------------------------------------------------------------------

    def test_export_refusals(self):
        out = os.path.join(self.src, "_vek")
        self.build_ok(self.src)
        image = write(os.path.join(self.work, "disc.iso"), b"keep me")

        self.assertFails(vekudfs("export", out, image, "--quiet"), 1, "already exists", "--force")
        with open(image, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        for target in (os.path.join(out, "udfs.bin"), os.path.join(out, "udfs.map"), os.path.join(self.src, "a.txt")):
            with open(target, "rb") as f:
                before = f.read()
            self.assertFails(vekudfs("export", out, target, "--force", "--quiet"), 1, "refusing to write")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), before, target)

        self.assertEqual(vekudfs("export", out, image, "--force", "--quiet").status, 0)
        self.assertEqual(os.path.getsize(image) % SECTOR, 0)

    def test_export_refuses_changed_sources(self):
        out = os.path.join(self.src, "_vek")
        self.build_ok(self.src)
        changed = os.path.join(self.src, "a.txt")
        gone = os.path.join(self.src, "sub", "b.bin")
        write(changed, b"a different text\n")
        os.remove(gone)
        image = os.path.join(self.work, "disc.iso")
        result = vekudfs("export", out, image)
        self.assertFails(result, 1, "changed since the disc was built", changed, gone)
        self.assertFalse(os.path.exists(image))
        self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".disc.iso")], [])

    def test_export_progress_bar_only_on_a_terminal(self):
        out = os.path.join(self.src, "_vek")
        self.build_ok(self.src)
        image = os.path.join(self.work, "disc.iso")
        result = vekudfs("export", out, image)
        self.assertEqual(result.status, 0, str(result))
        self.assertNotIn("Exporting", result.stderr)
        self.assertIn("Exported:", result.stdout)

        # Standard error on a terminal: the bar is drawn there, and --quiet silences it.
        for quiet, expected in ((False, True), (True, False)):
            leader, follower = pty.openpty()
            args = [os.environ.get("VEKUDFS_TOOL", "vekudfs"), "export", out, image, "--force"]
            proc = subprocess.Popen(args + (["--quiet"] if quiet else []), stdout=subprocess.DEVNULL,
                                    stderr=follower)
            os.close(follower)
            drawn = b""
            while True:  # read as it comes, so a full terminal buffer cannot stall the export
                try:
                    chunk = os.read(leader, 65536)
                except OSError:  # EIO: the last writer closed the terminal
                    break
                if not chunk:
                    break
                drawn += chunk
            proc.wait(timeout=600)
            os.close(leader)
            finished(args[1:], proc, None, drawn)
            self.assertEqual(proc.returncode, 0, drawn)
            self.assertEqual(b"Exporting [" in drawn and b"100%" in drawn, expected, drawn)

    def test_export_of_a_folder_without_a_disc(self):
        result = vekudfs("export", self.work, os.path.join(self.work, "disc.iso"))
        self.assertFails(result, 1, "udfs.map")


if __name__ == "__main__":
    unittest.main(verbosity=2)
