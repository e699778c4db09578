#!/bin/bash
# A silent TCP peer: accepts one client on 127.0.0.1 and sends nothing for SECONDS (30).
# usage: socat-silent.sh PORTFILE LOGFILE [SECONDS]
set -eu
. "$(dirname "$0")/lib.sh"
portfile=$1 log=$2 seconds=${3:-30}
socat -d -d TCP-LISTEN:0,bind=127.0.0.1,reuseaddr "SYSTEM:sleep $seconds" 2>>"$log" &
pid=$!
wait_for_line "$log" 'listening on'
write_port "$portfile" "$(socat_port "$log")"
wait $pid
