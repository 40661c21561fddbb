#!/bin/sh
# Compiles the zh_CN.UTF-8 locale (from the locales package's sources) into
# DIR, for programs started with LOCPATH=DIR, unless it is there already:
#
#   tests/support/make-zh-locale.sh DIR
#
# Nothing of the system changes. Safe to run from several tests at once:
# each compiles into a folder of its own and the first to finish moves its
# result into place.
set -u
dir=${1:?usage: make-zh-locale.sh DIR}
[ -f "$dir/zh_CN.UTF-8/LC_CTYPE" ] && exit 0
mkdir -p "$dir" || exit 1
work=$(mktemp -d "$dir/.new.XXXXXX") || exit 1
# localedef exits 1 for mere warnings: the compiled files tell.
localedef -i zh_CN -f UTF-8 "$work/zh_CN.UTF-8" >"$work/log" 2>&1
if [ ! -f "$work/zh_CN.UTF-8/LC_CTYPE" ]; then
  cat "$work/log" >&2
  rm -rf "$work"
  exit 1
fi
mv -T "$work/zh_CN.UTF-8" "$dir/zh_CN.UTF-8" 2>/dev/null || true
rm -rf "$work"
[ -f "$dir/zh_CN.UTF-8/LC_CTYPE" ]
