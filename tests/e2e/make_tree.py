#!/usr/bin/env python3
"""Make a reproducible source tree for end-to-end tests and benchmarks.

    make_tree.py SHAPE DEST [--seed N] [options]

The same shape, seed and options always give the same names, sizes, contents and time stamps
(every file and folder gets a fixed modification time, so images built from the tree are
reproducible too). DEST must not exist or be empty.

Shapes:
  basic      files of 0, 1, 2047, 2048, 2049 bytes and a few MB, a deep chain of folders, names
             with blanks and dots, an empty folder.
  wide       one folder with --count files (default 1000).
  utf8       names with Latin-1 letters and CJK characters in UTF-8, and one name that is not
             valid UTF-8 (left out with --valid-utf8-only).
  dvdvideo   AUDIO_TS (empty) and VIDEO_TS with VIDEO_TS.IFO/BUP/VOB and, per title set
             (--titles, default 1), VTS_nn_0.IFO/BUP/VOB and --vob-parts title parts
             VTS_nn_1.VOB... of --vob-size bytes each (rounded up to whole 2048-byte sectors).
             The IFOs are stand-ins with random contents, but their header fields are consistent
             with the file sizes (identifier at 0, last sector of the set at 12, last sector of
             the IFO at 28, number of title sets at 62, menu VOB start at 192, title table or
             title VOB start at 196, the title table in sector 1 of VIDEO_TS.IFO), which is all
             that genisoimage -dvd-video parses. Each BUP is its IFO with the last byte changed,
             so that a reader that serves one for the other is caught. With --sparse the VOBs
             are sparse files with random sectors only at the start and end of each part.
  random     --count entries (default 300): names of every length from 1 to 253 bytes
             (--max-name-length), made of ASCII, UTF-8 characters of 2 to 4 bytes and bytes
             0x80-0xFF that are not UTF-8 (--name-bytes narrows this, --avoid leaves out ASCII
             characters; --encoded-length udf counts lengths in the bytes of the names' CS0
             form when UTF-8 is decoded); empty files, files a byte short of, on and a byte past sector
             boundaries; deep and wide folders. --control-bytes also draws bytes 0x01-0x1F, 0x7F
             and the backslash.
  bigsparse  one sparse file big.bin of --size bytes (default 2 GiB + 12345), with random
             sectors at its start, around every 1 GiB mark and at its end; with --count N, N
             such files big_1.bin to big_N.bin.
  many       --count small files (default 10000) spread over --folders folders (default 100).
"""

import argparse
import os
import random
import sys

SECTOR = 2048
FIXED_TIME = 1577836800  # 2020-01-01 00:00:00 UTC


class Tree:
    """Writes files under a root and gives each a fixed time stamp."""

    def __init__(self, root, rng):
        self.root = os.fsencode(root)
        self.rng = rng
        self.stamp = FIXED_TIME
        self.folders = []

    def path(self, rel):
        return os.path.join(self.root, rel) if rel else self.root

    def folder(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)
        self.folders.append(rel)

    def file(self, rel, size=None, data=None):
        if data is None:
            data = self.rng.randbytes(size)
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        self.touch(full)

    def sparse_file(self, rel, size, marks):
        """A file of size bytes that is a hole except for one random sector at each offset in marks."""
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.truncate(size)
            for at in marks:
                at = max(0, min(at, size - SECTOR))
                f.seek(at)
                f.write(self.rng.randbytes(min(SECTOR, size - at)))
        self.touch(full)

    def touch(self, full):
        self.stamp += 1
        os.utime(full, (self.stamp, self.stamp))

    def finish(self):
        # Folder times last, deepest first, because adding an entry changes its folder's time.
        for rel in sorted(set(self.folders) | {b""}, key=lambda p: -p.count(b"/")):
            self.touch(self.path(rel))


def shape_basic(tree, args):
    for size in (0, 1, 2047, 2048, 2049):
        tree.file(b"size_%d.bin" % size, size)
    tree.file(b"three MB.bin", 3 * 1024 * 1024 + 5)
    tree.file(b"name with  blanks.txt", 100)
    tree.file(b"dots.in.the.name...txt", 200)
    tree.file(b".hidden", 10)
    tree.file(b"no_extension", 4096 + 17)
    deep = b"/".join(b"level %02d" % i for i in range(1, 13))
    tree.folder(deep)
    tree.file(deep + b"/bottom.dat", 5000)
    tree.file(b"level 01/level 02/middle.dat", 2048 * 3)
    tree.folder(b"empty folder")
    tree.folder(b"folder.with.dots/inner empty")


