#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and run Batch Ping.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxcb1-dev
  fonts-wqy-microhei
  xvfb xauth
  libcap2-bin iproute2 iputils-ping fping procps
  time libcli11-dev nlohmann-json3-dev scdoc lintian dpkg-dev
  g++-mingw-w64-x86-64-posix wine64 googletest
)
# Qt's own Chinese texts for the window (message-box buttons, file dialogs).
PACKAGES+=(qt6-translations-l10n)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
