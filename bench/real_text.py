"""Short notes with the word and n-gram statistics of real text.

The text comes from the one-line package descriptions of the machine's
Debian package lists (`apt-cache dumpavail`): some 60,000 real phrases
written by thousands of people, which share words and phrases the way notes
do ("Python 3 module for", "development files", "command line tool"). A word
chain of order two learnt from them writes the notes: each next word is drawn
among the words that followed the two before it in some description, so the
notes reuse real n-grams across records while few repeat a description
whole. A note is one generated phrase, continued past "; " with the words of
further phrases until it reaches a length drawn around 60 characters
(median about 64, nine in ten between 45 and 95).

Everything after the descriptions are read is drawn from one seeded
generator, so one machine's package lists give the same notes on every run;
`source_digest()` names the lists a run used.
"""

from __future__ import annotations

import hashlib
import random
import shutil
import subprocess

SEED = 20261216
TAGS = ("infra", "billing", "frontend", "security", "data", "ops", "research", "people")
_START = ""
_cache: dict = {}


def descriptions() -> list:
    """The distinct one-line package descriptions, in byte order."""
    if "descriptions" not in _cache:
        if not shutil.which("apt-cache"):
            raise RuntimeError("the real-text corpus needs apt-cache (Debian's package lists)")
        out = subprocess.run(["apt-cache", "dumpavail"], capture_output=True, check=True).stdout
        found = set()
        for line in out.decode("utf-8", "replace").splitlines():
            if line.startswith("Description: "):
                text = " ".join(line[len("Description: "):].split())
                if text:
                    found.add(text)
        if len(found) < 1000:
            raise RuntimeError(f"the real-text corpus needs Debian's package lists (found {len(found)} "
                               "descriptions; run apt-get update)")
        _cache["descriptions"] = sorted(found)
    return _cache["descriptions"]


def source_digest() -> str:
    """The number of descriptions and the start of their SHA-256."""
    texts = descriptions()
    return f"{len(texts)} descriptions, sha256 {hashlib.sha256(chr(10).join(texts).encode()).hexdigest()[:12]}"


def _chain() -> dict:
    if "chain" not in _cache:
        chain: dict = {}
        for text in descriptions():
            words = text.split()
            a = b = _START
            for w in words + [_START]:
                chain.setdefault((a, b), []).append(w)
                a, b = b, w
        _cache["chain"] = chain
    return _cache["chain"]


# One phrase of the chain: a description-like line, at most 40 words.
def _phrase(rng: random.Random, chain: dict) -> str:
    words = []
    a = b = _START
    while len(words) < 40:
        w = rng.choice(chain[(a, b)])
        if w == _START:
            break
        words.append(w)
        a, b = b, w
    return " ".join(words)


def real_notes(n: int) -> list:
    """(content, tags) for n notes, each with two of eight tags."""
    chain = _chain()
    rng = random.Random(SEED)
    out = []
    while len(out) < n:
        target = min(160, max(24, int(rng.lognormvariate(4.05, 0.3))))
        text = _phrase(rng, chain)
        while len(text) < target:
            words = _phrase(rng, chain).split()
            text += ";"
            while words and len(text) < target:
                text += " " + words.pop(0)
        out.append((text, sorted(rng.sample(TAGS, 2))))
    return out


if __name__ == "__main__":
    import statistics

    notes = real_notes(20000)
    lengths = [len(t) for t, _ in notes]
    print(source_digest())
    print("median", statistics.median(lengths), "deciles", statistics.quantiles(lengths, n=10))
    print("distinct", len({t for t, _ in notes}))
    for t, tags in notes[:12]:
        print(tags, t)
