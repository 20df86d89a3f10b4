#!/usr/bin/env python3
"""Runs two dictmerge commands (the Linux program and the Windows one under
wine) on the same random directories and compares what they do: standard
output byte for byte, the exit status, every file left and its bytes, and
standard error with the system's words for a failure, and the shell's
command that makes an empty dictionary, set aside (the two systems word
them differently).

    compare.py COMMAND_A COMMAND_B [COUNT [SEED]]
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wordfiles import random_word_file, random_words  # noqa: E402

NAMES = ["dictiona", "update", "qwertyui", "qwertyui.old", "dictiona.new"]
# The system's reason at the end of a line of standard error.
REASON = re.compile(rb": [A-Z][^:\n]*$", re.M)
# The command of the platform's shell that makes an empty dictionary (the
# Windows end-to-end tests check that the Windows program names its own).
EMPTY_DICTIONARY = re.compile(rb"\((touch dictiona|type nul > dictiona)\)")


def lay_out(rng, directory):
    """Some of the run's files, as runs and users leave them; the arguments
    of the command to run there."""
    for name in NAMES:
        chance = {"dictiona": 0.85, "update": 0.8}.get(name, 0.25)
        if rng.random() < chance:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(random_word_file(rng))
    mode = rng.random()
    if mode < 0.6:
        return []
    if mode < 0.75:
        return ["--check"]
    if mode < 0.85:
        return ["--list"]
    lines = random_words(rng, rng.randint(0, 50))
    rng.shuffle(lines)
    ends = [b"\n", b"\r\n"]
    with open(os.path.join(directory, "list.txt"), "wb") as f:
        f.write(b"".join(w + rng.choice(ends) for w in lines))
        if rng.random() < 0.1:
            f.write(b"two words, here\n")
    return ["--make-update", "list.txt"]


def outcome(command, directory, args):
    done = subprocess.run([command, *args], cwd=directory, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return {"status": done.returncode, "stdout": done.stdout,
            "stderr": EMPTY_DICTIONARY.sub(b"(<command>)", REASON.sub(b": <reason>", done.stderr)),
            "files": files}


def main():
    a, b = (os.path.abspath(c) for c in sys.argv[1:3])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 7)
    work = tempfile.mkdtemp(prefix="dictmerge-compare-")
    differing = 0
    try:
        for i in range(count):
            start = os.path.join(work, "start")
            os.mkdir(start)
            args = lay_out(rng, start)
            results = []
            for command, side in ((a, "a"), (b, "b")):
                directory = os.path.join(work, side)
                for attempt in range(3):
                    shutil.copytree(start, directory)
                    result = outcome(command, directory, args)
                    # dictmerge never ends with 1 having said nothing; wine
                    # does, now and then, when it fails to start a program
                    # on a busy machine: that start is made again.
                    if not (result["status"] == 1 and not result["stdout"]
                            and not result["stderr"]) or attempt == 2:
                        break
                    print("directory %d: %s ended 1 with no output; started again" % (i, side))
                    shutil.rmtree(directory)
                results.append(result)
            if results[0] != results[1]:
                differing += 1
                keys = [k for k in results[0] if results[0][k] != results[1][k]]
                print("directory %d (%s): %s differ" % (i, " ".join(args) or "run", ", ".join(keys)))
                for k in keys:
                    if k != "files":
                        print("  a: %r\n  b: %r" % (results[0][k], results[1][k]))
            for side in ("start", "a", "b"):
                shutil.rmtree(os.path.join(work, side))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d of %d directories differ" % (differing, count))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
