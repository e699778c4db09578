#!/usr/bin/python3
"""A scripted FTP server whose data connection misbehaves (standard library only).

usage: ftpfault.py PORTFILE LOGFILE MODE [--max-seconds N]
Binds 127.0.0.1 port 0 for the control connection, writes the port to PORTFILE, accepts ONE
client and logs every command line it sends to LOGFILE.  Logins, TYPE and CWD are answered
as a willing server would (CWD with 250, so a client that probes after a failed transfer is
seen in the log); PASV opens a data listener on loopback.  RETR, MLSD and LIST answer 150, send
"abc" on the data connection, and then, by MODE:
  stall    keep the data connection open and silent for 14 s (past the client's 12 s receive
           time-out), then close it, answer 426 and go on serving
  abort    close the data connection and answer "426 transfer aborted"
  trickle  send one more byte every second (never silent long enough for a receive time-out)
           until the client goes away or the peer's time is up; "trickle-end" is logged when
           the client closed the data connection
  big      send 300000 more bytes of "x", close the data connection and answer "226 done"
STOR and APPE answer 150 and then, in MODE slow-store, read the data connection 4 KiB a second
(with a small receive buffer) until the client closes it, log "store-end N" with the byte
count, and answer "226 stored"; in the other modes they read it all at once.
"""
import os
import socket
import sys
import threading
import time


def main():
    portfile, logfile, mode = sys.argv[1:4]
    limit = float(sys.argv[sys.argv.index("--max-seconds") + 1]) if "--max-seconds" in sys.argv else 60
    threading.Timer(limit, lambda: os._exit(0)).start()
    lst = socket.socket()
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(lst.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    conn, _ = lst.accept()
    rfile = conn.makefile("rb")
    log = open(logfile, "a", encoding="latin-1")
    reply = lambda text: conn.sendall(text.encode("latin-1") + b"\r\n")
    data_lst = None
    reply("220 fault peer")
    for line in rfile:
        log.write(line.decode("latin-1").rstrip("\r\n") + "\n")
        log.flush()
        cmd = line.split(b" ")[0].strip().upper()
        if cmd == b"USER":
            reply("230 logged in")
        elif cmd in (b"TYPE", b"CWD"):
            reply("250 ok" if cmd == b"CWD" else "200 ok")
        elif cmd == b"PASV":
            data_lst = socket.socket()
            if mode == "slow-store":
                data_lst.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            data_lst.bind(("127.0.0.1", 0))
            data_lst.listen(1)
            p = data_lst.getsockname()[1]
            reply(f"227 Entering Passive Mode (127,0,0,1,{p // 256},{p % 256})")
        elif cmd in (b"RETR", b"MLSD", b"LIST") and data_lst:
            data, _ = data_lst.accept()
            reply("150 here it comes")
            data.sendall(b"abc")
            if mode == "stall":
                time.sleep(14)
            if mode == "trickle":
                try:
                    while True:
                        time.sleep(1)
                        data.sendall(b"t")
                except OSError:
                    log.write("trickle-end\n")
                    log.flush()
            if mode == "big":
                data.sendall(b"x" * 300000)
                data.close()
                reply("226 done")
                continue
            data.close()
            try:
                reply("426 transfer aborted")
            except OSError:
                break  # the client has gone
        elif cmd in (b"STOR", b"APPE") and data_lst:
            data, _ = data_lst.accept()
            reply("150 send it")
            count = 0
            while True:
                chunk = data.recv(4096)
                if not chunk:
                    break
                count += len(chunk)
                if mode == "slow-store":
                    time.sleep(1)
            data.close()
            log.write(f"store-end {count}\n")
            log.flush()
            reply("226 stored")
        else:
            reply("502 not here")
    os._exit(0)


if __name__ == "__main__":
    main()
