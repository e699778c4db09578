#!/usr/bin/env python3
"""Process and sound checks that a script cannot make about itself: what a launched child
holds (descriptors, standard input, session, signal state), that ended children do not stay
zombies (also after a thousand `call`s), `launch ""` and `launch/quit`, Ctrl-C with the sound
player initialised and during a `call`, Ctrl-C at the console while a window loop waits (on an
X server of its own), the sound libraries' messages on standard error when there is no device,
and the size limit on WAVE files.

Usage: harness.py VEMLA-VIEW CHECK   (CHECK: one of the names in CHECKS; exit 77 = skipped)

Scripts wait for the harness by reading a FIFO (the read blocks until the harness writes),
so nothing sleeps for a guessed time.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
LIMIT = 10.0  # seconds any awaited event may take
X_LIMIT = 30.0  # the same with a toolkit starting on an X server: slow on a loaded machine

WAVE_HEADER = (b"RIFF\x2c\x1f\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
               b"\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00data\x40\x1f\x00\x00")

# The child every launch check starts: writes a marker, then (when asked) waits for the
# harness before it ends.
CHILD = """
write %child-marker "started"
if exists? %child-go [read %child-go]
"""


class Failure(Exception):
    pass


def await_true(what, test, limit=LIMIT):
    """Polls test() until it is true, for at most `limit` seconds."""
    until = time.monotonic() + limit
    while not test():
        if time.monotonic() > until:
            raise Failure(f"gave up waiting: {what}")
        time.sleep(0.02)


def release(fifo):
    """Lets a script blocked reading the FIFO go on."""
    with open(fifo, "w") as f:
        f.write("go\n")


def proc_stat(pid):
    """(state, ppid, session) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[3])


def children_of(ppid):
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = proc_stat(int(name))
            if st and st[1] == ppid:
                pids.append(int(name))
    return pids


def signal_mask(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1], 16)
    raise Failure(f"no {field} in /proc/{pid}/status")


def has_signal(mask, sig):
    return bool(mask >> (int(sig) - 1) & 1)


class Run:
    """One interpreter run in a temporary directory."""

    def __init__(self, exe, script, env=None, preexec=None, fifos=(), pass_fds=()):
        self.dir = tempfile.mkdtemp(prefix="vemla-proc-harness-")
        for name in fifos:
            os.mkfifo(self.path(name))
        with open(os.path.join(self.dir, "main.vm"), "w") as f:
            f.write(script)
        with open(os.path.join(self.dir, "child.vm"), "w") as f:
            f.write(CHILD)
        self.out = open(os.path.join(self.dir, "stdout"), "wb")
        self.err = open(os.path.join(self.dir, "stderr"), "wb")
        self.proc = subprocess.Popen([exe, "-s", "main.vm"], cwd=self.dir,
                                     env=env if env is not None else dict(os.environ),
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                     preexec_fn=preexec, pass_fds=pass_fds)

    def path(self, name):
        return os.path.join(self.dir, name)

    def finish(self, limit=LIMIT):
        """Waits for the end; (status, stdout, stderr)."""
        try:
            status = self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("the interpreter did not end")
        self.out.close()
        self.err.close()
        with open(self.path("stdout"), "rb") as f:
            out = f.read().decode("latin-1")
        with open(self.path("stderr"), "rb") as f:
            err = f.read().decode("latin-1")
        return status, out, err

    def clean(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for pid in children_of(self.proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def parent_signal_state():
    """In the parent before exec: SIGUSR2 ignored and SIGUSR1 blocked, to be inherited."""
    signal.signal(signal.SIGUSR2, signal.SIG_IGN)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})


