#!/usr/bin/env python3
"""Self-test of make_dvd.py and of the DVD-Video checks, on folders and on images that
genisoimage makes, not we.

    dvdvideo_selftest.py --work DIR

Authors a disc with make_dvd.py and checks that its folder is what the tests need (two title
sets, a title of several chapters, title VOBs cut into parts of whole sectors) and plays: the
IFO addresses match a gapless layout and libdvdnav plays every title to its end. An image of
it that genisoimage -dvd-video makes must pass dvdvideo_check.py and readback.py with every
reader. Then each fault must be caught: a sector slipped in between two VOB parts (libdvdnav
expects a NAV packet there and the title set's addresses move), an IFO that records a wrong
address, and a title that plays other bytes than the source holds. The probes are found as
dvdvideo_check.py and readback.py find them. Exits 0 when every expectation holds.
"""

import argparse
import io
import os
import shutil
import struct
import subprocess
import sys
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dvdvideo_check  # noqa: E402
import make_dvd  # noqa: E402
import readback  # noqa: E402

SECTOR = 2048
VTSTT_VOBS = 0xC4  # where VTS_nn_0.IFO records the start of its title VOBs
NAV_PACK_SYSTEM_HEADER = b"\x00\x00\x01\xbb"  # follows the pack header in a NAV pack only


class SelfTest:
    def __init__(self, work):
        self.work = os.path.abspath(work)
        self.failures = []

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def expect(self, what, ok, output=""):
        print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)
        if not ok:
            self.failures.append(what)
            for line in output.splitlines()[-25:]:
                print("     | " + line[:300])

    def check(self, what, target, source, passes, *says):
        out = io.StringIO()
        with redirect_stdout(out):
            ok = dvdvideo_check.check(target, source)
        text = out.getvalue()
        self.expect(what, ok == passes and all(s in text for s in says), text)

    def copy_of(self, folder, name):
        dest = self.path(name)
        shutil.copytree(folder, dest)
        return dest

    def run(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        dvd = make_dvd.make_dvd(self.path("dvd"))
        self.authored_folder(dvd)
        self.genisoimage_image(dvd)
        self.gap_between_parts(dvd)
        self.wrong_address(dvd)
        self.other_bytes(dvd)
        if self.failures:
            print("DVD-Video self-test: %d expectations failed; files kept in %s" % (len(self.failures), self.work))
            return 1
        print("DVD-Video self-test: all expectations hold")
        shutil.rmtree(self.work, ignore_errors=True)
        return 0

    def authored_folder(self, dvd):
        names = sorted(os.listdir(os.path.join(dvd, "VIDEO_TS")))
        wanted = ["VIDEO_TS.BUP", "VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB",
                  "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_02_0.BUP", "VTS_02_0.IFO", "VTS_02_1.VOB",
                  "VTS_02_2.VOB"]
        self.expect("the folder holds two title sets, title VOBs in 3 and 2 parts", names == wanted, repr(names))
        sizes = [os.path.getsize(os.path.join(dvd, "VIDEO_TS", n)) for n in names]
        self.expect("every VIDEO_TS file is whole sectors", all(s and s % SECTOR == 0 for s in sizes), repr(sizes))
        self.check("the authored folder plays", dvd, dvd, True, "dvdnav: OK, 3 titles")
        out = subprocess.run([dvdvideo_check.find_probe("dvdnav_play", None), dvd], capture_output=True, text=True)
        cells = [line.split() for line in out.stdout.splitlines() if line.startswith("CELL 1 ")]
        self.expect("title 1 has several cells", len(cells) >= 3, out.stdout)

    def genisoimage_image(self, dvd):
        image = self.path("genisoimage.iso")
        subprocess.run(["genisoimage", "-quiet", "-dvd-video", "-udf", "-V", "SELFTEST", "-o", image, dvd],
                       check=True)
        self.check("a genisoimage -dvd-video image plays", image, dvd, True, "dvdifo: OK", "dvdnav: OK")
        out = io.StringIO()
        with redirect_stdout(out):
            ok = readback.readback(image, dvd, name_encoding="utf-8", work=self.path("readback-work"))
        self.expect("every reader reads the genisoimage image back", ok, out.getvalue())

    def gap_between_parts(self, dvd):
        gap = self.copy_of(dvd, "gap")
        part = os.path.join(gap, "VIDEO_TS", "VTS_01_2.VOB")
        with open(part, "rb") as f:
            data = f.read()
        with open(part, "wb") as f:
            f.write(bytes(SECTOR) + data)
        self.check("a sector between two VOB parts: libdvdnav expects a NAV packet", gap, gap, False,
                   "Expected NAV packet but none found", "title 1 played")
        self.check("a sector between two VOB parts: the later title set's address moves", gap, gap, False,
                   "VIDEO_TS.IFO records title_set_sector[2]")

    def wrong_address(self, dvd):
        wrong = self.copy_of(dvd, "wrong-address")
        ifo = os.path.join(wrong, "VIDEO_TS", "VTS_02_0.IFO")
        with open(ifo, "r+b") as f:
            f.seek(VTSTT_VOBS)
            start, = struct.unpack(">I", f.read(4))
            f.seek(VTSTT_VOBS)
            f.write(struct.pack(">I", start + 1))
        self.check("an IFO that records a wrong start of the title VOBs", wrong, wrong, False,
                   "VTS_02_0.IFO records vtstt_vobs = %d, but on the disc it is %d" % (start + 1, start))

    def other_bytes(self, dvd):
        other = self.copy_of(dvd, "other-bytes")
        part = os.path.join(other, "VIDEO_TS", "VTS_02_2.VOB")
        with open(part, "r+b") as f:
            data = f.read()
            sector = next(s for s in range(1, len(data) // SECTOR)
                          if data[s * SECTOR + 14:s * SECTOR + 18] != NAV_PACK_SYSTEM_HEADER)
            f.seek(sector * SECTOR + 1500)
            f.write(bytes([data[sector * SECTOR + 1500] ^ 0xFF]))
        self.check("a title that plays other bytes than the source holds", other, dvd, False,
                   "title 3 played other bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    return SelfTest(args.work).run()


if __name__ == "__main__":
    sys.exit(main())
