#!/usr/bin/python3
"""FTP test peer on pyftpdlib (Debian package python3-pyftpdlib).

usage: ftppeer.py PORTFILE LOGFILE [--user NAME:PASS] [--no-anon] [--no-pasv] [--no-mlsd]
                  [--masq ADDR] [--max-seconds N]
Serves the folder `root` beside PORTFILE (made here, empty; tests put their files into it),
read and write, to the user and to anonymous logins.  Binds 127.0.0.1 port 0 and writes the
port to PORTFILE when ready.  Every command line the client sends is appended to LOGFILE
("PASS" arguments included, so tests can check exactly what was sent).  --no-pasv and
--no-mlsd take those commands away (EPSV and LIST remain); --masq makes PASV replies name
ADDR (use 127.0.0.2: nothing listens there, so a client that trusted the reply's address
would fail to connect, and no traffic leaves loopback).
"""
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    portfile, log = sys.argv[1:3]
    args = sys.argv[3:]
    opt = lambda name: args[args.index(name) + 1] if name in args else None
    root = os.path.join(os.path.dirname(os.path.abspath(portfile)), "root")
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o777)
    auth = DummyAuthorizer()
    if opt("--user"):
        name, _, pw = opt("--user").partition(":")
        auth.add_user(name, pw, root, perm="elradfmwMT")
    if "--no-anon" not in args:
        auth.add_anonymous(root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            with open(log, "a", encoding="latin-1") as f:
                f.write(line + "\n")
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = auth
    Handler.timeout = 60
    Handler.auth_failed_timeout = 0  # answer a refused login at once (pyftpdlib waits 3 s)
    if opt("--masq"):
        Handler.masquerade_address = opt("--masq")
    if "--no-pasv" in args or "--no-mlsd" in args:
        cmds = dict(FTPHandler.proto_cmds)
        if "--no-pasv" in args:
            cmds.pop("PASV")
        if "--no-mlsd" in args:
            cmds.pop("MLSD")
        Handler.proto_cmds = cmds
    server = FTPServer(("127.0.0.1", 0), Handler)
    limit = float(opt("--max-seconds") or 300)
    threading.Timer(limit, lambda: os._exit(0)).start()
    port = server.socket.getsockname()[1]
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
