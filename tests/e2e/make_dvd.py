#!/usr/bin/env python3
"""Author a small, real DVD-Video folder with ffmpeg and dvdauthor.

    make_dvd.py DEST [--parts N,N] [--seconds F]

DEST gets VIDEO_TS, an empty AUDIO_TS and a small text file beside them (a file that is not
part of the video, so that a disc has "other files" after VIDEO_TS). VIDEO_TS holds, in a few
seconds of generated video, about a megabyte in all:
  VIDEO_TS.IFO/.VOB/.BUP  the video manager with a menu that starts title 1;
  title set 1             a menu, and title 1: one program chain of four cells from two clips,
                          three chapters;
  title set 2             no menu; title 2, one chapter, and title 3, two chapters.
Each title ends the playback ("exit"). dvdauthor writes a title set's title VOBs as one file
and splits only at 1 GiB, so this cuts VTS_nn_1.VOB into the parts VTS_nn_1.VOB, VTS_nn_2.VOB,
... (--parts: how many for each title set, default 3,2) at 2048-byte sector boundaries. That is
what a player expects: the parts are one run of sectors, read as one, and the addresses in the
IFO files count from the start of the title set, so cutting changes none of them.

The bytes ffmpeg writes differ between its versions, so tests must take sizes from the files,
never from constants.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SECTOR = 2048
FIXED_TIME = 1577836800  # 2020-01-01 00:00:00 UTC

# name: (seconds, tone in Hz); each clip is a test picture with a tone.
CLIPS = {"menu": (1.0, 330), "a": (4.0, 440), "b": (3.0, 550), "c": (2.0, 660), "d": (3.0, 770)}

AUTHORING = """<dvdauthor dest="{out}">
  <vmgm>
    <menus>
      <pgc entry="title"><vob file="{menu}"/><post>jump title 1;</post></pgc>
    </menus>
  </vmgm>
  <titleset>
    <menus>
      <pgc entry="root"><vob file="{menu}"/><post>jump title 1;</post></pgc>
    </menus>
    <titles>
      <pgc>
        <vob file="{a}" chapters="0,1.5,3"/>
        <vob file="{b}"/>
        <post>exit;</post>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <pgc><vob file="{c}"/><post>exit;</post></pgc>
      <pgc><vob file="{d}" chapters="0,1.5"/><post>exit;</post></pgc>
    </titles>
  </titleset>
</dvdauthor>
"""


def run(cmd, **kw):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if proc.returncode != 0:
        raise SystemExit("make_dvd: %s failed with status %d:\n%s"
                         % (cmd[0], proc.returncode, proc.stdout.decode("utf-8", "replace")[-3000:]))


def make_clip(path, seconds, tone):
    """An NTSC DVD MPEG-2 program stream: 352x240 test picture, AC-3 tone."""
    run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001:duration=%g" % seconds,
         "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000:duration=%g" % (tone, seconds),
         "-target", "ntsc-dvd", "-s", "352x240", "-aspect", "4:3",
         "-b:v", "1500k", "-maxrate", "3000k", "-bufsize", "1835k", "-b:a", "128k", path])


def split_title_vobs(video_ts, title_set, parts):
    """Cuts VTS_nn_1.VOB into parts of whole sectors, as near equal as can be."""
    whole = os.path.join(video_ts, "VTS_%02d_1.VOB" % title_set)
    with open(whole, "rb") as f:
        data = f.read()
    if len(data) % SECTOR:
        raise SystemExit("make_dvd: %s is not whole sectors" % whole)
    sectors = len(data) // SECTOR
    if sectors < parts:
        raise SystemExit("make_dvd: %s has %d sectors, too few for %d parts" % (whole, sectors, parts))
    at = 0
    for part in range(1, parts + 1):
        count = sectors // parts + (1 if part <= sectors % parts else 0)
        with open(os.path.join(video_ts, "VTS_%02d_%d.VOB" % (title_set, part)), "wb") as f:
            f.write(data[at * SECTOR:(at + count) * SECTOR])
        at += count


def make_dvd(dest, parts=(3, 2), seconds=1.0):
    """Authors the disc into dest (made, or empty); returns dest."""
    if os.path.exists(dest) and os.listdir(dest):
        raise SystemExit("make_dvd: %s is not empty" % dest)
    if len(parts) != 2 or min(parts) < 1 or max(parts) > 9:
        raise SystemExit("make_dvd: --parts gives 1 to 9 parts for each of the 2 title sets")
    for tool in ("ffmpeg", "dvdauthor"):
        if shutil.which(tool) is None:
            raise SystemExit("make_dvd: %s is not installed" % tool)
    os.makedirs(dest, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="make_dvd-") as work:
        clips = {}
        for name, (length, tone) in CLIPS.items():
            clips[name] = os.path.join(work, name + ".mpg")
            make_clip(clips[name], length * seconds, tone)
        out = os.path.join(work, "dvd")
        xml = os.path.join(work, "dvd.xml")
        with open(xml, "w") as f:
            f.write(AUTHORING.format(out=out, **clips))
        run(["dvdauthor", "-x", xml], env=dict(os.environ, VIDEO_FORMAT="NTSC"))
        video_ts = os.path.join(dest, "VIDEO_TS")
        shutil.copytree(os.path.join(out, "VIDEO_TS"), video_ts)
    for title_set, count in enumerate(parts, 1):
        split_title_vobs(video_ts, title_set, count)
    os.makedirs(os.path.join(dest, "AUDIO_TS"))
    with open(os.path.join(dest, "ABOUT.TXT"), "w") as f:
        f.write("A test disc: generated pictures and tones.\n")
    for folder, dirs, files in os.walk(dest):
        for name in dirs + files:
            os.utime(os.path.join(folder, name), (FIXED_TIME, FIXED_TIME))
    os.utime(dest, (FIXED_TIME, FIXED_TIME))
    return dest


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dest")
    parser.add_argument("--parts", default="3,2", help="title VOB parts of title sets 1 and 2 (default 3,2)")
    parser.add_argument("--seconds", type=float, default=1.0,
                        help="scale every clip's length by this (default 1: about 13 seconds in all)")
    args = parser.parse_args()
    try:
        parts = tuple(int(p) for p in args.parts.split(","))
    except ValueError:
        parser.error("--parts takes numbers separated by commas, e.g. 3,2")
    make_dvd(args.dest, parts, args.seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
