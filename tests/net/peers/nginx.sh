#!/bin/bash
# A throwaway nginx (package nginx-light) on loopback speaking HTTP and HTTPS with a test CA
# made in the peer's folder (pki/ca.pem: scripts trust it through SSL_CERT_FILE).
# usage: nginx.sh PORTFILE LOGFILE      (the access log goes to LOGFILE)
# Writes "HTTP-PORT HTTPS-PORT" once both listen, then stays in the foreground with nginx.
# Without nginx it writes a free port twice and the file `missing` in its folder, so the test
# can report itself skipped.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")
PORTFILE=$1 LOG=$(realpath -m "$2")
D=$(realpath -m "$(dirname "$PORTFILE")")
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$NGINX" ]; then
    touch "$D/missing"
    p=$(free_tcp_port)
    write_port "$PORTFILE" "$p" "$p"
    exec sleep 600
fi
bash "$here/mkpki.sh" "$D/pki"
mkdir -p "$D/www" "$D/tmp" "$D/logs"
H=$(free_tcp_port); S=$(free_tcp_port)
printf 'hello' > "$D/www/ok"
head -c 3145728 /dev/zero | tr '\0' x > "$D/www/big"
chmod -R a+rX "$D/www"
cat > "$D/nginx.conf" <<CONF
worker_processes 1;
pid $D/nginx.pid;
error_log $D/logs/error.log;
events { worker_connections 64; }
http {
  access_log $LOG;
  client_body_temp_path $D/tmp/body; proxy_temp_path $D/tmp/proxy;
  fastcgi_temp_path $D/tmp/fcgi; uwsgi_temp_path $D/tmp/uwsgi; scgi_temp_path $D/tmp/scgi;
  default_type text/plain;
  server {
    listen 127.0.0.1:$H;
    listen 127.0.0.1:$S ssl http2;
    server_name localhost;
    ssl_certificate $D/pki/server.pem; ssl_certificate_key $D/pki/server.key;
    root $D/www;
    location = /404 { return 404 "not here"; }
    location = /204 { return 204; }
    location = /r2 { return 302 /r1; }
    location = /r1 { return 302 /ok; }
    location = /loop { return 302 /loop; }
    location = /to-http { return 301 http://127.0.0.1:$H/ok; }
  }
}
CONF
"$NGINX" -e "$D/logs/error.log" -p "$D" -c "$D/nginx.conf" -g 'daemon off;' &
ng=$!
for _ in $(seq 200); do
    if "${PY:-/usr/bin/python3}" -c "import socket;socket.create_connection(('127.0.0.1',$H),1);socket.create_connection(('127.0.0.1',$S),1)" 2>/dev/null; then
        write_port "$PORTFILE" "$H" "$S"
        wait $ng
        exit 0
    fi
    sleep 0.05
done
echo "nginx did not start; see $D/logs/error.log" >&2
exit 1
