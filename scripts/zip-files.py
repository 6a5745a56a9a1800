#!/usr/bin/env python3
"""Writes a zip whose bytes depend only on the files' names and contents.

    zip-files.py ARCHIVE.zip UNIX_TIME BASE FILE...

Each FILE (a path below BASE) is stored under its path relative to BASE, in
the order given, with UNIX_TIME as its time, mode 0644 and no extra fields:
unlike the usual tools, nothing of the file system's own times, owners or
order gets in.
"""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: zip-files.py ARCHIVE.zip UNIX_TIME BASE FILE...")
    archive, when, base, files = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    # A zip keeps no time zone: the time is written as UTC, and no earlier
    # than 1980, the first time it can hold.
    date_time = time.gmtime(max(when, 315532800))[:6]
    with zipfile.ZipFile(archive, "w") as out:
        for path in files:
            info = zipfile.ZipInfo(os.path.relpath(path, base).replace(os.sep, "/"), date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            with open(path, "rb") as f:
                out.writestr(info, f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
