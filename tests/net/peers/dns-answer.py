#!/usr/bin/python3
"""A name server on 127.0.0.1 that answers every name alike: A with ADDRESS4, AAAA with
ADDRESS6 (standard library only; UDP only).

usage: dns-answer.py PORTFILE LOGFILE ADDRESS4 ADDRESS6 [--max-seconds N]
Writes its port to PORTFILE once bound; logs "A name" or "AAAA name" per query to LOGFILE.
"""
import os
import socket
import struct
import sys
import threading


def question_end(packet):
    i = 12
    labels = []
    while packet[i] != 0:
        n = packet[i]
        labels.append(packet[i + 1:i + 1 + n].decode("ascii", "replace"))
        i += 1 + n
    return i + 5, ".".join(labels)  # the zero byte, QTYPE and QCLASS


def main():
    portfile, logfile, address4, address6 = sys.argv[1:5]
    args = sys.argv[5:]
    limit = float(args[args.index("--max-seconds") + 1]) if "--max-seconds" in args else 60
    threading.Timer(limit, lambda: os._exit(0)).start()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    log = open(logfile, "a")
    while True:
        packet, peer = s.recvfrom(2048)
        if len(packet) < 17:
            continue
        end, name = question_end(packet)
        qtype = struct.unpack(">H", packet[end - 4:end - 2])[0]
        answers = b""
        if qtype == 1:
            rdata = socket.inet_pton(socket.AF_INET, address4)
        elif qtype == 28:
            rdata = socket.inet_pton(socket.AF_INET6, address6)
        else:
            rdata = None
        if rdata:
            answers = struct.pack(">HHHIH", 0xC00C, qtype, 1, 60, len(rdata)) + rdata
        log.write(f"{'A' if qtype == 1 else 'AAAA' if qtype == 28 else qtype} {name}\n")
        log.flush()
        header = packet[:2] + struct.pack(">HHHHH", 0x8180, 1, 1 if rdata else 0, 0, 0)
        s.sendto(header + packet[12:end] + answers, peer)


if __name__ == "__main__":
    main()
