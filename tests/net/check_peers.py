#!/usr/bin/env python3
"""Checks the network test peers of tests/net/peers against plain Python clients, through the
script runner's own peer start-up: each peer starts, reports its port, and behaves as the
script tests expect.  Loopback only.  Prints one line per failed check; exit status 1 on any.

usage: check_peers.py
"""
import importlib.util
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "runner", os.path.join(HERE, "..", "..", "tools", "run-lang-test.py"))
runner = importlib.util.module_from_spec(spec)
spec.loader.exec_module(runner)

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


def start(*words):
    peers = []
    env = {}
    problem = runner.start_peers([list(words)], HERE, env, peers)
    return peers[0], problem, env


def read_all(sock):
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def with_peer(words, body):
    peer, problem, env = start(*words)
    try:
        if problem:
            check(words[0], False, problem)
            return
        body(peer, env)
    except Exception as e:  # a failed check, reported with the peer's log
        check(words[0], False, f"{e!r}\n{peer.report()}")
    finally:
        peer.stop()
        peer.remove()


def sender(peer, env):
    c = socket.create_connection(("127.0.0.1", int(env["PEER_PORT"])), 3)
    check("sender", read_all(c) == b"abc\r\n", "wrong bytes")
    c.close()


def silent(peer, env):
    c = socket.create_connection(("127.0.0.1", int(env["PEER_PORT"])), 3)
    c.settimeout(0.5)
    try:
        got = c.recv(10)
        check("silent", False, f"received {got!r}")
    except socket.timeout:
        pass
    c.close()


def udp_echo(peer, env):
    d = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d.settimeout(3)
    d.sendto(b"ping", ("127.0.0.1", int(env["PEER_PORT"])))
    check("udp echo", d.recv(100) == b"ping", "no echo")
    d.close()


def udp_sink(peer, env):
    d = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d.sendto(b"one", ("127.0.0.1", int(env["PEER_PORT"])))
    d.sendto(b"two", ("127.0.0.1", int(env["PEER_PORT"])))
    d.close()
    sink = os.path.join(env["PEER_DIR"], "sink.bin")
    for _ in range(100):
        if open(sink, "rb").read() == b"onetwo":
            break
        time.sleep(0.02)
    check("udp sink", open(sink, "rb").read() == b"onetwo", "sink content")


def client(peer, env):
    lst = socket.socket()
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind(("127.0.0.1", int(env["PEER_PORT"])))
    lst.listen(1)
    lst.settimeout(5)
    conn, _ = lst.accept()
    conn.settimeout(5)
    got = conn.recv(100)
    conn.sendall(b"back")
    conn.close()
    lst.close()
    check("client", got == b"hello", f"got {got!r}")
    peer.proc.wait(timeout=5)
    received = open(os.path.join(env["PEER_DIR"], "received"), "rb").read()
    check("client", received == b"back", f"received {received!r}")


def linepeer(peer, env):
    c = socket.create_connection(("127.0.0.1", int(env["PEER_PORT"])), 3)
    c.settimeout(5)
    f = c.makefile("rb")
    check("linepeer", f.readline() == b"220 hi\r\n", "greeting")
    c.sendall(b"HELO x\r\n")
    check("linepeer", f.readline() == b"", "close")
    c.close()
    peer.proc.wait(timeout=5)
    log = open(peer.logfile).read()
    check("linepeer", "HELO x" in log and "MISMATCH" not in log, log)


def blackhole(peer, env):
    s = socket.socket()
    s.settimeout(0.5)
    try:
        s.connect(("127.0.0.1", int(env["PEER_PORT"])))
        check("blackhole", False, "connect completed")
    except socket.timeout:
        pass
    s.close()


