#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from the build tree,
# its files, its dependencies (from dpkg-shlibdeps, and the Chinese font),
# the copyright of every work compiled in, the hardening of its programs,
# its man pages in the POSIX locale, its programs run from an unpacked copy,
# its postinst where the right can and cannot be granted, an install with
# dpkg into a scratch root, and lintian's pedantic verdict. With CI=true,
# a check that cannot be made here (not root, no file capabilities) fails.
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
# A check that cannot be made here: a note, or a failure in CI.
cannot_check() {
  if [[ ${CI:-} == true ]]; then
    fail "$* (CI=true: not skipped, a failure)"
  else
    echo "note: $*"
  fi
}

echo "== cpack -G DEB"
# cpack's install step builds whatever is out of date. In a tree built
# before ctest that is nothing; in a stale one it relinks programs that the
# other tests are starting at that moment (they fail, or "not run" with
# BAD_COMMAND), so a rebuild here is a failure that names its cause.
touch "$work/before-cpack"
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
rebuilt=$(find "$build/bin" -maxdepth 1 -type f -newer "$work/before-cpack" -printf '%f ')
[[ -z $rebuilt ]] ||
  fail "the build tree was out of date when the tests began: cpack rebuilt $rebuilt(build before running ctest)"
deb=$work/out/batchping_${version}_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
  echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$work/out")" >&2
  exit 1
fi

