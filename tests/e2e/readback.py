#!/usr/bin/env python3
"""Check a flat UDF image against its source tree with independent readers.

    readback.py IMAGE SOURCE_DIR [--readers udfclient,7zz,udfread,dvdread] [--exclude PATH]...
                [--name-encoding bytes|utf-8|utf-8-or-bytes] [--no-ascii-names-for-udfclient]
                [--allow-missing] [--work DIR] [--timeout SECONDS]

An image is right only when every selected reader lists every folder (empty ones included) and
every file of SOURCE_DIR, and nothing else, and delivers every file byte for byte. For each
reader this prints one line per mismatch and a summary line; the exit status is 0 when all
selected readers agree with the source, 1 when one does not, 2 when a reader cannot be run
(not installed: add --allow-missing to skip it) or the arguments are wrong.

Names. SOURCE_DIR's names are byte strings; --name-encoding says which characters the image
should show for them: "bytes" (the default) means one character per byte, U+0000 to U+00FF,
which is how 8-bit d-strings (compression ID 8) store the host bytes unchanged; "utf-8" means
the names are decoded as UTF-8, as genisoimage -input-charset utf-8 stores them;
"utf-8-or-bytes" decodes each name that is valid UTF-8 as UTF-8 and takes any other name one
character per byte.

The readers and what is done about their quirks:
  udfclient  run as "udfclient -b 2048 IMAGE" (it finds no volume in a file otherwise), once
             to learn the volume's name and once with "lcd DIR", "get VOLUME root", "quit" on
             standard input; its exit status means nothing, so only what it extracted counts.
             It renders every character outside ASCII (and some inside) in its own way, so
             names made only of bytes 0x20-0x7E are compared exactly and the other entries of
             each folder must match the source's other entries one for one by kind, size and
             content. --no-ascii-names-for-udfclient compares no names at all with it, only
             kinds, sizes and contents, folder by folder. It aborts ("buffer overflow
             detected") on paths of about 1000 bytes, and loops on some broken directories;
             both are reported, the loop once its output passes a bound.
  7zz        always with -tUdf (else it may read the ISO 9660 tree of a bridge image):
             "7zz l -slt" for the paths and sizes, "7zz x -so" for the contents, which it writes
             in listing order. It shows a line feed in a name as "_", and names are compared
             that way. It must say nothing, except the known false alarm: "ERRORS:
             Headers Error" and "WARNINGS: There are data after the end of archive", accepted
             only when the image's last sector holds an anchor (tag identifier 2) whose tag
             location is that sector. Anything else from it fails.
  udfread    libudfread through udfread_dump (built beside this script): any "udfread ERROR"
             line, or a nonzero exit, fails.
  dvdread    libdvdread through dvdread_check, only when SOURCE_DIR has VIDEO_TS: every
             non-empty VIDEO_TS file with a DVD-Video name must be found by UDFFindFile with
             its size; each IFO and BUP must read back whole with DVDReadBytes, each menu VOB
             with DVDReadBlocks, and each title set's VTS_nn_1.VOB onward (up to the first
             missing or empty part, as libdvdread reads them: one run of sectors) must equal
             the concatenated parts. Empty files are skipped: libdvdread treats them as missing.
             The IFOs are opened as files only, never parsed, so stand-in IFOs (as made by
             make_tree.py dvdvideo) serve as well as real ones; genisoimage -dvd-video accepts
             those too, since it reads only the sector counts in their headers.

The probes udfread_dump and dvdread_check are found from --udfread-dump / --dvdread-check, the
environment variables VEKUDFS_UDFREAD_DUMP / VEKUDFS_DVDREAD_CHECK, $VEKUDFS_BINARY_DIR/tests/e2e,
or PATH, in that order.

Also usable from Python: readback(image, source, readers=...) returns True when all agree.
"""

import argparse
import collections
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

SECTOR = 2048
ALL_READERS = ("udfclient", "7zz", "udfread", "dvdread")
ANCHOR_TAG = 2
SEVEN_ZIP_FALSE_ALARM = {
    ("ERRORS", "Headers Error"),
    ("WARNINGS", "There are data after the end of archive"),
}