def https_pair(peer, env):
    import ssl
    import urllib.request
    tls, plain = env["PEER_PORT"], env["PEER_PORT2"]
    ctx = ssl.create_default_context(cafile=os.path.join(env["PEER_DIR"], "pki", "ca.pem"))
    # Loopback only: no proxy from the environment, the test CA alone trusted.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=ctx))
    with opener.open(f"http://127.0.0.1:{plain}/ok", timeout=5) as r:
        check("https-pair", r.read() == b"hello", "plain body")
    with opener.open(f"https://localhost:{tls}/ok", timeout=5) as r:
        check("https-pair", r.read() == b"hello", "tls body")
    req = urllib.request.Request(f"http://127.0.0.1:{plain}/x", data=b"abc")
    with opener.open(req, timeout=5) as r:
        check("https-pair", r.read() == b"got 3: abc", "post body")
    log = open(peer.logfile).read()
    check("https-pair", "GET /ok HTTP/1.1" in log, log)


def ftp_peers(peer, env):
    import ftplib
    import io
    root = os.path.join(env["PEER_DIR"], "root")
    with open(os.path.join(root, "a.txt"), "wb") as f:
        f.write(b"abc")
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(env["PEER_PORT"]), timeout=5)
    ftp.login()  # anonymous
    got = io.BytesIO()
    ftp.retrbinary("RETR a.txt", got.write)
    check("ftppeer", got.getvalue() == b"abc", "retr")
    ftp.storbinary("STOR b.txt", io.BytesIO(b"xyz"))
    check("ftppeer", open(os.path.join(root, "b.txt"), "rb").read() == b"xyz", "stor")
    # --masq: the passive reply names the masquerade address
    check("ftppeer", "(127,0,0,2," in ftp.sendcmd("PASV"), "masq")
    ftp.close()
    log = open(peer.logfile).read()
    check("ftppeer", "PASS anonymous@" in log and "STOR b.txt" in log, log)


def ftpfault(peer, env):
    import ftplib
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(env["PEER_PORT"]), timeout=5)
    ftp.login()
    got = []
    try:
        ftp.retrbinary("RETR f", got.append)
        check("ftpfault", False, "no 426")
    except ftplib.error_temp as e:
        check("ftpfault", str(e).startswith("426") and got == [b"abc"], repr((e, got)))
    ftp.close()


def smtppeer(peer, env):
    import smtplib
    with smtplib.SMTP("127.0.0.1", int(env["PEER_PORT"]), timeout=5) as s:
        s.sendmail("a@example.com", ["b@example.com"], "Subject: x\r\n\r\n.dot\r\n")
    stored = open(os.path.join(env["PEER_DIR"], "mbox"), "rb").read()
    check("smtppeer", stored == b"FROM a@example.com\nTO b@example.com\nSubject: x\r\n\r\n"
          b".dot\r\n=====\n", repr(stored))


def dovecot(peer, env):
    if os.path.exists(os.path.join(env["PEER_DIR"], "missing")):
        return  # no dovecot on this machine: the mail tests skip themselves
    import imaplib
    import poplib
    i = imaplib.IMAP4("127.0.0.1", int(env["PEER_PORT"]), timeout=5)
    i.login("alice", "secret")
    check("dovecot", i.select("INBOX")[1] == [b"3"], "imap count")
    i.logout()
    p = poplib.POP3("127.0.0.1", int(env["PEER_PORT2"]), timeout=5)
    p.user("bob")
    p.pass_("pw")
    check("dovecot", p.stat()[0] == 2, "pop3 count")
    p.quit()


def main():
    script = os.path.join(HERE, "peers", "hello.script")
    with_peer(["socat-sender.sh", r"abc\r\n"], sender)
    with_peer(["socat-silent.sh", "5"], silent)
    with_peer(["socat-udp-echo.sh"], udp_echo)
    with_peer(["socat-udp-sink.sh"], udp_sink)
    with_peer(["socat-client.sh", "hello"], client)
    with_peer(["linepeer.py", script, "--max-seconds", "10"], linepeer)
    with_peer(["blackhole.py", "10"], blackhole)
    with_peer(["https-pair.sh", "--max-seconds", "20"], https_pair)
    with_peer(["ftppeer.py", "--masq", "127.0.0.2", "--max-seconds", "20"], ftp_peers)
    with_peer(["ftpfault.py", "abort", "--max-seconds", "20"], ftpfault)
    with_peer(["smtppeer.py", "{dir}/mbox", "--max-seconds", "20"], smtppeer)
    with_peer(["dovecot.sh"], dovecot)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
