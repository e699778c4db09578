#!/bin/bash
# A throwaway dovecot (IMAP and POP3, plain-text login, loopback only) in the peer's folder.
# usage: dovecot.sh PORTFILE LOGFILE [--tls]   (as root; packages dovecot-imapd and dovecot-pop3d)
# With --tls: a throwaway test CA in the peer's folder (pki/ca.pem, for SSL_CERT_FILE), TLS
# required before any login (STARTTLS and STLS on the plain ports) and implicit-TLS listeners
# too; the server listens on 127.0.0.2 (dovecot trusts a client whose address is its own and
# would take a password in clear from it).  The port file then holds
# "IMAP-PORT POP3-PORT IMAPS-PORT POP3S-PORT".
# Users: alice/secret (Maildir, 3 messages, the second with lines that need dot-stuffing),
# bob/pw (mbox, 2 messages), carol with the password q"b\s (Maildir, 1 message).
# Writes "IMAP-PORT POP3-PORT" to PORTFILE once both listeners greet, then stays in the
# foreground with dovecot until it is ended.  Without dovecot it writes a free port and the
# file `missing` in its folder, so the test can report itself skipped.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
PORTFILE=$1 LOG=$2 TLS=${3:-}
D=$(realpath -m "$(dirname "$PORTFILE")")
PY=${PY:-/usr/bin/python3}
DOVECOT=$(command -v dovecot || echo /usr/sbin/dovecot)
if [ ! -x "$DOVECOT" ]; then
    touch "$D/missing"
    p=$(free_tcp_port)
    write_port "$PORTFILE" "$p" "$p"
    exec sleep 600
fi
mkdir -p "$D/run" "$D/state" "$D/home"
# dovecot's auth and mail processes run as other users: every folder above D needs o+x.
p="$D"; while [ "$p" != "/" ]; do
    if [ $(( 0$(stat -c %a "$p") & 1 )) -ne 1 ]; then echo "dovecot.sh: $p lacks o+x" >&2; exit 1; fi
    p=$(dirname "$p")
done
IMAP=$(free_tcp_port); POP3=$(free_tcp_port); IMAPS=0; POP3S=0; HOST=127.0.0.1
if [ "$TLS" = "--tls" ]; then
    bash "$(dirname "$0")/mkpki.sh" "$D/pki"
    IMAPS=$(free_tcp_port); POP3S=$(free_tcp_port); HOST=127.0.0.2
    SSL=$(printf 'ssl = required\nssl_cert = <%s\nssl_key = <%s\nssl_min_protocol = TLSv1.2\ndisable_plaintext_auth = yes' "$D/pki/server.pem" "$D/pki/server.key")
else
    SSL=$(printf 'ssl = no\ndisable_plaintext_auth = no')
fi
cat > "$D/passwd" <<EOF2
alice:{PLAIN}secret:65534:65534::$D/home/alice::userdb_mail=maildir:~/Maildir
bob:{PLAIN}pw:65534:65534::$D/home/bob::userdb_mail=mbox:~/mail:INBOX=~/inbox
carol:{PLAIN}q"b\\s:65534:65534::$D/home/carol::userdb_mail=maildir:~/Maildir
EOF2
cat > "$D/dovecot.conf" <<EOF2
protocols = imap pop3
listen = $HOST
base_dir = $D/run
state_dir = $D/state
log_path = $LOG
$SSL
auth_mechanisms = plain login
# Failed logins answer at once: no fixed delay and no per-address penalty.
auth_failure_delay = 0
default_internal_user = dovecot
default_login_user = dovenull
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $D/passwd
}
userdb {
  driver = passwd-file
  args = username_format=%u $D/passwd
}
service imap-login {
  inet_listener imap {
    port = $IMAP
  }
  inet_listener imaps {
    port = $IMAPS
  }
}
service pop3-login {
  inet_listener pop3 {
    port = $POP3
  }
  inet_listener pop3s {
    port = $POP3S
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
pop3_uidl_format = %08Xu%08Xv
EOF2
M="$D/home/alice/Maildir"; mkdir -p "$M/new" "$M/cur" "$M/tmp" "$M/.Archive/new" "$M/.Archive/cur" "$M/.Archive/tmp"
printf 'Subject: one\r\n\r\nfirst body\r\n' > "$M/new/1000000001.M1P1.test"
printf 'Subject: two\r\n\r\n.\r\n..x\r\n.y\r\nend\r\n' > "$M/new/1000000002.M2P1.test"
printf 'Subject: three\r\n\r\nthird\r\n' > "$M/new/1000000003.M3P1.test"
printf 'Subject: archived\r\n\r\nkept\r\n' > "$M/.Archive/new/1000000004.M4P1.test"
C="$D/home/carol/Maildir"; mkdir -p "$C/new" "$C/cur" "$C/tmp"
printf 'Subject: carol\r\n\r\nquoted login\r\n' > "$C/new/1000000005.M5P1.test"
mkdir -p "$D/home/bob/mail"
printf 'From a@x Thu Jan  1 00:00:00 2026\nSubject: m1\n\nmbox one\n\nFrom a@x Thu Jan  1 00:00:01 2026\nSubject: m2\n\nmbox two\n\n' > "$D/home/bob/inbox"
chown -R nobody:nogroup "$D/home"
"$DOVECOT" -F -c "$D/dovecot.conf" >> "$D/dovecot.out" 2>&1 &
DV=$!
trap 'kill $DV 2>/dev/null; wait $DV' TERM INT
for _ in $(seq 100); do
    if "$PY" - "$IMAP" "$POP3" "$HOST" <<'PY' 2>/dev/null; then
import socket, sys
for port, greet in ((int(sys.argv[1]), b"* OK"), (int(sys.argv[2]), b"+OK")):
    s = socket.create_connection((sys.argv[3], port), 1)
    assert s.recv(200).startswith(greet)
    s.close()
PY
        if [ "$TLS" = "--tls" ]; then write_port "$PORTFILE" "$IMAP" "$POP3" "$IMAPS" "$POP3S"
        else write_port "$PORTFILE" "$IMAP" "$POP3"; fi
        wait $DV
        exit 0
    fi
    sleep 0.1
done
echo "dovecot did not become ready; see $LOG" >&2
exit 1