class Entry(collections.namedtuple("Entry", "kind size sha")):
    """A folder ("d", size and sha None) or a file ("f")."""

    def describe(self):
        return "folder" if self.kind == "d" else "file of %d bytes" % self.size


def sha256_of_file(path):
    h = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            h.update(chunk)
            size += len(chunk)
    return size, h.hexdigest()


def show(path):
    """A path as text for messages: non-printable characters escaped, the rest as they are."""
    out = []
    for ch in path:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))
        elif not ch.isprintable() or ch == "\\":
            out.append(ch.encode("unicode_escape").decode("ascii"))
        else:
            out.append(ch)
    return "".join(out)


class Report:
    # A reader that refuses the whole image misses every entry; the first lines say enough.
    SHOWN = 200

    def __init__(self):
        self.mismatches = collections.defaultdict(list)

    def add(self, reader, text):
        self.mismatches[reader].append(text)
        if len(self.mismatches[reader]) <= self.SHOWN:
            print("%s: %s" % (reader, text), flush=True)
        elif len(self.mismatches[reader]) == self.SHOWN + 1:
            print("%s: (further mismatches are counted, not shown)" % reader, flush=True)

    def note(self, reader, text):
        print("%s: %s" % (reader, text), flush=True)

    def failed(self, reader):
        return bool(self.mismatches.get(reader))


# ----------------------------------------------------------------------------- source tree

def scan_source(root, excludes):
    """{tuple of byte components: Entry} for everything below root, without excluded paths."""
    root = os.fsencode(root)
    excludes = {tuple(os.fsencode(e).strip(b"/").split(b"/")) for e in excludes}
    tree = {}

    def walk(folder, rel):
        for name in sorted(os.listdir(folder)):
            path = rel + (name,)
            if path in excludes:
                continue
            full = os.path.join(folder, name)
            if os.path.islink(full):
                raise SystemExit("readback: %s is a symbolic link; source trees hold folders and files only"
                                 % os.fsdecode(full))
            if os.path.isdir(full):
                tree[path] = Entry("d", None, None)
                walk(full, path)
            elif os.path.isfile(full):
                size, sha = sha256_of_file(full)
                tree[path] = Entry("f", size, sha)
            else:
                raise SystemExit("readback: %s is neither a folder nor a file" % os.fsdecode(full))

    walk(root, ())
    return tree


def utf8_or_bytes(name):
    try:
        return name.decode("utf-8")
    except UnicodeDecodeError:
        return name.decode("latin-1")


def expected_names(source, encoding, report):
    """The source tree with the names the image should show, as {tuple of str: Entry}."""
    out = {}
    for path, entry in source.items():
        try:
            if encoding == "bytes":
                key = tuple(c.decode("latin-1") for c in path)
            elif encoding == "utf-8":
                key = tuple(c.decode("utf-8") for c in path)
            else:
                key = tuple(utf8_or_bytes(c) for c in path)
        except UnicodeDecodeError:
            report.add("source", "%s is not valid UTF-8; use --name-encoding bytes or utf-8-or-bytes, or leave it out"
                       % show(b"/".join(path).decode("utf-8", "surrogateescape")))
            continue
        out[key] = entry
    return out


# ----------------------------------------------------------------------------- comparison

def compare(reader, expected, listed, report):
    """Compares a reader's [(path tuple, Entry)] with the expected tree; returns mismatch count."""
    before = len(report.mismatches[reader])
    seen = {}
    for path, entry in listed:
        if path in seen:
            report.add(reader, "%s listed twice" % show("/".join(path)))
            continue
        seen[path] = entry
    for path in sorted(expected):
        want = expected[path]
        got = seen.get(path)
        name = show("/".join(path))
        if got is None:
            report.add(reader, "missing %s: %s" % (want.describe(), name))
        elif got.kind != want.kind:
            report.add(reader, "%s is a %s, expected a %s" % (name, got.describe(), want.describe()))
        elif want.kind == "f" and got.size != want.size:
            report.add(reader, "%s has %d bytes, expected %d" % (name, got.size, want.size))
        elif want.kind == "f" and got.sha != want.sha:
            report.add(reader, "%s content differs (sha256 %s, expected %s)" % (name, got.sha, want.sha))
    for path in sorted(set(seen) - set(expected)):
        report.add(reader, "unexpected %s: %s" % (seen[path].describe(), show("/".join(path))))
    return len(report.mismatches[reader]) - before


