#!/bin/bash
# An HTTPS peer and a plain HTTP peer (httppeer.py both), with a throwaway test CA made in the
# peer's folder (pki/ca.pem: scripts trust it through SSL_CERT_FILE).  The HTTPS peer's
# /to-http redirects to the plain peer.  Port file: "HTTPS-PORT HTTP-PORT".
# usage: https-pair.sh PORTFILE LOGFILE [httppeer options...]
set -eu
. "$(dirname "$0")/lib.sh"
here=$(dirname "$0")
portfile=$1 log=$2
shift 2
dir=$(dirname "$portfile")
bash "$here/mkpki.sh" "$dir/pki"
"$PY" "$here/httppeer.py" "$dir/plain.port" "$dir/plain.log" "$@" &
plain=$!
for _ in $(seq 200); do [ -s "$dir/plain.port" ] && break; sleep 0.025; done
HTTP_PORT=$(cat "$dir/plain.port") "$PY" "$here/httppeer.py" "$dir/tls.port" "$log" \
    --tls "$dir/pki/server.pem" "$dir/pki/server.key" "$@" &
tls=$!
for _ in $(seq 200); do [ -s "$dir/tls.port" ] && break; sleep 0.025; done
write_port "$portfile" "$(cat "$dir/tls.port") $(cat "$dir/plain.port")"
wait $tls $plain
