#!/usr/bin/env python3
"""Vemla benchmarks, side by side with CPython and Lua 5.4 in one run (`make bench`).

Usage: python3 bench/run.py path/to/vemla-view
  RUNS=n   timed runs of each command (default 3; the table shows medians)
  ONLY=a,b run only the named workloads and memory benchmarks (names as in the tables)
  CLOCK=cpu report processor time (user + system) instead of elapsed time: steadier when
           other work shares the machine (the load average at the start and the end of the run
           is printed for that reason)

Speed: every workload is one algorithm written three times, bench/<name>.vm, .py and .lua. Each
is first run once in every language and the printed results are compared (the Vemla banner line
dropped): a workload whose outputs differ is reported and not timed, and the runner then exits
with status 1. The three commands are then timed in rounds, each round running every command
once in turn (so a slow spell of a shared machine falls on all three alike, not on whichever
ran then), and the medians printed in one table: workload, size, vemla, python, lua,
vemla/python, vemla/lua. The fastest run of each is printed beside, in the min columns. A python time
under 0.5 s is marked with * (start-up is then more than noise). Start-up has two lines of its
own: an empty script in each language, once as it is and once with V2_SKIP_VIEW=1 set (Vemla
then does not evaluate the Panorel boot script; the others ignore the variable).

Two workloads have no Lua version (NO_LUA): head_insert and http_download. http_download reads
a 50 MB file from a server the runner starts on loopback for it (nginx when installed, else
Python's http.server), its URL in the variable BENCH_URL.

Python is the real CPython executable, resolved with
`python3 -c 'import sys; print(sys.executable)'` (a version manager's shim adds a tenth of a
second or more of its own start-up to every run) or taken from PYTHON, and runs with -S: the
scripts need only the standard library, and the import hooks of an installation's site-packages
(.pth files) would add start-up of their own. Lua is `lua5.4`. bench/deps.sh installs hyperfine
and lua5.4 when missing.

Memory: bench/mem_<name>.vm against .py, each run once under /usr/bin/time: peak resident set
size and elapsed time, with the same check that both print the same result. mem_csv runs in a
temporary directory where the runner first writes its input file, bench-data.csv. A script
bench/error_texts.vm, when present, is run for its Vemla peak RSS alone.

Last, the C++ benchmarks (bench/load_mold.cpp, bench/images.cpp) run when they were built.
"""
import json
import os
import statistics
import shutil
import subprocess
import sys
import socket
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CPU_CLOCK = os.environ.get("CLOCK") == "cpu"

# name, size as shown in the table
WORKLOADS = [
    ("fib", "fib 34"),
    ("repeat_sum", "15,000,000"),
    ("append_chars", "20,000,000"),
    ("sort_block", "1,000,000"),
    ("object_paths", "8,000,000"),
    ("parse_words", "1,000,000 words"),
    ("mold_load", "700,000 values"),
    ("foreach", "3,000,000"),
    ("while", "10,000,000"),
    ("word_count", "2,000,000 words"),
    ("word_select", "2,000,000 words"),
    ("head_insert", "20,000 into 1,000,000"),
    ("http_download", "50 MB"),
]
# Workloads without a Lua version: Lua has no HTTP client in its standard library, and its
# table.insert at the head moves one element at a time (minutes for head_insert).
NO_LUA = {"head_insert", "http_download"}
DOWNLOAD_BYTES = 50 * 1024 * 1024
STARTUP = ("startup", "empty script")
# The same empty scripts with V2_SKIP_VIEW set: (row name, size, script name, environment).
STARTUP_NO_VIEW = ("startup-noview", "V2_SKIP_VIEW=1", "startup", {"V2_SKIP_VIEW": "1"})

CSV_LINES = 500000