echo "== files"
dpkg-deb -c "$deb"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/listed"
expected=(
  usr/bin/batchping usr/bin/batchping-cli usr/bin/batchping-prober
  usr/share/man/man1/batchping.1.gz usr/share/man/man1/batchping-cli.1.gz
  usr/share/man/man1/batchping-prober.1.gz
  lib/systemd/system/batchping-prober.service etc/batchping/prober.yml
  usr/share/applications/batchping.desktop
  usr/share/bash-completion/completions/batchping-cli
  usr/share/doc/batchping/copyright usr/share/doc/batchping/changelog.gz
  usr/share/locale/zh_CN/LC_MESSAGES/batchping-cli.mo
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
[[ $depends =~ (^|, )libcivetweb1( |,|$) ]] || fail "Depends lacks libcivetweb1 (batchping-prober)"
[[ $depends =~ (^|, )libyaml-cpp ]] || fail "Depends lacks yaml-cpp (batchping-prober)"
# The window's labels are Chinese: a CJK font it names must come with it.
[[ $depends =~ (^|, )fonts-wqy-microhei( \| fonts-noto-cjk)?(,|$) ]] ||
  fail "Depends lacks fonts-wqy-microhei (or fonts-noto-cjk)"

echo "== copyright"
# Every third-party work compiled into a program: its files, holders and
# licence, and that licence's text.
copyright=$work/copyright
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/batchping/copyright >"$copyright"
for work_entry in "usr/include/CLI/*|University of Cincinnati|BSD-3-clause" \
  "usr/include/nlohmann/*|Niels Lohmann|Expat"; do
  IFS='|' read -r files holder licence <<<"$work_entry"
  paragraph=$(awk -v files="Files: $files" '$0 == files {p = 1} p && /^$/ {exit} p' "$copyright")
  [[ -n $paragraph ]] || fail "copyright has no paragraph for $files"
  grep -q "^Copyright: .*$holder" <<<"$paragraph" || fail "copyright of $files lacks $holder"
  grep -qxF "License: $licence" <<<"$paragraph" || fail "copyright of $files is not $licence"
  grep -A1 -xF "License: $licence" "$copyright" | grep -q '^ ' ||
    fail "copyright lacks the text of the $licence licence"
done

echo "== hardening"
# dpkg-buildflags' hardening as readelf sees it: position independent,
# read-only relocations bound at start (relro, now), stack protector,
# fortified libc calls; and no .comment section (the compiler's version).
dpkg-deb -x "$deb" "$work/hardened"
for program in batchping batchping-cli batchping-prober; do
  elf=$work/hardened/usr/bin/$program
  readelf -h "$elf" | grep -q 'Type: *DYN' || fail "$program is not position independent"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$program has no relro segment"
  readelf -dW "$elf" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "$program is not bound now"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq '__[a-z0-9_]+_chk(@| |$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
    fail "$program calls no fortified function (_FORTIFY_SOURCE)"
  if readelf -SW "$elf" | grep -q '\] \.comment '; then
    fail "$program keeps its .comment section"
  fi
done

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
out=$("$root/usr/bin/batchping-prober" --version 2>&1) || fail "batchping-prober --version failed: $out"
[[ $out == "batchping-prober $version" ]] || fail "batchping-prober --version printed: $out"
gzip -dc "$root/usr/share/man/man1/batchping-prober.1.gz" >"$work/batchping-prober.1"
MANWIDTH=80 man --warnings=w -l "$work/batchping-prober.1" >/dev/null 2>"$work/prober.warnings"
[[ ! -s $work/prober.warnings ]] || fail "man batchping-prober warns: $(head -3 "$work/prober.warnings")"
# The service as systemd reads it, its program in the unpacked tree; the
# configuration a conffile.
unit=$work/batchping-prober.service
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" \
  "$root/lib/systemd/system/batchping-prober.service" >"$unit"
systemd-analyze verify --man=no "$unit" >"$work/verify" 2>&1 ||
  fail "systemd-analyze verify: $(head -5 "$work/verify")"
grep -q '^DynamicUser=yes' "$unit" || fail "the service does not run as a user of its own"
grep -q '^AmbientCapabilities=CAP_NET_RAW$' "$unit" || fail "the service lacks CAP_NET_RAW"
dpkg-deb -e "$deb" "$work/prober-control"
grep -qxF /etc/batchping/prober.yml "$work/prober-control/conffiles" ||
  fail "prober.yml is not a conffile"
top=$(gzip -dc "$root/usr/share/doc/batchping/changelog.gz" | sed -n 1p)
[[ $top == "batchping ($version) "* ]] || fail "changelog's latest entry is not $version: $top"
for page in batchping batchping-cli; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.1"
  grep -q '^\.TH' "$work/$page.1" || fail "$page.1.gz is not a man page"
  # In the POSIX locale (ASCII) each Chinese character shows as its code
  # point, in a UTF-8 locale as itself; troff warns of nothing (-ww).
  for locale in "" C.UTF-8; do
    LANG=$locale LC_ALL=$locale MANWIDTH=80 man --warnings=w -l \
      "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.warnings"
    [[ ! -s $work/$page.warnings ]] ||
      fail "man $page with LANG=$locale warns: $(head -3 "$work/$page.warnings")"
    if [[ -z $locale ]]; then shown='<U+6210><U+529F>'; else shown='成功'; fi
    grep -qF "$shown" "$work/$page.txt" || fail "man $page with LANG=$locale lacks $shown"
  done
done

# The completion offers the options, the socket kinds and the forms, after
# a space or an '=' (which bash splits off as a word of its own).
completion=$root/usr/share/bash-completion/completions/batchping-cli
got=$(bash -c 'source "$1"
  COMP_WORDS=(batchping-cli --se); COMP_CWORD=1; _batchping_cli; echo "${COMPREPLY[*]}"
  COMP_WORDS=(batchping-cli --socket ""); COMP_CWORD=2; _batchping_cli; echo "${COMPREPLY[*]}"
  COMP_WORDS=(batchping-cli --format = j); COMP_CWORD=3; _batchping_cli; echo "${COMPREPLY[*]}"' \
  bash "$completion")
[[ $got == $'--sequential\nauto raw dgram\njsonl' ]] || fail "completion offered: $got"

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
  cannot_check "not root: the install with dpkg is not tried"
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
    cannot_check "$work keeps no file capabilities: the grant is not checked"
  fi
fi

echo "== lintian --pedantic"
# Every tag, of any level, is a failure.
lintian_status=0
lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic \
  "$deb" >"$work/lintian" 2>"$work/lintian.err" || lintian_status=$?
cat "$work/lintian"
if ((lintian_status != 0)) || grep -q '^[EWIPX]: ' "$work/lintian"; then
  cat "$work/lintian.err" >&2
  fail "lintian reports tags (exit status $lintian_status)"
fi

((failures == 0)) || exit 1
echo "package test passed: $(basename "$deb")"
