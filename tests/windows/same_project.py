#!/usr/bin/env python3
"""Two .ztd projects saved from the same drawing, one on Linux and one on Windows, hold the same
bytes in every member; the record may differ only in how it names the source drawing, the
absolute path each system gives it ("/tmp/a/b.dxf" on Linux is "Z:\\tmp\\a\\b.dxf" under Wine).

    same_project.py LINUX.ztd WINDOWS.ztd     (exit 0 when the same, 1 with the difference)
"""
import json
import sys
import zipfile


def npy_data(blob):
    # Version 1 header: magic (6), version (2), header length (2, little-endian), header, data.
    length = int.from_bytes(blob[8:10], "little")
    return blob[10 + length:]


def main(linux_path, windows_path):
    linux, windows = zipfile.ZipFile(linux_path), zipfile.ZipFile(windows_path)
    names = [i.filename for i in linux.infolist()]
    if names != [i.filename for i in windows.infolist()]:
        print("members differ:", names, [i.filename for i in windows.infolist()])
        return 1
    for name in names:
        a, b = linux.read(name), windows.read(name)
        if name == "meta.npy":
            ra, rb = json.loads(npy_data(a)), json.loads(npy_data(b))
            sa, sb = ra.pop("source", ""), rb.pop("source", "")
            if sb.startswith("Z:"):
                sb = sb[2:].replace("\\", "/")
            if sa != sb or ra != rb:
                print("records differ:", sa, ra, "|", sb, rb)
                return 1
        elif a != b:
            print("member differs:", name)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
