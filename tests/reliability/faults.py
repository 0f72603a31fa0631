#!/usr/bin/env python3
"""The faults users meet, through the vekudfs tool: each shows its message and exit status, and
that nothing is lost or reported as success.

    faults.py [Class[.test_method] ...]

Run by CTest, one test per class; see tests/tools/tool_test_support.py for the environment it
needs. Every run of the tool is also checked for a crash, a hang and a sanitizer report
(tool_test_support.check_sound).
"""

import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tool_test_support import (SECTOR, allocated_bytes, argv_of, as_nobody, check_sound,  # noqa: E402
                               free_bytes, fresh_folder, kill_process_group, make_tree, read, readback,
                               small_file_system, vekudfs, write, Result)

LOCK_FILE = ".vekudfs.lock"  # host/media/output_lock.h
WAIT = 120  # seconds a background build may take to reach the point a test waits for


def disc_state(out):
    """{file of the disc: sha256 of its contents, or None when it is missing}."""
    state = {}
    for name in ("udfs.bin", "udfs.map"):
        path = os.path.join(out, name)
        state[name] = hashlib.sha256(read(path)).hexdigest() if os.path.exists(path) else None
    return state


class _ToolCase(unittest.TestCase):
    """A scratch folder per test and a small source tree: files of 6, 2, 0, 5000 and 4096 bytes
    in the root, a folder and a folder below it."""

    def setUp(self):
        self.work = fresh_folder(type(self).__name__, self._testMethodName)
        self.src = self.make_source(os.path.join(self.work, "src"))

    def make_source(self, root):
        write(os.path.join(root, "a.txt"), b"alpha\n")
        write(os.path.join(root, "c.txt"), b"c\n")
        write(os.path.join(root, "empty"), b"")
        write(os.path.join(root, "sub", "b.bin"), os.urandom(5000))
        write(os.path.join(root, "sub", "deeper", "d.bin"), os.urandom(2 * SECTOR))
        return root

    def folder(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    # ---- what every outcome is checked for ---------------------------------------------

    def build_ok(self, *args, prefix=()):
        result = vekudfs("build", *args, "--quiet", prefix=prefix)
        self.assertEqual(result.status, 0, str(result))
        self.assertIn("Registration:", result.stdout, str(result))
        return result

    def assertRefused(self, result, *pieces, status=1):
        """The run ended with status, said each piece in an error line and claimed no success."""
        self.assertEqual(result.status, status, str(result))
        self.assertIn("vekudfs: error: ", result.stderr, str(result))
        for piece in pieces:
            self.assertIn(piece, result.stderr, str(result))
        for success in ("Registration:", "Exported:"):
            self.assertNotIn(success, result.stdout, str(result))

    def assertNoDisc(self, out):
        """out holds no registration, nor a temporary one, and export refuses it."""
        names = os.listdir(out)
        self.assertNotIn("udfs.map", names, "a registration was left in " + out)
        self.assertEqual([n for n in names if n.startswith(".udfs.map.")], [], "a temporary registration was left")
        image = os.path.join(self.work, "refused.iso")
        self.assertRefused(vekudfs("export", out, image, "--quiet"), "udfs.map")
        self.assertFalse(os.path.exists(image), "export of a folder without a disc wrote " + image)

    def assertNothingBeside(self, image):
        """Neither the image nor a partial image of it is in its folder."""
        folder, leaf = os.path.split(image)
        self.assertEqual([n for n in os.listdir(folder) if n == leaf or n.startswith("." + leaf + ".")], [],
                         "an image or a partial image was left in " + folder)

    def assertReadsBack(self, out, source, excludes=("_vek",), image=None):
        """The disc in out, exported, reads back as source with every independent reader."""
        image = image or os.path.join(self.work, "check.iso")
        result = vekudfs("export", out, image, "--quiet", "--force")
        self.assertEqual(result.status, 0, str(result))
        self.assertTrue(readback.readback(image, source, readers=("udfclient", "7zz", "udfread"),
                                          excludes=list(excludes)),
                        "the image of %s does not read back as %s" % (out, source))
        os.remove(image)


    # ---- a build held at a known point ------------------------------------------------

    def start_held_build(self, source, out, *options):
        """Starts a build that stops when the library opens its trace file, a pipe: it holds the
        output folder until the test reads the pipe. Returns (process, pipe path)."""
        pipe = os.path.join(self.work, "trace.pipe")
        if not os.path.exists(pipe):
            os.mkfifo(pipe)
        proc = subprocess.Popen(argv_of(["build", source, "-o", out, "--trace", pipe, "--quiet"] + list(options)),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(kill_process_group, proc)
        # The lock file names its holder once it is taken; the build then waits for a reader.
        lock = os.path.join(out, LOCK_FILE)
        for _ in range(WAIT * 10):
            if os.path.exists(lock) and read(lock).strip() == str(proc.pid).encode():
                return proc, pipe
            if proc.poll() is not None:
                self.fail("the build ended before it held the folder: %s" % proc.communicate()[1].decode())
            threading.Event().wait(0.1)
        self.fail("the build did not take the output folder's lock")

    def finish(self, proc, pipe, meanwhile=None):
        """Reads the held build's trace to its end and returns (the build's Result, the trace).
        meanwhile, when given, is called once the first bytes of the trace are read: the
        library writes the trace out after its walk has examined every source and every record
        is written, and registers the disc only after the whole trace is written."""
        with open(pipe, "rb") as f:
            trace = f.read(1)
            if meanwhile:
                meanwhile()
            trace += f.read()
        stdout, stderr = proc.communicate(timeout=600)
        return check_sound(Result(["build"], proc.returncode, stdout, stderr)), trace


class FullFileSystem(_ToolCase):
    """The output folder or the export target on a file system that fills up."""

    def test_image_file_does_not_fit(self):
        out = os.path.join(self.work, "small")
        big = make_tree("wide", os.path.join(self.work, "big"), "--count", 400)  # a udfs.bin of about 1.1 MB
        with small_file_system(out, "600k"):
            # A disc built earlier into the folder: its registration must go with the new udfs.bin.
            self.build_ok(self.src, "-o", out)
            result = vekudfs("build", big, "-o", out, "--quiet")
            self.assertRefused(result, "cannot write the image file '%s/udfs.bin'" % out, "has room",
                               "no disc was made")
            self.assertNoDisc(out)

    def test_registration_does_not_fit(self):
        # udfs.bin fits, udfs.map does not: the build fails and the half-written map goes.
        tree = make_tree("wide", os.path.join(self.work, "tree"), "--count", 300)
        probe = self.folder("probe")
        self.build_ok(tree, "-o", probe)
        image_bytes = allocated_bytes(os.path.join(probe, "udfs.bin"))
        map_bytes = os.path.getsize(os.path.join(probe, "udfs.map"))
        self.assertGreater(map_bytes, 16 * 1024, "the tree is too small for the test")
        out = os.path.join(self.work, "small")
        with small_file_system(out, "%dk" % ((image_bytes + map_bytes) // 1024 + 256)):
            write(os.path.join(out, LOCK_FILE), b"")
            # Leave room for udfs.bin and the lock file, and two pages to spare, less than the map.
            with open(os.path.join(out, "filler"), "wb") as f:
                os.posix_fallocate(f.fileno(), 0, free_bytes(out) - image_bytes - 2 * 4096)
            result = vekudfs("build", tree, "-o", out, "--quiet")
            self.assertRefused(result, "cannot save the registration '%s/udfs.map'" % out, "No space left")
            self.assertNoDisc(out)

    def test_layout_file_does_not_fit(self):
        # A layout file edited by hand is worth keeping: rewriting it on a full disk must not
        # leave it cut short.
        tree = make_tree("many", os.path.join(self.work, "tree"), "--count", 2000, "--folders", 20)
        target = os.path.join(self.work, "small")
        with small_file_system(target, "64k"):
            layout = write(os.path.join(target, "layout.json"), b'{"edited": "by hand"}\n')
            result = vekudfs("layout", tree, "-o", layout)
            self.assertRefused(result, "cannot write the layout file '%s'" % layout, "No space left")
            self.assertEqual(read(layout), b'{"edited": "by hand"}\n')
            self.assertEqual(os.listdir(target), ["layout.json"])

    def test_listing_file_does_not_fit(self):
        # A listing cut short must not pass for the whole listing. The disc itself may be kept
        # (with a warning, as for a trace) or refused (with an error); either way it is said.
        tree = make_tree("many", os.path.join(self.work, "tree"), "--count", 2000, "--folders", 20)
        out = self.folder("out")
        target = os.path.join(self.work, "small")
        with small_file_system(target, "64k"):
            listing = os.path.join(target, "listing.txt")
            result = vekudfs("build", tree, "-o", out, "--listing", listing)
            self.assertIn(result.status, (0, 1), str(result))
            self.assertRegex(result.stderr, r"vekudfs: (warning|error): .*the listing file '%s'" % listing)
            self.assertIn("No space left", result.stderr)
            if result.status == 0:
                self.assertReadsBack(out, tree)
            else:
                self.assertNoDisc(out)

    def test_export_target_runs_out_of_room(self):
        write(os.path.join(self.src, "large.bin"), os.urandom(3 << 20))
        out = self.folder("out")
        self.build_ok(self.src, "-o", out, "--media", "20000")
        target = os.path.join(self.work, "small")
        with small_file_system(target, "600k"):
            image = os.path.join(target, "disc.iso")
            result = vekudfs("export", out, image, "--quiet")
            self.assertRefused(result, "cannot write '%s'" % image, "No space left on device",
                               "the partial image was removed")
            self.assertEqual(os.listdir(target), [])
            # An image already there is replaced only when the new one is complete.
            write(image, b"an older image")
            result = vekudfs("export", out, image, "--quiet", "--force")
            self.assertRefused(result, "No space left on device", "the partial image was removed")
            self.assertEqual(read(image), b"an older image")
            self.assertEqual(os.listdir(target), ["disc.iso"])


class SourcesChangedBeforeBuild(_ToolCase):
    """Sources that change between "vekudfs layout" and "vekudfs build --layout"."""

    def run_case(self, change):
        """A fresh tree laid out; a disc built from it into out; then change(source) and a build
        from the same layout into out. Returns (source, out, result)."""
        source = self.make_source(fresh_folder(type(self).__name__, self._testMethodName, "src"))
        layout = os.path.join(self.work, "layout.json")
        out = fresh_folder(type(self).__name__, self._testMethodName, "out")
        self.assertEqual(vekudfs("layout", source, "-o", layout).status, 0)
        self.build_ok("--layout", layout, "-o", out)
        change(source)
        return source, out, vekudfs("build", "--layout", layout, "-o", out, "--quiet")

    def test_refused(self):
        def replace(rel, how):
            def change(source):
                path = os.path.join(source, rel)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                how(path)
            return change

        # (what happens, the change, the path named, what the message says)
        cases = [
            ("file deleted", replace("a.txt", lambda p: None), "a.txt", "cannot examine the source"),
            ("file replaced by a dangling link", replace("c.txt", lambda p: os.symlink("gone", p)), "c.txt",
             "cannot examine the source"),
            ("folder deleted", replace("sub", lambda p: None), "sub", "cannot examine the source"),
            ("folder replaced by a file", replace("sub", lambda p: write(p)), "sub", "cannot examine the source"),
            ("file grown past its blocks", lambda s: write(os.path.join(s, "sub", "b.bin"), os.urandom(6145)),
             "sub/b.bin", "is larger than when the disc was laid out"),
            ("empty file grown past one block", lambda s: write(os.path.join(s, "empty"), os.urandom(2049)),
             "empty", "is larger than when the disc was laid out"),
            # A folder's size is its own: within the file's blocks, the registration finds it.
            ("file replaced by a folder", replace("sub/deeper/d.bin", os.mkdir), "sub/deeper/d.bin",
             ("is not a regular file", "is larger than when the disc was laid out")),
            ("file replaced by a pipe", replace("c.txt", os.mkfifo), "c.txt", "is not a regular file"),
        ]
        for what, change, rel, message in cases:
            with self.subTest(what):
                source, out, result = self.run_case(change)
                self.assertRefused(result, "'%s" % os.path.join(source, rel))
                messages = message if isinstance(message, tuple) else (message,)
                self.assertTrue(any(m in result.stderr for m in messages), str(result))
                self.assertNoDisc(out)

    def test_changes_within_the_reserved_blocks_are_built(self):
        # The layout reserves whole blocks: a file may change within them, and the disc then
        # holds the file as it is at the build.
        cases = [
            ("grown to the end of its last block",
             lambda s: write(os.path.join(s, "sub", "b.bin"), os.urandom(6144))),
            ("shrunk", lambda s: write(os.path.join(s, "sub", "deeper", "d.bin"), b"short")),
            ("emptied", lambda s: write(os.path.join(s, "a.txt"), b"")),
            ("empty file given a block", lambda s: write(os.path.join(s, "empty"), os.urandom(SECTOR))),
        ]
        for what, change in cases:
            with self.subTest(what):
                source, out, result = self.run_case(change)
                self.assertEqual(result.status, 0, str(result))
                self.assertReadsBack(out, source)


class SourcesChangedBeforeExport(_ToolCase):
    """The virtual DVD reads its source files when it is read: export refuses a disc whose
    sources changed since the build, naming them, and writes nothing."""

    def test_refused(self):
        def touch(rel, seconds):
            def change(source):
                path = os.path.join(source, rel)
                info = os.stat(path)
                os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns + seconds * 10**9))
            return change

        def rewrite_keeping_time(rel):
            def change(source):
                path = os.path.join(source, rel)
                before = os.stat(path)
                write(path, os.urandom(before.st_size + 1))
                os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
            return change

        def remove(rel):
            def change(source):
                path = os.path.join(source, rel)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            return change

        def rewrite_same_size(rel):
            # New contents of the same size: only the modification time gives it away.
            def change(source):
                path = os.path.join(source, rel)
                size = os.path.getsize(path)
                before = os.stat(path).st_mtime_ns
                write(path, os.urandom(size))
                info = os.stat(path)
                if info.st_mtime_ns == before:
                    os.utime(path, ns=(info.st_atime_ns, before + 10**9))
            return change

        # (what happens, the change, {path named: what is said about it})
        cases = [
            ("grown, time kept", rewrite_keeping_time("a.txt"), {"a.txt": "size was 6 bytes, now 7"}),
            ("empty file given data", lambda s: write(os.path.join(s, "empty"), b"data"),
             {"empty": "size was 0 bytes, now 4"}),
            ("rewritten with the same size", rewrite_same_size("sub/b.bin"),
             {"sub/b.bin": "modified since the build"}),
            ("only its time changed", touch("c.txt", -3600), {"c.txt": "modified since the build"}),
            ("deleted", remove("sub/deeper/d.bin"), {"sub/deeper/d.bin": "missing"}),
            ("replaced by a folder", lambda s: (remove("c.txt")(s), os.mkdir(os.path.join(s, "c.txt"))),
             {"c.txt": "no longer a regular file"}),
            ("its folder removed", remove("sub"), {"sub/b.bin": "missing", "sub/deeper/d.bin": "missing"}),
            ("two files changed", lambda s: (remove("a.txt")(s), touch("empty", 60)(s)),
             {"a.txt": "missing", "empty": "modified since the build"}),
        ]
        for what, change, named in cases:
            with self.subTest(what):
                source = self.make_source(fresh_folder(type(self).__name__, self._testMethodName, "src"))
                out = os.path.join(source, "_vek")
                self.build_ok(source)
                before = disc_state(out)
                change(source)
                image = os.path.join(self.work, "disc.iso")
                result = vekudfs("export", out, image)
                said = ["'%s': %s" % (os.path.join(source, rel), text) for rel, text in named.items()]
                self.assertRefused(result, "changed since the disc was built", *said)
                self.assertNothingBeside(image)
                # The disc itself is left as it was: building it again is the remedy.
                self.assertEqual(before, disc_state(out))

    def test_changes_beside_the_disc_do_not_matter(self):
        out = os.path.join(self.src, "_vek")
        self.build_ok(self.src)
        write(os.path.join(self.src, "sub", "new.txt"), b"added after the build")
        os.utime(os.path.join(self.src, "sub", "deeper"), (1, 1))
        # The disc is what was built: without the new file.
        self.assertReadsBack(out, self.src, excludes=("_vek", "sub/new.txt"))

    def test_damaged_image_file_is_refused(self):
        # udfs.bin cut short after the build (a copy of the folder that ran out of room): its
        # records would read as zeros and the image would hold no file system.
        out = os.path.join(self.src, "_vek")
        self.build_ok(self.src)
        image = os.path.join(self.work, "disc.iso")
        for size in (os.path.getsize(os.path.join(out, "udfs.bin")) // 2, 0):
            with self.subTest(size=size):
                if os.path.exists(image):
                    os.remove(image)
                os.truncate(os.path.join(out, "udfs.bin"), size)
                result = vekudfs("export", out, image, "--quiet")
                self.assertRefused(result, "udfs.bin")
                self.assertNothingBeside(image)


class SourcesChangedDuringBuild(_ToolCase):
    def test_file_rewritten_after_the_walk(self):
        # The library records each file's size when its walk examines it; the registration
        # stamps the sources when the disc is registered, later. A file rewritten in between
        # would give a disc whose entry keeps the old size over the new bytes (neither the old
        # file nor the new), with a stamp that passes every later check. The build from a layout
        # file examines its sources itself; the one from a folder has the layout engine's walk.
        source = make_tree("many", os.path.join(self.work, "tree"), "--count", 1000, "--folders", 10)
        victim = write(os.path.join(source, "victim.bin"), b"A" * 5000)
        layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", source, "-o", layout).status, 0)
        for what, built in (("from the folder", source), ("from a layout file", "--layout=" + layout)):
            with self.subTest(what):
                write(victim, b"A" * 5000)
                out = fresh_folder(type(self).__name__, self._testMethodName, "out")
                proc, pipe = self.start_held_build(built, out)
                result, _ = self.finish(proc, pipe, meanwhile=lambda: write(victim, b"B" * 6000))
                self.assertDiscIsOldOrNew(result, out, source, victim)

    def assertDiscIsOldOrNew(self, result, out, source, victim):
        """The build that saw victim rewritten refused it, or its disc is refused at export or
        reads back as the tree is now."""
        if result.status != 0:
            self.assertRefused(result, "'%s'" % victim)
            self.assertNoDisc(out)
            return
        image = os.path.join(self.work, "disc.iso")
        exported = vekudfs("export", out, image, "--quiet", "--force")
        if exported.status != 0:
            self.assertRefused(exported, "'%s'" % victim)
            self.assertNothingBeside(image)
            return
        self.assertTrue(readback.readback(image, source, readers=("7zz", "udfread")),
                        "a file rewritten during the build was built, exported and reads back as neither "
                        "its old nor its new contents")


class UnreadableSources(_ToolCase):
    """A source that can be examined but not read (root reads everything: run as nobody)."""

    def test_unreadable_at_build_is_refused(self):
        # The build only examines its sources; a disc registered with a file it cannot read
        # would fail when it is read or exported, long after "built".
        layout = os.path.join(self.work, "layout.json")
        out = self.folder("out")
        prefix = as_nobody(self, self.work)
        self.assertEqual(vekudfs("layout", self.src, "-o", layout, prefix=prefix).status, 0)
        locked = os.path.join(self.src, "sub", "b.bin")
        os.chmod(locked, 0)
        for build in (("--layout", layout, "-o", out), (self.src, "-o", out)):
            with self.subTest(build[0]):
                result = vekudfs("build", *build, "--quiet", prefix=prefix)
                self.assertRefused(result, "'%s'" % locked)
                self.assertFalse(os.path.exists(os.path.join(out, "udfs.map")))

    def test_unreadable_at_export_removes_the_partial_image(self):
        prefix = as_nobody(self, self.work)
        out = os.path.join(self.src, "_vek")
        self.build_ok(self.src, prefix=prefix)
        locked = os.path.join(self.src, "sub", "deeper", "d.bin")
        os.chmod(locked, 0)
        image = os.path.join(self.work, "disc.iso")
        result = vekudfs("export", out, image, "--quiet", prefix=prefix)
        self.assertRefused(result, "cannot open '%s'" % locked, "Permission denied",
                           "the partial image was removed")
        self.assertNothingBeside(image)


class OutputAndTraceFiles(_ToolCase):
    def test_missing_output_folder(self):
        # Made with its parents when the build goes ahead, and not at all when it is refused.
        out = os.path.join(self.work, "no-such-folder", "deeper")
        self.assertRefused(vekudfs("build", self.src, "-o", out, "--media", "258"), "does not fit")
        self.assertFalse(os.path.exists(os.path.join(self.work, "no-such-folder")))
        self.build_ok(self.src, "-o", out)
        self.assertReadsBack(out, self.src)

    def test_read_only_output_folder(self):
        prefix = as_nobody(self, self.work)
        out = self.folder("read-only")
        os.chmod(out, 0o555)
        result = vekudfs("build", self.src, "-o", out, "--quiet", prefix=prefix)
        self.assertRefused(result, "'%s" % out)
        self.assertEqual(os.listdir(out), [])

    def test_listing_file_that_cannot_be_created(self):
        # A mistyped listing path is refused before anything is written: the disc built
        # earlier into the folder stays usable.
        out = self.folder("out")
        self.build_ok(self.src, "-o", out)
        before = disc_state(out)
        listing = os.path.join(self.work, "no-such-folder", "listing.txt")
        result = vekudfs("build", self.src, "-o", out, "--listing", listing)
        self.assertRefused(result, "the listing file '%s'" % listing)
        self.assertEqual(before, disc_state(out), "the earlier disc in the output folder was not left alone")
        self.assertReadsBack(out, self.src)

    def test_layout_on_a_full_standard_output(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(argv_of(["layout", self.src]), stdout=full, stderr=subprocess.PIPE)
        result = check_sound(Result(["layout", self.src], proc.returncode, b"", proc.stderr))
        self.assertRefused(result, "standard output", "No space left")

    def test_trace_file_that_cannot_be_created_only_warns(self):
        a_folder = self.folder("a-folder")
        for trace in (os.path.join(self.work, "no-such-folder", "trace.txt"), a_folder):
            with self.subTest(trace=trace):
                out = fresh_folder(type(self).__name__, self._testMethodName, "out")
                result = self.build_ok(self.src, "-o", out, "--trace", trace)
                self.assertIn("vekudfs: warning: the trace file '%s' could not be created" % trace, result.stderr)
                self.assertNotIn("error", result.stderr)
                self.assertReadsBack(out, self.src)


class ConcurrentBuilds(_ToolCase):
    """Builds into one output folder exclude each other through its lock file."""

    def test_second_build_refused_while_the_first_writes(self):
        out = self.folder("out")
        other = self.make_source(self.folder("other"))
        write(os.path.join(other, "only-in-other.txt"))
        first, pipe = self.start_held_build(self.src, out)
        second = vekudfs("build", other, "-o", out, "--quiet")
        self.assertRefused(second, "another build (process %d)" % first.pid, "'%s'" % out)
        # An export does not copy a udfs.bin that is being written either.
        image = os.path.join(self.work, "disc.iso")
        self.assertRefused(vekudfs("export", out, image, "--quiet"), "another build")
        self.assertNothingBeside(image)
        result, trace = self.finish(first, pipe)
        self.assertEqual(result.status, 0, str(result))
        self.assertIn(b"[Sector 16]", trace)
        # The first build's disc is whole and is the first build's.
        self.assertReadsBack(out, self.src)

    def test_killed_build_leaves_no_registration(self):
        out = self.folder("out")
        self.build_ok(self.src, "-o", out)
        proc, _ = self.start_held_build(self.src, out)
        kill_process_group(proc)
        self.assertNoDisc(out)
        # The kernel let go of the lock with the process: the next build goes ahead.
        self.build_ok(self.src, "-o", out)
        self.assertReadsBack(out, self.src)

    def test_lock_held_by_another_program(self):
        out = self.folder("out")
        self.build_ok(self.src, "-o", out)
        before = disc_state(out)
        with open(os.path.join(out, LOCK_FILE), "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.assertRefused(vekudfs("build", self.src, "-o", out, "--quiet"), "another build", "'%s'" % out)
        self.assertEqual(before, disc_state(out))

    def test_builds_started_together(self):
        # However they interleave, each build either makes the whole disc or refuses; the disc
        # left is whole.
        source = make_tree("many", os.path.join(self.work, "many"), "--count", 3000, "--folders", 30)
        out = self.folder("out")
        procs = [subprocess.Popen(argv_of(["build", source, "-o", out, "--quiet"]), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True) for _ in range(4)]
        results = []
        for proc in procs:
            self.addCleanup(kill_process_group, proc)
            stdout, stderr = proc.communicate(timeout=600)
            results.append(check_sound(Result(["build"], proc.returncode, stdout, stderr)))
        self.assertTrue(any(r.status == 0 for r in results), "\n".join(map(str, results)))
        for result in results:
            if result.status != 0:
                self.assertRefused(result, "another build")
        self.assertReadsBack(out, source)


class MountedDiscs(_ToolCase):
    """A disc served by "vekudfs mount" reads udfs.bin and the sources while it is read."""

    def mount(self, out):
        """Mounts the disc in out; returns the served image's path. Skips the test, saying why,
        where FUSE cannot be used."""
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse: FUSE cannot be used here")
        point = self.folder("mounted")
        result = vekudfs("mount", out, point)
        if result.status != 0 and "FUSE" in result.stderr:
            self.skipTest("FUSE cannot be used here: " + result.stderr.strip())
        self.assertEqual(result.status, 0, str(result))
        self.addCleanup(self.unmount, point)
        return os.path.join(point, "disc.iso")

    @staticmethod
    def unmount(point):
        if vekudfs("unmount", point).status != 0:
            subprocess.run(["umount", "-l", point])

    def test_changed_sources_are_not_mounted(self):
        out = os.path.join(self.src, "_vek")
        self.build_ok(self.src)
        changed = write(os.path.join(self.src, "c.txt"), b"changed")
        point = self.folder("point")
        result = vekudfs("mount", out, point)
        self.assertRefused(result, "changed since the disc was built", "'%s': size was 2 bytes, now 7" % changed)
        self.assertEqual(os.listdir(point), [])

    def test_build_into_the_folder_of_a_mounted_disc(self):
        # Rebuilding udfs.bin under a served disc would change it for its readers without a
        # word: the build is refused while the disc is mounted, and the disc still reads whole.
        out = self.folder("out")
        self.build_ok(self.src, "-o", out, "--media", "20000")
        image = self.mount(out)
        other = self.make_source(self.folder("other"))
        write(os.path.join(other, "only-in-other.txt"))
        result = vekudfs("build", other, "-o", out, "--quiet", "--media", "20000")
        self.assertRefused(result, "'%s'" % out)
        self.assertTrue(readback.readback(image, self.src, readers=("udfclient", "7zz", "udfread"),
                                          excludes=["_vek"]), "the mounted disc changed under its readers")


class BrokenLayoutFiles(_ToolCase):
    """Layout files whose elements break the rules of the builder's walk."""

    def setUp(self):
        super().setUp()
        self.layout = os.path.join(self.work, "layout.json")
        self.assertEqual(vekudfs("layout", self.src, "-o", self.layout).status, 0)
        with open(self.layout) as f:
            self.doc = json.load(f)
        ids = {e["name"]: e["id"] for e in self.doc["elements"]}
        self.ids = ids
        self.out = self.folder("out")

    def broken(self, name, change):
        """The layout with change(doc, element by name) applied, written to name."""
        doc = json.loads(json.dumps(self.doc))
        by_name = {e["name"]: e for e in doc["elements"]}
        change(doc, by_name)
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            json.dump(doc, f, indent=1)
        return path

    def test_refused_before_anything_is_written(self):
        ids = self.ids
        gone = os.path.join(self.work, "gone")
        n = len(self.doc["elements"])
        blocks = self.doc["dataBlocks"]

        def drop_block(d, e):
            d["dataBlocks"].remove(ids["b.bin"])

        def cycle_through_sub(d, e):
            # "sub" leaves the root and hangs below a new folder that "sub" holds.
            e[d["elements"][0]["name"]]["children"].remove(ids["sub"])
            e["sub"]["children"].append(n + 1)
            d["elements"].append({"id": n + 1, "kind": "directory", "name": "loop", "children": [ids["sub"]]})

        # (case, the change, what the message names)
        cases = [
            ("no-data-block.json", drop_block, ['element %d "b.bin"' % ids["b.bin"], "has no data block"]),
            ("listed-in-two-folders.json", lambda d, e: e["sub"]["children"].append(ids["a.txt"]),
             ["/children/", "element %d is already a child" % ids["a.txt"]]),
            ("listed-twice-in-a-folder.json", lambda d, e: e["deeper"]["children"].append(ids["d.bin"]),
             ["element %d is already a child" % ids["d.bin"]]),
            ("data-block-twice.json", lambda d, e: d["dataBlocks"].append(ids["c.txt"]),
             ['element %d "c.txt" is listed twice' % ids["c.txt"]]),
            ("folder-holds-itself.json", lambda d, e: e["deeper"]["children"].append(ids["deeper"]),
             ["element %d cannot hold itself" % ids["deeper"]]),
            ("root-as-a-child.json", lambda d, e: e["deeper"]["children"].append(1),
             ["element 1 is the root", "cannot be a child"]),
            ("cycle.json", cycle_through_sub, ["the links form a cycle", 'element %d "sub"' % ids["sub"],
                                               'element %d "loop"' % (n + 1)]),
            ("child-out-of-range.json", lambda d, e: e["sub"]["children"].append(n + 7),
             ["element %d does not exist (ids run from 1 to %d)" % (n + 7, n)]),
            ("child-zero.json", lambda d, e: e["sub"]["children"].append(0), ["element 0 does not exist"]),
            ("child-negative.json", lambda d, e: e["sub"]["children"].append(-3), ["/children/", "negative"]),
            ("child-beyond-64-bits.json", lambda d, e: e["sub"]["children"].append(2**64 + 3), ["/children/"]),
            ("block-out-of-range.json", lambda d, e: d["dataBlocks"].append(n + 1),
             ["/dataBlocks/%d" % len(blocks), "element %d does not exist" % (n + 1)]),
            ("block-zero.json", lambda d, e: d["dataBlocks"].insert(2, 0), ["/dataBlocks/2", "element 0"]),
            # Any positive id may be used, but the references must follow it.
            ("id-changed-alone.json", lambda d, e: e["c.txt"].update(id=n + 5),
             ["element %d does not exist" % ids["c.txt"], "with gaps"]),
            ("id-twice.json", lambda d, e: e["c.txt"].update(id=ids["a.txt"]),
             ["id %d is already used" % ids["a.txt"]]),
            ("file-with-children.json", lambda d, e: e["a.txt"].update(children=[ids["c.txt"]]),
             ["only a directory has children"]),
            ("file-in-no-folder.json", lambda d, e: e["deeper"].update(children=[]),
             ['element %d "d.bin"' % ids["d.bin"], "no directory of the tree holds it"]),
            ("file-system-in-a-folder.json", lambda d, e: e["sub"]["children"].append(ids["(file system)"]),
             ['element %d "(file system)"' % ids["(file system)"], "a directory can hold only"]),
            ("layer-two.json", lambda d, e: e["a.txt"].update(layer=2), ["/layer", "out of range"]),
            ("root-source-gone.json", lambda d, e: d["elements"][0].update(source=gone),
             ["cannot use the root's source folder '%s'" % gone]),
            # Names the disc's identifiers cannot hold, which the builder would leave off the disc.
            ("volume-name-too-long.json", lambda d, e: d.update(volume="V" * 129),
             ["the volume name", "129 bytes once encoded, more than the 126"]),
            ("volume-set-name-too-long.json", lambda d, e: d.update(volumeSet="S" * 113),
             ["the volume set name", "113 bytes once encoded, more than the 110"]),
        ]
        # A disc built earlier into the folder stays as it was.
        self.build_ok("--layout", self.layout, "-o", self.out)
        before = disc_state(self.out)
        for name, change, named in cases:
            with self.subTest(name):
                path = self.broken(name, change)
                result = vekudfs("build", "--layout", path, "-o", self.out, "--quiet")
                self.assertRefused(result, path, *named)
                self.assertEqual(before, disc_state(self.out))
        self.assertReadsBack(self.out, self.src)

    def test_refused_by_the_builder(self):
        # Layouts the reader accepts but the library cannot build: the build starts, fails with
        # its code, and leaves no registration.
        cases = [
            ("file-system-too-small.json", lambda d, e: e["(file system)"].update(size=4096),
             "the file-system structures need"),
            ("file-system-of-one-block.json", lambda d, e: e["(file system)"].update(size=2048),
             "the layout reserves no room for the file-system structures"),
            ("file-system-empty.json", lambda d, e: e["(file system)"].update(size=0),
             "the layout reserves no room for the file-system structures"),
            ("source-folder-gone.json", lambda d, e: e["sub"].update(name="gone"),
             "cannot examine the source '%s'" % os.path.join(self.src, "gone")),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                self.build_ok("--layout", self.layout, "-o", self.out)
                result = vekudfs("build", "--layout", self.broken(name, change), "-o", self.out, "--quiet")
                self.assertRefused(result, message, "no disc was made")
                self.assertNoDisc(self.out)

    def test_unusual_layouts_that_are_accepted_read_back(self):
        # What the reader lets through must make a sound disc.
        cases = [
            ("folder-in-the-data-blocks.json", lambda d, e: d["dataBlocks"].append(self.ids["sub"])),
            ("file-on-layer-1-of-a-single-layer-disc.json", lambda d, e: e["b.bin"].update(layer=1)),
            ("folders-in-reverse-order.json", lambda d, e: d["elements"][0]["children"].reverse()),
            ("data-blocks-reversed.json",
             lambda d, e: d.update(dataBlocks=d["dataBlocks"][:2] + d["dataBlocks"][2:][::-1])),
            ("file-reserving-more-than-it-holds.json", lambda d, e: e["c.txt"].update(size=10 * SECTOR)),
        ]
        for name, change in cases:
            with self.subTest(name):
                out = fresh_folder(type(self).__name__, self._testMethodName, "out")
                result = vekudfs("build", "--layout", self.broken(name, change), "-o", out, "--quiet",
                                 "--media", "20000")
                self.assertEqual(result.status, 0, str(result))
                self.assertReadsBack(out, self.src)

    def test_layout_file_that_cannot_be_read(self):
        cases = (("missing", os.path.join(self.work, "missing.json")), ("a folder", self.folder("a.json")))
        for what, path in cases:
            with self.subTest(what):
                self.assertRefused(vekudfs("build", "--layout", path, "-o", self.out), "layout file", path)
                self.assertEqual(os.listdir(self.out), [])


def main():
    names = sys.argv[1:]
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(names, module) if names else loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
