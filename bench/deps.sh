#!/usr/bin/env bash
# Installs the Debian packages the benchmarks need besides the build's own (tools/install-deps.sh):
# hyperfine, Lua 5.4 and GNU time. Run by `make bench` only, so `make test` never needs them.
set -euo pipefail

PACKAGES=(hyperfine lua5.4 time)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing for the benchmarks: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
