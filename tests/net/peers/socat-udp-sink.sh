#!/bin/bash
# A UDP sink on 127.0.0.1: the bytes of every datagram are appended to DIR/sink.bin (DIR is the
# port file's folder).
# usage: socat-udp-sink.sh PORTFILE LOGFILE
set -eu
. "$(dirname "$0")/lib.sh"
portfile=$1 log=$2
dir=$(dirname "$portfile")
port=$(free_udp_port)
: > "$dir/sink.bin"
socat -d -d -u "UDP-RECV:$port,bind=127.0.0.1" "OPEN:$dir/sink.bin,creat,append" 2>>"$log" &
pid=$!
wait_for_line "$log" 'starting data transfer loop'
write_port "$portfile" "$port"
wait $pid
