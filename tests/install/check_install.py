#!/usr/bin/env python3
"""Installs a build tree into a temporary root, as `make install DESTDIR=... PREFIX=...` does
(cmake --install, which builds nothing), and runs the installed interpreter from there: a
script, the demos painted without a display, the manual page; then moves the installed tree
elsewhere and runs it again; then `make uninstall` removes every installed file.
  check_install.py BUILD-DIR SOURCE-DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

from common import check, check_demos_painted, check_desktop_entry, check_interpreter, \
    check_manual, check_window, main, run

build, source = (os.path.abspath(a) for a in sys.argv[1:3])
PREFIX = "/opt/vemla-check"  # not a standard prefix: nothing may assume /usr or /usr/local


def installed_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


def body():
    work = tempfile.mkdtemp(prefix="vemla-install-")
    try:
        dest = os.path.join(work, "dest")
        rc, out, err = run(["cmake", "--install", build, "--prefix", PREFIX],
                           env={"DESTDIR": dest})
        check(rc == 0, f"cmake --install: status {rc}\n{out}\n{err}")
        root = dest + PREFIX
        files = installed_files(root)
        demos = sorted(f for f in os.listdir(os.path.join(source, "demos")) if f.endswith(".vm"))
        expected = sorted(["bin/vemla-view", "lib/vemla/libvemla-gtk.so",
                           "lib/vemla/libvemla-canvas.so", "share/man/man1/vemla-view.1",
                           "share/applications/vemla-panorel.desktop",
                           "share/doc/vemla/README.md"] +
                          ["share/vemla/demos/" + d for d in demos])
        check(files == expected, f"installed {files}, expected {expected}")
        check(installed_files(dest) == [PREFIX[1:] + "/" + f for f in files],
              "files were installed outside the prefix")
        check(os.access(os.path.join(root, "bin/vemla-view"), os.X_OK), "not executable")

        exe = os.path.join(root, "bin", "vemla-view")
        check_interpreter(exe, work)
        check_demos_painted(exe, os.path.join(root, "share/vemla/demos"),
                            os.path.join(build, "vemla-view"), work, os.path.join(source, "demos"))
        check_window(exe, work)
        check_manual(os.path.join(root, "share/man/man1/vemla-view.1"))
        check_desktop_entry(os.path.join(root, "share/applications/vemla-panorel.desktop"), PREFIX)

        # The tree keeps working when moved as a whole: the modules are found from the
        # executable, not from where it was installed.
        moved = os.path.join(work, "moved")
        shutil.copytree(root, moved, symlinks=True)
        check_demos_painted(os.path.join(moved, "bin/vemla-view"),
                            os.path.join(moved, "share/vemla/demos"),
                            os.path.join(build, "vemla-view"), work, os.path.join(source, "demos"))
        check_window(os.path.join(moved, "bin/vemla-view"), work)

        # Without the painting module where the executable looks, painting is an error, not a
        # crash: the module above was the installed one, not one found elsewhere.
        os.remove(os.path.join(moved, "lib/vemla/libvemla-canvas.so"))
        rc, out, err = run([os.path.join(moved, "bin/vemla-view"), "--do",
                            "print error? try [paint-face make face [size: 10x10]]"], cwd=work)
        check(rc == 0 and out.splitlines()[-1] == "true",
              f"painting without the module: status {rc}, output {out!r}, errors {err!r}")

        # make uninstall with the same PREFIX and DESTDIR leaves no file behind.
        p = subprocess.run(["make", "-s", "-C", source, "uninstall", f"PREFIX={PREFIX}",
                            f"DESTDIR={dest}"], capture_output=True, text=True)
        check(p.returncode == 0, f"make uninstall: {p.stdout} {p.stderr}")
        check(installed_files(dest) == [], f"left after uninstall: {installed_files(dest)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main(body)
