#!/usr/bin/env bash
# Installs the Debian packages Vemla needs, when any is missing; quiet and quick when everything
# is already there.
#   tools/install-deps.sh          what building and running the interpreter needs (`make`,
#                                  `make run`, `make install`, `make package`)
#   tools/install-deps.sh --test   that and what the tests need as well (`make test`)
#   tools/install-deps.sh PKG...   exactly those packages (the benchmarks' own list: bench/deps.sh)
set -euo pipefail

# Building and running: the compiler and CMake, the libraries the interpreter links or loads,
# and the fonts faces name.
BUILD_PACKAGES=(
  build-essential cmake pkg-config python3
  libgc-dev zlib1g-dev libffi-dev
  libcurl4-openssl-dev  # the HTTP client, loaded at the first request
  libssl-dev            # TLS for the mail and FTP clients
  libsdl2-dev           # the sound player, loaded at the first play
  libedit-dev           # line editing and history at the interactive console
  libpng-dev libjpeg62-turbo-dev libgif-dev  # PNG, JPEG and GIF images
  # Windows and painting: GTK 3 (loaded only when a script shows a window), cairo and Pango,
  # and the fonts faces name.
  libgtk-3-dev libcairo2-dev libpango1.0-dev fonts-liberation2
  xdg-utils             # xdg-open, which run, browse and launch's fallback hand documents to
  libgtest-dev          # the build configures the unit tests along with the interpreter
)

# The tests: the network peers run on loopback, a terminal for the console test, a virtual X
# server with input injection, keyboard layouts, screenshots and a window manager for the
# window tests, and man for the installed manual page.
TEST_PACKAGES=(
  socat python3-pyftpdlib python3-aiosmtpd dovecot-imapd dovecot-pop3d nginx-light
  openssl      # makes the test certificate authority of the TLS tests
  tmux
  xvfb xauth xdotool imagemagick x11-xkb-utils openbox x11-utils
  man-db
  clang libclang-rt-14-dev  # the sanitizer and fuzz builds (make check-sanitize, make fuzz)
)

if [ "${1:-}" = "--test" ]; then
  PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
elif [ $# -gt 0 ]; then
  PACKAGES=("$@")
else
  PACKAGES=("${BUILD_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
