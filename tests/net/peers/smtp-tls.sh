#!/bin/bash
# SMTP servers that require STARTTLS (smtppeer.py --starttls), with a throwaway test CA made in
# the peer's folder (pki/ca.pem: scripts trust it through SSL_CERT_FILE):
# - one with AUTH (USER:PASS from the arguments) and a certificate for 127.0.0.1, reached
#   through tap.py, which keeps every byte the client sent in tap.log;
# - one whose certificate names only other.test, which clients must refuse;
# - one with implicit TLS (smtps) and AUTH, mailbox smtps.mbox.
# usage: smtp-tls.sh PORTFILE LOGFILE USER:PASS
# Port file: "TAP-PORT SERVER-PORT OTHER-HOST-PORT SMTPS-PORT".
set -eu
. "$(dirname "$0")/lib.sh"
here=$(dirname "$0")
portfile=$1 log=$2 creds=$3
dir=$(dirname "$portfile")
bash "$here/mkpki.sh" "$dir/pki"
"$PY" "$here/smtppeer.py" "$dir/smtp.port" "$log" "$dir/mbox" --auth "$creds" \
    --starttls "$dir/pki" --max-seconds 120 &
smtp=$!
"$PY" "$here/smtppeer.py" "$dir/other.port" "$dir/other.log" "$dir/other.mbox" \
    --starttls "$dir/pki/other" --max-seconds 120 &
other=$!
"$PY" "$here/smtppeer.py" "$dir/smtps.port" "$dir/smtps.log" "$dir/smtps.mbox" --auth "$creds" \
    --implicit-tls "$dir/pki" --max-seconds 120 &
smtps=$!
for _ in $(seq 400); do
    [ -s "$dir/smtp.port" ] && [ -s "$dir/other.port" ] && [ -s "$dir/smtps.port" ] && break
    sleep 0.025
done
"$PY" "$here/tap.py" "$dir/tap.port" "$dir/tap.log" "$(cat "$dir/smtp.port")" --max-seconds 120 &
tap=$!
for _ in $(seq 200); do [ -s "$dir/tap.port" ] && break; sleep 0.025; done
write_port "$portfile" "$(cat "$dir/tap.port") $(cat "$dir/smtp.port") $(cat "$dir/other.port")" \
    "$(cat "$dir/smtps.port")"
wait $smtp $other $smtps $tap
