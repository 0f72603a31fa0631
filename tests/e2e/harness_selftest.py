#!/usr/bin/env python3
"""Self-test of the reader harness on images that genisoimage makes, not we.

    harness_selftest.py --udfread-dump PATH --dvdread-check PATH --work DIR

Builds trees with make_tree.py, makes UDF images of them with genisoimage (and patches names
into one that genisoimage would not write), and checks that
readback.py passes each right image and fails each damaged one, reader by reader: a byte
flipped inside a file's data, an image cut short, a file name changed in its directory, a
source tree that differs from the image, a tail without an anchor at the last sector. Also
checks the one 7-Zip false alarm that is accepted (the anchor far beyond the last file extent)
and the udfread_dump extraction mode. Exits 0 when every expectation holds.

What genisoimage can make limits what is checked here: it replaces * : ; ? \\ and control
characters in names, it refuses characters beyond U+FFFF, it writes broken directories for
16-bit names of more than about 120 characters, and with -input-charset iso8859-1 it replaces
bytes 0x80-0x9F. The trees below keep inside those limits.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SECTOR = 2048
READERS = ("udfclient", "7zz", "udfread", "dvdread")


class SelfTest:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.failures = []

    # ------------------------------------------------------------------ helpers

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def make_tree(self, name, shape, *options):
        dest = self.path(name)
        subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), shape, dest] + list(options),
                       check=True)
        return dest

    def genisoimage(self, tree, image, *options):
        subprocess.run(["genisoimage", "-quiet", "-D", "-udf", "-o", image] + list(options) + [tree], check=True)
        return image

    def readback(self, image, source, *options):
        cmd = [sys.executable, os.path.join(HERE, "readback.py"), image, source,
               "--udfread-dump", self.args.udfread_dump, "--dvdread-check", self.args.dvdread_check,
               "--work", self.path("readback-work")] + list(options)
        shutil.rmtree(self.path("readback-work"), ignore_errors=True)
        proc = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
        return proc.returncode, proc.stdout + proc.stderr

    def expect(self, what, image, source, status, *options, says=None):
        code, output = self.readback(image, source, *options)
        ok = code == status and (says is None or says in output)
        print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)
        if not ok:
            self.failures.append(what)
            wanted = "status %d" % status + (" and %r" % says if says else "")
            print("     expected %s, got status %d; readback said:" % (wanted, code))
            for line in output.splitlines()[-25:]:
                print("     | " + line[:300])

    def expect_each_reader_fails(self, what, image, source, readers, *options):
        for reader in readers:
            self.expect("%s: %s fails" % (what, reader), image, source, 1, "--readers", reader, *options,
                        says="readback: FAILED")

    @staticmethod
    def copy_with(image, out, change):
        data = bytearray(open(image, "rb").read())
        change(data)
        with open(out, "wb") as f:
            f.write(data)
        return out

    # ------------------------------------------------------------------ cases

    def run(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        if not shutil.which("genisoimage"):
            print("FAIL genisoimage is not installed (Debian package genisoimage)")
            return 1
        self.right_images()
        self.dvd_video()
        self.damaged_images()
        self.source_differs()
        self.seven_zip_false_alarm()
        self.missing_reader()
        self.udfread_extraction()
        if self.failures:
            print("harness self-test: %d expectations failed; images kept in %s" % (len(self.failures), self.work))
            return 1
        print("harness self-test: all expectations hold")
        shutil.rmtree(self.work, ignore_errors=True)
        return 0

    def right_images(self):
        basic = self.make_tree("basic", "basic")
        self.expect("basic tree", self.genisoimage(basic, self.path("basic.iso")), basic, 0,
                    "--name-encoding", "utf-8", says="udfclient: OK")

        utf8 = self.make_tree("utf8", "utf8", "--valid-utf8-only")
        image = self.genisoimage(utf8, self.path("utf8.iso"), "-input-charset", "utf-8")
        self.expect("UTF-8 names", image, utf8, 0, "--name-encoding", "utf-8")
        self.expect("UTF-8 names, no names compared with udfclient", image, utf8, 0, "--name-encoding", "utf-8",
                    "--readers", "udfclient", "--no-ascii-names-for-udfclient")
        self.expect("UTF-8 names read as bytes do not match", image, utf8, 1, "--name-encoding", "bytes",
                    "--readers", "7zz,udfread")

        # One character per byte, as 8-bit d-strings store host names, including bytes that are
        # not UTF-8.
        latin = self.path("latin1")
        for i, name in enumerate([b"caf\xe9", b"\xff\xfe\xe9 bin", b"na\xefve.txt", b"\xc3\xa9t\xc3\xa9"]):
            os.makedirs(os.fsencode(latin), exist_ok=True)
            with open(os.path.join(os.fsencode(latin), name), "wb") as f:
                f.write(bytes([i]) * (i * 1000 + 1))
        os.makedirs(os.path.join(os.fsencode(latin), b"d\xe9j\xe0", b"sub", b"empty"))
        for length in (252, 253):  # longer than a host name once each byte above 0x7F is UTF-8
            for name in (b"a" * (length - 1) + b"\xe9", b"\xe9" * length):
                with open(os.path.join(os.fsencode(latin), name), "wb") as f:
                    f.write(name[:7])
        image = self.genisoimage(latin, self.path("latin1.iso"), "-input-charset", "iso8859-1")
        self.expect("one character per byte", image, latin, 0)
        self.expect("utf-8-or-bytes reads the UTF-8 name there as UTF-8, so it does not match", image, latin, 1,
                    "--name-encoding", "utf-8-or-bytes", "--readers", "7zz,udfread", says="missing file")
        self.expect("utf-8-or-bytes on names that are all UTF-8", self.path("utf8.iso"), utf8, 0,
                    "--name-encoding", "utf-8-or-bytes")

        self.odd_bytes()

        bmp = self.make_tree("random-bmp", "random", "--name-bytes", "bmp", "--avoid", "*:;?",
                             "--max-name-length", "120", "--count", "250", "--seed", "7")
        self.expect("random tree, UTF-8 names up to 120 bytes",
                    self.genisoimage(bmp, self.path("random-bmp.iso"), "-input-charset", "utf-8"), bmp, 0,
                    "--name-encoding", "utf-8")
        ascii_tree = self.make_tree("random-ascii", "random", "--name-bytes", "ascii", "--avoid", "*:;?",
                                    "--count", "300", "--seed", "8")
        self.expect("random tree, ASCII names of every length to 253 bytes",
                    self.genisoimage(ascii_tree, self.path("random-ascii.iso")), ascii_tree, 0,
                    "--name-encoding", "utf-8")

    def odd_bytes(self):
        """Names with every control byte, the backslash and the characters genisoimage replaces:
        written by patching the names of a genisoimage image in place and resealing their file
        identifier descriptors."""
        plain = self.path("odd-plain")
        os.makedirs(plain)
        names = {}
        for c in list(range(0x01, 0x20)) + [0x7F, 0x80, 0x9F]:
            names[b"c%03dx" % c] = b"c%c%03d" % (c, c)
        names.update({b"punct1": b"a\\b:c*", b"punct2": b"d?e;f\\", b"dirdir": b"d\\ir\x01!"})
        for old in names:
            if old == b"dirdir":
                os.makedirs(os.path.join(os.fsencode(plain), old, b"inner"))
            else:
                with open(os.path.join(os.fsencode(plain), old), "wb") as f:
                    f.write(old * 100)
        image = self.genisoimage(plain, self.path("odd-plain.iso"))
        data = bytearray(open(image, "rb").read())
        for old, new in names.items():
            assert len(old) == len(new)
            at = data.find(b"\x08" + old)
            fid = at - 38  # genisoimage writes no implementation use in its identifiers
            assert at > 0 and struct.unpack_from("<H", data, fid)[0] == 257, old
            data[at + 1:at + 1 + len(old)] = new
            sector = data[fid:fid + SECTOR]
            seal(sector)
            data[fid:fid + SECTOR] = sector
        odd = self.path("odd.iso")
        with open(odd, "wb") as f:
            f.write(data)
        tree = self.path("odd")
        os.makedirs(tree)
        for old, new in names.items():
            src, dst = os.path.join(os.fsencode(plain), old), os.path.join(os.fsencode(tree), new)
            if os.path.isdir(src):
                shutil.copytree(src, dst)
            else:
                shutil.copyfile(src, dst)
        self.expect("control bytes, backslash, : * ? ; in names", odd, tree, 0)

    def dvd_video(self):
        dvd = self.make_tree("dvd", "dvdvideo", "--titles", "2", "--vob-parts", "3", "--vob-size", "20000")
        self.dvd = dvd
        self.dvd_image = self.genisoimage(dvd, self.path("dvd.iso"), "-dvd-video")
        self.expect("DVD-Video tree (genisoimage -dvd-video)", self.dvd_image, dvd, 0, says="dvdread: OK")
        sparse = self.make_tree("dvd-sparse", "dvdvideo", "--sparse", "--vob-size", "3000000")
        self.expect("sparse DVD-Video tree (genisoimage -udf)",
                    self.genisoimage(sparse, self.path("dvd-sparse.iso")), sparse, 0, says="dvdread: OK")

        # libdvdread reads the title VOBs as one run from part 1: parts out of order on the disc
        # give the wrong bytes with no error at all, which the comparison must catch.
        swapped = self.path("dvd-swapped")
        shutil.copytree(dvd, swapped)
        order = self.path("sort.txt")
        with open(order, "w") as f:
            f.write("%s/VIDEO_TS/VTS_01_2.VOB 10\n%s/VIDEO_TS/VTS_01_1.VOB 5\n" % (swapped, swapped))
        image = self.genisoimage(swapped, self.path("dvd-swapped.iso"), "-sort", order)
        self.expect("title VOB parts out of order: dvdread fails", image, swapped, 1, "--readers", "dvdread",
                    says="VTS_01_*.VOB reads back")
        self.expect("title VOB parts out of order: file readers pass", image, swapped, 0,
                    "--readers", "udfclient,7zz,udfread")

    def damaged_images(self):
        part = open(os.path.join(self.dvd, "VIDEO_TS", "VTS_01_2.VOB"), "rb").read()
        data = open(self.dvd_image, "rb").read()
        at = data.find(part[:4096])
        assert at > 0 and at % SECTOR == 0, "VTS_01_2.VOB not found in the image"

        def flip(d):
            d[at + 1000] ^= 0x01

        image = self.copy_with(self.dvd_image, self.path("flipped.iso"), flip)
        self.expect_each_reader_fails("a byte flipped in VTS_01_2.VOB", image, self.dvd, READERS)

        def cut_inside(d):
            del d[at + 5000:]

        image = self.copy_with(self.dvd_image, self.path("cut.iso"), cut_inside)
        self.expect_each_reader_fails("image cut inside VTS_01_2.VOB", image, self.dvd, READERS)

        def cut_sector(d):
            del d[at + SECTOR:]

        image = self.copy_with(self.dvd_image, self.path("cut-sector.iso"), cut_sector)
        self.expect_each_reader_fails("image cut at a sector inside VTS_01_2.VOB", image, self.dvd, READERS)

        basic = self.path("basic")
        basic_image = self.path("basic.iso")

        def rename(d):
            # The file identifier of "no_extension" (compression ID 8 and the name): one letter
            # changed leaves a name the source does not have and a descriptor CRC that fails.
            i = d.find(b"\x08no_extension")
            assert i > 0, "file identifier of no_extension not found"
            d[i + 1] = ord("N")

        image = self.copy_with(basic_image, self.path("renamed.iso"), rename)
        self.expect_each_reader_fails("a file renamed in its directory", image, basic,
                                      ("udfclient", "7zz", "udfread"), "--name-encoding", "utf-8")

    def source_differs(self):
        basic = self.path("basic")
        image = self.path("basic.iso")
        extra = self.path("basic-extra")
        shutil.copytree(basic, extra)
        os.makedirs(os.path.join(extra, "a new empty folder"))
        self.expect_each_reader_fails("source has an empty folder the image lacks", image, extra,
                                      ("udfclient", "7zz", "udfread"), "--name-encoding", "utf-8")
        fewer = self.path("basic-fewer")
        shutil.copytree(basic, fewer)
        os.remove(os.path.join(fewer, "size_2048.bin"))
        self.expect_each_reader_fails("image has a file the source lacks", image, fewer,
                                      ("udfclient", "7zz", "udfread"), "--name-encoding", "utf-8")
        changed = self.path("basic-changed")
        shutil.copytree(basic, changed)
        with open(os.path.join(changed, "size_1.bin"), "wb") as f:
            f.write(b"?")
        self.expect_each_reader_fails("one byte of the source changed", image, changed,
                                      ("udfclient", "7zz", "udfread"), "--name-encoding", "utf-8")

        # The output folder inside the source tree is left out with --exclude.
        os.makedirs(os.path.join(extra, "_vek", "deeper"))
        with open(os.path.join(extra, "_vek", "udfs.bin"), "wb") as f:
            f.write(b"x" * 5000)
        shutil.rmtree(os.path.join(extra, "a new empty folder"))
        self.expect("--exclude _vek leaves the output folder out", image, extra, 0, "--exclude", "_vek",
                    "--name-encoding", "utf-8")
        self.expect("without --exclude the output folder is missing", image, extra, 1,
                    "--name-encoding", "utf-8", "--readers", "udfread", says="missing folder: _vek")

    def seven_zip_false_alarm(self):
        """7-Zip's complaint about an anchor far beyond the last file extent, which it makes for every
        disc whose contents end long before the volume does."""
        far = self.extend_volume(self.dvd_image, self.path("far.iso"), 3000, self_located=True)
        listing = subprocess.run(["7zz", "l", "-tUdf", far], capture_output=True, text=True).stdout
        if "There are data after the end of archive" not in listing:
            print("FAIL 7-Zip no longer raises its false alarm on a far anchor; this check checks nothing")
            self.failures.append("7-Zip false alarm not raised")
        self.expect("anchor 3000 sectors past the data: 7zz's false alarm is accepted", far, self.dvd, 0)
        wrong = self.extend_volume(self.dvd_image, self.path("far-wrong.iso"), 3000, self_located=False)
        self.expect("the same with the last anchor's tag location wrong: 7zz fails", wrong, self.dvd, 1,
                    "--readers", "7zz", says="holds no anchor")

        def zero_tail(d):
            d += bytes(3000 * SECTOR)

        tail = self.copy_with(self.dvd_image, self.path("zero-tail.iso"), zero_tail)
        self.expect("zeros after the volume, no anchor at the last sector: 7zz fails", tail, self.dvd, 1,
                    "--readers", "7zz", says="holds no anchor")

    def extend_volume(self, image, out, extra, self_located):
        """A copy of image grown by extra sectors, with the partition grown to match and the anchor
        moved from the old last sector to the new one, as on our discs."""
        d = bytearray(open(image, "rb").read())
        n = len(d) // SECTOR
        m = n + extra
        for s in range(n):
            sector = d[s * SECTOR:(s + 1) * SECTOR]
            ident, location = struct.unpack_from("<H", sector, 0)[0], struct.unpack_from("<I", sector, 12)[0]
            if ident == 5 and location == s:  # partition descriptor (ECMA-167 3/10.5)
                start = struct.unpack_from("<I", sector, 188)[0]
                struct.pack_into("<I", sector, 192, m - 1 - start)
                seal(sector)
                d[s * SECTOR:(s + 1) * SECTOR] = sector
        anchor = bytearray(d[(n - 1) * SECTOR:n * SECTOR])
        assert struct.unpack_from("<H", anchor, 0)[0] == 2, "genisoimage wrote no anchor at the last sector"
        d[(n - 1) * SECTOR:n * SECTOR] = bytes(SECTOR)
        d += bytes(extra * SECTOR)
        struct.pack_into("<I", anchor, 12, m - 1 if self_located else m - 2)
        seal(anchor)
        d[(m - 1) * SECTOR:m * SECTOR] = anchor
        with open(out, "wb") as f:
            f.write(d)
        return out

    def missing_reader(self):
        self.expect("a probe that is not there fails loudly", self.dvd_image, self.dvd, 2,
                    "--readers", "udfread", "--udfread-dump", self.path("no-such-probe"),
                    says="udfread cannot be run")
        self.expect("... and is skipped with --allow-missing", self.dvd_image, self.dvd, 0,
                    "--readers", "udfread,7zz", "--udfread-dump", self.path("no-such-probe"), "--allow-missing",
                    says="7zz: OK")

    def udfread_extraction(self):
        out = self.path("udfread-out")
        proc = subprocess.run([self.args.udfread_dump, self.path("basic.iso"), out], capture_output=True)
        diff = subprocess.run(["diff", "-r", self.path("basic"), out], capture_output=True, text=True)
        ok = proc.returncode == 0 and diff.returncode == 0
        source_dirs = sorted(os.path.relpath(r, self.path("basic")) for r, _, _ in os.walk(self.path("basic")))
        out_dirs = sorted(os.path.relpath(r, out) for r, _, _ in os.walk(out))
        ok = ok and source_dirs == out_dirs
        print("%s udfread_dump IMAGE OUTDIR extracts the tree, empty folders included" % ("ok  " if ok else "FAIL"))
        if not ok:
            self.failures.append("udfread_dump extraction")
            print(diff.stdout[-2000:], proc.stderr[-2000:])


def crc_itu(data):
    """CRC of ECMA-167 3/7.2.6: polynomial x^16 + x^12 + x^5 + 1, initial value 0."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def seal(sector):
    """Recomputes a descriptor's CRC and tag checksum (ECMA-167 3/7.2.3, 3/7.2.6)."""
    crc_length = struct.unpack_from("<H", sector, 10)[0]
    struct.pack_into("<H", sector, 8, crc_itu(sector[16:16 + crc_length]))
    sector[4] = sum(sector[i] for i in range(16) if i != 4) & 0xFF


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--udfread-dump", required=True)
    parser.add_argument("--dvdread-check", required=True)
    parser.add_argument("--work", required=True, help="scratch folder; emptied first")
    return SelfTest(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
