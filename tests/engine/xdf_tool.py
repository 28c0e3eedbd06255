#!/usr/bin/env python3
"""Independent reader and writer of ".xdf" archives, built only on Python's
lzma (raw x86 + LZMA1) and zlib, to cross-check the engine's code.

  xdf_tool.py read ARCHIVE OUTDIR   unpack every member below OUTDIR (names
                                    with '\\' as '/'), one line per member:
                                    name, method, stored size, unpacked size
  xdf_tool.py write FOLDER ARCHIVE  pack FOLDER the way the format says
"""
import lzma
import os
import struct
import sys
import zlib

INFO = bytes([1]) + b"123456789".ljust(16, b"\0") + b"12345678".ljust(16, b"\0") + bytes(16)
LC, LP, PB, DICT = 3, 0, 2, 1 << 23


def fail(msg):
    print(msg, file=sys.stderr)
    sys.exit(1)


def lzma_filters(x86, props):
    d = props[0]
    if d >= 225:
        fail("bad properties")
    lc, lp, pb = d % 9, (d // 9) % 5, d // 45
    dict_size = struct.unpack_from("<I", props, 1)[0]
    chain = [{"id": lzma.FILTER_X86}] if x86 else []
    chain.append({"id": lzma.FILTER_LZMA1, "dict_size": max(dict_size, 4096), "lc": lc, "lp": lp, "pb": pb})
    return chain


def read(archive, outdir):
    buf = open(archive, "rb").read()
    if buf[:3] != b"xdf" or buf[3:4] not in b"123456" or buf[3:4] == b"5":
        fail("not a plain xdf archive")
    count = struct.unpack_from("<I", buf, 4)[0]
    pos = 8 + 49
    members = []
    for _ in range(count):
        esize, stored, unpacked, crc = struct.unpack_from("<IIII", buf, pos)
        if not 25 <= esize <= 1024 or buf[pos + esize - 1] != 0:
            fail("bad entry")
        name = buf[pos + 24:pos + esize - 1].decode("utf-8")
        members.append((name, stored, unpacked, crc))
        pos += esize
    if struct.unpack_from("<I", buf, pos)[0] != zlib.crc32(buf[:pos]):
        fail("bad header crc")
    pos += 4
    for name, stored, unpacked, crc in members:
        block = buf[pos:pos + stored]
        if len(block) != stored:
            fail("short block")
        pos += stored
        method = block[0]
        if method == 0xFF:
            data = block[1:]
        elif method in (0, 1):
            dec = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=lzma_filters(method == 1, block[1:6]))
            data = dec.decompress(block[6:], max_length=unpacked + 1)
            if not dec.eof:
                fail("no end marker in " + name)
        else:
            fail("bad method")
        if len(data) != unpacked or zlib.crc32(data) != crc:
            fail("bad member " + name)
        path = os.path.join(outdir, *name.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(name, method, stored, unpacked)


def encode(data):
    if len(data) >= 5:
        comp = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[
            {"id": lzma.FILTER_X86},
            {"id": lzma.FILTER_LZMA1, "preset": 5, "dict_size": DICT, "lc": LC, "lp": LP, "pb": PB}])
        stream = comp.compress(data) + comp.flush()
        props = bytes([(PB * 5 + LP) * 9 + LC]) + struct.pack("<I", DICT)
        if len(stream) + 6 <= len(data):
            return b"\x01" + props + stream
    return b"\xff" + data


def write(folder, archive):
    folder = folder.rstrip("/")
    paths = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(root, f)
            if not os.path.islink(p):
                paths.append(p)
    paths.sort(key=lambda p: p.endswith("docSrc.xml"))
    table, blocks = b"", b""
    for p in paths:
        data = open(p, "rb").read()
        block = encode(data)
        name = (os.path.basename(os.path.dirname(p)) + "\\" + os.path.basename(p)).encode("utf-8") + b"\0"
        mtime = int(os.stat(p).st_mtime)
        table += struct.pack("<IIIIQ", 24 + len(name), len(block), len(data), zlib.crc32(data), mtime) + name
        blocks += block
    header = b"xdf1" + struct.pack("<I", len(paths)) + INFO + table
    with open(archive, "wb") as f:
        f.write(header + struct.pack("<I", zlib.crc32(header)) + blocks)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("read", "write"):
        fail(__doc__)
    (read if sys.argv[1] == "read" else write)(sys.argv[2], sys.argv[3])
