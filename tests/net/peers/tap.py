#!/usr/bin/python3
"""A recording relay: what a client sends reaches the server unchanged, and is also kept.

usage: tap.py PORTFILE LOGFILE TARGET-PORT [--max-seconds N]
Binds 127.0.0.1 port 0 (the port goes to PORTFILE once listening), relays each connection to
127.0.0.1:TARGET-PORT in both directions, and appends every byte the client sent to LOGFILE as
it was on the wire (after a STARTTLS, that is the encrypted stream).
"""
import os
import selectors
import socket
import sys
import threading
import time


def relay(client, target_port, logfile):
    server = socket.create_connection(("127.0.0.1", target_port))
    sel = selectors.DefaultSelector()
    sel.register(client, selectors.EVENT_READ, server)
    sel.register(server, selectors.EVENT_READ, client)
    with open(logfile, "ab") as log:
        while True:
            for key, _ in sel.select():
                data = key.fileobj.recv(65536)
                if not data:
                    client.close()
                    server.close()
                    return
                if key.fileobj is client:
                    log.write(data)
                    log.flush()
                key.data.sendall(data)


def main():
    portfile, logfile, target = sys.argv[1], sys.argv[2], int(sys.argv[3])
    args = sys.argv[4:]
    limit = float(args[args.index("--max-seconds") + 1]) if "--max-seconds" in args else 120
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    s.settimeout(0.5)
    end = time.time() + limit
    while time.time() < end:
        try:
            c, _ = s.accept()
        except socket.timeout:
            continue
        threading.Thread(target=relay, args=(c, target, logfile), daemon=True).start()


if __name__ == "__main__":
    main()