def check_children(exe):
    """A launched child: no descriptor of the parent, /dev/null as input, its own session,
    default signal state; once ended it is a zombie only until the parent's next run."""
    script = """
held: open %held.txt
launch %child.vm
read %parent-go
run none
read %parent-go2
close held
"""
    # A descriptor the parent inherits without close-on-exec, as from a service manager.
    spare = tempfile.NamedTemporaryFile(prefix="vemla-proc-inherited-")
    r = Run(exe, script, preexec=parent_signal_state,
            fifos=("parent-go", "parent-go2", "child-go"), pass_fds=(spare.fileno(),))
    try:
        parent_go, parent_go2, child_go = (r.path("parent-go"), r.path("parent-go2"),
                                           r.path("child-go"))
        await_true("the child's marker", lambda: os.path.exists(r.path("child-marker")))
        kids = children_of(r.proc.pid)
        if len(kids) != 1:
            raise Failure(f"expected one child, found {kids}")
        child = kids[0]
        # The parent really holds what the child must not: a file port of its own (opened
        # close-on-exec) and the inherited descriptor (not).
        held = {os.path.realpath(r.path("held.txt")), os.path.realpath(spare.name)}
        parent_fds = {os.path.realpath(f"/proc/{r.proc.pid}/fd/{fd}")
                      for fd in os.listdir(f"/proc/{r.proc.pid}/fd")}
        if not held <= parent_fds:
            raise Failure(f"the parent does not hold {held - parent_fds} open")
        if not has_signal(signal_mask(r.proc.pid, "SigIgn"), signal.SIGUSR2) or \
                not has_signal(signal_mask(r.proc.pid, "SigBlk"), signal.SIGUSR1):
            raise Failure("the parent did not get the signal state to pass on")
        child_fds = {fd: os.readlink(f"/proc/{child}/fd/{fd}")
                     for fd in os.listdir(f"/proc/{child}/fd")}
        if any(os.path.realpath(f"/proc/{child}/fd/{fd}") in held for fd in child_fds):
            raise Failure(f"the child inherited a descriptor of its parent: {child_fds}")
        if child_fds.get("0") != "/dev/null":
            raise Failure(f"the child's standard input is {child_fds.get('0')}")
        state, _, session = proc_stat(child)
        if session != child:
            raise Failure(f"the child is in session {session}, not its own")
        if has_signal(signal_mask(child, "SigIgn"), signal.SIGUSR2):
            raise Failure("the child inherited an ignored SIGUSR2")
        if has_signal(signal_mask(child, "SigBlk"), signal.SIGUSR1):
            raise Failure("the child inherited a blocked SIGUSR1")
        release(child_go)
        await_true("the ended child to be a zombie", lambda: (proc_stat(child) or "Z")[0] == "Z")
        release(parent_go)
        await_true("the zombie to be collected", lambda: proc_stat(child) is None)
        release(parent_go2)
        status, out, err = r.finish()
        if status != 0 or "** " in err:
            raise Failure(f"parent status {status}, stderr {err!r}")
    finally:
        r.clean()
        spare.close()


def check_launch_empty(exe):
    """`launch ""` starts a console child that reads end of input at once and ends."""
    r = Run(exe, 'launch ""\nread %parent-go\n', fifos=("parent-go",))
    try:
        parent_go = r.path("parent-go")
        await_true("a child", lambda: len(children_of(r.proc.pid)) == 1)
        child = children_of(r.proc.pid)[0]
        await_true("the console child to end", lambda: (proc_stat(child) or "Z")[0] == "Z")
        release(parent_go)
        status, out, _ = r.finish()
        if status != 0 or out.count("Vemla 2 clone") != 2:
            raise Failure(f"status {status}, stdout {out!r}")
    finally:
        r.clean()


def check_launch_quit(exe):
    """`launch/quit` ends the parent with status 0 right after the start; the child runs on."""
    r = Run(exe, 'launch/quit %child.vm\nprint "not reached"\n')
    try:
        status, out, err = r.finish()
        if status != 0 or "not reached" in out or "** " in err:
            raise Failure(f"status {status}, stdout {out!r}, stderr {err!r}")
        await_true("the child's marker", lambda: os.path.exists(r.path("child-marker")))
    finally:
        r.clean()


