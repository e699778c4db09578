#!/bin/bash
# A TCP sender: accepts one client on 127.0.0.1, sends TEXT and closes.
# usage: socat-sender.sh PORTFILE LOGFILE TEXT   (TEXT takes printf %b escapes: \r \n \xHH...)
set -eu
. "$(dirname "$0")/lib.sh"
portfile=$1 log=$2 text=${3:-}
dir=$(dirname "$portfile")
printf '%b' "$text" > "$dir/sender.data"
socat -d -d -u "OPEN:$dir/sender.data" TCP-LISTEN:0,bind=127.0.0.1,reuseaddr 2>>"$log" &
pid=$!
wait_for_line "$log" 'listening on'
write_port "$portfile" "$(socat_port "$log")"
wait $pid
