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

    # Without a dictionary, the hint names the command of the Windows shell.
    directory = tempfile.mkdtemp(dir=work)
    status, _, err = run(command, directory, "--check")
    check("no dictionary: the hint in the words of cmd",
          status == 3 and b'create an empty "dictiona" (type nul > dictiona)' in err, (status, err))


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


def unicode_names(command, work):
    """Each name opens the file of that name, never the one the ANSI code
    page would make of it (O.txt for Omega, ??.txt for two CJK letters)."""
    directory = tempfile.mkdtemp(dir=work)
    write(directory, "dictiona", b"")
    lists = {"\u03a9.txt": b"omega\n", "O.txt": b"plain\n",
             "\u65e5\u672c.txt": b"nihon\n", "??.txt": b"queries\n"}
    for name, data in lists.items():
        try:
            write(directory, name, data)
        except OSError as error:
            print("skip %s beside the others: %s" % (ascii(name), error))
    for name in ("\u03a9.txt", "\u65e5\u672c.txt"):
        if os.path.exists(os.path.join(directory, "update")):
            os.remove(os.path.join(directory, "update"))
        status, _, err = run(command, directory, "--make-update", name)
        expected = lists[name].rstrip(b"\n")
        check("names: --make-update %s reads that file" % ascii(name),
              status == 0 and words_of(read(directory, "update") or b"") == [expected],
              (status, err, read(directory, "update")))

    # --list of a word file, alone or in a directory, by its name.
    for name, word in (("\u03a9", b"omega"), ("O", b"plain")):
        write(directory, name + "w", word_file([word]))
        os.mkdir(os.path.join(directory, name))
        write(os.path.join(directory, name), "w", word_file([word]))
    for path in ("\u03a9w", "\u03a9/w", "\u03a9\\w"):
        status, out, err = run(command, directory, "--list", path)
        check("names: --list %s lists that file" % ascii(path),
              (status, out) == (0, b"omega\n"), (status, out, err))

    # A file that is not there is named by its own bytes, and nothing else
    # is read in its place.
    for args in (["--make-update", "\u03a9\u03a9.txt"], ["--list", "\u03a9\u03a9"]):
        status, out, err = run(command, directory, *args)
        check("names: %s of a missing file is refused by its name" % ascii(args),
              status == 3 and out == b"" and args[1].encode() in err, (status, out, err))


def read_only_dictionary(command, work):
    """A read-only dictionary becomes the previous one, then the set-aside
    one, which the run deletes all the same: every later run ends well."""
    directory = tempfile.mkdtemp(dir=work)
    write(directory, "dictiona", word_file([b"a"]))
    # Wine keeps the read-only attribute (attrib +r) as the lack of write
    # permission.
    os.chmod(os.path.join(directory, "dictiona"), 0o444)
    words = [b"a"]
    for round_number, word in enumerate((b"b", b"c", b"d")):
        write(directory, "update", word_file([word]))
        status, _, err = run(command, directory)
        words.append(word)
        check("read-only dictionary: run %d ends well and leaves no set-aside file" % (round_number + 1),
              status == 0 and words_of(read(directory, "dictiona") or b"") == words
              and entries(directory) == ["dictiona", "qwertyui"],
              (status, err, entries(directory)))
    for name in entries(directory):
        os.chmod(os.path.join(directory, name), 0o644)


def lock_entry(command, work):
    """A directory where the lock file goes is no other run: the commands go
    on at once, with a warning from the run, and leave it there."""
    directory = tempfile.mkdtemp(dir=work)
    write(directory, "dictiona", word_file([b"a"]))
    write(directory, "update", word_file([b"b"]))
    os.mkdir(os.path.join(directory, "dictiona.lck"))
    for name, args in (("--check", ["--check"]), ("a run", [])):
        start = time.monotonic()
        status, _, err = run(command, directory, *args)
        span = time.monotonic() - start
        # One held by another run waits 3 s for it, then ends with 5.
        check("lock directory: %s ends 0 at once" % name, status == 0 and span < 3, (status, span, err))
    lines = err.splitlines()
    check("lock directory: the run names it, and says it goes on",
          lines == [b'dictmerge: cannot lock "dictiona.lck": it is a directory; removing it lets '
                    b'runs keep each other out',
                    b"dictmerge: the run goes on, but another run started meanwhile is not kept out"],
          err)
    check("lock directory: the run merged", words_of(read(directory, "dictiona")) == [b"a", b"b"])
    check("lock directory: left as it was", os.path.isdir(os.path.join(directory, "dictiona.lck")))


def main():
    command = os.path.abspath(sys.argv[1])
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    work = tempfile.mkdtemp(prefix="dictmerge-e2e-")
    try:
        example(command, tempfile.mkdtemp(dir=work))
        statuses(command, work)
        special_entries(command, work)
        unicode_names(command, work)
        read_only_dictionary(command, work)
        lock_entry(command, work)
        full_disk(command, work)
        two_at_once(command, work, 4)
        kills(command, work, rng, 12)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
