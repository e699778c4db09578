#!/usr/bin/env bash
# Screenshots of the comparison forms in docs/compare: each Vemla script beside the same form
# in Tk, on a virtual display of their own (Xvfb, xdotool and ImageMagick's import, as the
# window tests use).  Usage: tools/compare-tk.sh [path/to/vemla-view]
# Writes docs/compare/NAME-vemla.png and NAME-tk.png for every NAME.vm that has a NAME.tcl.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vemla=${1:-$root/build/vemla-view}
out=$(mktemp)
Xvfb -displayfd 3 -screen 0 1100x800x24 -nolisten tcp -noreset 3>"$out" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$out")" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
shot() {  # title file: waits for the window, lets it paint, and takes it
  local id
  id=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
  # painted once the picture stops changing
  local last="" now
  for _ in $(seq 40); do
    now=$(import -window "$id" png:- | md5sum)
    [ "$now" = "$last" ] && break
    last=$now
    sleep 0.1
  done
  import -window "$id" "$2"
}
cd "$root/docs/compare"
for tcl in *.tcl; do
  name=${tcl%.tcl}
  title=$(sed -n 's/^wm title \. "\(.*\)"$/\1/p' "$tcl")
  wish "$tcl" & pid=$!
  shot "$title" "$name-tk.png"; kill $pid
  "$vemla" "$name.vm" & pid=$!
  shot "Vemla - $title" "$name-vemla.png" || shot "$title" "$name-vemla.png"; kill $pid
  echo "$name: $name-vemla.png $name-tk.png"
done