def write_csv(directory):
    """Writes the input of mem_csv: 500,000 lines of four comma-separated fields."""
    with open(os.path.join(directory, "bench-data.csv"), "w") as f:
        for i in range(1, CSV_LINES + 1):
            f.write(f"{i},name{i % 977},{i * 7 % 100003}.{i % 100:02d},city{i % 37}\n")


# name, size, setup writing the input into the run directory (None: run in bench/)
MEMORY = [
    ("mem_block", "20,000,000 integers", None),
    ("mem_csv", f"{CSV_LINES:,} CSV lines", write_csv),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=10.0):
    """True once something accepts connections on the port (the server is ready)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


def start_http_server(directory, python):
    """Serves `directory` on loopback for http_download: nginx when installed (a server that is
    not the bottleneck), else Python's http.server.  Returns (process, url of the file)."""
    with open(os.path.join(directory, "download.bin"), "wb") as f:
        block = bytes(range(256)) * 4096
        for _ in range(DOWNLOAD_BYTES // len(block)):
            f.write(block)
    os.chmod(os.path.join(directory, "download.bin"), 0o644)
    port = free_port()
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
    if nginx:
        for sub in ("logs", "tmp"):
            os.makedirs(os.path.join(directory, sub), exist_ok=True)
        conf = os.path.join(directory, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""worker_processes 1;
pid {directory}/nginx.pid;
error_log {directory}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {directory}/tmp/body; proxy_temp_path {directory}/tmp/proxy;
  fastcgi_temp_path {directory}/tmp/fcgi; uwsgi_temp_path {directory}/tmp/uwsgi;
  scgi_temp_path {directory}/tmp/scgi;
  default_type application/octet-stream;
  server {{ listen 127.0.0.1:{port}; root {directory}; }}
}}
""")
        command = [nginx, "-e", f"{directory}/logs/error.log", "-p", directory, "-c", conf,
                   "-g", "daemon off;"]
    else:
        command = [python, "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory",
                   directory]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(port, process):
        process.kill()
        fail("the local HTTP server for http_download did not start")
    return process, f"http://127.0.0.1:{port}/download.bin"


def fail(message):
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(2)


def resolve_python():
    python = os.environ.get("PYTHON")
    if not python:
        python = subprocess.run(["python3", "-c", "import sys; print(sys.executable)"],
                                capture_output=True, text=True, check=True).stdout.strip()
    python = os.path.realpath(python)
    if "shims" in python.split(os.sep) or not os.access(python, os.X_OK):
        fail(f"{python} is not a python executable (set PYTHON to the real one)")
    return python


def output_of(command, cwd=None, env=None):
    """The stdout of one run, without Vemla's banner line; None when the run failed."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})))
    if done.returncode != 0:
        sys.stderr.write(f"bench: {' '.join(command)} exited {done.returncode}\n{done.stderr}")
        return None
    return printed(command, done.stdout)


def printed(command, stdout):
    """The lines a script printed: Vemla's banner line is dropped."""
    lines = stdout.splitlines()
    if lines and os.path.basename(command[0]) == "vemla-view" and lines[0].startswith("Vemla "):
        lines = lines[1:]
    return [line.rstrip() for line in lines]


def agree(outputs, name):
    """True when every language printed the same lines; reports the difference otherwise."""
    if any(out is None for out in outputs.values()):
        return False
    first = next(iter(outputs.values()))
    if all(out == first for out in outputs.values()):
        return True
    print(f"bench: {name}: the outputs differ", file=sys.stderr)
    for lang, out in outputs.items():
        print(f"  {lang}: {' / '.join(out)[:200]}", file=sys.stderr)
    return False


def timings(commands, runs, warmup, tmp, env=None):
    """Seconds of each command, timed together by hyperfine: the median elapsed time, or with
    CLOCK=cpu the mean processor time.  `env`: variables added to the commands' environment."""
    out = os.path.join(tmp, "hyperfine.json")
    argv = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", out] + [" ".join(c) for c in commands]
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, **(env or {})))
    if done.returncode != 0:  # its warnings about a busy machine are dropped, its errors not
        sys.stderr.write(done.stderr)
        return None
    with open(out) as f:
        results = json.load(f)["results"]
    if CPU_CLOCK:
        return [r["user"] + r["system"] for r in results]
    return [r["median"] for r in results]


