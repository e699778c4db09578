#!/usr/bin/env python3
"""Drives the console on a terminal through tmux and checks what the screen shows.

Usage: terminal.py path/to/vemla-view

tmux runs on a private socket with a fresh HOME (so the history file is the test's own); keys
are sent as a person would type them and every check polls the pane until the text appears or
a deadline passes.  Covered: line editing (left/right), history (up-arrow, kept between
sessions), word completion, a function typed over three lines, Ctrl-C out of `forever []`
with earlier words still defined, Ctrl-C at the prompt, Ctrl-D and the double Ctrl-C that end
the console, the longer -h text a terminal gets, and plain lines when libedit cannot be loaded.
No display is needed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import termios
import time

DEADLINE = 60.0  # seconds for start-up on a loaded machine; each check returns once satisfied


class Pane:
    def __init__(self, socket, home):
        self.socket = socket
        self.home = home
        self.started = False

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=check)

    def start(self, *command):
        env = ["env", f"HOME={self.home}", "V2_SKIP_VIEW=1"]
        if not self.started:
            self.tmux("new-session", "-d", "-x", "120", "-y", "60", *env, *command)
            self.tmux("set-option", "-g", "remain-on-exit", "on")
            self.started = True
        else:
            self.tmux("respawn-pane", "-k", *env, *command)

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J").stdout

    def reading(self):
        """Whether the pane's terminal is out of line mode: the line editor reads keys.  It
        writes its prompt before it switches, and a key sent in between meets line mode."""
        tty = self.tmux("display-message", "-p", "#{pane_tty}").stdout.strip()
        try:
            fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            return not termios.tcgetattr(fd)[3] & termios.ICANON
        finally:
            os.close(fd)

    def dead(self):
        return self.tmux("display-message", "-p", "#{pane_dead}").stdout.strip() == "1"

    def wait(self, what, test, limit=DEADLINE):
        end = time.time() + limit
        while time.time() < end:
            if test():
                return
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}\n--- screen ---\n{self.screen()}")

    # Keys are sent only once the console shows its prompt again: a key typed while the line
    # editor is not reading yet meets the terminal in its ordinary mode, where Ctrl-D or Ctrl-C
    # means something else than at the prompt.
    def wait_count(self, text, count, prompt=True):
        self.wait(f"{count} x {text!r}" + (" and the prompt" if prompt else ""),
                  lambda: self.screen().count(text) >= count and
                  (not prompt or (prompt_line(self.screen()) == ">>" and self.reading())))

    def wait_line(self, line, prompt=True):
        def seen():
            screen = self.screen()
            return (any(l.rstrip() == line for l in screen.splitlines()) and
                    (not prompt or (prompt_line(screen) == ">>" and self.reading())))
        self.wait(f"line {line!r}" + (" and the prompt" if prompt else ""), seen)

    def wait_dead(self, limit=DEADLINE):
        self.wait("the console to end", self.dead, limit)


def prompt_line(screen):
    """The text of the last line of the screen that is not empty."""
    lines = [l.rstrip() for l in screen.splitlines() if l.strip()]
    return lines[-1] if lines else ""


def main():
    exe = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None:
        print("tmux is not installed (tools/install-deps.sh installs it)")
        return 1
    home = tempfile.mkdtemp(prefix="vemla-console-")
    pane = Pane(f"vemla-test-{os.getpid()}", home)
    try:
        pane.start(exe)
        pane.wait("the first prompt", lambda: prompt_line(pane.screen()) == ">>")

        # A word defined first, to be found again after the interruption.
        pane.type("a: 42")
        pane.keys("Enter")
        pane.wait_line("== 42")

        # A function over three lines: continuation prompts, then one evaluation of it all.
        pane.type("f: func [x] [")
        pane.keys("Enter")
        pane.wait("the continuation prompt", lambda: prompt_line(pane.screen()) == "..")
        pane.type("    x * 2")
        pane.keys("Enter")
        pane.type("]")
        pane.keys("Enter")
        pane.wait_line(">> f: func [x] [")
        pane.type("f 42")
        pane.keys("Enter")
        pane.wait_line("== 84")

        # Left and right move the cursor: prin "abc" becomes prin "Xabc".
        pane.type('prin "abc" print ""')
        pane.keys("C-a", *["Right"] * 6)
        pane.type("X")
        pane.keys("Right", "Right", "Left")
        pane.type("Y")
        pane.keys("Enter")
        pane.wait_line("XaYbc")

        # Up-arrow brings back earlier entries, the whole function among them.
        pane.keys("Up", "Enter")
        pane.wait_count("XaYbc", 4)  # the recalled line and its output, twice
        pane.keys("Up", "Up", "Up", "Enter")  # past prin and f 42
        pane.wait_count("== func [x][", 2)

        # Tab completes a word of system/words.
        pane.type("prob")
        pane.keys("Tab")
        pane.wait("the completed word", lambda: prompt_line(pane.screen()) == ">> probe")
        pane.type("a")
        pane.keys("Enter")
        pane.wait_line("== 42")

        # Ctrl-C during an endless loop: an error like any other, then the prompt, and the
        # words defined before are still there.
        pane.type('print "looping" forever []')
        pane.keys("Enter")
        pane.wait_line("looping", prompt=False)
        pane.keys("C-c")
        pane.wait("the interruption report",
                  lambda: "** Script error: interrupted" in pane.screen() and
                  prompt_line(pane.screen()) == ">>")
        pane.type("f a")
        pane.keys("Enter")
        pane.wait_line("== 84")

        # A parse rule that would run for hours (nested `to`s over 60 characters) stops too.
        pane.type('print "parsing" parse append/dup "" "a" 60 '
                  '[to [to [to [to [to [to [to "x"]]]]]]]')
        pane.keys("Enter")
        pane.wait_line("parsing", prompt=False)
        pane.keys("C-c")
        pane.wait("the interruption of parse",
                  lambda: pane.screen().count("** Script error: interrupted") == 2 and
                  prompt_line(pane.screen()) == ">>")

        # Ctrl-C at the prompt drops the line being typed.
        pane.type("this is dropped")
        pane.keys("C-c")
        pane.wait("a cleared prompt", lambda: prompt_line(pane.screen()) == ">>")
        pane.type("a + 1")
        pane.keys("Enter")
        pane.wait_line("== 43")

        # A control byte in a diagnostic is shown escaped, not sent to the terminal (ESC [2J
        # would clear the screen).
        pane.type('make error! "bad^(1B)[2Jinput"')
        pane.keys("Enter")
        pane.wait("the escaped message",
                  lambda: "** Script error: message bad^[[2Jinput" in pane.screen() and
                  prompt_line(pane.screen()) == ">>")
        if ">> a: 42" not in pane.screen():
            raise AssertionError("the screen was cleared:\n" + pane.screen())
        pane.type('print "bye"')
        pane.keys("Enter")
        pane.wait_line("bye")

        # Ctrl-D ends the console.
        pane.keys("C-d")
        pane.wait_dead()

        # A new session has the history of the last one: up-arrow gives print "bye" again.
        pane.start(exe)
        pane.wait("the first prompt", lambda: prompt_line(pane.screen()) == ">>")
        pane.keys("Up")
        pane.wait("the recalled line", lambda: prompt_line(pane.screen()) == '>> print "bye"')
        pane.keys("Enter")
        pane.wait_line("bye")

        # Ctrl-C twice within a second at the prompt ends the console.  The second is sent once
        # the first has given a new prompt: two signals that reach a process not scheduled in
        # between are one signal.  On a machine so loaded that the pair took a second or more,
        # the pair is tried again.
        for attempt in range(5):
            prompts = pane.screen().count(">>")
            pane.keys("C-c")
            sent = time.time()
            pane.wait("the prompt after Ctrl-C", lambda: pane.screen().count(">>") > prompts)
            pane.keys("C-c")
            apart = time.time() - sent
            try:
                pane.wait_dead(5.0)
                break
            except AssertionError:
                if apart < 0.9 or attempt == 4:
                    raise

        # On a terminal -h goes on after the usage lines with the switches.
        # The pane may end before tmux has drawn all it printed: the text is awaited too.
        pane.start(exe, "-h")
        pane.wait_dead()
        wants = ("Usage: vemla-view [options] [script]", "V2_TRACE", "V2_LOOP_LIMIT")
        pane.wait("the switches of -h", lambda: all(w in pane.screen() for w in wants))

        # With only a broken libedit to be found the console says so and reads plain lines.
        broken = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                              "broken-libs")
        pane.start("env", f"LD_LIBRARY_PATH={broken}", exe)
        pane.wait("the note on line editing", lambda: "No line editing (" in pane.screen())
        pane.wait("the plain prompt", lambda: prompt_line(pane.screen()) == ">>")
        pane.type("6 * 111")
        pane.keys("Enter")
        pane.wait_line("== 666", prompt=False)  # plain lines: the terminal stays in line mode
        pane.wait("the plain prompt again", lambda: prompt_line(pane.screen()) == ">>")
        pane.keys("C-d")
        pane.wait_dead()
    except AssertionError as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        pane.tmux("kill-server", check=False)
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
