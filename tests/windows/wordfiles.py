"""Word files as dictmerge reads and writes them, for the scripts that run
the program: CR LF lines, the end mark 0x1A, 128-byte records."""

import random

RECORD = 128


def word_file(words, end_mark=True):
    """The bytes of a word file of these words (bytes), NUL-padded."""
    body = b"".join(w + b"\r\n" for w in words)
    if end_mark:
        body += b"\x1a"
    return body + b"\0" * (-len(body) % RECORD)


def words_of(data):
    """The words of a well-formed word file: the lines before the end mark."""
    end = data.find(b"\x1a")
    lines = (data if end < 0 else data[:end]).split(b"\r\n")
    return lines[:-1] if lines and lines[-1] == b"" else lines


def numbered(count, first=0, step=1, stem=b"w", digits=8):
    return [stem + str(first + i * step).zfill(digits).encode() for i in range(count)]


def random_words(rng, count, alphabet=b"abcdefghij"):
    """Sorted, distinct words of a few letters."""
    words = set()
    while len(words) < count:
        words.add(bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 6))))
    return sorted(words)


def random_word_file(rng):
    """A word file such as a user might leave: mostly sorted CR LF words,
    sometimes out of order, with LF line ends, a comma, no end mark, empty."""
    words = random_words(rng, rng.randint(0, 400))
    kind = rng.random()
    if kind < 0.1:
        return b""
    if kind < 0.2 and len(words) > 2:
        rng.shuffle(words)
    if kind < 0.3:
        return b"".join(w + b"\n" for w in words) + b"\x1a"
    if kind < 0.35 and words:
        words[0] = words[0] + b",x"
    return word_file(words, end_mark=rng.random() > 0.1)


__all__ = ["word_file", "words_of", "numbered", "random_words", "random_word_file", "random"]
