"""What the install and package checks share: running an installed interpreter and checking
what it prints, painting the installed demos, reading the installed manual page."""
import filecmp
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BANNER_START = "Vemla 2 clone -- "


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def run(argv, env=None, cwd=None, timeout=120):
    """Runs a command without a display; its exit status, output and error text."""
    full = dict(os.environ)
    full.pop("DISPLAY", None)
    full.pop("WAYLAND_DISPLAY", None)
    full.update(env or {})
    p = subprocess.run(argv, env=full, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def output_lines(stdout):
    """The output without the banner lines every run starts with."""
    return [line.rstrip() for line in stdout.splitlines() if not line.startswith(BANNER_START)]


def check_interpreter(exe, work):
    """A script with arguments, --do code, --version and a missing script, run by `exe`."""
    script = os.path.join(work, "sum.vm")
    with open(script, "w") as f:
        f.write('vemla [Title: "Sum"]\n'
                'total: 0\n'
                'foreach a system/options/args [total: total + to integer! a]\n'
                'print ["sum" total "of" length? system/options/args "from" system/script/title]\n'
                'print mold parse "2026-06-11" [4 digit "-" 2 digit "-" 2 digit]\n')
    rc, out, err = run([exe, script, "4", "5", "33"])
    check(rc == 0 and output_lines(out) == ['sum 42 of 3 from Sum', 'true'],
          f"script run by {exe}: status {rc}, output {out!r}, errors {err!r}")
    rc, out, err = run([exe, "--do", "print 6 * 7"])
    check(rc == 0 and output_lines(out) == ["42"], f"--do: status {rc}, output {out!r} {err!r}")
    rc, out, err = run([exe, "--version"])
    check(rc == 0 and out.splitlines()[-1].startswith("Vemla/Dare "),
          f"--version: status {rc}, output {out!r}")
    rc, out, err = run([exe, os.path.join(work, "no-such-script.vm")])
    check(rc == 1 and "cannot-open" in err, f"missing script: status {rc}, errors {err!r}")


def check_demos_painted(exe, demos, reference_exe, work, source_demos):
    """Paints the calculator demo and the Panorel desktop from the installed demos folder
    without a display, and compares the images with those the build tree's interpreter paints
    from the source tree's demos: the installed painting module must give the same pixels."""
    results = {}
    for name, interp, folder in (("installed", exe, demos), ("built", reference_exe, source_demos)):
        out_dir = os.path.join(work, "paint-" + name)
        os.makedirs(out_dir, exist_ok=True)
        # Run from an unrelated folder, so nothing is found through the working directory.
        rc, out, err = run([interp, os.path.join(HERE, "paint.vm"), folder, out_dir], cwd=work)
        check(rc == 0 and "** " not in err,
              f"painting demos with {interp}: status {rc}, output {out!r}, errors {err!r}")
        results[name] = (output_lines(out), out_dir)
    lines, out_dir = results["installed"]
    expected_icons = sorted(f for f in os.listdir(source_demos)
                            if f.endswith(".vm") and f != "panorel.vm")
    check(len(lines) == 3, f"paint output: {lines!r}")
    calc, icons, desktop = (line.split() for line in lines)
    check(calc[:2] == ["calculator", "true"] and int(calc[2]) > 50,
          f"the calculator's window painted as {lines[0]!r}")
    check(icons[0] == "icons" and icons[1:] == expected_icons,
          f"the installed desktop shows {icons[1:]}, not every demo {expected_icons}")
    check(desktop[:2] == ["desktop", "true"] and int(desktop[2]) > 50,
          f"the desktop painted as {lines[2]!r}")
    check(lines == results["built"][0],
          f"installed {lines!r} and built {results['built'][0]!r} differ")
    for png in ("calculator.png", "desktop.png"):
        check(filecmp.cmp(os.path.join(out_dir, png), os.path.join(results["built"][1], png),
                          shallow=False), f"{png} from the installed tree differs from the build's")


def check_window(exe, work):
    """Opens a window on a virtual display: the window-system module loads from the installed
    tree (the screen face takes the display's size only once a toolkit runs)."""
    xvfb_run = shutil.which("xvfb-run")
    check(xvfb_run is not None, "xvfb-run is not installed (tools/install-deps.sh --test)")
    script = os.path.join(work, "window.vm")
    with open(script, "w") as f:
        f.write('win: layout [text "installed"]\n'
                'view/no-wait win\n'
                'print system/view/screen-face/size\n'
                'unview/all\n')
    p = subprocess.run([xvfb_run, "-a", "-s", "-screen 0 800x600x24", exe, script], cwd=work,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    check(p.returncode == 0 and output_lines(p.stdout) == ["800x600"] and "**" not in p.stderr,
          f"a window from {exe}: status {p.returncode}, output {p.stdout!r}, errors {p.stderr!r}")


def check_manual(page):
    """The manual page formats without warnings and documents what a user looks up."""
    man = shutil.which("man")
    check(man is not None, "man is not installed (tools/install-deps.sh --test installs man-db)")
    rc, out, err = run([man, "--warnings", "-l", page], env={"MANPAGER": "cat", "MANWIDTH": "80",
                                                             "LC_ALL": "C.UTF-8"})
    check(rc == 0 and not err.strip(), f"man -l {page}: status {rc}, warnings {err!r}")
    text = " ".join(out.split())
    for needle in ("vemla-view", "SYNOPSIS", "--do code", "--version", "ENVIRONMENT", "V2_TRACE",
                   "V2_LOOP_LIMIT", "V2_SKIP_VIEW", "V2_EXTRA_MODULE", "EXIT STATUS",
                   "~/.vemla_history", "share/vemla/demos", "../lib/vemla/"):
        check(needle in text, f"the manual page does not mention {needle!r}")


def check_desktop_entry(path, prefix):
    """The desktop entry opens the Panorel desktop of the installed tree."""
    with open(path) as f:
        lines = f.read().splitlines()
    check(lines[0] == "[Desktop Entry]", f"{path} is not a desktop entry")
    fields = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
    check(fields.get("Type") == "Application" and fields.get("Name"), f"{path}: {fields}")
    want = f"{prefix}/bin/vemla-view {prefix}/share/vemla/demos/panorel.vm"
    check(fields.get("Exec") == want, f"{path}: Exec={fields.get('Exec')!r}, not {want!r}")
    validate = shutil.which("desktop-file-validate")
    if validate:
        rc, out, err = run([validate, path])
        check(rc == 0, f"desktop-file-validate {path}: {out} {err}")


def main(body):
    try:
        body()
    except Failed as e:
        print("FAILED:", e)
        sys.exit(1)
    print("ok")
