#!/usr/bin/python3
"""A loopback "black hole": a listener whose accept queue is full, so new handshakes are dropped
and a connect to it never completes (for connect time-outs).

usage: blackhole.py PORTFILE LOGFILE [SECONDS=60]
"""
import os
import socket
import sys
import time

portfile, logfile = sys.argv[1:3]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(0)
port = s.getsockname()[1]
fill = []
for _ in range(4):
    c = socket.socket()
    c.setblocking(False)
    try:
        c.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    fill.append(c)
time.sleep(0.5)
with open(logfile, "a") as log:
    log.write(f"black hole on 127.0.0.1:{port}\n")
with open(portfile + ".tmp", "w") as f:
    f.write(str(port))
os.rename(portfile + ".tmp", portfile)
time.sleep(seconds)
