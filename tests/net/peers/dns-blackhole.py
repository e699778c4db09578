#!/usr/bin/python3
"""A name server that never answers: a UDP socket on 127.0.0.1 that takes every query and
says nothing (TCP connects to the same port are refused).

usage: dns-blackhole.py PORTFILE LOGFILE [--max-seconds N]
Writes its port to PORTFILE once bound; logs one line per query received ("query N bytes")
to LOGFILE, so a test can tell the resolver did ask it.
"""
import os
import socket
import sys
import threading


def main():
    portfile, logfile = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    limit = float(args[args.index("--max-seconds") + 1]) if "--max-seconds" in args else 60
    threading.Timer(limit, lambda: os._exit(0)).start()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    with open(logfile, "a") as log:
        while True:
            data, _ = s.recvfrom(65536)
            log.write(f"query {len(data)} bytes\n")
            log.flush()


if __name__ == "__main__":
    main()
