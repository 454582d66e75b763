#!/usr/bin/env python3
"""Writes a codex-shard-like JSON object of about N megabytes to standard output."""
import sys

target = int(sys.argv[1]) * 1_000_000
out = sys.stdout
out.write("{")
size = 1
chunk = 0
while size < target:
    blocks = ",".join(
        f'"{b % 16},{b // 16},{chunk % 7}":"{"stone" if b % 3 else "grass"}"' for b in range(64)
    )
    piece = ("," if chunk else "") + f'"{chunk % 32},{chunk // 32}":{{"blocks":{{{blocks}}}}}'
    out.write(piece)
    size += len(piece)
    chunk += 1
out.write("}")
