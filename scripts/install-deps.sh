#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the client need.
# Idempotent: it asks apt only for what is missing, and refreshes the package lists once
# when something is. Run as root, or with sudo available.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config ninja-build clang-16 libclang-rt-16-dev lld-16
  # formatting and naming checks (scripts/lint.sh)
  clang-format-16 clang-tidy-16
  # platform libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libcurl4-openssl-dev libsodium-dev
  libarchive-dev nlohmann-json3-dev
  # tests
  libgtest-dev googletest xvfb xauth openbox dbus dbus-x11 at-spi2-core xdotool x11-utils
  minisign openssl python3 python3-gi python3-dbus gir1.2-glib-2.0 trayer
  # load for proving the desktop tests steady on a busy machine (not run by the test script)
  stress-ng
  # benchmarks
  surf time curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