SOUND = f"""
p: open sound://x
w: join #{{{WAVE_HEADER.hex().upper()}}} head insert/dup copy #{{}} #{{80}} 8000
insert p w
write/append %/dev/stderr "--mark--^/"
insert p w
insert p make object! [data: #{{0000}} rate: 44100 channels: 2 bits: 16]
probe p/state
"""


def check_ctrl_c(exe):
    """With the sound player initialised, SIGINT still ends the script."""
    script = SOUND.replace("probe p/state", "write %ready \"\"\nread %parent-go")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    r = Run(exe, script, env=env, fifos=("parent-go",))
    try:
        await_true("the script to wait", lambda: os.path.exists(r.path("ready")))
        r.proc.send_signal(signal.SIGINT)
        try:
            status = r.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("SIGINT did not end the script")
        if status not in (130, -signal.SIGINT):
            raise Failure(f"status {status} after SIGINT")
    finally:
        r.clean()


def check_call_zombies(exe):
    """A thousand programs run by `call`, waited for and in the background, leave no zombie:
    a waited one is collected before `call` returns, a background one at the next safe point
    (here the next `call`)."""
    script = """
loop 1000 [call ["true"]]
pids: copy []
loop 1000 [append pids call/background ["true"]]
write %ready "" read %parent-go
call ["true"]
write %ready2 "" read %parent-go2
"""
    r = Run(exe, script, fifos=("parent-go", "parent-go2"))
    try:
        await_true("the script to run its programs", lambda: os.path.exists(r.path("ready")))
        # Every background child has ended (only zombies are left, if any)...
        await_true("the background programs to end",
                   lambda: all((proc_stat(p) or "Z")[0] == "Z" for p in children_of(r.proc.pid)))
        release(r.path("parent-go"))
        await_true("the next call", lambda: os.path.exists(r.path("ready2")))
        # ...and the next call collected them all.
        kids = children_of(r.proc.pid)
        if kids:
            raise Failure(f"children left after the runs: {len(kids)} {kids[:5]}")
        release(r.path("parent-go2"))
        status, out, err = r.finish()
        if status != 0 or "** " in err:
            raise Failure(f"status {status}, stderr {err!r}")
    finally:
        r.clean()


def check_call_interrupt(exe):
    """SIGINT while `call` waits: the wait stops, the child is ended and collected, and the
    script ends as Ctrl-C ends it, with nothing left running."""
    r = Run(exe, 'write %ready ""\ncall ["sleep" "300"]\nprint "not reached"\n')
    try:
        await_true("the call to start its program",
                   lambda: os.path.exists(r.path("ready")) and children_of(r.proc.pid))
        child = children_of(r.proc.pid)[0]
        await_true("the program to be sleep",
                   lambda: open(f"/proc/{child}/comm").read().strip() == "sleep")
        r.proc.send_signal(signal.SIGINT)
        status, out, err = r.finish()
        if status not in (130, -signal.SIGINT) or "not reached" in out:
            raise Failure(f"status {status}, stdout {out!r}")
        if proc_stat(child) is not None:
            raise Failure(f"the program {child} still runs after the interruption")
    finally:
        r.clean()


