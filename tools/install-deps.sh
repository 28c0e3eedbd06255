#!/usr/bin/env bash
# Installs what the build, the reader and the tests use on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# libssl-dev gives the crypto headers; libssl3, which it depends on, holds
# libcrypto.so.3, which the reader opens at run time when it needs DES.
PKGS=(
  build-essential cmake ninja-build pkg-config ccache git python3 xz-utils mupdf-tools openssl
  libmupdf-dev libharfbuzz-dev libfreetype-dev libjbig2dec0-dev libjpeg-dev libopenjp2-7-dev
  libmujs-dev libgumbo-dev zlib1g-dev liblzma-dev libsqlite3-dev libplist-dev libssl-dev libseccomp-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev qt6-svg-dev
  qt6-qpa-plugins libqt6svg6 libqt6sql6-sqlite libfontconfig-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk qt6-translations-l10n
)
if [ "${1:-}" = "--tests" ]; then PKGS+=(clang libclang-rt-14-dev); fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
