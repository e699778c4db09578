#!/usr/bin/env python3
"""Runs one window test (tests/gui/*.vm) on an X server of its own and drives it as a user.

Usage: driver.py VEMLA WM_DELETE TEST.vm

The test file is a script; its comment lines hold the checks:
  ;== text      the next line of standard output (after the banner) is `text`; every line
                the script prints must be expected
  ;stderr: text a standard-error line containing `text` exists (in order)
  ;gui: STEP    a step the driver takes, in file order, while the script runs:
      expect TEXT       wait until the script has printed a further line containing TEXT
      quiet TEXT        the script has printed no further line containing TEXT (yet)
      window NAME       wait for the top-level window titled NAME; it is the current window
      geometry X Y W H  the current window is at X,Y (screen) with a W by H client area
      double X Y        a double click there; alt X Y: a right click there
      click X Y         left click at X,Y of the current window's client area (so: down X Y,
      down X Y          up X Y, move X Y)
      wheel X Y N       turns the wheel N notches at X,Y (toward the end; negative: back)
      type TEXT         types TEXT; key KEY...: presses keys (xdotool names)
      focus             gives the current window the keyboard focus
      close             asks the current window to close, as a window manager's button does
      resize W H        resizes the current window
      storm W H W2 H2 ...  resizes the current window to each size in turn, as fast as the
                        requests go out (nothing waits for the window to follow)
      size W H          wait until the current window's client area is W by H
      layout NAME       switches the keyboard layout (setxkbmap NAME)
      shot              takes a screenshot; pixel X Y R.G.B checks a pixel of it at X,Y of
                        the current window (!R.G.B: any colour but that one), taking new
                        screenshots for a while when it does not match yet
      same X Y X2 Y2 W H  the W by H areas at X,Y and X2,Y2 of the current window are equal
                        in the last screenshot; differ X Y X2 Y2 W H: they are not
      golden NAME       the current window's client area matches tests/fixtures/gui/NAME.png
                        within a small tolerance (a channel may be off by 40, and one pixel in
                        10000 by more: antialiasing may vary a little); new
                        screenshots are taken for a while when it does not match yet.  With
                        GUI_TEST_GOLDEN=write in the environment, the image is written instead
      gone NAME         wait until no window is titled NAME
      sleep SECONDS
      touch FILE        creates an empty FILE (a signal a script can poll for)
      children N        wait until the script has N child processes (ended ones not yet
                        collected, <defunct>, count)
      cpu PERCENT SECONDS  the script uses at most PERCENT of a processor over the next
                        SECONDS (its user and system time, read from /proc)
      peer              starts a line-based TCP peer on loopback; its port is written to
                        {dir}/peer-port; it takes one client at a time
      send TEXT         the peer sends TEXT and CR LF to its client
      received TEXT     wait until the peer has received a line containing TEXT
A line ";wm: openbox" runs the script under that window manager (started first; the test is
skipped when it is missing).
In steps, {dir} stands for a fresh folder the script runs in (also GUI_TEST_DIR).
The server's screen is 1100x800.  Standard error must hold no GTK or GLib warning.  The script must end by itself (quit).
Exit status 77 (a skip for CTest) when Xvfb or xdotool is missing.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import socket
import threading
import time

BANNER = re.compile(r"Vemla 2 clone -- \S+ \([^)]*\)\s*$")
STEP_SECONDS = 30  # generous: a loaded machine can take seconds to map a window
NOISE = re.compile(r"(Gtk|Gdk|GLib|GLib-GObject|Pango|dconf)-(WARNING|CRITICAL|ERROR)|"
                   r"\*\* \(vemla-view")


class Failure(Exception):
    pass


class Output:
    """Lines of a stream gathered by a thread."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for raw in stream:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)