def rounds(commands, runs, env=None):
    """Seconds of each command from `runs` rounds, each running every command once in turn:
    (medians, minimums) of the elapsed time, or with CLOCK=cpu of the processor time.  None
    when a run fails."""
    spent = [[] for _ in commands]
    environment = dict(os.environ, **(env or {}))
    for _ in range(runs):
        for i, command in enumerate(commands):
            start = time.perf_counter()
            child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     env=environment)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            errors = child.stderr.read().decode(errors="replace")
            child.stderr.close()
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 0:
                sys.stderr.write(f"bench: {' '.join(command)} exited {child.returncode}\n{errors}")
                return None
            spent[i].append(usage.ru_utime + usage.ru_stime if CPU_CLOCK else elapsed)
    return [statistics.median(t) for t in spent], [min(t) for t in spent]


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "-"


def seconds(t, mark=""):
    return f"{t:.3f}{mark}" if t is not None else "-"


def row(cells, widths):
    print("| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |", flush=True)


def speed(vemla, python, lua, runs, only, tmp):
    widths = [14, 16, 9, 9, 9, 12, 10, 9, 10, 16]
    row(["workload", "size", "vemla", "python", "lua", "vemla/python", "vemla/lua", "vemla min",
         "python min", "vemla/python min"], widths)
    row(["-" * w for w in widths], widths)
    ok = True
    rows = [(name, size, name, None) for name, size in WORKLOADS + [STARTUP]]
    server = None
    for name, size, script, env in rows + [STARTUP_NO_VIEW]:
        if only and name not in only:
            continue
        if name == "http_download":
            # Its own folder, readable by the server's unprivileged workers.
            www = tempfile.mkdtemp(prefix="vemla-bench-www-")
            os.chmod(www, 0o755)
            server, url = start_http_server(www, python)
            env = {"BENCH_URL": url, "no_proxy": "*"}
        commands = {"vemla": [vemla, f"{HERE}/{script}.vm"],
                    "python": [python, "-S", f"{HERE}/{script}.py"]}
        if name not in NO_LUA:
            commands["lua"] = [lua, f"{HERE}/{script}.lua"]
        try:
            ok = timed_row(name, size, script, commands, env, runs, tmp, widths) and ok
        finally:
            if server:
                server.terminate()
                server.wait()
                server = None
                shutil.rmtree(www, ignore_errors=True)
    return ok


def timed_row(name, size, script, commands, env, runs, tmp, widths):
    """Checks that the commands agree, times them and prints the row; False on a failure."""
    if not agree({k: output_of(c, env=env) for k, c in commands.items()}, name):
        row([name, size, "outputs differ", "", "", "", ""], widths)
        return False
    startup = script == STARTUP[0]
    # Start-up takes milliseconds: hyperfine times it, with warm-up runs, more exactly than
    # a Python loop could.
    if startup:
        times = timings(list(commands.values()), max(runs, 20), 3, tmp, env)
        fastest = None
    else:
        measured = rounds(list(commands.values()), runs, env)
        times, fastest = measured if measured else (None, None)
    if times is None:
        row([name, size, "failed", "", "", "", ""], widths)
        return False
    v, p = times[0], times[1]
    l = times[2] if len(times) > 2 else None
    short = "*" if p < 0.5 and not startup else ""
    mins = [seconds(fastest[0]), seconds(fastest[1]), ratio(fastest[0], fastest[1])] \
        if fastest else ["", "", ""]
    row([name, size, seconds(v), seconds(p, short), seconds(l), ratio(v, p), ratio(v, l)]
        + mins, widths)
    return True


