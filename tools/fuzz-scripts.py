#!/usr/bin/env python3
"""Random-script smoke fuzzing of the whole interpreter.

Usage: fuzz-scripts.py path/to/vemla-view SEED COUNT
Builds COUNT random expressions from the natives' names and a pool of literal values, runs each
under `attempt` in a scratch directory, and reports any run that ends by a signal or with an
unexpected exit status (a crash), and any run that needs more than 5 seconds (often a legitimate
endless loop such as `until []`, so only listed).  Natives that touch the file system, the
network or the console, or end the program, are left out of the word pool.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

LEFT_OUT = {
    "quit", "halt", "write", "delete", "rename", "make-dir", "save", "wait", "forever", "view",
    "do-events", "launch", "run", "browse", "input", "ask", "confirm", "alert", "request-file",
    "local-request-file", "write-io", "open", "read-io", "recycle", "random/seed", "secure",
    "free", "set-env",
}
VALUES = [
    "1", "0", "-1", "2147483648", "9223372036854775807", "1.5", "-0.0", "1e308", '"abc"', '""',
    '#"a"', "[1 2 3]", "[]", "(1 + 2)", "%file", "http://x.y", "a@b.c", "#issue", "<tag>",
    "$1.25", "1:02:03", "1-Jan-2000", "1-Jan-2000/10:00+2:00", "1x2", "1.2.3", "#{0102}", "none",
    "true", "false", "[a b c]", '"a^/b"', "x", "y", "f", "blk", "obj", "/part", "/only", "/deep",
    "/case", "/skip", "2", "3", "10", 'charset "abc"', "make image! 2x2",
    "make object! [a: 1]", "func [a] [a]", "does [1]", ":x", "'x", "x:", "a/b", "blk/1", "obj/a",
]
PRELUDE = 'x: 1 y: "str" blk: [1 2 [3] "s"] obj: make object! [a: 1 b: [2]] f: func [a /r b] [a]'


def main() -> int:
    exe, seed, count = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "eval", "natives.def")
    words = [w for w in re.findall(r'^NATIVE\(\w+, "([^"]+)"\)', open(table).read(), re.M)
             if w not in LEFT_OUT]
    rnd = random.Random(seed)
    crashes = 0
    with tempfile.TemporaryDirectory() as sandbox:
        for _ in range(count):
            toks = [PRELUDE]
            for _ in range(rnd.randint(1, 25)):
                toks.append(rnd.choice(words) if rnd.random() < 0.5 else rnd.choice(VALUES))
            src = " ".join(toks)
            try:
                p = subprocess.run([exe, "--do", "attempt [" + src + "]"], capture_output=True,
                                   timeout=5, stdin=subprocess.DEVNULL, cwd=sandbox)
                if p.returncode not in (0, 1):
                    crashes += 1
                    print("CRASH", p.returncode, src, flush=True)
            except subprocess.TimeoutExpired:
                print("SLOW", src, flush=True)
    print(f"{count} scripts, {crashes} crashes")
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main())
