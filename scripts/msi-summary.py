#!/usr/bin/env python3
"""Sets the package code and the two times of an MSI's summary information.

    msi-summary.py PACKAGE.msi PACKAGE_CODE UNIX_TIME

wixl gives every package a random package code (the summary's revision
number) and the current time as its creation and last-saved times, so two
builds of the same files never give the same bytes. This rewrites the three
values in place: each keeps its size, so the compound file around them stays
as it is. It reads the summary's property set as its format lays it out and
refuses a file where any of the three is not where that layout puts it.
"""
import re
import struct
import sys

# The property set of the summary information (FMTID_SummaryInformation), as
# it is stored: the first three fields little-endian.
SUMMARY_FMTID = bytes.fromhex("e0859ff2f94f6810ab9108002b27b3d9")
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
# FILETIME counts 100 ns intervals from 1601-01-01.
EPOCH_AS_FILETIME = 116444736000000000


def fail(message):
    sys.exit(f"msi-summary: {message}")


def main():
    if len(sys.argv) != 4:
        fail("usage: msi-summary.py PACKAGE.msi PACKAGE_CODE UNIX_TIME")
    path, code, when = sys.argv[1], sys.argv[2].upper(), int(sys.argv[3])
    if not re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", code):
        fail(f"not a GUID: {code}")
    data = bytearray(open(path, "rb").read())

    # The stream: byte order FE FF, format 0, OS version (4), CLSID (16), the
    # number of sections (4), then each section's FMTID and offset.
    found = [m.start() for m in re.finditer(re.escape(SUMMARY_FMTID), data)]
    starts = [p - 28 for p in found if p >= 28 and data[p - 28:p - 24] == b"\xfe\xff\x00\x00"]
    if len(starts) != 1:
        fail(f"{path}: expected one summary information stream, found {len(starts)}")
    stream = starts[0]
    section = stream + struct.unpack_from("<I", data, stream + 44)[0]
    _, count = struct.unpack_from("<II", data, section)
    offsets = dict(struct.unpack_from("<II", data, section + 8 + 8 * i) for i in range(count))

    def value_at(pid, vtype):
        if pid not in offsets:
            fail(f"{path}: the summary has no property {pid}")
        at = section + offsets[pid]
        if struct.unpack_from("<I", data, at)[0] != vtype:
            fail(f"{path}: property {pid} is not of type {vtype}")
        return at + 4

    at = value_at(PID_REVNUMBER, VT_LPSTR)
    length = struct.unpack_from("<I", data, at)[0]
    old = bytes(data[at + 4:at + 4 + length]).rstrip(b"\0")
    new = ("{" + code + "}").encode("ascii")
    if not re.fullmatch(rb"\{[0-9A-Fa-f-]{36}\}", old):
        fail(f"{path}: the package code is not a GUID: {old!r}")
    data[at + 4:at + 4 + len(new)] = new

    filetime = EPOCH_AS_FILETIME + when * 10_000_000
    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        struct.pack_into("<Q", data, value_at(pid, VT_FILETIME), filetime)

    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
