#!/usr/bin/env python3
"""Writes a starting corpus for fuzz_gunzip into DIR: gzip files of every header shape, block
kind and member layout, and trailers that lie about the length."""
import os
import struct
import sys
import zlib


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def member(data, flags=0, extra=b"", name=b"", comment=b"", level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    header = bytes([0x1F, 0x8B, 8, flags]) + b"\0\0\0\0" + b"\0\x03"
    if flags & 0x04:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 0x08:
        header += name + b"\0"
    if flags & 0x10:
        header += comment + b"\0"
    if flags & 0x02:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    return header + raw_deflate(data, level, strategy) + trailer


def lie(gz, length):
    return gz[:-4] + struct.pack("<I", length)


text = b'{"0,0":{"blocks":{"1,2,3":"stone","4,5,6":"grass"}}}' * 20
zeros = bytes(256 << 10)  # past the 64 KiB starting buffer: the buffer grows
seeds = {
    "empty": member(b""),
    "text": member(text),
    "stored": member(text, level=0),
    "fixed": member(b"codex", level=1),
    "huffman-only": member(text, strategy=zlib.Z_HUFFMAN_ONLY),
    "rle": member(text, strategy=zlib.Z_RLE),
    "zeros-256KiB": member(zeros, level=9),
    "all-header-fields": member(text, flags=0x1E, extra=b"KV\x02\0ok", name=b"codex_0_0.json", comment=b"shard"),
    "header-crc": member(text, flags=0x02),
    "two-members": member(b"first") + member(b"second"),
    "member-then-garbage": member(text) + b"garbage after the trailer",
    "member-then-hint": member(zeros, level=9) + struct.pack("<I", 1),
    "trailer-short": lie(member(text), len(text) - 1),
    "trailer-zero": lie(member(zeros, level=9), 0),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name + ".gz"), "wb") as f:
        f.write(data)
