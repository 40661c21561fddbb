#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from the build tree,
# its files, its dependencies (from dpkg-shlibdeps), its programs run from an
# unpacked copy, its postinst where the right can and cannot be granted, an
# install with dpkg into a scratch root, and lintian's verdict.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 BUILD_DIR VERSION" >&2
  exit 2
fi
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

echo "== cpack -G DEB"
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
deb=$work/out/batchping_${version}_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
  echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$work/out")" >&2
  exit 1
fi

echo "== files"
dpkg-deb -c "$deb"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/listed"
expected=(
  usr/bin/batchping usr/bin/batchping-cli
  usr/share/man/man1/batchping.1.gz usr/share/man/man1/batchping-cli.1.gz
  usr/share/applications/batchping.desktop
  usr/share/bash-completion/completions/batchping-cli
  usr/share/doc/batchping/copyright usr/share/doc/batchping/changelog.gz
)
for size in 16 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/batchping.png")
done
for path in "${expected[@]}"; do
  grep -qxF "./$path" "$work/listed" || fail "missing /$path"
done

echo "== control"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends =~ (^|, )libc6( |,|$) ]] || fail "Depends lacks libc6"
[[ $depends =~ (^|, )libqt6[a-z]+6( |,|$) ]] || fail "Depends lacks a Qt 6 library"

echo "== unpacked programs"
root=$work/root
dpkg-deb -x "$deb" "$root"
if ! "$root/usr/bin/batchping-cli" --help >"$work/help" 2>&1 ||
  ! grep -q '^Usage: batchping-cli' "$work/help"; then
  fail "batchping-cli --help: $(head -3 "$work/help")"
fi
if out=$("$root/usr/bin/batchping-cli" --version 2>"$work/err"); then
  [[ $out == *"$version"* ]] || fail "batchping-cli --version printed: $out"
elif grep -q 'unknown option' "$work/err"; then
  echo "note: batchping-cli has no --version yet"
else
  fail "batchping-cli --version: $(head -3 "$work/err")"
fi
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$root/usr/bin/batchping" --version 2>&1) || fail "batchping --version failed: $out"
[[ $out == "batchping $version" ]] || fail "batchping --version printed: $out"
top=$(gzip -dc "$root/usr/share/doc/batchping/changelog.gz" | sed -n 1p)
[[ $top == "batchping ($version) "* ]] || fail "changelog's latest entry is not $version: $top"
for page in batchping batchping-cli; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.1"
  grep -q '^\.TH' "$work/$page.1" || fail "$page.1.gz is not a man page"
done

# The completion offers the options and the socket kinds.
completion=$root/usr/share/bash-completion/completions/batchping-cli
got=$(bash -c 'source "$1"
  COMP_WORDS=(batchping-cli --se); COMP_CWORD=1; _batchping_cli; echo "${COMPREPLY[*]}"
  COMP_WORDS=(batchping-cli --socket ""); COMP_CWORD=2; _batchping_cli; echo "${COMPREPLY[*]}"' \
  bash "$completion")
[[ $got == $'--sequential\nauto raw dgram' ]] || fail "completion offered: $got"

echo "== postinst"
dpkg-deb -e "$deb" "$work/control"
postinst=$work/control/postinst
[[ -x $postinst ]] || fail "postinst is not executable"
# Without setcap, and with a setcap that fails (a file system without
# extended attributes), the install goes on.
mkdir "$work/failing"
printf '#!/bin/sh\necho "$@" >>"%s/calls"\nexit 1\n' "$work" >"$work/failing/setcap"
chmod +x "$work/failing/setcap"
DPKG_ROOT=$root PATH=/nonexistent "$postinst" configure || fail "postinst failed without setcap"
DPKG_ROOT=$root PATH=$work/failing "$postinst" configure ||
  fail "postinst failed when setcap failed"
for program in batchping batchping-cli; do
  grep -qxF "cap_net_raw+ep $root/usr/bin/$program" "$work/calls" ||
    fail "postinst did not try to grant $program the right"
done
# Installed by dpkg into a scratch root (maintainer scripts run outside a
# chroot with DPKG_ROOT set): both programs get the right where the file
# system keeps file capabilities.
touch "$work/probe"
if [[ $(id -u) -ne 0 ]]; then
  echo "note: not root: the install with dpkg is not tried"
else
  inst=$work/inst
  mkdir -p "$inst/var/lib/dpkg/updates" "$inst/var/lib/dpkg/info"
  touch "$inst/var/lib/dpkg/status"
  if ! dpkg --root="$inst" --force-depends --force-script-chrootless --log=/dev/null \
    -i "$deb" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log" >&2
    fail "dpkg -i into a scratch root"
  elif /sbin/setcap cap_net_raw+ep "$work/probe" 2>/dev/null; then
    for program in batchping batchping-cli; do
      /sbin/getcap "$inst/usr/bin/$program" | grep -q cap_net_raw ||
        fail "the install did not grant $program cap_net_raw"
    done
  else
    echo "note: this file system keeps no file capabilities: the grant is not checked"
  fi
fi

echo "== lintian"
lintian_status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
cat "$work/lintian"
if ((lintian_status != 0)) || grep -q '^E: ' "$work/lintian"; then
  fail "lintian reports errors (exit status $lintian_status)"
fi

((failures == 0)) || exit 1
echo "package test passed: $(basename "$deb")"
