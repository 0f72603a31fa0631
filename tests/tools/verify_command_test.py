#!/usr/bin/env python3
"""vekudfs verify: a built disc read back through libudfread (and libdvdread) against its sources.

    verify_command_test.py [VerifyCommand.test_...]

Passes on the generated trees, single- and dual-layer, and on a DVD-Video tree; fails, naming the
file, on a changed byte of the disc's structures or registration, a source changed or missing since
the build, a source that cannot be read, and VOB parts that do not lie in one run. Run by CTest; see
tool_test_support.py for the environment it needs.
"""

import json
import os
import pty
import re
import struct
import subprocess
import unittest

from tool_test_support import as_nobody, finished, fresh_folder, fuse_missing, make_tree, vekudfs

SECTOR = 2048
FILE_ENTRY_TAG = 261


def crc16(data):
    """The descriptor CRC: CRC-16, polynomial 0x1021, initial 0, not reflected."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def reseal(sector):
    """The tag's CRC and checksum made right again after a change of the descriptor."""
    length = struct.unpack_from("<H", sector, 10)[0]
    struct.pack_into("<H", sector, 8, crc16(sector[16:16 + length]))
    sector[4] = 0
    sector[4] = sum(sector[0:16]) & 0xFF


def shift_file_data(image, size):
    """Points the file entry of the one file of that size one block further on, in udfs.bin."""
    stamp = os.stat(image)
    with open(image, "r+b") as f:
        data = bytearray(f.read())
        for at in range(0, len(data), SECTOR):
            sector = data[at:at + SECTOR]
            if struct.unpack_from("<H", sector, 0)[0] != FILE_ENTRY_TAG:
                continue
            if struct.unpack_from("<Q", sector, 56)[0] != size:
                continue
            extended = struct.unpack_from("<I", sector, 168)[0]
            position = 176 + extended + 4  # the short_ad's extent position
            struct.pack_into("<I", sector, position, struct.unpack_from("<I", sector, position)[0] + 1)
            reseal(sector)
            f.seek(at)
            f.write(sector)
            break
        else:
            raise AssertionError("no file entry of %d bytes in %s" % (size, image))
    # The same size and time: the change is not found by the stamps, only by reading.
    os.utime(image, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class VerifyCommand(unittest.TestCase):
    def setUp(self):
        self.work = fresh_folder("verify", self._testMethodName)

    def small_tree(self):
        src = os.path.join(self.work, "src")
        write(os.path.join(src, "a.txt"), b"alpha\n")
        write(os.path.join(src, "sub", "b.bin"), os.urandom(5124))
        write(os.path.join(src, "sub", "c.bin"), os.urandom(9000))
        write(os.path.join(src, "empty.txt"), b"")
        return src

    def build(self, source, *options):
        result = vekudfs("build", source, "--quiet", *options)
        self.assertEqual(result.status, 0, str(result))
        return os.path.join(source, "_vek")

    def assertVerifies(self, out):
        result = vekudfs("verify", out)
        self.assertEqual(result.status, 0, str(result))
        self.assertIn("Verdict:       OK, the disc reads back as its sources\n", result.stdout)
        self.assertEqual(result.stderr, "")
        return result

    def assertFindsProblems(self, out, *pieces):
        result = vekudfs("verify", out)
        self.assertEqual(result.status, 1, str(result))
        self.assertRegex(result.stdout, r"Verdict:       FAILED, \d+ problems? \(named above\)")
        for piece in pieces:
            self.assertIn(piece, result.stderr, str(result))
        return result

    # ---- discs that read back as their sources ----------------------------------------------

    def test_passes_on_the_generated_trees(self):
        cases = [
            ("basic", (), ()),
            ("utf8", (), ()),  # with a name that is not UTF-8, kept as its bytes
            ("random", ("--count", "150"), ()),
            ("wide", ("--count", "300"), ("--media", "700,700")),  # across a layer change
            ("bigsparse", ("--size", str(40 * 1024 * 1024 + 5)), ()),
        ]
        for shape, tree_options, build_options in cases:
            with self.subTest(shape):
                source = make_tree(shape, os.path.join(self.work, shape), *tree_options)
                result = self.assertVerifies(self.build(source, *build_options))
                files = sum(len(names) for folder, _, names in os.walk(source)
                            if not folder.startswith(os.path.join(source, "_vek")))
                self.assertIn("Checked:       %s file" % format(files, ","), result.stdout)
                self.assertNotIn("libdvdread", result.stdout)

    def test_passes_on_a_dvd_video_tree_through_libdvdread(self):
        if fuse_missing():
            self.skipTest(fuse_missing())
        source = make_tree("dvdvideo", os.path.join(self.work, "dvd"), "--titles", "2", "--vob-parts", "3")
        for media in ("dvd+r", "dvd+r-dl"):
            with self.subTest(media):
                result = self.assertVerifies(self.build(source, "--media", media))
                # VIDEO_TS.IFO/VOB/BUP, and per title set its IFO, BUP, menu VOB and three parts.
                self.assertIn("Checked:       15 VIDEO_TS files through libdvdread (the VOB parts of 2 title sets "
                              "as one run each)", result.stdout)
        self.assertEqual(os.listdir(os.path.join(self.work)), ["dvd"])  # no mount folder left behind

    def test_progress_bar_only_on_a_terminal(self):
        out = self.build(self.small_tree())
        self.assertNotIn("Verifying", vekudfs("verify", out).stderr)
        for quiet, expected in ((False, True), (True, False)):
            leader, follower = pty.openpty()
            args = [os.environ.get("VEKUDFS_TOOL", "vekudfs"), "verify", out] + (["--quiet"] if quiet else [])
            proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=follower)
            os.close(follower)
            drawn = b""
            while True:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:  # EIO: the last writer closed the terminal
                    break
                if not chunk:
                    break
                drawn += chunk
            stdout = finished(args[1:], proc, proc.communicate(timeout=600)[0], drawn).stdout
            os.close(leader)
            self.assertEqual(proc.returncode, 0, drawn)
            self.assertEqual(b"Verifying [" in drawn and b"100%" in drawn, expected, drawn)
            self.assertEqual("Checked:" in stdout, not quiet, stdout)

    # ---- faults it must find -----------------------------------------------------------------

    def test_catches_a_changed_byte(self):
        src = self.small_tree()
        out = self.build(src)
        # One byte of the disc's structures: b.bin's file entry points one block further on.
        image = os.path.join(out, "udfs.bin")
        original = open(image, "rb").read()
        stamp = os.stat(image)
        shift_file_data(image, 5124)
        self.assertFindsProblems(out, "error: 'sub/b.bin' differs from its source '%s' at byte 0 of it, read "
                                 "through libudfread" % os.path.join(src, "sub", "b.bin"))
        with open(image, "r+b") as f:
            f.write(original)
        os.utime(image, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        self.assertVerifies(out)

        # One byte of the registration: c.bin's data are read from byte 2048 of the source on.
        mapping = os.path.join(out, "udfs.map")
        text = open(mapping).read()
        changed = re.sub(r"^(file c\.bin \d+ \d+) 0 ", r"\1 2048 ", text, flags=re.M)
        self.assertNotEqual(changed, text)
        open(mapping, "w").write(changed)
        self.assertFindsProblems(out, "'sub/c.bin' differs from its source")

    def test_catches_sources_changed_or_missing_since_the_build(self):
        src = self.small_tree()
        out = self.build(src)
        os.remove(os.path.join(src, "a.txt"))
        with open(os.path.join(src, "sub", "b.bin"), "r+b") as f:
            f.seek(100)
            f.write(b"X")
        os.utime(os.path.join(src, "sub", "b.bin"), (1, 1))
        result = self.assertFindsProblems(
            out, "'a.txt' cannot be checked: its source '%s' changed since the build: missing" % os.path.join(src, "a.txt"),
            "'sub/b.bin' cannot be checked: its source '%s' changed since the build: modified" % os.path.join(src, "sub", "b.bin"))
        self.assertIn("2 problems", result.stdout)

    def test_catches_a_source_that_cannot_be_read(self):
        src = self.small_tree()
        out = self.build(src)
        locked = os.path.join(src, "sub", "c.bin")
        os.chmod(locked, 0)
        self.addCleanup(os.chmod, locked, 0o644)
        # Root reads any file whatever its mode: the tool runs as nobody instead.
        prefix = as_nobody(self, self.work)
        result = vekudfs("verify", out, prefix=prefix)
        self.assertEqual(result.status, 1, str(result))
        self.assertIn("'sub/c.bin' cannot be read through libudfread at byte 0: cannot open '%s'" % locked,
                      result.stderr)
        self.assertIn("1 problem ", result.stdout)

    def test_catches_vob_parts_out_of_order(self):
        if fuse_missing():
            self.skipTest(fuse_missing())
        source = make_tree("dvdvideo", os.path.join(self.work, "dvd"), "--vob-parts", "3")
        layout = os.path.join(self.work, "dvd.json")
        self.assertEqual(vekudfs("layout", source, "-o", layout).status, 0)
        with open(layout) as f:
            disc = json.load(f)
        ids = {e["name"]: e["id"] for e in disc["elements"]}
        order = disc["dataBlocks"]
        one, two = order.index(ids["VTS_01_1.VOB"]), order.index(ids["VTS_01_2.VOB"])
        order[one], order[two] = order[two], order[one]
        with open(layout, "w") as f:
            json.dump(disc, f)
        out = fresh_folder("verify", self._testMethodName, "out")
        result = vekudfs("build", "--layout", layout, "-o", out, "--quiet")
        self.assertEqual(result.status, 0, str(result))
        # libudfread finds every file whole; libdvdread reads the title from part 1 on as one run.
        result = self.assertFindsProblems(out, "'VIDEO_TS/VTS_01_*.VOB' differs from its source",
                                          "the title's VOB parts do not lie in one run")
        self.assertIn("1 problem ", result.stdout)

    def test_refuses_a_folder_without_a_disc(self):
        result = vekudfs("verify", self.work)
        self.assertEqual(result.status, 1, str(result))
        self.assertIn("udfs.map", result.stderr)
        self.assertEqual(vekudfs("verify").status, 2)


if __name__ == "__main__":
    unittest.main()