def check_call_interrupt_console(exe):
    """Ctrl-C at the terminal console while `call` waits: the program ends, the console
    reports the interruption and prompts again, with nothing left running."""
    import pty
    import select
    home = tempfile.mkdtemp(prefix="vemla-proc-harness-home-")
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["HOME"] = home
        os.execv(exe, [exe])
    seen = b""

    def expect(text):
        nonlocal seen
        until = time.monotonic() + LIMIT
        while text.encode() not in seen:
            left = until - time.monotonic()
            if left <= 0:
                raise Failure(f"no {text!r} on the terminal; it shows {seen[-300:]!r}")
            if select.select([fd], [], [], left)[0]:
                try:
                    seen += os.read(fd, 4096)
                except OSError:
                    raise Failure(f"the console ended; it showed {seen[-300:]!r}")
        at = seen.index(text.encode()) + len(text)
        seen = seen[at:]

    try:
        expect(">> ")
        os.write(fd, b'call ["sleep" "300"]\r')
        await_true("the program to start", lambda: any(
            open(f"/proc/{c}/comm").read().strip() == "sleep" for c in children_of(pid)))
        child = children_of(pid)[0]
        os.write(fd, b"\x03")
        expect("interrupted")
        expect(">> ")
        await_true("the program to be collected", lambda: proc_stat(child) is None)
        os.write(fd, b'print "still here"\r')
        expect("still here")
        expect(">> ")  # Ctrl-D ends the console at the prompt only
        # ...once the line editor reads: it writes the prompt before it takes the terminal out
        # of line mode, and a Ctrl-D in between is the terminal's end of a line, not a key.
        import termios
        await_true("the line editor to read keys",
                   lambda: not termios.tcgetattr(fd)[3] & termios.ICANON)
        os.write(fd, b"\x04")
        ended = []
        await_true("the console to end at Ctrl-D",
                   lambda: ended.append(os.waitpid(pid, os.WNOHANG)) or ended[-1][0] == pid)
        if os.waitstatus_to_exitcode(ended[-1][1]) != 0:
            raise Failure(f"the console ended with {ended[-1][1]}")
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(fd)


def start_x_server():
    """An Xvfb server of the check's own: (process, display name), or None without Xvfb."""
    if shutil.which("Xvfb") is None:
        return None
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                               "-nolisten", "tcp"], pass_fds=[write_end],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise Failure("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def check_ctrl_c_windows(exe):
    """Ctrl-C at the console interrupts `view` and `do-events` while a window is open: the
    error report, then the prompt again, with the console still working."""
    import pty
    import select
    x = start_x_server()
    if x is None:
        return SKIP
    server, display = x
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "V2_VIEW_DEBUG")}
    env.update(DISPLAY=display, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", TERM="dumb")
    home = tempfile.mkdtemp(prefix="vemla-proc-harness-")
    env["HOME"] = home
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(home)
        os.execve(exe, [exe], env)
    seen = b""

    def expect(text, count=1):
        nonlocal seen
        until = time.monotonic() + X_LIMIT
        while seen.count(text.encode()) < count:
            left = until - time.monotonic()
            if left <= 0:
                raise Failure(f"the console never showed {text!r}: {seen[-400:]!r}")
            ready, _, _ = select.select([master], [], [], left)
            if ready:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    raise Failure(f"the console ended: {seen[-400:]!r}")

    def send(text):
        os.write(master, text.encode())

    try:
        expect(">> ")
        send('print join "view" "ing" view layout [text "w"]\r')
        expect("\nviewing")
        if shutil.which("xdotool"):
            await_true("the window", lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "Vemla"], env=env,
                capture_output=True).stdout.strip() != b"", X_LIMIT)
        send("\x03")
        expect("** Script error: interrupted")
        expect(">> ", 2)
        send('print join "pump" "ing" do-events\r')
        expect("\npumping")
        send("\x03")
        expect("** Script error: interrupted", 2)
        expect(">> ", 3)
        send("print 6 * 7\r")
        expect("\n42")
        send("quit\r")
        _, status = os.waitpid(pid, 0)
        pid = 0
        if os.WEXITSTATUS(status) != 0:
            raise Failure(f"the console ended with status {status}")
    finally:
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(master)
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


