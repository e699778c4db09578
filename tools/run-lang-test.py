#!/usr/bin/env python3
"""Runs one script test (tests/lang/**.vm) and checks its output.

Directives, each in a comment line of the test file:
  ;== text      the next line of standard output (after the banner) is `text`
  ;!! text      the next "** Script error:" line on standard error contains `text`
  ;stderr: text the next standard-error line containing `text` exists (in order)
  ;args: ...    command-line arguments (shell words); {file} is the test file. Default: {file}
  ;env: N=V     sets an environment variable for the run (may repeat); DISPLAY and
                WAYLAND_DISPLAY are unset unless set so
  ;stdin: text  a line fed to standard input (may repeat); default: no input
  ;exit: N      the expected exit status (default 0)
  ;peer: NAME ARGS...
                starts the peer tests/net/peers/NAME before the run (may repeat; see below)
  ;skip-line: text
                when the script prints `text` as an output line, the machine cannot run
                the test (a port it needs is taken, say): the runner reports it skipped
                (exit status 77, which CMake counts as a skip) instead of checking it
Trailing white space is ignored when lines are compared; every output line must be expected.
Every standard-output line that is a banner line ("Vemla 2 clone -- VERSION (BUILD)") is
dropped (a started interpreter prints its own); the first line must be one.

Peers.  Each `;peer:` gets a private folder (mode 755) and is started in it, in a process group
of its own, as `NAME PORTFILE LOGFILE ARGS...` (a .py peer with /usr/bin/python3, a .sh peer
with bash), where PORTFILE and LOGFILE are `port` and `log` in that folder.  In ARGS, {dir}
stands for the peer's folder and {testdir} for the test file's folder.  A peer is ready once
its port file exists (peers write it atomically, after they listen); it holds one or more
port numbers.  The script then sees, in the order of the `;peer:` lines, the ports as
PEER_PORT, PEER_PORT2, PEER_PORT3... and each peer's folder as PEER_DIR, PEER_DIR2...; and
no_proxy=* so that no proxy variable can divert loopback traffic.  After the run every peer's
process group is ended by its id; the peers' logs are printed when the test fails.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The whole banner line, so that other text starting like it (help's heading) stays.
BANNER = re.compile(r"Vemla 2 clone -- \S+ \([^)]*\)\s*$")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "tests", "net", "peers")
# The system's Python: another python3 earlier on PATH may lack the Debian modules peers use.
PEER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
PEER_READY_SECONDS = 10


class Peer:
    """One started peer: its folder, process and ports."""

    def __init__(self, words, testdir):
        self.name = words[0]
        self.dir = tempfile.mkdtemp(prefix="vemla-peer-")
        os.chmod(self.dir, 0o755)  # some servers refuse to work under a 0700 folder
        self.portfile = os.path.join(self.dir, "port")
        self.logfile = os.path.join(self.dir, "log")
        self.ports = []
        self.proc = None
        self.problem = None
        path = os.path.join(PEERS, self.name)
        if os.path.sep in self.name or not os.path.isfile(path):
            self.problem = f"no peer {self.name!r} in {PEERS}"
            return
        args = [w.replace("{dir}", self.dir).replace("{testdir}", testdir) for w in words[1:]]
        if self.name.endswith(".py"):
            command = [PEER_PYTHON, path]
        elif self.name.endswith(".sh"):
            command = ["bash", path]
        else:
            command = [path]
        env = dict(os.environ, PY=PEER_PYTHON)
        with open(os.path.join(self.dir, "peer.out"), "wb") as out:
            self.proc = subprocess.Popen(command + [self.portfile, self.logfile] + args,
                                         cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True)

    def wait_ready(self):
        """Waits for the port file; False (with self.problem set) when it does not come."""
        if self.problem:
            return False
        until = time.monotonic() + PEER_READY_SECONDS
        while not os.path.exists(self.portfile):
            if self.proc.poll() is not None:
                self.problem = f"peer {self.name} ended ({self.proc.returncode}) before it was ready"
                return False
            if time.monotonic() > until:
                self.problem = f"peer {self.name} wrote no port file in {PEER_READY_SECONDS} s"
                return False
            time.sleep(0.02)
        with open(self.portfile) as f:
            words = f.read().split()
        if not words or not all(w.isdigit() and 0 < int(w) < 65536 for w in words):
            self.problem = f"peer {self.name}: bad port file {words!r}"
            return False
        self.ports = words
        return True

    def stop(self):
        """Ends the peer's process group (by its id): TERM, then KILL if it lingers."""
        if not self.proc:
            return
        for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=grace)
                break
            except subprocess.TimeoutExpired:
                continue

    def report(self):
        text = f"--- peer {self.name} ({self.dir}) ---\n"
        if self.problem:
            text += self.problem + "\n"
        for name in ("log", "peer.out"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text += f"[{name}]\n" + f.read().decode("latin-1")
        return text

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def start_peers(specs, testdir, env, peers):
    """Starts every peer (each is added to `peers` as soon as it runs, so the caller can stop
    it whatever happens next) and fills in `env`; the problem text, or None."""
    for words in specs:
        peers.append(Peer(words, testdir))
    ports = []
    for i, peer in enumerate(peers):
        if not peer.wait_ready():
            return peer.problem
        ports.extend(peer.ports)
        env["PEER_DIR" if i == 0 else f"PEER_DIR{i + 1}"] = peer.dir
    for i, port in enumerate(ports):
        env["PEER_PORT" if i == 0 else f"PEER_PORT{i + 1}"] = port
    if peers:
        env["no_proxy"] = env["NO_PROXY"] = "*"
    return None


def main() -> int:
    exe, path = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(path, "rb") as f:
        source = f.read().decode("latin-1")
    expected, errors, stderr_lines, stdin_lines = [], [], [], []
    args, env, exit_status = None, dict(os.environ), 0
    # Script tests run headless whatever the desktop: a window or dialog opened on the
    # developer's display would wait for a user (tests/gui runs real windows under Xvfb).
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    peer_specs, skip_line = [], None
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
            if tail.startswith(";skip-line: "):
                skip_line = tail[12:].strip()
                break
            if tail.startswith(";peer: "):
                peer_specs.append(shlex.split(tail[7:]))
                break
            pos = line.find(";", pos + 1)
    argv = [a.replace("{file}", path) for a in (args if args is not None else ["{file}"])]
    stdin = ("\n".join(stdin_lines) + "\n").encode("latin-1") if stdin_lines else b""
    testdir = os.path.dirname(path)
    peers, status = [], 1
    try:
        problem = start_peers(peer_specs, testdir, env, peers)
        if problem:
            print(f"FAIL {path}: {problem}")
        else:
            status = check(exe, argv, stdin, env, testdir, path, expected, errors,
                           stderr_lines, exit_status, skip_line)
    finally:
        for peer in peers:
            peer.stop()
            if status not in (0, SKIPPED):
                print(peer.report())
            peer.remove()
    return status


SKIPPED = 77


def check(exe, argv, stdin, env, testdir, path, expected, errors, stderr_lines, exit_status,
          skip_line=None):
    """Runs the interpreter once and compares its output; 0 when it all matches."""
    try:
        proc = subprocess.run([exe] + argv, input=stdin, capture_output=True, env=env,
                              timeout=120, cwd=testdir)
    except subprocess.TimeoutExpired:
        print(f"FAIL {path}: timed out")
        return 1
    out = proc.stdout.decode("latin-1").split("\n")
    if out and out[-1] == "":
        out.pop()
    if not out or not BANNER.match(out[0]):
        print(f"FAIL {path}: no banner line")
        return 1
    out = [o for o in out if not BANNER.match(o)]
    if skip_line is not None and skip_line in (o.rstrip() for o in out):
        print(f"SKIP {path}: {skip_line}")
        return SKIPPED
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
