#!/usr/bin/env bash
# Times vemla-view against python3 and lua5.4 on the same algorithms (bench/<name>.vm beside
# <name>.py and <name>.lua), side by side with hyperfine, and prints a table of mean times with
# the ratio of Vemla to CPython.  Then runs the load/mold and image throughput benchmarks when
# they are built.
# Usage: bench/run.sh path/to/vemla-view
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
vemla="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
for tool in hyperfine python3 lua5.4; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    pkg=$tool; [ "$tool" = python3 ] && pkg=python3
    echo "Installing $pkg for the benchmarks"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$pkg" >/dev/null
  fi
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf '%-16s %10s %10s %10s %9s\n' workload vemla python3 lua5.4 "vs python"
for script in "$here"/*.vm; do
  name="$(basename "$script" .vm)"
  cmds=("$vemla $script")
  names=(vemla)
  [ -f "$here/$name.py" ] && cmds+=("python3 $here/$name.py") && names+=(python3)
  [ -f "$here/$name.lua" ] && cmds+=("lua5.4 $here/$name.lua") && names+=(lua5.4)
  hyperfine -N --warmup 1 --runs "${RUNS:-3}" --export-json "$tmp/$name.json" "${cmds[@]}" \
    >/dev/null 2>&1 || { echo "$name: failed"; continue; }
  python3 - "$tmp/$name.json" "$name" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
times = {}
for r in results:
    cmd = r["command"]
    key = "vemla" if "vemla-view" in cmd else "python3" if cmd.startswith("python3") else "lua5.4"
    times[key] = r["mean"]
def show(k):
    return f"{times[k]:9.3f}s" if k in times else f"{'-':>10}"
ratio = f"{times['vemla'] / times['python3']:8.2f}x" if "python3" in times else f"{'-':>9}"
print(f"{sys.argv[2]:<16} {show('vemla')} {show('python3')} {show('lua5.4')} {ratio}")
PY
done
loadmold="$(dirname "$vemla")/bench/bench-load-mold"
[ -x "$loadmold" ] && "$loadmold"
images="$(dirname "$vemla")/bench/bench-images"
[ -x "$images" ] && "$images"
exit 0