def check_sound_quiet(exe):
    """A device that does not open is tried once: the sound library's complaints come before
    the mark only.  With no sound service at all nothing is tried and nothing printed."""
    env = dict(os.environ, SDL_AUDIODRIVER="alsa", AUDIODEV="vemla-no-such-device")
    r = Run(exe, SOUND, env=env)
    try:
        status, out, err = r.finish()
    finally:
        r.clean()
    lines = err.splitlines()
    if status != 0 or "--mark--" not in lines or not out.rstrip().endswith("0"):
        raise Failure(f"status {status}, stdout {out!r}, stderr {err!r}")
    at = lines.index("--mark--")
    if at == 0:
        raise Failure("no message from the failed attempt: the device was not tried")
    if lines[at + 1:]:
        raise Failure(f"messages after the first attempt: {lines[at + 1:]}")

    if os.path.exists("/dev/snd"):
        return SKIP  # this machine has a sound card: the no-service case cannot be made here
    runtime = tempfile.mkdtemp(prefix="vemla-proc-runtime-")
    env = {k: v for k, v in os.environ.items()
           if k not in ("SDL_AUDIODRIVER", "PULSE_SERVER", "AUDIODEV")}
    env["XDG_RUNTIME_DIR"] = runtime
    r = Run(exe, SOUND, env=env)
    try:
        status, out, err = r.finish()
    finally:
        r.clean()
        shutil.rmtree(runtime, ignore_errors=True)
    if status != 0 or err != "--mark--\n":
        raise Failure(f"no service: status {status}, stderr {err!r}")
    return 0


def check_wave_size(exe):
    """A WAVE file of 64 MiB is decoded; one byte more and it is loaded as text."""
    script = """
read %files-go
probe object? load %limit.wav
probe object? load %over.wav
"""
    r = Run(exe, script, fifos=("files-go",))
    try:
        # The script waits until the files are there.
        for name, size in (("limit.wav", 1 << 26), ("over.wav", (1 << 26) + 1)):
            with open(r.path(name), "wb") as f:
                f.write(WAVE_HEADER + b"\x80" * 8000)
                f.truncate(size)  # sparse: the rest reads as zero bytes
        release(r.path("files-go"))
        status, out, err = r.finish()
        if status != 0 or out.split("\n")[1:3] != ["true", "false"]:
            raise Failure(f"status {status}, stdout {out!r}, stderr {err!r}")
    finally:
        r.clean()


def check_dropped_ports(exe):
    """Under a limit of 256 descriptors, thousands of ports dropped without a close (listeners,
    UDP sockets, connected pairs, files) never run the script out of descriptors: an open
    that finds none left reclaims the unreferenced ports and tries again."""
    script = """
loop 3000 [p: open tcp://:0]
loop 1000 [u: open udp://:0]
loop 3000 [f: open/read %main.vm]
l: open tcp://:0
address: rejoin [tcp://127.0.0.1: l/local-port]
loop 1000 [c: open address  s: first l]
insert c "still talking"
probe copy s
probe (length? read %/proc/self/fd/) < 256
"""

    def small_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    r = Run(exe, script, preexec=small_limit)
    try:
        status, out, err = r.finish(limit=120)
        if status != 0 or out.split("\n")[1:3] != ['"still talking"', "true"]:
            raise Failure(f"status {status}, stdout {out!r}, stderr {err!r}")
    finally:
        r.clean()


CHECKS = {
    "children": check_children,
    "launch-empty": check_launch_empty,
    "launch-quit": check_launch_quit,
    "ctrl-c": check_ctrl_c,
    "ctrl-c-windows": check_ctrl_c_windows,
    "sound-quiet": check_sound_quiet,
    "wave-size": check_wave_size,
    "call-zombies": check_call_zombies,
    "call-interrupt": check_call_interrupt,
    "call-interrupt-console": check_call_interrupt_console,
    "dropped-ports": check_dropped_ports,
}


def main():
    exe, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    try:
        status = CHECKS[name](exe) or 0
    except Failure as e:
        print(f"FAIL {name}: {e}")
        return 1
    if status == SKIP:
        print(f"SKIP {name}: part of the check cannot be made on this machine")
    return status


if __name__ == "__main__":
    sys.exit(main())
