#!/usr/bin/python3
"""A TCP and UDP echo peer on the IPv6 loopback address (standard library only).

usage: echo6.py PORTFILE LOGFILE [--max-seconds N]
Binds ::1 port 0 for TCP and for UDP, writes "TCP-PORT UDP-PORT" to PORTFILE once both
listen, echoes every TCP connection's bytes back until the client closes, and every UDP
datagram back to its sender.  Each client address is logged (one line each) to LOGFILE.
"""
import os
import socket
import sys
import threading


def serve_tcp(conn, log):
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data)


def main():
    portfile, logfile = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    limit = float(args[args.index("--max-seconds") + 1]) if "--max-seconds" in args else 60
    threading.Timer(limit, lambda: os._exit(0)).start()
    tcp = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    tcp.bind(("::1", 0))
    tcp.listen(8)
    port = tcp.getsockname()[1]
    udp = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    udp.bind(("::1", 0))
    log = open(logfile, "a")

    def udp_loop():
        while True:
            data, peer = udp.recvfrom(65536)
            log.write(f"udp {peer[0]}\n")
            log.flush()
            udp.sendto(data, peer)

    threading.Thread(target=udp_loop, daemon=True).start()
    with open(portfile + ".tmp", "w") as f:
        f.write(f"{port} {udp.getsockname()[1]}")
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, peer = tcp.accept()
        log.write(f"tcp {peer[0]}\n")
        log.flush()
        threading.Thread(target=serve_tcp, args=(conn, log), daemon=True).start()


if __name__ == "__main__":
    main()
