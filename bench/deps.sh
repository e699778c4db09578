#!/usr/bin/env bash
# Installs the Debian packages the benchmarks need besides the build's own (tools/install-deps.sh):
# hyperfine, Lua 5.4 and GNU time. Run by `make bench` only, so `make test` never needs them.
set -euo pipefail
exec bash "$(dirname "$0")/../tools/install-deps.sh" hyperfine lua5.4 time