def measure(command, cwd, tmp):
    """(output lines, peak RSS in MB, seconds) of one run under /usr/bin/time."""
    report = os.path.join(tmp, "time.txt")
    timed = ["/usr/bin/time", "-f", "%M %e %U %S", "-o", report] + command
    done = subprocess.run(timed, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(f"bench: {' '.join(command)} exited {done.returncode}\n{done.stderr}")
        return None, None, None
    with open(report) as f:
        kb, elapsed, user, system = f.read().split()[-4:]
    spent = float(user) + float(system) if CPU_CLOCK else float(elapsed)
    return printed(command, done.stdout), int(kb) / 1024, spent


def memory(vemla, python, only, tmp):
    widths = [11, 20, 9, 9, 12, 8, 8, 12]
    print()
    row(["memory", "size", "vemla MB", "python MB", "vemla/python", "vemla s", "python s",
         "vemla/python"], widths)
    row(["-" * w for w in widths], widths)
    ok = True
    for name, size, setup in MEMORY:
        if only and name not in only:
            continue
        cwd = HERE
        if setup:
            cwd = tempfile.mkdtemp(dir=tmp)
            setup(cwd)
            for ext in ("vm", "py"):
                shutil.copy(f"{HERE}/{name}.{ext}", cwd)
        v_out, v_mb, v_s = measure([vemla, f"{cwd}/{name}.vm"], cwd, tmp)
        p_out, p_mb, p_s = measure([python, "-S", f"{cwd}/{name}.py"], cwd, tmp)
        if not agree({"vemla": v_out, "python": p_out}, name):
            row([name, size, "outputs differ", "", "", "", "", ""], widths)
            ok = False
            continue
        row([name, size, f"{v_mb:.0f}", f"{p_mb:.0f}", ratio(v_mb, p_mb), f"{v_s:.2f}",
             f"{p_s:.2f}", ratio(v_s, p_s)], widths)
    extra = f"{HERE}/error_texts.vm"
    if os.path.exists(extra) and (not only or "error_texts" in only):
        out, mb, _ = measure([vemla, extra], HERE, tmp)
        row(["error_texts", "", f"{mb:.0f}" if out is not None else "failed", "-", "-", "-",
             "-", "-"], widths)
        ok = ok and out is not None
    return ok


def load_average():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    if len(sys.argv) != 2:
        fail("usage: python3 bench/run.py path/to/vemla-view")
    vemla = os.path.abspath(sys.argv[1])
    if not os.access(vemla, os.X_OK):
        fail(f"{vemla} is not built")
    for tool in ("hyperfine", "lua5.4", "/usr/bin/time"):
        if not shutil.which(tool):
            fail(f"{tool} is missing: run bash bench/deps.sh")
    python = resolve_python()
    lua = shutil.which("lua5.4")
    runs = int(os.environ.get("RUNS", "3"))
    only = set(filter(None, os.environ.get("ONLY", "").split(",")))
    version = subprocess.run([python, "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True).stdout.strip()
    clock = ("processor time, median (start-up: mean)" if CPU_CLOCK
             else "elapsed time, median")
    print(f"vemla: {vemla}\npython: {python} (CPython {version})\nlua: {lua}\n"
          f"times: {clock} of {runs} runs (start-up: of 20), seconds\n"
          f"load average: {load_average()}\n", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        ok = speed(vemla, python, lua, runs, only, tmp)
        ok = memory(vemla, python, only, tmp) and ok
    print(f"\nload average at the end: {load_average()}")
    # The C++ benchmarks built beside the interpreter: load/mold throughput, image codecs and
    # polygon filling, drawing and the 3x3 filters, face painting.
    for name in ("bench-load-mold", "bench-images", "bench-draw", "bench-paint"):
        program = os.path.join(os.path.dirname(vemla), "bench", name)
        if os.access(program, os.X_OK) and not only:
            print(flush=True)
            subprocess.run([program])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
