#!/usr/bin/python3
"""Scripted HTTP/HTTPS test peer (standard library only).

usage: httppeer.py PORTFILE LOGFILE [--tls CERT KEY] [--ipv6] [--max-seconds N]
Binds 127.0.0.1 (::1 with --ipv6) port 0, writes the chosen port to PORTFILE (readiness), logs every request
line and its headers to LOGFILE, and exits by itself after --max-seconds (default 300).
Routes:
  /ok            200 "hello"          /404   404 "not here"     /204  204 (no body)
  /redirect/N    N redirects then /ok  /loop  redirects to itself
  /to-http       301 to http://127.0.0.1:<HTTP_PORT env>/ok (for https downgrade tests)
  /chunked       chunked body "abc" "def" "ghi"
  /stall         headers, 3 body bytes, then silence for 30 s
  /trickle       one byte every 5 s (20 bytes)
  /close-early   Content-Length 100, 5 bytes, then close
  /big           Content-Length 3 MiB of 'x'
  /echo          the request line and headers as the body
  /files/NAME    the file NAME from the folder given by --files DIR
  POST (any path) "got N: BODY" (the body logged after the headers)
"""
import http.server
import socket
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _log(self):
        with open(LOG, "a") as f:
            f.write(self.requestline + "\n")
            for k, v in self.headers.items():
                f.write(f"{k}: {v}\n")
            f.write("\n")

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if code != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and code != 204:
            self.wfile.write(body)

    def do_GET(self):
        self._log()
        p = self.path
        if p == "/ok":
            self._send(200, b"hello")
        elif p == "/404":
            self._send(404, b"not here")
        elif p == "/204":
            self._send(204)
        elif p.startswith("/redirect/"):
            n = int(p.rsplit("/", 1)[1])
            self._send(302, b"", [("Location", "/ok" if n <= 1 else f"/redirect/{n-1}")])
        elif p == "/loop":
            self._send(302, b"", [("Location", "/loop")])
        elif p == "/to-http":
            self._send(301, b"", [("Location", f"http://127.0.0.1:{os.environ.get('HTTP_PORT','1')}/ok")])
        elif p == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"abc", b"def", b"ghi"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif p == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"abc")
            self.wfile.flush()
            time.sleep(30)
        elif p == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "20")
            self.end_headers()
            for _ in range(20):
                self.wfile.write(b"t")
                self.wfile.flush()
                time.sleep(5)
        elif p == "/close-early":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"early")
            self.wfile.flush()
            self.close_connection = True
        elif p == "/big":
            self._send(200, b"x" * (3 << 20))
        elif p.startswith("/files/") and FILES and "/" not in p[7:] and not p[7:].startswith("."):
            with open(os.path.join(FILES, p[7:]), "rb") as f:
                self._send(200, f.read())
        elif p == "/echo":
            body = (self.requestline + "\r\n" + str(self.headers)).encode("latin-1")
            self._send(200, body)
        else:
            self._send(404, b"unknown route")


    def do_POST(self):
        self._log()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n > 0 else b""
        with open(LOG, "ab") as f:
            f.write(b"BODY " + body + b"\n\n")
        self._send(200, b"got %d: %s" % (n, body))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server6(Server):
    address_family = socket.AF_INET6


if __name__ == "__main__":
    portfile, LOG = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    limit = 300.0
    srv = Server6(("::1", 0), Handler) if "--ipv6" in args else Server(("127.0.0.1", 0), Handler)
    if "--tls" in args:
        i = args.index("--tls")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args[i + 1], args[i + 2])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    FILES = args[args.index("--files") + 1] if "--files" in args else None
    if "--max-seconds" in args:
        limit = float(args[args.index("--max-seconds") + 1])
    threading.Timer(limit, lambda: os._exit(0)).start()
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(tmp, portfile)  # atomic: a reader never sees a half-written port
    srv.serve_forever()
