#!/usr/bin/env python3
"""Load test of a Vemla echo listener: 200 concurrent clients of 20000 bytes each.

usage: load_test.py VEMLA-VIEW LISTENER.vm [CLIENTS=200] [BYTES=20000]
Starts the listener script (it listens on tcp://:0 and writes its port to a file) and
tests/net/peers/load_clients.py, which waits for that file, runs the clients and checks every
echo byte for byte.  Passes when the clients report "N passed, 0 failed" and the listener
served them all with its descriptor count back where it started.  Both processes are ended by
their ids if they outlive their time.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def main() -> int:
    exe, script = sys.argv[1], sys.argv[2]
    clients = sys.argv[3] if len(sys.argv) > 3 else "200"
    size = sys.argv[4] if len(sys.argv) > 4 else "20000"
    folder = tempfile.mkdtemp(prefix="vemla-load-")
    portfile = os.path.join(folder, "port")
    env = dict(os.environ, no_proxy="*", NO_PROXY="*")
    listener = subprocess.Popen([exe, script, portfile, clients], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=env)
    load = subprocess.Popen([PYTHON, os.path.join(HERE, "peers", "load_clients.py"),
                             "@" + portfile, clients, size, "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    outputs = {}
    try:
        for name, proc, seconds in (("clients", load, 100), ("listener", listener, 40)):
            try:
                outputs[name] = proc.communicate(timeout=seconds)[0].decode("latin-1")
            except subprocess.TimeoutExpired:
                proc.kill()
                outputs[name] = proc.communicate()[0].decode("latin-1") + "\n(timed out)"
    finally:
        for proc in (load, listener):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print("--- clients ---\n" + outputs["clients"])
    print("--- listener ---\n" + outputs["listener"])
    passed = (f"{clients} passed, 0 failed" in outputs["clients"]
              and f"served {clients}" in outputs["listener"]
              and "descriptors unchanged" in outputs["listener"]
              and load.returncode == 0 and listener.returncode == 0)
    print("PASS" if passed else "FAIL")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
