#!/usr/bin/env python3
"""Check that a DVD-Video disc plays as players play it: its IFO addresses and every title.

    dvdvideo_check.py TARGET SOURCE_DIR [--dvdifo-check PATH] [--dvdnav-play PATH]

TARGET is a flat image, or a folder holding VIDEO_TS (to check an authored folder before any
disc is built); SOURCE_DIR is the folder the disc was built from. Two probes built beside this
script do the reading:
  dvdifo_check  every sector address that VIDEO_TS.IFO and each VTS_nn_0.IFO record, as
                libdvdread's ifoOpen parses them, must match where the file system puts the
                files (UDFFindFile), and a title set's VOB parts must be one run of sectors.
  dvdnav_play   libdvdnav plays every title from its start to its end with no error (a gap
                shows as "Expected NAV packet but none found"); the blocks it delivers must be
                as many as the title's cells hold, and they must be the source's bytes at the
                cells' sectors of the title set's VOB parts, taken as one run.
Prints one line per fault and a summary line per probe; the exit status is 0 when both pass, 1
when one does not, 2 when a probe cannot be run or the arguments are wrong.

The probes are found from the options, the environment variables VEKUDFS_DVDIFO_CHECK /
VEKUDFS_DVDNAV_PLAY, $VEKUDFS_BINARY_DIR/tests/e2e, or PATH, in that order.

Also usable from Python: check(target, source) returns True when both pass.
"""

import argparse
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readback import find_probe, run_timed, Report  # noqa: E402

SECTOR = 2048


def parse(reader, proc, report, kinds):
    """{kind: [fields]} of the probe's lines; an ERROR line or an unknown one is a fault."""
    lines = {kind: [] for kind in kinds}
    for line in proc.stdout.decode("utf-8", "replace").split("\n"):
        if not line:
            continue
        fields = line.split(" ")
        if fields[0] in kinds:
            lines[fields[0]].append(fields[1:])
        elif fields[0] == "ERROR":
            report.add(reader, line[6:])
        else:
            report.add(reader, "unreadable line: %r" % line)
    if proc.returncode != 0 and not report.failed(reader):
        report.add(reader, "the probe failed with status %d" % proc.returncode)
    return lines


def run_ifo_check(target, tool, report, timeout):
    proc = run_timed("dvdifo", [tool, target], report, timeout)
    if proc is None:
        return
    lines = parse("dvdifo", proc, report, ("ADDRESS",))
    if not lines["ADDRESS"]:
        report.add("dvdifo", "no address was checked")
    if report.failed("dvdifo"):
        print("dvdifo: FAILED, %d faults" % len(report.mismatches["dvdifo"]), flush=True)
    else:
        print("dvdifo: OK, the %d addresses the IFO files record match the files" % len(lines["ADDRESS"]),
              flush=True)


def title_vobs(source, title_set):
    """The bytes of a title set's VOB parts, VTS_nn_1.VOB onward, as one run (a player's view)."""
    data = []
    for part in range(1, 10):
        path = os.path.join(source, "VIDEO_TS", "VTS_%02d_%d.VOB" % (title_set, part))
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            break
        with open(path, "rb") as f:
            data.append(f.read())
    return b"".join(data)


def run_playback(target, tool, source, report, timeout):
    proc = run_timed("dvdnav", [tool, target], report, timeout)
    if proc is None:
        return
    lines = parse("dvdnav", proc, report, ("CELL", "PLAYED"))
    cells = {}
    for title, title_set, first, last in lines["CELL"]:
        cells.setdefault(int(title), (int(title_set), []))[1].append((int(first), int(last)))
    played = {int(title): (int(blocks), sha) for title, blocks, sha in lines["PLAYED"]}
    runs = {}
    total = 0
    for title in sorted(set(cells) | set(played)):
        if title not in cells:
            report.add("dvdnav", "title %d has no cells" % title)
            continue
        if title not in played:
            report.add("dvdnav", "title %d was not played" % title)
            continue
        title_set, ranges = cells[title]
        run = runs.setdefault(title_set, title_vobs(source, title_set))
        want = hashlib.sha256()
        blocks = 0
        for first, last in ranges:
            want.update(run[first * SECTOR:(last + 1) * SECTOR])
            blocks += last - first + 1
        got_blocks, got_sha = played[title]
        if got_blocks != blocks:
            report.add("dvdnav", "title %d played %d blocks, but its cells hold %d" % (title, got_blocks, blocks))
        elif got_sha != want.hexdigest():
            report.add("dvdnav", "title %d played other bytes than its cells hold in the source's VOBs of title set %d"
                       % (title, title_set))
        total += got_blocks
    if not played:
        report.add("dvdnav", "no title was played")
    if report.failed("dvdnav"):
        print("dvdnav: FAILED, %d faults" % len(report.mismatches["dvdnav"]), flush=True)
    else:
        print("dvdnav: OK, %d titles played to their end, %d blocks as their cells hold" % (len(played), total),
              flush=True)


def check(target, source, dvdifo_check=None, dvdnav_play=None, timeout=600):
    """Runs both probes on target; prints faults and summaries; True when both pass.
    Raises SystemExit(2) when a probe cannot be run."""
    tools = {"dvdifo_check": find_probe("dvdifo_check", dvdifo_check),
             "dvdnav_play": find_probe("dvdnav_play", dvdnav_play)}
    for name, tool in tools.items():
        if not tool:
            print("dvdvideo_check: %s cannot be run: build the %s target" % (name, name), flush=True)
            raise SystemExit(2)
    if not os.path.exists(target):
        raise SystemExit("dvdvideo_check: no %s" % target)
    report = Report()
    run_ifo_check(target, tools["dvdifo_check"], report, timeout)
    run_playback(target, tools["dvdnav_play"], source, report, timeout)
    bad = sorted(r for r in report.mismatches if report.mismatches[r])
    if bad:
        print("dvdvideo_check: FAILED (%s)" % ", ".join(bad), flush=True)
        return False
    print("dvdvideo_check: OK", flush=True)
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("target")
    parser.add_argument("source")
    parser.add_argument("--dvdifo-check", help="path of the dvdifo_check probe")
    parser.add_argument("--dvdnav-play", help="path of the dvdnav_play probe")
    parser.add_argument("--timeout", type=int, default=600, help="seconds each probe may run (default 600)")
    args = parser.parse_args(argv)
    return 0 if check(args.target, args.source, args.dvdifo_check, args.dvdnav_play, args.timeout) else 1


if __name__ == "__main__":
    sys.exit(main())
