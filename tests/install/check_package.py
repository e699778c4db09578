#!/usr/bin/env python3
"""Makes the Debian package from a build tree (cpack, which installs the tree but builds
nothing), lists it with dpkg-deb -c, checks its declared dependencies against the libraries
its programs link (ldd) and the libraries the interpreter loads by name, and runs the
interpreter from the unpacked package (dpkg-deb -x).
  check_package.py BUILD-DIR SOURCE-DIR"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from common import check, check_demos_painted, check_desktop_entry, check_interpreter, \
    check_manual, check_window, main, run

build, source = (os.path.abspath(a) for a in sys.argv[1:3])
SONAME = re.compile(r"^lib[A-Za-z0-9_+.-]*\.so(\.[0-9]+)*$")


def tool(argv):
    p = subprocess.run(argv, capture_output=True, text=True)
    check(p.returncode == 0, f"{' '.join(argv)}: status {p.returncode}\n{p.stdout}\n{p.stderr}")
    return p.stdout


def parse_depends(text):
    """A Depends field as a list of alternatives, each a set of package names."""
    groups = []
    for group in text.split(","):
        names = {re.sub(r"\s*\(.*?\)", "", alt).strip().split(":")[0] for alt in group.split("|")}
        names.discard("")
        if names:
            groups.append(names)
    return groups


def installed_graph():
    """Installed packages: each one's dependencies (every alternative) and what it provides."""
    out = tool(["dpkg-query", "-W", "-f", "${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n"])
    depends, providers = {}, {}
    for line in out.splitlines():
        name, deps, provides = (line.split("\t") + ["", ""])[:3]
        depends[name] = set().union(*parse_depends(deps)) if deps.strip(", ") else set()
        for virtual in set().union(*parse_depends(provides)) if provides.strip() else set():
            providers.setdefault(virtual, set()).add(name)
    return depends, providers


def closure(start, depends, providers):
    """Every installed package reachable from `start` through dependencies."""
    seen, todo = set(), list(start)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo.extend(providers.get(name, ()))
        todo.extend(depends.get(name, ()))
    return seen


def owners(paths):
    """The installed package holding each library file (merged /usr or not), in one query."""
    forms = {}
    for path in paths:
        real = os.path.realpath(path)
        for p in (path, real):
            for c in (p, p[4:] if p.startswith("/usr/") else "/usr" + p):
                forms.setdefault(c, path)
    p = subprocess.run(["dpkg-query", "-S"] + sorted(forms), capture_output=True, text=True)
    found = {}
    for line in p.stdout.splitlines():
        pkgs, _, file = line.partition(": ")
        if file in forms:
            found.setdefault(forms[file], pkgs.split(",")[0].split(":")[0].strip())
    for path in paths:
        check(path in found, f"no installed package holds {path}")
    return found


def ldd(elf):
    """soname -> resolved path of everything `elf` loads at start, directly or not."""
    found = {}
    for line in tool(["ldd", elf]).splitlines():
        m = re.match(r"\s*(\S+) => (\S+)", line)
        if m:
            check(m.group(2) != "not", f"{elf}: {line.strip()}")
            found[m.group(1)] = m.group(2)
        else:
            m = re.match(r"\s*(/\S+) \(", line)  # the dynamic loader itself
            if m:
                found[os.path.basename(m.group(1))] = m.group(1)
    return found


def needed(elf):
    out = tool(["readelf", "-d", elf])
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", out)


def loader_cache():
    found = {}
    for line in tool(["ldconfig", "-p"]).splitlines():
        m = re.match(r"\s*(\S+) \((.*?)\) => (\S+)", line)
        if m and "x86-64" in m.group(2):
            found.setdefault(m.group(1), m.group(3))
    return found