def summarize(reader, expected, report):
    files = sum(1 for e in expected.values() if e.kind == "f")
    folders = len(expected) - files
    if report.failed(reader):
        print("%s: FAILED, %d mismatches" % (reader, len(report.mismatches[reader])), flush=True)
    else:
        print("%s: OK, %d files and %d folders match" % (reader, files, folders), flush=True)


# ----------------------------------------------------------------------------- libudfread

def unescape(text):
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("ascii"))


def run_timed(reader, cmd, report, timeout):
    """subprocess.run with captured output; None (and a mismatch) when it runs past timeout."""
    try:
        return subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        report.add(reader, "%s did not finish within %d seconds" % (os.path.basename(cmd[0]), timeout))
        return None


def run_udfread(image, tool, expected, report, timeout):
    proc = run_timed("udfread", [tool, image], report, timeout)
    if proc is None:
        return
    stderr = proc.stderr.decode("utf-8", "replace")
    for line in stderr.split("\n"):
        if "udfread ERROR" in line:
            report.add("udfread", "libudfread complained: %s" % line.strip())
    listed = []
    for line in proc.stdout.decode("ascii", "replace").split("\n"):
        if not line:
            continue
        fields = line.split(" ")
        if fields[0] == "D" and len(fields) == 2:
            listed.append((split_path(unescape(fields[1])), Entry("d", None, None)))
        elif fields[0] == "F" and len(fields) == 4:
            listed.append((split_path(unescape(fields[3])), Entry("f", int(fields[1]), fields[2])))
        elif line.startswith("ERROR "):
            if "udfread ERROR" not in line:
                report.add("udfread", line[6:])
        else:
            report.add("udfread", "udfread_dump printed an unreadable line: %r" % line)
    if proc.returncode != 0 and not report.failed("udfread"):
        report.add("udfread", "udfread_dump failed with status %d" % proc.returncode)
    compare("udfread", expected, listed, report)


def split_path(raw):
    return tuple(c.decode("utf-8", "surrogateescape") for c in raw.split(b"/"))


# ----------------------------------------------------------------------------- 7-Zip

def last_sector_holds_anchor(image):
    """True when the image's last sector is an anchor whose tag location is that sector."""
    size = os.path.getsize(image)
    if size < SECTOR or size % SECTOR:
        return False
    last = size // SECTOR - 1
    with open(image, "rb") as f:
        f.seek(last * SECTOR)
        tag = f.read(16)
    ident, = struct.unpack_from("<H", tag, 0)
    location, = struct.unpack_from("<I", tag, 12)
    return ident == ANCHOR_TAG and location == last


SEVEN_ZIP_COMPLAINT = re.compile(
    r"^(ERROR|Open ERROR|WARNING|Sub items Errors|Archives with Errors|Archives with Warnings|Can't open"
    r"|Can not open|Unexpected end|Unsupported|Data Error|CRC Failed|Headers Error|There are)", re.I)


def seven_zip_complaints(text):
    """The messages of 7-Zip's "ERRORS:" and "WARNINGS:" blocks, as (block, message), and every
    other line in which it reports a problem. Item fields ("Key = value") and the indented
    volume description are data, never complaints, whatever names they show."""
    known, other = [], []
    block = None
    for line in text.split("\n"):
        stripped = line.strip()
        if stripped in ("ERRORS:", "WARNINGS:"):
            block = stripped[:-1]
            continue
        if block:
            if stripped and " = " not in line:
                known.append((block, stripped))
                continue
            block = None
        if " = " in line or line.startswith((" ", "\t")) or not stripped:
            continue
        if re.match(r"^(Errors|Warnings): \d+$", stripped):
            continue
        if SEVEN_ZIP_COMPLAINT.match(stripped):
            other.append(stripped)
    return known, other


