#!/bin/bash
# A UDP echo on 127.0.0.1: every datagram goes back to its sender.
# usage: socat-udp-echo.sh PORTFILE LOGFILE
set -eu
. "$(dirname "$0")/lib.sh"
portfile=$1 log=$2
port=$(free_udp_port)
socat -d -d "UDP-RECVFROM:$port,bind=127.0.0.1,fork" SYSTEM:cat 2>>"$log" &
pid=$!
wait_for_line "$log" 'receiving on'
write_port "$portfile" "$port"
wait $pid
