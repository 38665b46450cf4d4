#!/usr/bin/env python3
"""Changes one byte of a file in place (XOR 0x55), so that a test can see
a check refuse a damaged copy.

    flip-byte.py FILE OFFSET    a negative OFFSET counts from the file's end
"""
import sys

if len(sys.argv) != 3:
    sys.exit(__doc__.split("\n\n")[1].strip())
with open(sys.argv[1], "r+b") as f:
    f.seek(int(sys.argv[2]), 0 if int(sys.argv[2]) >= 0 else 2)
    b = f.read(1)
    if not b:
        sys.exit(f"{sys.argv[1]} has no byte at {sys.argv[2]}")
    f.seek(-1, 1)
    f.write(bytes([b[0] ^ 0x55]))
