#!/usr/bin/env bash
# Installs the Debian packages Vemla needs to build and test, when any is missing.
# Quiet and quick when everything is already there.  With arguments, installs those packages
# instead (the benchmarks' own list: bench/deps.sh).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config python3
  libgc-dev libgtest-dev zlib1g-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev  # image decoders
  clang libclang-rt-14-dev  # the sanitizer and fuzz builds (make check-sanitize, make fuzz)
  libcurl4-openssl-dev libffi-dev libsdl2-dev
  # Network test peers: socat, an FTP, an SMTP and an IMAP/POP3 server, run on loopback.
  socat python3-pyftpdlib python3-aiosmtpd dovecot-imapd dovecot-pop3d nginx-light
  libedit-dev  # line editing and history at the interactive console
  tmux         # drives the console test on a pseudo-terminal
  xdg-utils    # xdg-open, which run, browse and launch's fallback hand documents and URLs to
  # Windows, painting and their tests: GTK 3 (loaded only when a script shows a window),
  # cairo and Pango, the fonts faces name, and a virtual X server with input injection,
  # keyboard layouts and screenshots for the GUI tests.
  libgtk-3-dev libcairo2-dev libpango1.0-dev fonts-liberation2
  xvfb xauth xdotool imagemagick x11-xkb-utils
)
if [ $# -gt 0 ]; then PACKAGES=("$@"); fi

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
