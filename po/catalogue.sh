#!/bin/sh
# The texts of batchping-cli to translate, gathered from the sources:
#
#   po/catalogue.sh pot OUTPUT             writes the template (OUTPUT.pot)
#   po/catalogue.sh check LANGUAGE TMPDIR  fails when po/LANGUAGE.po lacks a
#                                          translation of any of them
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
pot() {
  (cd "$root" && xgettext --from-code=UTF-8 --language=C++ --keyword=Tr --keyword=TrN:1,2 \
    --add-comments=TRANSLATORS: --package-name=batchping-cli --no-location \
    --sort-output --force-po -o "$1" cli/*.cpp)
}
case ${1:-} in
  pot) pot "$2" ;;
  check)
    pot "$3/batchping-cli-$2.pot"
    msgcmp "$root/po/$2.po" "$3/batchping-cli-$2.pot"
    ;;
  *)
    echo "usage: $0 pot OUTPUT | check LANGUAGE TMPDIR" >&2
    exit 2
    ;;
esac
