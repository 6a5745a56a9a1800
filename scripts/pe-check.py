#!/usr/bin/env python3
"""Checks what a shipped Windows program must be, and says what is wrong.

    pe-check.py UNIX_TIME PROGRAM.exe...

Each program must carry UNIX_TIME as its link time, no symbol table and no
debug sections (they stay in the build folder), and the right PE checksum:
the one Windows computes (CheckSumMappedFile), which drivers and some
integrity checks compare.
"""
import struct
import sys


def pe_checksum(data, field):
    """The PE checksum: the 16-bit one's complement sum of the file's words
    (an odd last byte counts as a word of its own), skipping the checksum
    field, plus the file's length."""
    padded = data + b"\0" * (len(data) % 2)
    words = struct.unpack_from(f"<{len(padded) // 2}H", padded)
    total = sum(words) - sum(struct.unpack_from("<2H", data, field))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def problems(path, when):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return ["not a PE file"]
    _, sections, stamp, symbols_at, symbols, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    found = []
    if stamp != when:
        found.append(f"link time {stamp}, expected {when}")
    if symbols:
        found.append(f"a symbol table of {symbols} entries")
    # Names longer than 8 characters (".eh_frame", ".debug_info") stand in the
    # string table after the symbols, which strip keeps for them.
    strings = symbols_at + 18 * symbols
    table = pe + 24 + optional_size
    for i in range(sections):
        name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
        if name.startswith(b"/") and symbols_at:
            at = strings + int(name[1:])
            name = data[at:data.index(b"\0", at)]
        if name.startswith(b".debug"):
            found.append(f"section {name.decode('latin-1')}")
    field = pe + 24 + 64
    stored = struct.unpack_from("<I", data, field)[0]
    computed = pe_checksum(data, field)
    if stored != computed:
        found.append(f"PE checksum {stored:#010x}, computed {computed:#010x}")
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: pe-check.py UNIX_TIME PROGRAM.exe...")
    when = int(sys.argv[1])
    bad = 0
    for path in sys.argv[2:]:
        for problem in problems(path, when):
            print(f"{path}: {problem}")
            bad += 1
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