def check_seven_zip_messages(step, proc, image, report):
    text = proc.stdout.decode("utf-8", "replace") if step == "l" else ""
    text += "\n" + proc.stderr.decode("utf-8", "replace")
    known, other = seven_zip_complaints(text)
    for line in other:
        report.add("7zz", "7zz %s says: %s" % (step, line))
    unknown = [m for m in known if m not in SEVEN_ZIP_FALSE_ALARM]
    for block, message in unknown:
        report.add("7zz", "7zz %s reports %s: %s" % (step, block, message))
    headers_error = ("ERRORS", "Headers Error") in known
    if known and not unknown:
        if not last_sector_holds_anchor(image):
            report.add("7zz", "7zz %s reports %s, and the last sector holds no anchor that names itself"
                       % (step, "; ".join(m for _, m in known)))
        elif proc.returncode != (2 if headers_error else 0):
            report.add("7zz", "7zz %s exited with status %d after the known false alarm" % (step, proc.returncode))
    elif not known and not other and proc.returncode != 0:
        report.add("7zz", "7zz %s exited with status %d" % (step, proc.returncode))


def run_seven_zip(image, expected, report, timeout):
    base = ["7zz", "-tUdf", "-sccUTF-8", "-y"]
    listing = run_timed("7zz", base[:1] + ["l", "-slt"] + base[1:] + ["--", image], report, timeout)
    if listing is None:
        return
    check_seven_zip_messages("l", listing, image, report)
    items = parse_seven_zip_listing(listing.stdout)
    listed = []
    files = []
    # 7-Zip shows a line feed in a name as "_" (every other byte comes through as it is).
    expected = {tuple(c.replace("\n", "_") for c in path): entry for path, entry in expected.items()}
    for path, folder, size in items:
        key = tuple(path.split("/"))
        if folder:
            listed.append((key, Entry("d", None, None)))
        else:
            files.append((key, size))
    # "x -so" writes the contents of all files to standard output, one after the other, in the
    # order of the listing; the listed sizes cut the stream apart.
    proc = subprocess.Popen(base[:1] + ["x", "-so"] + base[1:] + ["--", image],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err_chunks = []
    reader = threading.Thread(target=lambda: err_chunks.append(proc.stderr.read()))
    reader.start()
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    pending = b""
    for key, size in files:
        h = hashlib.sha256()
        got = 0
        while got < size:
            if pending:
                piece, pending = pending[:size - got], pending[size - got:]
            else:
                piece = proc.stdout.read(min(1 << 20, size - got))
                if not piece:
                    break
            h.update(piece)
            got += len(piece)
        # A short stream shows up as a size mismatch; what follows it is shifted and differs too.
        listed.append((key, Entry("f", got, h.hexdigest())))
    extra = len(proc.stdout.read())
    proc.wait()
    reader.join()
    if not timer.is_alive():
        report.add("7zz", "7zz x did not finish within %d seconds" % timeout)
    timer.cancel()
    proc.stderr = None
    done = subprocess.CompletedProcess(proc.args, proc.returncode, b"", b"".join(err_chunks))
    check_seven_zip_messages("x", done, image, report)
    if extra:
        report.add("7zz", "7zz x wrote %d bytes more than the listed files hold" % extra)
    compare("7zz", expected, listed, report)


def parse_seven_zip_listing(stdout):
    """[(path, is_folder, size)] from "7zz l -slt" output, in listing order."""
    text = stdout.decode("utf-8", "surrogateescape")
    if "\n----------\n" not in text:
        return []
    body = text.split("\n----------\n", 1)[1]
    items = []
    for block in re.split(r"\n\s*\n", body):
        fields = {}
        for line in block.split("\n"):
            if " = " in line:
                key, value = line.split(" = ", 1)
                fields.setdefault(key, value)
            elif line.endswith(" ="):
                fields.setdefault(line[:-2], "")
        if "Path" in fields:
            folder = fields.get("Folder") == "+"
            size = int(fields["Size"]) if fields.get("Size") else 0
            items.append((fields["Path"], folder, size))
    return items


# ----------------------------------------------------------------------------- udfclient

class Capped:
    """Result of run_capped: exit status, the output's last lines, and why it was stopped."""

    def __init__(self, returncode, tail, stopped):
        self.returncode, self.tail, self.stopped = returncode, tail, stopped


def run_capped(cmd, stdin, limit, timeout):
    """Runs cmd with stdin, keeping only the end of its output (standard output and error
    together). A reader that loops on a broken image is stopped once it has printed more than
    limit bytes or run for timeout seconds."""
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    state = {"total": 0, "tail": b"", "over": False}

    def pump():
        while True:
            chunk = proc.stdout.read(65536)
            if not chunk:
                return
            state["total"] += len(chunk)
            state["tail"] = (state["tail"] + chunk)[-16384:]
            if state["total"] > limit and not state["over"]:
                state["over"] = True
                proc.kill()

    thread = threading.Thread(target=pump)
    thread.start()
    try:
        proc.stdin.write(stdin)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    stopped = None
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        stopped = "did not finish within %d seconds" % timeout
    thread.join()
    if state["over"]:
        stopped = "printed more than %d bytes and was stopped" % limit
    return Capped(proc.returncode, state["tail"].decode("utf-8", "surrogateescape"), stopped)


def tail_lines(text, count=6):
    return " | ".join(line.strip() for line in text.split("\n")[-count:])


def is_ascii_name(name):
    return all(0x20 <= ord(ch) <= 0x7E for ch in name)


def run_udfclient(image, expected, report, work, names_opaque, timeout):
    # udfclient prints a line or two per entry it copies; far more means it is going round in circles.
    limit = (1 << 20) + 4096 * len(expected)
    first = run_capped(["udfclient", "-b", "2048", image], b"quit\n", limit, timeout)
    if first.stopped:
        report.add("udfclient", "udfclient %s while mounting the image" % first.stopped)
        return
    volume = None
    lines = first.tail.split("\n")
    for i, line in enumerate(lines):
        if line.strip() == "Directory listing of /":
            for entry in lines[i + 1:]:
                m = re.match(r"^d\S*\s+-?\d+\s+-?\d+\s+\d+\s+(.*)$", entry)
                if m:
                    volume = m.group(1)
                    break
            break
    if volume is None:
        report.add("udfclient", "udfclient found no volume; its output ends: %s" % tail_lines(first.tail))
        return
    out = os.path.join(work, "udfclient")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    script = 'lcd "%s"\nget "%s" root\nquit\n' % (out, volume)
    run = run_capped(["udfclient", "-b", "2048", image], script.encode("utf-8", "surrogateescape"), limit, timeout)
    if run.stopped:
        report.add("udfclient", "udfclient %s while copying; its output ends: %s"
                   % (run.stopped, tail_lines(run.tail, 3)[:500]))
    elif run.returncode < 0 or "*** buffer overflow detected ***" in run.tail:
        # Seen on paths of about 1000 bytes or more: it aborts part-way and leaves the rest uncopied.
        report.add("udfclient", "udfclient crashed (status %d) while copying; its output ends: %s"
                   % (run.returncode, tail_lines(run.tail, 2)[-300:]))
    root = os.path.join(out, "root")
    if not os.path.isdir(root):
        report.add("udfclient", "udfclient extracted nothing; its output ends: %s" % tail_lines(run.tail))
        return
    if not run.stopped:
        match_udfclient(root, expected, report, names_opaque)
    shutil.rmtree(out, ignore_errors=True)


def host_tree(folder):
    """{name (str): Entry or nested dict} of an extracted folder."""
    out = {}
    for raw in os.listdir(os.fsencode(folder)):
        full = os.path.join(os.fsencode(folder), raw)
        name = raw.decode("utf-8", "surrogateescape")
        if os.path.isdir(full) and not os.path.islink(full):
            out[name] = host_tree(full)
        else:
            size, sha = sha256_of_file(full)
            out[name] = Entry("f", size, sha)
    return out


def nest(expected):
    """The flat expected tree as nested dicts (folders) and Entries (files)."""
    root = {}
    for path in sorted(expected, key=len):
        node = root
        for comp in path[:-1]:
            node = node[comp]
        node[path[-1]] = {} if expected[path].kind == "d" else expected[path]
    return root


def signature(node):
    """What pairs an entry with udfclient's rendering of it when names cannot: a file's size
    and content, a folder's entries' signatures. The walk then checks the pair's ASCII names."""
    if isinstance(node, Entry):
        return ("f", node.size, node.sha)
    parts = sorted(signature(child) for child in node.values())
    return ("d", hashlib.sha256(repr(parts).encode()).hexdigest())


def match_udfclient(root, expected, report, names_opaque):
    def describe(node):
        return node.describe() if isinstance(node, Entry) else "folder of %d entries" % len(node)

    def walk(want, got, where):
        def here(name):
            return show(where + name)

        unmatched_want = []
        unmatched_got = dict(got)
        for name, node in sorted(want.items()):
            if is_ascii_name(name) and not names_opaque:
                other = unmatched_got.pop(name, None)
                if other is None:
                    report.add("udfclient", "missing %s: %s" % (describe(node), here(name)))
                elif isinstance(node, Entry) != isinstance(other, Entry):
                    report.add("udfclient", "%s is a %s, expected a %s" % (here(name), describe(other), describe(node)))
                elif isinstance(node, Entry):
                    if other.size != node.size:
                        report.add("udfclient", "%s has %d bytes, expected %d" % (here(name), other.size, node.size))
                    elif other.sha != node.sha:
                        report.add("udfclient", "%s content differs (sha256 %s, expected %s)"
                                   % (here(name), other.sha, node.sha))
                else:
                    walk(node, other, where + name + "/")
            else:
                unmatched_want.append((name, node))
        # Entries whose names udfclient renders its own way: pair them by signature.
        pool = collections.defaultdict(list)
        for name, node in unmatched_got.items():
            pool[signature(node)].append(name)
        for name, node in unmatched_want:
            candidates = pool.get(signature(node))
            if candidates:
                shown = candidates.pop(0)
                unmatched_got.pop(shown)
                if not isinstance(node, Entry):
                    walk(node, got[shown], where + shown + "/")
            else:
                report.add("udfclient", "no entry matches %s: %s (compared by kind, size and content)"
                           % (describe(node), here(name)))
        for name in sorted(unmatched_got):
            report.add("udfclient", "unexpected %s: %s" % (describe(got[name]), here(name)))

    walk(nest(expected), host_tree(root), "")


# ----------------------------------------------------------------------------- libdvdread

DVD_NAME = re.compile(r"^(VIDEO_TS\.(IFO|BUP|VOB)|VTS_(\d\d)_0\.(IFO|BUP)|VTS_(\d\d)_\d\.VOB)$")


def run_dvdread(image, tool, source_root, source, report, timeout):
    vts = {path[1].decode("latin-1"): entry for path, entry in source.items()
           if len(path) == 2 and path[0] == b"VIDEO_TS" and entry.kind == "f"}
    dvd_files = {name: entry for name, entry in vts.items() if DVD_NAME.match(name)}
    proc = run_timed("dvdread", [tool, image], report, timeout)
    if proc is None:
        return len(dvd_files)
    found, read = {}, {}
    for line in proc.stdout.decode("utf-8", "replace").split("\n"):
        if not line:
            continue
        fields = line.split(" ")
        if fields[0] == "FOUND" and len(fields) == 3:
            found[fields[1].split("/", 1)[1]] = int(fields[2])
        elif fields[0] == "READ" and len(fields) == 4:
            read[fields[1].split("/", 1)[1]] = (int(fields[2]), fields[3])
        elif line.startswith("ERROR "):
            report.add("dvdread", line[6:])
        else:
            report.add("dvdread", "dvdread_check printed an unreadable line: %r" % line)
    if proc.returncode != 0 and not report.failed("dvdread"):
        report.add("dvdread", "dvdread_check failed with status %d" % proc.returncode)

    for name, entry in sorted(dvd_files.items()):
        if entry.size == 0:
            if found.get(name, 0) != 0:
                report.add("dvdread", "VIDEO_TS/%s is empty, but UDFFindFile gives it %d bytes" % (name, found[name]))
            continue
        if name not in found:
            report.add("dvdread", "UDFFindFile does not find VIDEO_TS/%s (%d bytes)" % (name, entry.size))
        elif found[name] != entry.size:
            report.add("dvdread", "UDFFindFile gives VIDEO_TS/%s %d bytes, expected %d" % (name, found[name], entry.size))
    for name in sorted(set(found) - set(dvd_files)):
        report.add("dvdread", "UDFFindFile finds VIDEO_TS/%s, which the source does not have" % name)

    expect = {}
    folder = os.path.join(os.fsencode(source_root), b"VIDEO_TS")
    for name, entry in dvd_files.items():
        if entry.size == 0 or name not in found:
            continue
        if name.endswith((".IFO", ".BUP")):
            expect[name] = (entry.size, entry.sha)
        elif name == "VIDEO_TS.VOB" or name.endswith("_0.VOB"):
            expect[name] = whole_sectors_digest([os.path.join(folder, name.encode())])
    for title in sorted({name[4:6] for name in dvd_files if name.startswith("VTS_") and name.endswith(".VOB")}):
        parts = []
        for part in range(1, 10):
            entry = dvd_files.get("VTS_%s_%d.VOB" % (title, part))
            if entry is None or entry.size == 0:
                break
            parts.append((part, entry))
        if not parts:
            continue
        if any(e.size % SECTOR for _, e in parts):
            report.note("dvdread", "note: title VOBs of VTS_%s are not whole sectors; libdvdread cannot read them "
                        "as one run, so they are not compared" % title)
            read.pop("VTS_%s_*.VOB" % title, None)
            continue
        expect["VTS_%s_*.VOB" % title] = whole_sectors_digest(
            [os.path.join(folder, b"VTS_%s_%d.VOB" % (title.encode(), p)) for p, _ in parts])
    for label in sorted(expect):
        if label not in read:
            report.add("dvdread", "libdvdread did not read VIDEO_TS/%s" % label)
        elif read[label] != expect[label]:
            report.add("dvdread", "VIDEO_TS/%s reads back as %d bytes with sha256 %s, expected %d bytes with %s"
                       % (label, read[label][0], read[label][1], expect[label][0], expect[label][1]))
    for label in sorted(set(read) - set(expect)):
        report.add("dvdread", "libdvdread read VIDEO_TS/%s, which was not expected" % label)
    return len(dvd_files)


def whole_sectors_digest(paths):
    """Size and sha256 of the files' whole sectors, one after the other (what DVDReadBlocks serves)."""
    h = hashlib.sha256()
    total = 0
    for path in paths:
        keep = os.path.getsize(path) // SECTOR * SECTOR
        with open(path, "rb") as f:
            while keep:
                chunk = f.read(min(1 << 20, keep))
                h.update(chunk)
                keep -= len(chunk)
                total += len(chunk)
    return total, h.hexdigest()


# ----------------------------------------------------------------------------- driver

def find_probe(name, given):
    if given:
        return given if os.path.isfile(given) and os.access(given, os.X_OK) else None
    candidates = [os.environ.get("VEKUDFS_" + name.upper())]
    if os.environ.get("VEKUDFS_BINARY_DIR"):
        candidates.append(os.path.join(os.environ["VEKUDFS_BINARY_DIR"], "tests", "e2e", name))
    candidates.append(shutil.which(name))
    for c in candidates:
        if c and os.path.isfile(c) and os.access(c, os.X_OK):
            return c
    return None


def readback(image, source, readers=ALL_READERS, excludes=(), name_encoding="bytes", names_opaque=False,
             allow_missing=False, udfread_dump=None, dvdread_check=None, work=None, timeout=1800):
    """Runs the readers; prints mismatches and summaries; True when every reader agrees.
    Raises SystemExit(2) when a reader cannot be run and allow_missing is false."""
    report = Report()
    tools = {
        "udfclient": shutil.which("udfclient"),
        "7zz": shutil.which("7zz"),
        "udfread": find_probe("udfread_dump", udfread_dump),
        "dvdread": find_probe("dvdread_check", dvdread_check),
    }
    missing = [r for r in readers if not tools[r]]
    for r in missing:
        what = {"udfclient": "the udfclient package", "7zz": "the 7zip package",
                "udfread": "udfread_dump (build the udfread_dump target)",
                "dvdread": "dvdread_check (build the dvdread_check target)"}[r]
        print("readback: %s cannot be run: %s is missing%s"
              % (r, what, "; skipped" if allow_missing else " (pass --allow-missing to skip it)"), flush=True)
    if missing and not allow_missing:
        raise SystemExit(2)
    if not os.path.isfile(image):
        raise SystemExit("readback: no image %s" % image)
    if os.path.getsize(image) % SECTOR:
        report.add("image", "size %d is not a whole number of 2048-byte sectors" % os.path.getsize(image))

    source_tree = scan_source(source, excludes)
    expected = expected_names(source_tree, name_encoding, report)
    own_work = work is None
    work = tempfile.mkdtemp(prefix="readback-") if own_work else work
    os.makedirs(work, exist_ok=True)
    try:
        for r in readers:
            if r in missing:
                continue
            if r == "udfclient":
                run_udfclient(image, expected, report, work, names_opaque, timeout)
            elif r == "7zz":
                run_seven_zip(image, expected, report, timeout)
            elif r == "udfread":
                run_udfread(image, tools[r], expected, report, timeout)
            elif r == "dvdread":
                if (b"VIDEO_TS",) not in source_tree:
                    print("dvdread: skipped, the source has no VIDEO_TS", flush=True)
                    continue
                count = run_dvdread(image, tools[r], source, source_tree, report, timeout)
                if report.failed(r):
                    print("dvdread: FAILED, %d mismatches" % len(report.mismatches[r]), flush=True)
                else:
                    print("dvdread: OK, %d DVD-Video files found and read" % count, flush=True)
                continue
            summarize(r, expected, report)
    finally:
        if own_work:
            shutil.rmtree(work, ignore_errors=True)
    bad = sorted(r for r in report.mismatches if report.mismatches[r])
    if bad:
        print("readback: FAILED (%s)" % ", ".join(bad), flush=True)
        return False
    print("readback: OK (%s)" % ", ".join(r for r in readers if r not in missing), flush=True)
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("image")
    parser.add_argument("source")
    parser.add_argument("--readers", default=",".join(ALL_READERS),
                        help="comma-separated subset of %s" % ",".join(ALL_READERS))
    parser.add_argument("--exclude", action="append", default=[], metavar="PATH",
                        help="a path below SOURCE_DIR that the image does not hold, e.g. _vek (repeatable)")
    parser.add_argument("--name-encoding", choices=("bytes", "utf-8", "utf-8-or-bytes"), default="bytes")
    parser.add_argument("--no-ascii-names-for-udfclient", action="store_true",
                        help="compare no names with udfclient, only kinds, sizes and contents")
    parser.add_argument("--allow-missing", action="store_true", help="skip readers that are not installed")
    parser.add_argument("--udfread-dump", help="path of the udfread_dump probe")
    parser.add_argument("--dvdread-check", help="path of the dvdread_check probe")
    parser.add_argument("--work", help="folder for extracted files (default: a temporary folder)")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds each reader may run (default 1800)")
    args = parser.parse_args(argv)
    readers = [r for r in args.readers.split(",") if r]
    unknown = [r for r in readers if r not in ALL_READERS]
    if unknown or not readers:
        parser.error("unknown reader %s; choose from %s" % (",".join(unknown), ",".join(ALL_READERS)))
    ok = readback(args.image, args.source, readers, args.exclude, args.name_encoding,
                  args.no_ascii_names_for_udfclient, args.allow_missing, args.udfread_dump, args.dvdread_check,
                  args.work, args.timeout)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