def child_pids(pid):
    """The processes whose parent is `pid`, zombies included."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def cpu_ticks(pid):
    """User plus system time of a process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Peer:
    """A line-based TCP peer on loopback: lines it receives are gathered, lines are sent on
    request."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.client = None
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.client, _ = self.listener.accept()
        pending = b""
        while True:
            data = self.client.recv(4096)
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                with self.lock:
                    self.lines.append(line.decode("latin-1").rstrip("\r"))

    def send(self, text):
        end = time.time() + STEP_SECONDS
        while self.client is None:
            if time.time() > end:
                raise Failure("no client connected to the peer")
            time.sleep(0.02)
        self.client.sendall(text.encode("latin-1") + b"\r\n")

    def received(self):
        with self.lock:
            return list(self.lines)


def start_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1100x800x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise Failure("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


class Driver:
    def __init__(self, env, wm_delete, out):
        self.env = env
        self.wm_delete = wm_delete
        self.out = out
        self.seen = 0
        self.managed = False  # a window manager runs: windows sit in its frames
        self.window = None
        self.origin = (0, 0)
        self.shot = None
        self.script = None  # the script's process, once started
        self.peer = None

    def run(self, *args, check=True):
        try:
            result = subprocess.run(args, env=self.env, capture_output=True, timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end" % " ".join(args))
        if check and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(args), result.stderr.decode().strip()))
        return result.stdout.decode()

    def find(self, name):
        return self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name),
                        check=False).split()

    def step(self, line):
        line = line.replace("{dir}", self.env["GUI_TEST_DIR"])
        words = shlex.split(line)
        op, args = words[0], words[1:]
        if op == "expect":
            text = line.split(None, 1)[1]  # as written, quotes and all
            end = time.time() + STEP_SECONDS
            while time.time() < end:
                lines = self.out.snapshot()
                for i in range(self.seen, len(lines)):
                    if text in lines[i]:
                        self.seen = i + 1
                        return
                time.sleep(0.02)
            raise Failure("the script never printed %r" % text)
        if op == "quiet":
            text = line.split(None, 1)[1]
            if any(text in l for l in self.out.snapshot()[self.seen:]):
                raise Failure("the script printed %r too early" % text)
            return
        if op == "window":
            name = " ".join(args)
            end = time.time() + STEP_SECONDS
            while time.time() < end:
                ids = self.find(name)
                if ids:
                    self.window = ids[-1]
                    self.geometry()
                    return
                if self.script is not None and self.script.poll() is not None:
                    raise Failure("the script ended before window %r appeared" % name)
                time.sleep(0.05)
            raise Failure("no window %r" % name)
        if op == "gone":
            name = " ".join(args)
            end = time.time() + STEP_SECONDS
            while time.time() < end:
                if not self.find(name):
                    return
                time.sleep(0.05)
            raise Failure("window %r is still there" % name)
        if op == "geometry":
            x, y, w, h = self.geometry()
            if [x, y, w, h] != [int(a) for a in args]:
                raise Failure("window at %d,%d %dx%d, expected %s" % (x, y, w, h, " ".join(args)))
            return
        if op in ("click", "double", "alt", "down", "up", "move", "wheel"):
            x, y = self.origin[0] + int(args[0]), self.origin[1] + int(args[1])
            self.run("xdotool", "mousemove", str(x), str(y))
            time.sleep(0.05)
            if op == "click":
                self.run("xdotool", "click", "1")
            elif op == "alt":
                self.run("xdotool", "click", "3")
            elif op == "double":
                self.run("xdotool", "click", "--repeat", "2", "--delay", "60", "1")
            elif op == "down":
                self.run("xdotool", "mousedown", "1")
            elif op == "up":
                self.run("xdotool", "mouseup", "1")
            elif op == "wheel":
                notches = int(args[2])
                button = "5" if notches > 0 else "4"
                self.run("xdotool", "click", "--repeat", str(abs(notches)), "--delay", "60", button)
            return
        if op == "type":
            self.run("xdotool", "type", "--delay", "20", " ".join(args))
            return
        if op == "key":
            self.run("xdotool", "key", "--delay", "20", *args)
            return
        if op == "focus":
            self.run("xdotool", "windowfocus", "--sync", self.window)
            return
        if op == "close":
            self.run(self.wm_delete, self.window)
            return
        if op == "resize":
            self.run("xdotool", "windowsize", "--sync", self.window, args[0], args[1])
            return
        if op == "storm":
            chain = []
            for i in range(0, len(args) - 1, 2):
                chain += ["windowsize", self.window, args[i], args[i + 1]]
            self.run("xdotool", *chain)  # one process: the requests follow each other at once
            return
        if op == "size":
            end = time.time() + STEP_SECONDS
            while True:
                w, h = self.geometry()[2:]
                if [w, h] == [int(a) for a in args]:
                    return
                if time.time() > end:
                    raise Failure("window is %dx%d, expected %s" % (w, h, " ".join(args)))
                time.sleep(0.05)
        if op == "layout":
            self.run("setxkbmap", *args)
            return
        if op == "shot":
            self.shot = self.run_bytes("/usr/bin/import", "-window", "root", "-depth", "8", "ppm:-")
            return
        if op == "pixel":
            # A busy machine may not have painted yet: new screenshots until the pixel is
            # right or the step's time is up.
            end = time.time() + STEP_SECONDS
            while True:
                try:
                    self.pixel(int(args[0]), int(args[1]), args[2])
                    return
                except Failure:
                    if time.time() > end:
                        raise
                    time.sleep(0.2)
                    self.step("shot")
        if op in ("same", "differ"):
            # As for pixels: a window not painted yet may compare wrongly for a while.
            x, y, x2, y2, w, h = (int(a) for a in args)
            end = time.time() + STEP_SECONDS
            while True:
                equal = self.area(x, y, w, h) == self.area(x2, y2, w, h)
                if equal == (op == "same"):
                    return
                if time.time() > end:
                    raise Failure("areas at %d,%d and %d,%d are %s" % (
                        x, y, x2, y2, "equal" if equal else "different"))
                time.sleep(0.2)
                self.step("shot")
        if op == "golden":
            self.golden(args[0])
            return
        if op == "touch":
            open(args[0], "a").close()
            return
        if op == "sleep":
            time.sleep(float(args[0]))
            return
        if op == "children":
            end = time.time() + STEP_SECONDS
            while True:
                kids = child_pids(self.script.pid)
                if len(kids) == int(args[0]):
                    return
                if time.time() > end:
                    raise Failure("the script has children %r, not %s" % (kids, args[0]))
                time.sleep(0.05)
        if op == "cpu":
            limit, seconds = float(args[0]), float(args[1])
            hz = os.sysconf("SC_CLK_TCK")
            before, start = cpu_ticks(self.script.pid), time.monotonic()
            time.sleep(seconds)
            used = (cpu_ticks(self.script.pid) - before) / hz
            percent = 100.0 * used / (time.monotonic() - start)
            if percent > limit:
                raise Failure("the script used %.2f%% of a processor, over %s%%" % (percent, args[0]))
            return
        if op == "peer":
            self.peer = Peer()
            with open(os.path.join(self.env["GUI_TEST_DIR"], "peer-port"), "w") as f:
                f.write(str(self.peer.port))
            return
        if op == "send":
            self.peer.send(line.split(None, 1)[1])
            return
        if op == "received":
            text = line.split(None, 1)[1]
            end = time.time() + STEP_SECONDS
            while not any(text in l for l in self.peer.received()):
                if time.time() > end:
                    raise Failure("the peer never received %r (got %r)" % (text, self.peer.received()))
                time.sleep(0.02)
            return
        raise Failure("unknown step %r" % line)

    def run_bytes(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, check=True,
                              timeout=STEP_SECONDS).stdout

    def geometry(self):
        text = self.run("xdotool", "getwindowgeometry", self.window)
        pos = re.search(r"Position: (-?\d+),(-?\d+)", text)
        size = re.search(r"Geometry: (\d+)x(\d+)", text)
        x, y, w, h = int(pos[1]), int(pos[2]), int(size[1]), int(size[2])
        if self.managed:
            # In a window manager's frame xdotool adds the offset in the frame twice.
            info = self.run("xwininfo", "-id", self.window)
            x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info)[1])
            y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)[1])
        self.origin = (x, y)
        return x, y, w, h

    def area(self, x, y, w, h):
        """The RGB bytes of a W by H area at X,Y of the current window, row by row."""
        if self.shot is None:
            self.step("shot")
        width, _, pixels = parse_ppm(self.shot)
        rows = []
        for row in range(h):
            at = 3 * ((self.origin[1] + y + row) * width + self.origin[0] + x)
            rows.append(pixels[at:at + 3 * w])
        return b"".join(rows)

    def golden(self, name):
        path = os.path.join(FIXTURES, name + ".png")
        _, _, w, h = self.geometry()
        if os.environ.get("GUI_TEST_GOLDEN") == "write":
            self.step("sleep 1")
            self.step("shot")
            subprocess.run(["convert", "ppm:-", "-crop", "%dx%d+%d+%d" % (
                w, h, self.origin[0], self.origin[1]), "+repage", path],
                input=self.shot, check=True, timeout=STEP_SECONDS)
            return
        if not os.path.exists(path):
            raise Failure("no golden image %s" % path)
        gw, gh, want = parse_ppm(subprocess.run(["convert", path, "-depth", "8", "ppm:-"],
                                                capture_output=True, check=True,
                                                timeout=STEP_SECONDS).stdout)
        if (gw, gh) != (w, h):
            raise Failure("window is %dx%d, golden %s is %dx%d" % (w, h, name, gw, gh))
        end = time.time() + STEP_SECONDS
        while True:
            self.step("shot")
            got = self.area(0, 0, w, h)
            off = sum(1 for i in range(0, len(got), 3)
                      if max(abs(got[i + k] - want[i + k]) for k in range(3)) > 40)
            if off <= w * h // 10000:
                return
            if time.time() > end:
                raise Failure("%d pixels differ from golden %s" % (off, name))
            time.sleep(0.3)

    def pixel(self, x, y, want):
        if self.shot is None:
            self.step("shot")
        width, _, pixels = parse_ppm(self.shot)
        sx, sy = self.origin[0] + x, self.origin[1] + y
        data, offset = pixels, 3 * (sy * width + sx)
        got = ".".join(str(b) for b in data[offset:offset + 3])
        negate = want.startswith("!")
        if (got == want.lstrip("!")) == negate:
            raise Failure("pixel %d,%d is %s, expected %s" % (x, y, got, want))


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "gui")


def parse_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6, maxval 255)."""
    fields, at = [], 0
    while len(fields) < 4:  # P6 width height maxval, whitespace separated
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    return int(fields[1]), int(fields[2]), data[at:]


