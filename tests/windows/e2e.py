#!/usr/bin/env python3
"""End-to-end tests of a dictmerge command (the Windows program through
dictmerge-wine.sh): the example and its console bytes, exit statuses, kills
at random moments, two runs at once, a full disk, and a FIFO or device in
place of a word file.

    e2e.py COMMAND [SEED]
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wordfiles import numbered, word_file, words_of  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
failures = []


def run(command, cwd, *args, timeout=120):
    done = subprocess.run([command, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else ": " + str(detail)))
    if not condition:
        failures.append(name)


def read(directory, name):
    try:
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def entries(directory):
    return sorted(os.listdir(directory))


def example(command, work):
    for name in ("dictiona", "update"):
        shutil.copy(os.path.join(EXAMPLES, name), work)
    status, out, err = run(command, work, "--check")
    check("example: --check output and status",
          (status, out, err) == (0, b"dictiona: 5 words, in order\nupdate: 3 words, in order\n", b""),
          (status, out, err))
    status, out, err = run(command, work)
    check("example: golden console bytes",
          out == b" 53            20 \nDmDmDDmfinishing ...the dictionary now consists of 8 words\n\n", out)
    check("example: status 0 and nothing on standard error", (status, err) == (0, b""), (status, err))
    words = [b"apple", b"banana", b"cherry", b"fig", b"grape", b"kiwi", b"lemon", b"mango"]
    check("example: the new dictionary's bytes", read(work, "dictiona") == word_file(words))
    check("example: the previous dictionary kept, update gone",
          read(work, "qwertyui") == read(EXAMPLES, "dictiona") and entries(work) == ["dictiona", "qwertyui"],
          entries(work))
    status, out, _ = run(command, work, "--list")
    check("example: --list gives LF lines", (status, out) == (0, b"\n".join(words) + b"\n"), out)


def statuses(command, work):
    cases = [
        ("bad usage", ["extra"], {}, 2),
        ("an option with an argument", ["--check", "extra"], {}, 2),
        ("--version", ["--version"], {}, 0),
        ("--help", ["--help"], {}, 0),
        ("a run without the files", [], {}, 3),
        ("a check without an update", ["--check"], {"dictiona": word_file([b"a"])}, 6),
        ("a check that finds words out of order", ["--check"],
         {"dictiona": word_file([b"b", b"a"]), "update": word_file([b"c"])}, 1),
        ("a run without an update", [], {"dictiona": word_file([b"a"])}, 3),
        ("a run that merges", [], {"dictiona": word_file([b"a"]), "update": word_file([b"b"])}, 0),
        ("--make-update of a line that cannot be a word", ["--make-update", "list.txt"],
         {"dictiona": b"", "list.txt": b"salt,pepper\n"}, 1),
    ]
    for name, args, files, expected in cases:
        directory = tempfile.mkdtemp(dir=work)
        for file_name, data in files.items():
            write(directory, file_name, data)
        before = {n: read(directory, n) for n in entries(directory)}
        status, _, err = run(command, directory, *args)
        check("status: " + name, status == expected, (status, err))
        if expected in (2, 3, 5) and args != []:
            check("status: " + name + " changes nothing",
                  {n: read(directory, n) for n in entries(directory)} == before)


def big_job():
    dictionary = numbered(200000, step=10)
    update = numbered(20000, first=5, step=100)
    return word_file(dictionary), word_file(update), sorted(dictionary + update)


def lay_out(directory, dictionary, update):
    for name in entries(directory):
        os.remove(os.path.join(directory, name))
    write(directory, "dictiona", dictionary)
    write(directory, "update", update)


def kills(command, work, rng, rounds):
    dictionary, update, merged = big_job()
    directory = tempfile.mkdtemp(dir=work)
    lay_out(directory, dictionary, update)
    start = time.monotonic()
    status, _, _ = run(command, directory)
    span = time.monotonic() - start
    check("kill: a clean run of the large job", status == 0 and words_of(read(directory, "dictiona")) == merged)
    killed_runs = 0
    for round_number in range(rounds):
        lay_out(directory, dictionary, update)
        process = subprocess.Popen([command], cwd=directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, span))
        process.kill()
        killed = process.wait() < 0
        killed_runs += killed
        left = {n: read(directory, n) for n in entries(directory)}
        status, _, err = run(command, directory)
        words = words_of(read(directory, "dictiona") or b"")
        # A kill after the new dictionary took the name and before update
        # went merges the update a second time; no word is ever lost. Where
        # the update was gone already, the next run has nothing to merge.
        whole = words == merged or (sorted(set(words)) == sorted(set(merged)) and len(words) == len(merged) + 20000)
        done_before = "update" not in left
        check("kill %d (%s): the next run ends the job with every word" % (round_number, "killed" if killed else "had ended"),
              whole and status == (3 if done_before else 0), (status, err, sorted(left), len(words)))
        check("kill %d: no lock file or new dictionary is left after the next run" % round_number,
              "dictiona.lck" not in entries(directory) and "dictiona.new" not in entries(directory), entries(directory))
    check("kill: at least one run was killed while it worked", killed_runs > 0, killed_runs)


def two_at_once(command, work, rounds):
    dictionary, update, merged = big_job()
    for round_number in range(rounds):
        directory = tempfile.mkdtemp(dir=work)
        lay_out(directory, dictionary, update)
        runs = [subprocess.Popen([command], cwd=directory, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for _ in range(2)]
        results = sorted((p.wait(timeout=120), p.stderr.read()) for p in runs)
        codes = [code for code, _ in results]
        # The second run meets the first (5), or starts after it and finds
        # nothing to merge (3).
        check("two at once %d: one merges, the other keeps out" % round_number,
              codes in ([0, 5], [0, 3]) and words_of(read(directory, "dictiona")) == merged,
              results)
        if codes == [0, 5]:
            check("two at once %d: the other run says why" % round_number,
                  b"another run is working in this directory" in results[1][1], results[1][1])


def full_disk(command, work):
    mount_point = tempfile.mkdtemp(dir=work)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=400k", "tmpfs", mount_point],
                      capture_output=True).returncode != 0:
        print("skip full disk: a tmpfs cannot be mounted here (needs root and a system that allows it)")
        return
    try:
        dictionary = word_file(numbered(25000))  # 250,000 bytes: no room for a second copy
        update = word_file(numbered(10, first=1, stem=b"v"))
        lay_out(mount_point, dictionary, update)
        status, out, err = run(command, mount_point)
        check("full disk: reported at its line", status == 3 and b"Disk full in line" in out, (status, out[-80:], err))
        check("full disk: the files as they were",
              read(mount_point, "dictiona") == dictionary and read(mount_point, "update") == update
              and entries(mount_point) == ["dictiona", "update"], entries(mount_point))
    finally:
        subprocess.run(["umount", mount_point])


def special_entries(command, work):
    cases = [("a FIFO as update", "update", lambda p: os.mkfifo(p))]
    if os.geteuid() == 0:
        cases.append(("a device as update", "update", lambda p: os.mknod(p, 0o666 | 0o020000, os.makedev(1, 5))))
    cases.append(("a directory as update", "update", lambda p: os.mkdir(p)))
    cases.append(("a FIFO as dictiona", "dictiona", lambda p: os.mkfifo(p)))
    for name, entry, make in cases:
        directory = tempfile.mkdtemp(dir=work)
        write(directory, "dictiona" if entry == "update" else "update", word_file([b"a"]))
        try:
            make(os.path.join(directory, entry))
        except OSError as error:
            print("skip %s: %s" % (name, error))
            continue
        try:
            status, out, err = run(command, directory, timeout=30)
        except subprocess.TimeoutExpired:
            check(name + ": the run does not wait on it", False, "still running after 30 s")
            continue
        check(name + ": taken for a missing file, reported at once", status == 3 and b" 53 " in out, (status, out, err))
        check(name + ": left as it was", os.path.lexists(os.path.join(directory, entry)))


def main():
    command = os.path.abspath(sys.argv[1])
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    work = tempfile.mkdtemp(prefix="dictmerge-e2e-")
    try:
        example(command, tempfile.mkdtemp(dir=work))
        statuses(command, work)
        special_entries(command, work)
        full_disk(command, work)
        two_at_once(command, work, 4)
        kills(command, work, rng, 12)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