def body():
    for t in ("cpack", "dpkg-deb", "dpkg-query", "ldd", "readelf", "strings", "ldconfig"):
        check(shutil.which(t), f"{t} is not installed")
    work = tempfile.mkdtemp(prefix="vemla-package-")
    try:
        rc, out, err = run(["cpack", "-G", "DEB", "--config",
                            os.path.join(build, "CPackConfig.cmake"), "-B", work], cwd=build)
        check(rc == 0, f"cpack: status {rc}\n{out}\n{err}")
        debs = glob.glob(os.path.join(work, "vemla_*.deb"))
        check(len(debs) == 1, f"cpack made {debs}")
        deb = debs[0]
        fields = {f: tool(["dpkg-deb", "-f", deb, f]).strip()
                  for f in ("Package", "Version", "Architecture", "Depends")}
        check(fields["Package"] == "vemla" and fields["Architecture"] == "amd64"
              and os.path.basename(deb) == f"vemla_{fields['Version']}_amd64.deb", f"{fields}")

        # The listing holds the interpreter, its modules, every demo, the page and the entry.
        listing = {line.split()[-1].lstrip(".") for line in tool(["dpkg-deb", "-c", deb])
                   .splitlines() if not line.startswith("d")}
        demos = [f for f in os.listdir(os.path.join(source, "demos")) if f.endswith(".vm")]
        for path in ["/usr/bin/vemla-view", "/usr/lib/vemla/libvemla-gtk.so",
                     "/usr/lib/vemla/libvemla-canvas.so", "/usr/share/man/man1/vemla-view.1",
                     "/usr/share/applications/vemla-panorel.desktop"] + \
                ["/usr/share/vemla/demos/" + d for d in demos]:
            check(path in listing, f"dpkg-deb -c lists no {path}: {sorted(listing)}")
        check(all(p.startswith("/usr/") for p in listing), f"files outside /usr: {listing}")

        root = os.path.join(work, "root")
        tool(["dpkg-deb", "-x", deb, root])
        elves = [os.path.join(root, p.lstrip("/")) for p in sorted(listing)
                 if open(os.path.join(root, p.lstrip("/")), "rb").read(4) == b"\x7fELF"]
        check({"vemla-view", "libvemla-gtk.so", "libvemla-canvas.so"} <=
              {os.path.basename(e) for e in elves}, f"programs in the package: {elves}")

        declared = parse_depends(fields["Depends"])
        direct = set().union(*declared)
        depends, providers = installed_graph()
        reachable = closure(direct, depends, providers)
        shipped = {os.path.basename(e) for e in elves}
        cache = loader_cache()
        problems = []
        for elf in elves:
            resolved = ldd(elf)
            # Libraries loaded by name when first needed (the HTTP client's, the console's,
            # the sound player's...), read from the program's own strings.
            names = {s for s in tool(["strings", "-a", elf]).split() if SONAME.match(s)}
            owner = owners(set(resolved.values()) |
                           {cache[n] for n in names if n in cache and n not in shipped}).get
            # What the program names itself must be declared; what those libraries load in
            # turn must come with the declared packages.
            for soname in needed(elf):
                check(soname in resolved, f"{elf}: ldd does not show {soname}")
                pkg = owner(resolved[soname])
                if pkg not in direct:
                    problems.append(f"{os.path.basename(elf)} links {soname} of {pkg}")
            for soname, path in resolved.items():
                pkg = owner(path)
                if pkg not in reachable:
                    problems.append(f"{os.path.basename(elf)} loads {soname} of {pkg}, "
                                    "which no declared dependency brings")
            for soname in sorted(names):
                if soname in shipped:
                    continue
                if soname.startswith("libvemla"):
                    problems.append(f"{os.path.basename(elf)} loads {soname}, not in the package")
                elif soname in cache:
                    pkg = owner(cache[soname])
                    if pkg not in direct:
                        problems.append(f"{os.path.basename(elf)} loads {soname} of {pkg} "
                                        "by name, which Depends does not declare")
                else:
                    # A fallback name of a library not on this machine (libcurl-gnutls):
                    # a declared alternative, or no more than a name tried second.
                    print(f"note: {soname} (loaded by name) is not on this machine")
        check(not problems, "dependencies:\n  " + "\n  ".join(problems) +
              f"\nDepends: {fields['Depends']}")
        # Every loaded-by-name library the interpreter has today is among them.
        for pkg in ("libcurl4", "libedit2", "libsdl2-2.0-0"):
            check(pkg in direct, f"Depends lacks {pkg}: {fields['Depends']}")

        exe = os.path.join(root, "usr/bin/vemla-view")
        check_interpreter(exe, work)
        check_demos_painted(exe, os.path.join(root, "usr/share/vemla/demos"),
                            os.path.join(build, "vemla-view"), work, os.path.join(source, "demos"))
        check_window(exe, work)
        check_manual(os.path.join(root, "usr/share/man/man1/vemla-view.1"))
        check_desktop_entry(os.path.join(root, "usr/share/applications/vemla-panorel.desktop"),
                            "/usr")

        # apt would accept the package here: every declared dependency resolves (simulated).
        if shutil.which("apt-get"):
            rc, out, err = run(["apt-get", "-s", "-o", "Debug::NoLocking=1", "install", deb])
            check(rc == 0 and re.search(r"^Inst vemla ", out, re.M),
                  f"apt-get -s install {deb}: status {rc}\n{out}\n{err}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main(body)
