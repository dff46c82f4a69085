#!/usr/bin/python3
"""Writes a gzip-compressed tar from a JSON list of entries, hostile ones included.

Usage: make_archive.py OUT SPEC_FILE
Each entry: {"name": ..., "type": "file"|"dir"|"symlink"|"hardlink"|"fifo"|"chardev",
             "data": text (files), "mode": number, "link": target (links)}
"""
import io
import json
import sys
import tarfile

TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "fifo": tarfile.FIFOTYPE,
    "chardev": tarfile.CHRTYPE,
}


def main():
    out = sys.argv[1]
    with open(sys.argv[2]) as f:
        spec = json.load(f)
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for entry in spec:
            info = tarfile.TarInfo(entry["name"])
            info.type = TYPES[entry.get("type", "file")]
            info.mode = entry.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
            info.mtime = 1700000000
            data = None
            if info.type == tarfile.REGTYPE:
                data = entry.get("data", "").encode()
                info.size = len(data)
            if "link" in entry:
                info.linkname = entry["link"]
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


if __name__ == "__main__":
    main()