def main():
    vemla, wm_delete, path = (os.path.abspath(a) for a in sys.argv[1:4])
    for tool in ("Xvfb", "xdotool", "setxkbmap"):
        if not shutil.which(tool):
            print("skipped: %s is missing" % tool)
            return 77
    with open(path, "rb") as f:
        source = f.read().decode("utf-8")
    expected, stderr_expected, steps = [], [], []
    manager = None
    for raw in source.splitlines():
        line = raw.strip()
        pos = line.find(";")
        if pos < 0:
            continue
        tail = line[pos:]
        if tail.startswith(";== ") or tail == ";==":
            expected.append(tail[4:].rstrip())
        elif tail.startswith(";stderr: "):
            stderr_expected.append(tail[9:].strip())
        elif tail.startswith(";gui: "):
            steps.append(tail[6:].strip())
        elif tail.startswith(";wm: "):
            manager = tail[5:].strip()

    for tool in ([manager, "xwininfo"] if manager else []):
        if not shutil.which(tool):
            print("skipped: %s is missing" % tool)
            return 77
    server, display = start_server()
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "V2_VIEW_DEBUG")}
    env.update(DISPLAY=display, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", HOME=os.environ.get(
        "HOME", "/tmp"))
    folder = tempfile.TemporaryDirectory(prefix="vemla-gui-")
    env["GUI_TEST_DIR"] = folder.name
    # A caret that does not blink: screenshots of a focused text control are then the same
    # whenever they are taken.
    config = tempfile.TemporaryDirectory(prefix="vemla-gui-config-")
    os.makedirs(os.path.join(config.name, "gtk-3.0"))
    with open(os.path.join(config.name, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-cursor-blink = false\n")
    env["XDG_CONFIG_HOME"] = config.name
    wm = None
    if manager:
        wm = subprocess.Popen([manager], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # It manages the screen once it announces its desktops on the root window.
        end = time.time() + STEP_SECONDS
        while subprocess.run(["xdotool", "get_num_desktops"], env=env,
                             capture_output=True).returncode != 0:
            if time.time() > end or wm.poll() is not None:
                wm.kill()
                server.terminate()
                print("%s did not start" % manager)
                return 1
            time.sleep(0.05)
    script = subprocess.Popen([vemla, path], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder.name)
    out, err = Output(script.stdout), Output(script.stderr)
    problems = []
    try:
        driver = Driver(env, wm_delete, out)
        driver.managed = manager is not None
        driver.script = script
        for step in steps:
            driver.step(step)
        try:
            status = script.wait(timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the script did not end")
        if status != 0:
            problems.append("exit status %d" % status)
    except Failure as e:
        problems.append("step failed: %s" % e)
        if os.environ.get("GUI_TEST_SHOT"):  # a screenshot of the failure, for a developer
            subprocess.run(["/usr/bin/import", "-window", "root", os.environ["GUI_TEST_SHOT"]],
                           env=env)
    finally:
        if script.poll() is None:
            script.kill()
            script.wait()
        if wm is not None:
            wm.terminate()
            wm.wait()
        server.terminate()
        server.wait()
        folder.cleanup()
        config.cleanup()
    out.thread.join(2)
    err.thread.join(2)
    expected = [l.replace("{dir}", env["GUI_TEST_DIR"]) for l in expected]
    lines = [l for l in out.snapshot() if not BANNER.match(l)]
    errors = err.snapshot()
    if [l.rstrip() for l in lines] != expected:
        problems.append("output differs")
    at = 0
    for want in stderr_expected:
        while at < len(errors) and want not in errors[at]:
            at += 1
        if at == len(errors):
            problems.append("no stderr line with %r" % want)
            break
        at += 1
    problems += ["toolkit noise: " + l for l in errors if NOISE.search(l)]
    if problems:
        print("\n".join(problems))
        print("--- expected output\n" + "\n".join(expected))
        print("--- output\n" + "\n".join(lines))
        print("--- stderr\n" + "\n".join(errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