def shape_wide(tree, args):
    tree.folder(b"wide")
    for i in range(args.count):
        tree.file(b"wide/file_%06d.dat" % i, tree.rng.choice((0, 1, 100, 2048, 3000)))


UTF8_NAMES = ["café", "Ünïcödé ß", "ñandú.txt", "Øresund", "日本語のファイル", "中文目录", "한국어"]


def shape_utf8(tree, args):
    for i, name in enumerate(UTF8_NAMES):
        tree.file(name.encode(), 10 + i)
    tree.folder("dossier é".encode())
    tree.file("dossier é/fichier à lire.txt".encode(), 333)
    tree.file("中文目录2/子目录/文件.bin".encode(), 2049)
    if not args.valid_utf8_only:
        tree.file(b"not utf8 \xff\xfe\xe9.bin", 77)


def shape_dvdvideo(tree, args):
    rng = tree.rng
    tree.folder(b"AUDIO_TS")
    tree.folder(b"VIDEO_TS")
    vob_sectors = max(1, -(-args.vob_size // SECTOR))
    menu_sectors = args.menu_sectors

    def vob(rel, sectors):
        size = sectors * SECTOR
        if args.sparse:
            tree.sparse_file(rel, size, [0, size - SECTOR])
        else:
            tree.file(rel, size)

    def ifo_pair(rel, body):
        tree.file(rel + b".IFO", data=bytes(body))
        body[-1] ^= 0xFF
        tree.file(rel + b".BUP", data=bytes(body))

    def put32(buf, at, value):
        buf[at:at + 4] = value.to_bytes(4, "big")

    ifo_sectors = 2  # header and, for the video manager, the title table in sector 1
    vts_sectors = 2 * ifo_sectors + menu_sectors + args.vob_parts * vob_sectors
    vmg = bytearray(rng.randbytes(ifo_sectors * SECTOR))
    vmg[0:12] = b"DVDVIDEO-VMG"
    put32(vmg, 12, 2 * ifo_sectors + menu_sectors - 1)
    put32(vmg, 28, ifo_sectors - 1)
    vmg[62:64] = args.titles.to_bytes(2, "big")
    put32(vmg, 192, ifo_sectors if menu_sectors else 0)
    put32(vmg, 196, 1)
    table = SECTOR
    vmg[table:table + 2] = args.titles.to_bytes(2, "big")
    vmg[table + 2:table + 8] = bytes(6)
    for t in range(args.titles):
        entry = table + 8 + 12 * t
        vmg[entry:entry + 8] = bytes([0, 1, 0, 1, 0, 0, t + 1, 1])
        put32(vmg, entry + 8, 2 * ifo_sectors + menu_sectors + t * vts_sectors)
    ifo_pair(b"VIDEO_TS/VIDEO_TS", vmg)
    if menu_sectors:
        vob(b"VIDEO_TS/VIDEO_TS.VOB", menu_sectors)
    for t in range(1, args.titles + 1):
        vts = bytearray(rng.randbytes(ifo_sectors * SECTOR))
        vts[0:12] = b"DVDVIDEO-VTS"
        put32(vts, 12, vts_sectors - 1)
        put32(vts, 28, ifo_sectors - 1)
        put32(vts, 192, ifo_sectors if menu_sectors else 0)
        put32(vts, 196, ifo_sectors + menu_sectors)
        ifo_pair(b"VIDEO_TS/VTS_%02d_0" % t, vts)
        if menu_sectors:
            vob(b"VIDEO_TS/VTS_%02d_0.VOB" % t, menu_sectors)
        for part in range(1, args.vob_parts + 1):
            vob(b"VIDEO_TS/VTS_%02d_%d.VOB" % (t, part), vob_sectors)


def random_name(rng, length, args, wide=True):
    """A name of exactly length bytes drawn from the classes that args.name_bytes allows; with
    wide false, no character above U+00FF."""
    avoid = set(b"/" + os.fsencode(args.avoid))
    ascii_pool = [c for c in range(0x20, 0x7F) if c not in avoid and c != 0x5C]
    controls = [c for c in list(range(0x01, 0x20)) + [0x7F, 0x5C] if c not in avoid]
    chars = {"all": "éßøÆ€ñ日本語中文한국😀𝄞", "utf8": "éßøÆ€ñ日本語中文한국😀𝄞", "bmp": "éßøÆ€ñ日本語中文한국", "ascii": ""}
    multi = [ch.encode() for ch in chars[args.name_bytes] if wide or ord(ch) <= 0xFF]
    high = args.name_bytes == "all"
    out = bytearray()
    while len(out) < length:
        roll = rng.random()
        room = length - len(out)
        if roll < 0.15 and multi:
            piece = rng.choice(multi)
            if len(piece) > room:
                continue
            out += piece
        elif roll < 0.25 and high:
            out.append(rng.randrange(0x80, 0x100))
        elif roll < 0.30 and args.control_bytes and controls:
            out.append(rng.choice(controls))
        else:
            out.append(rng.choice(ascii_pool))
    name = bytes(out)
    if name in (b".", b".."):
        name = b"_" * length
    return name


def udf_length(name):
    """Bytes of a name in OSTA CS0 without its compression ID, as a layout that reads host names as
    UTF-8 writes it: one byte per character when every character is below U+0100, two when one
    is above; a name that is not UTF-8 keeps its bytes."""
    try:
        text = name.decode("utf-8")
    except UnicodeDecodeError:
        return len(name)
    return len(text) * (2 if any(ord(ch) > 0xFF for ch in text) else 1)


def random_udf_name(rng, length, args):
    """A name whose CS0 form (udf_length) is exactly length bytes and whose host form still fits
    a host name (255 bytes)."""
    avoid = set(b"/" + os.fsencode(args.avoid))
    single = [bytes([c]) for c in range(0x20, 0x7F) if c not in avoid and c != 0x5C]
    if args.control_bytes:
        single += [bytes([c]) for c in list(range(0x01, 0x20)) + [0x7F, 0x5C] if c not in avoid]
    narrow = [ch.encode() for ch in "éßøÆñ"] if args.name_bytes != "ascii" else []
    wide = [ch.encode() for ch in "€日本語中文한국"] if args.name_bytes != "ascii" else []
    out = b""
    if wide and length % 2 == 0 and rng.random() < 0.6:
        # 16-bit form: two bytes per character, at least one of them above U+00FF.
        out = rng.choice(wide)
        while udf_length(out) < length:
            piece = rng.choice(wide) if rng.random() < 0.3 else rng.choice(single)
            # Room for the rest in one-byte characters, each two bytes of CS0.
            rest = (length - udf_length(out) - 2) // 2
            out += piece if len(out) + len(piece) + rest <= 255 else rng.choice(single)
    elif args.name_bytes == "all" and rng.random() < 0.3:
        # Not UTF-8 (a stray 0xFF): the host bytes are the characters.
        out = bytes(rng.choice(single)[0] if rng.random() < 0.8 else rng.randrange(0x80, 0x100)
                    for _ in range(length - 1))
        at = rng.randrange(0, length)
        out = out[:at] + b"\xff" + out[at:]
    else:
        # 8-bit form of UTF-8: one byte per character, Latin-1 letters taking two host bytes.
        while udf_length(out) < length:
            piece = rng.choice(narrow) if narrow and rng.random() < 0.2 else rng.choice(single)
            rest = length - udf_length(out) - 1
            out += piece if len(out) + len(piece) + rest <= 255 else rng.choice(single)
    if out in (b".", b".."):
        out = b"_" * length
    return out


def shape_random(tree, args):
    rng = tree.rng
    folders = [b""]
    used = {b"": set()}
    lengths = list(range(1, args.max_name_length + 1))
    rng.shuffle(lengths)
    boundary_sizes = [0, 1, 2047, 2048, 2049, 4095, 4096, 4097, 2048 * 7 + 1]
    for i in range(args.count):
        length = lengths[i % len(lengths)]
        # Prefer the newest folders for a deep tree, now and then the root for a wide one.
        if rng.random() < 0.3:
            parent = rng.choice(folders[-4:])
        else:
            parent = rng.choice(folders)
        # udfclient aborts on paths of about 1000 bytes; stay well below so that every reader can
        # copy the tree.
        if len(parent) + 1 + length > 700:
            parent = b""
        for _ in range(100):
            if args.encoded_length == "udf":
                name = random_udf_name(rng, length, args)
            else:
                name = random_name(rng, length, args)
            if name not in used[parent]:
                break
        else:
            continue
        used[parent].add(name)
        rel = parent + b"/" + name if parent else name
        if rng.random() < 0.2:
            tree.folder(rel)
            folders.append(rel)
            used[rel] = set()
        elif rng.random() < 0.3:
            tree.file(rel, rng.choice(boundary_sizes))
        else:
            tree.file(rel, rng.randrange(0, 3 * SECTOR))


def shape_bigsparse(tree, args):
    size = args.size
    gib = 1 << 30
    marks = [0, size - SECTOR] + [k * gib + d for k in range(1, size // gib + 1) for d in (-SECTOR, 0)]
    names = [b"big.bin"] if not args.count else [b"big_%d.bin" % i for i in range(1, args.count + 1)]
    for name in names:
        tree.sparse_file(name, size, sorted(m for m in marks if m < size))


def shape_many(tree, args):
    for f in range(args.folders):
        tree.folder(b"folder_%04d" % f)
    for i in range(args.count):
        tree.file(b"folder_%04d/file_%06d.txt" % (i % args.folders, i), tree.rng.randrange(0, 600))


SHAPES = {
    "basic": shape_basic,
    "wide": shape_wide,
    "utf8": shape_utf8,
    "dvdvideo": shape_dvdvideo,
    "random": shape_random,
    "bigsparse": shape_bigsparse,
    "many": shape_many,
}

DEFAULT_COUNTS = {"wide": 1000, "random": 300, "many": 10000}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("shape", choices=sorted(SHAPES))
    parser.add_argument("dest")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, help="files (wide, many, bigsparse) or entries (random)")
    parser.add_argument("--folders", type=int, default=100, help="folders of the many shape")
    parser.add_argument("--valid-utf8-only", action="store_true", help="utf8: leave out the name that is not UTF-8")
    parser.add_argument("--control-bytes", action="store_true", help="random: also use control bytes and '\\'")
    parser.add_argument("--name-bytes", choices=("all", "utf8", "bmp", "ascii"), default="all",
                        help="random: all (ASCII, UTF-8 and stray bytes 0x80-0xFF), utf8 (valid UTF-8 only), "
                             "bmp (UTF-8 of characters below U+10000 only), ascii")
    parser.add_argument("--avoid", default="", help="random: ASCII characters never to use in names")
    parser.add_argument("--max-name-length", type=int, default=253, help="random: longest name in bytes")
    parser.add_argument("--encoded-length", choices=("bytes", "udf"), default="bytes",
                        help="random: count a name's length in host bytes (as 8-bit d-strings store them) "
                             "or in the bytes of its CS0 form when UTF-8 is decoded (8-bit below U+0100, "
                             "else 16-bit)")
    parser.add_argument("--titles", type=int, default=1, help="dvdvideo: title sets")
    parser.add_argument("--vob-parts", type=int, default=2, help="dvdvideo: title VOB parts per title set (1-9)")
    parser.add_argument("--vob-size", type=int, default=8 * SECTOR, help="dvdvideo: bytes per title VOB part")
    parser.add_argument("--menu-sectors", type=int, default=2, help="dvdvideo: sectors per menu VOB (0: none)")
    parser.add_argument("--sparse", action="store_true", help="dvdvideo: make the VOBs sparse files")
    parser.add_argument("--size", type=int, default=(2 << 30) + 12345, help="bigsparse: file size in bytes")
    args = parser.parse_args(argv)
    if args.count is None:
        args.count = DEFAULT_COUNTS.get(args.shape, 0)
    if not 1 <= args.vob_parts <= 9 or not 1 <= args.titles <= 99:
        parser.error("--vob-parts must be 1 to 9 and --titles 1 to 99")
    if os.path.exists(args.dest) and os.listdir(args.dest):
        parser.error("%s exists and is not empty" % args.dest)
    os.makedirs(args.dest, exist_ok=True)
    tree = Tree(args.dest, random.Random("%s:%d" % (args.shape, args.seed)))
    SHAPES[args.shape](tree, args)
    tree.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())
