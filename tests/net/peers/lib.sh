# Shared by the shell peers: readiness and the port file.
#   PORTFILE  where the peer's port goes once it is ready (written atomically: the runner
#             takes the file's existence as the readiness signal)
#   LOGFILE   the peer's own log

# Waits (up to 5 s) until FILE holds a line matching PATTERN.
wait_for_line() {
    local file=$1 pattern=$2
    for _ in $(seq 200); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.025
    done
    echo "peer: no '$pattern' in $file" >&2
    return 1
}

# Writes the port(s) to the port file atomically.
write_port() {
    local portfile=$1
    shift
    echo "$*" > "$portfile.tmp" && mv "$portfile.tmp" "$portfile"
}

# The port a socat listener reports in its -d -d log ("listening on AF=2 127.0.0.1:PORT").
socat_port() {
    sed -n 's/.*listening on AF=2 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | head -1
}

# A UDP port on 127.0.0.1 that is free now (socat cannot report a UDP port it picked itself).
free_udp_port() {
    "${PY:-/usr/bin/python3}" -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
free_tcp_port() {
    "${PY:-/usr/bin/python3}" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
