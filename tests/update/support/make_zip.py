#!/usr/bin/env python3
"""Writes a ZIP archive for the tests: make_zip.py OUT ENTRIES_JSON.

Each entry: {"name": ..., "data": text} for a file, {"name": ..., "dir": true} for a folder,
{"name": ..., "symlink": target} for a symbolic link (Unix attributes, as zip -y stores it).
Names are stored exactly as given, "..", absolute paths and backslashes included."""
import json
import sys
import zipfile

out, entries = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, "w") as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"])
        info.create_system = 3
        if "symlink" in e:
            info.external_attr = (0o120777 << 16)
            z.writestr(info, e["symlink"])
        elif e.get("dir"):
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, "")
        else:
            info.external_attr = (e.get("mode", 0o100644) << 16)
            z.writestr(info, e.get("data", ""))
