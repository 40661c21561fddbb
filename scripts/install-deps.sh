#!/usr/bin/env bash
# Installs the Debian 12 packages that Batch Ping needs:
#
#   scripts/install-deps.sh --window   building and running the window,
#                                      batchping-cli and batchping-prober
#                                      (scripts/start.sh)
#   scripts/install-deps.sh [--all]    that and everything the tests use:
#                                      GoogleTest, sanitizers, Xvfb, network
#                                      tools, the package tools, the Windows
#                                      cross build and Wine (scripts/test.sh)
#
# Idempotent: when everything is present it only asks dpkg once and returns.
set -euo pipefail

WINDOW=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxcb1-dev
  libcli11-dev nlohmann-json3-dev
  gettext  # msgfmt: batchping-cli's message catalogues (po/)
  fonts-wqy-microhei
  libcap2-bin
  qt6-translations-l10n  # Qt's own Chinese texts (message-box buttons, file dialogs)
  libyaml-cpp-dev libcivetweb-dev zlib1g-dev  # batchping-prober
)
TESTS=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  # the accessibility test: a session bus, the AT-SPI stack and a client
  # written with libatspi
  dbus-daemon dbus-bin dbus-session-bus-common at-spi2-core libatspi2.0-dev
  iproute2 iputils-ping fping procps time
  locales  # the zh_CN locale's source, compiled by the tests (localedef)
  scdoc dpkg-dev file lintian man-db groff-base
  g++-mingw-w64-x86-64-posix wine64 fonts-wine googletest
  # batchping-prober's tests: a real Prometheus (and promtool), the recording
  # rules in smokeping_prober's examples, loss made by nftables, the unit checked
  # by systemd-analyze
  prometheus prometheus-smokeping-prober nftables systemd
)
case ${1:---all} in
  --window) PACKAGES=("${WINDOW[@]}") ;;
  --all) PACKAGES=("${WINDOW[@]}" "${TESTS[@]}") ;;
  *)
    echo "usage: $0 [--window | --all]" >&2
    exit 2
    ;;
esac

# One dpkg-query for all: the packages it does not list as installed are
# missing (it names unknown ones on standard error, which is dropped).
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$1 == "ii" {print $2}' || true)
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
