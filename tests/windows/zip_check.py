#!/usr/bin/env python3
"""Checks the Windows ZIP as a Windows user gets it: exactly the program,
the user's README, the manual and the licence in one folder, every text
with CR LF line ends, and none of the Linux developer's matter.

    zip_check.py dictmerge-VERSION-win64.zip
"""
import sys
import zipfile

EXPECTED = ["LICENSE.txt", "README.txt", "dictmerge.exe", "dictmerge.txt"]
# Words of the Linux build and of its developers that a Windows user has
# no use for: build and test commands, Linux calls and commands.
LINUX_MATTER = [b"cmake", b"ctest", b"scripts/", b".ci/", b"apt-get", b"flock", b"fcntl",
                b"touch dictiona", b": > dictiona", b"sed 's", b"printf '", b"/usr/",
                b"/dev/", b"cp -p", b"sort(1)", b"README.md"]


def main(path):
    failures = []
    with zipfile.ZipFile(path) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        folders = {n.split("/")[0] for n in names}
        files = sorted(n.split("/", 1)[-1] for n in names)
        if len(folders) != 1 or files != EXPECTED:
            failures.append("the ZIP holds %s, not one folder of %s" % (names, EXPECTED))
        for name in names:
            if not name.endswith(".txt"):
                continue
            text = archive.read(name)
            lines = text.split(b"\n")
            bare = [i + 1 for i, line in enumerate(lines[:-1]) if not line.endswith(b"\r")]
            if bare or not text.endswith(b"\r\n"):
                failures.append("%s: lines without CR LF: %s" % (name, bare[:5] or "the last"))
            if b"\r" in text.replace(b"\r\n", b""):
                failures.append("%s: a CR without LF" % name)
            for word in LINUX_MATTER:
                if word in text:
                    failures.append("%s: Linux developer's matter: %r" % (name, word.decode()))
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    if failures:
        return 1
    print("%s: %s, CR LF line ends" % (path, ", ".join(files)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
