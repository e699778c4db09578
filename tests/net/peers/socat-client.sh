#!/bin/bash
# A TCP client for a listener under test: picks a free port on 127.0.0.1 and writes it (the
# script under test listens there), then dials it (retrying until the listener is up), sends
# TEXT, and writes what comes back to DIR/received (DIR is the port file's folder).
# usage: socat-client.sh PORTFILE LOGFILE TEXT   (printf %b escapes)
set -eu
. "$(dirname "$0")/lib.sh"
portfile=$1 log=$2 text=${3:-}
dir=$(dirname "$portfile")
port=$(free_tcp_port)
write_port "$portfile" "$port"
printf '%b' "$text" | socat -d -d -t 3 - "TCP:127.0.0.1:$port,retry=100,interval=0.1" \
    > "$dir/received" 2>>"$log"
