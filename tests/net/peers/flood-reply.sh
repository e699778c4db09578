# A line peer whose first reply never ends: "220-" continuation lines, more of them than any
# client should take, then silence.
#   flood-reply.sh PORTFILE LOGFILE [LINES] [--max-seconds N]
dir=$(dirname "$1")
lines=${3:-5000}
script="$dir/flood.script"
: > "$script"
for _ in $(seq "$lines"); do echo "send 220-more to come" >> "$script"; done
echo "sleep 20" >> "$script"
exec "${PY:-/usr/bin/python3}" "$(dirname "$0")/linepeer.py" "$1" "$2" "$script" --max-seconds 40
