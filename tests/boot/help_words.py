#!/usr/bin/env python3
"""Every public word of the window system and its layout dialect has a description in `help`.

Usage: help_words.py path/to/vemla-view

`help word` prints a DESCRIPTION heading; the line after it is the word's own description, or,
for a word that has none, only "<word> is a function value." (or native).  One interpreter run
asks for every word, and each word's part of the output is checked.
"""
import subprocess
import sys

WORDS = """
view unview show hide do-events layout stylize get-face set-face clear-face reset-face
center-face do-face pop-list make-event init-view-system paint-face alert request request-text
request-file local-request-file request-dir request-color request-list confirm inform flash
panorel size-text textinfo caret-to-offset offset-to-caret read-clipboard write-clipboard
rgb-to-hsv hsv-to-rgb
""".split()


def main():
    exe = sys.argv[1]
    code = " ".join(f'print "=== {w}" help {w}' for w in WORDS)
    out = subprocess.run([exe, "--do", code], capture_output=True, text=True, timeout=60,
                         stdin=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin"}).stdout
    parts = {}
    current = None
    for line in out.splitlines():
        if line.startswith("=== "):
            current = line[4:]
            parts[current] = []
        elif current:
            parts[current].append(line.strip())
    bad = []
    for w in WORDS:
        lines = parts.get(w, [])
        if "DESCRIPTION:" not in lines:
            bad.append(f"{w}: no help ({lines[:2]})")
            continue
        first = lines[lines.index("DESCRIPTION:") + 1]
        if first.startswith(f"{w} is a ") or "(undocumented)" in first:
            bad.append(f"{w}: no description")
    if bad:
        print("\n".join(bad))
        return 1
    print(f"{len(WORDS)} words described")
    return 0


if __name__ == "__main__":
    sys.exit(main())
