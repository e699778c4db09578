#!/usr/bin/env python3
"""Runs one script test (tests/lang/**.vm) and checks its output.

Directives, each in a comment line of the test file:
  ;== text      the next line of standard output (after the banner) is `text`
  ;!! text      the next "** Script error:" line on standard error contains `text`
  ;stderr: text the next standard-error line containing `text` exists (in order)
  ;args: ...    command-line arguments (shell words); {file} is the test file. Default: {file}
  ;env: N=V     sets an environment variable for the run (may repeat)
  ;stdin: text  a line fed to standard input (may repeat); default: no input
  ;exit: N      the expected exit status (default 0)
Trailing white space is ignored when lines are compared; every output line must be expected.
"""
import os
import shlex
import subprocess
import sys

BANNER = "Vemla 2 clone -- "


def main() -> int:
    exe, path = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(path, "rb") as f:
        source = f.read().decode("latin-1")
    expected, errors, stderr_lines, stdin_lines = [], [], [], []
    args, env, exit_status = None, dict(os.environ), 0
    for raw in source.splitlines():
        line = raw.strip()
        # A directive may follow code on the same line: `probe 1 ;== 1`.
        pos = line.find(";")
        while pos >= 0:
            tail = line[pos:]
            if tail.startswith(";== ") or tail == ";==":
                expected.append(tail[4:].rstrip())
                break
            if tail.startswith(";!! "):
                errors.append(tail[4:].strip())
                break
            if tail.startswith(";stderr: "):
                stderr_lines.append(tail[9:].strip())
                break
            if tail.startswith(";args:"):
                args = shlex.split(tail[6:])
                break
            if tail.startswith(";env: "):
                name, _, value = tail[6:].strip().partition("=")
                env[name] = value
                break
            if tail.startswith(";stdin:"):
                stdin_lines.append(tail[8:] if tail.startswith(";stdin: ") else "")
                break
            if tail.startswith(";exit: "):
                exit_status = int(tail[7:])
                break
            pos = line.find(";", pos + 1)
    argv = [a.replace("{file}", path) for a in (args if args is not None else ["{file}"])]
    stdin = ("\n".join(stdin_lines) + "\n").encode("latin-1") if stdin_lines else b""
    try:
        proc = subprocess.run([exe] + argv, input=stdin, capture_output=True, env=env,
                              timeout=120, cwd=os.path.dirname(os.path.abspath(path)))
    except subprocess.TimeoutExpired:
        print(f"FAIL {path}: timed out")
        return 1
    out = proc.stdout.decode("latin-1").split("\n")
    if out and out[-1] == "":
        out.pop()
    if out and out[0].startswith(BANNER):
        out.pop(0)
    else:
        print(f"FAIL {path}: no banner line")
        return 1
    err = proc.stderr.decode("latin-1").splitlines()
    failures = []
    actual = [o.rstrip() for o in out]
    for i in range(max(len(actual), len(expected))):
        want = expected[i] if i < len(expected) else "<nothing>"
        got = actual[i] if i < len(actual) else "<nothing>"
        if want != got:
            failures.append(f"stdout line {i + 1}: expected {want!r}, got {got!r}")
            break
    script_errors = [e for e in err if e.startswith("** Script error:")]
    for i, want in enumerate(errors):
        if i >= len(script_errors) or want not in script_errors[i]:
            got = script_errors[i] if i < len(script_errors) else "<nothing>"
            failures.append(f"script error {i + 1}: expected {want!r} in {got!r}")
            break
    if len(script_errors) > len(errors):
        failures.append(f"unexpected script error: {script_errors[len(errors)]!r}")
    at = 0
    for want in stderr_lines:
        while at < len(err) and want not in err[at]:
            at += 1
        if at >= len(err):
            failures.append(f"stderr: no line containing {want!r} (in order)")
            break
        at += 1
    if proc.returncode != exit_status:
        failures.append(f"exit status {proc.returncode}, expected {exit_status}")
    if failures:
        print(f"FAIL {path}")
        for f in failures:
            print("  " + f)
        print("--- stdout ---\n" + proc.stdout.decode("latin-1"))
        print("--- stderr ---\n" + proc.stderr.decode("latin-1"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
