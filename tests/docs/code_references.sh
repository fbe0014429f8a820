#!/usr/bin/env bash
# Every piece of code a document names must still be there, so that a
# rename or a move cannot leave the architecture note describing code that
# is gone. A reference is a backticked `path/file.ext:Name`, or a bare
# `path/file.ext` or `folder/`, with the path from the repository's root; a
# path with a `*` must match at least one file.
#   tests/docs/code_references.sh SOURCE_DIR DOCUMENT...
# For a qualified Name (`Class::Method`) the file must hold its definition,
# `Class::Method(`; for a plain one, `Name(` after anything but a letter,
# digit or underscore.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 SOURCE_DIR DOCUMENT..." >&2; exit 2; }
root=$1
shift
cd "$root"

# The folders a reference may start in.
top='(src|tests|tools|benchmarks|cmake|data|docs)'
reference="^${top}(/[A-Za-z0-9_./*-]*)?(:[A-Za-z_~][A-Za-z0-9_:~]*)?\$"

failures=0
checked=0
fail() {
  echo "$document: $1" >&2
  failures=$((failures + 1))
}

for document in "$@"; do
  [ -f "$document" ] || { fail "no such document"; continue; }
  # Line breaks as spaces, so that a reference broken across lines shows up
  # as one that does not match instead of being missed.
  # shellcheck disable=SC2016 # the backticks are meant literally
  spans=$(tr '\n' ' ' <"$document" | grep -oE '`[^`]+`' | tr -d '`' || true)
  while IFS= read -r span; do
    [[ "$span" =~ ^${top}(/|:|$) ]] || continue
    if ! [[ "$span" =~ $reference ]]; then
      fail "\`$span\` is not written path/file.ext:Name"
      continue
    fi
    checked=$((checked + 1))
    path=${span%%:*}
    name=
    [ "$path" = "$span" ] || name=${span#*:}
    if [[ "$path" == *'*'* ]]; then
      matches=$(compgen -G "$path" || true)
      [ -n "$matches" ] || fail "\`$span\`: no file matches $path"
      [ -z "$name" ] || fail "\`$span\`: a pattern names no function"
      continue
    fi
    if [ -z "$name" ]; then
      [ -e "$path" ] || fail "\`$span\`: no file or folder $path"
      continue
    fi
    if [ ! -f "$path" ]; then
      fail "\`$span\`: no file $path"
      continue
    fi
    if [[ "$name" == *::* ]]; then
      grep -qF -- "$name(" "$path" || fail "\`$span\`: $path does not define $name("
    else
      grep -qE -- "(^|[^A-Za-z0-9_])${name} *\\(" "$path" || fail "\`$span\`: $path holds no $name("
    fi
  done <<<"$spans"
done

# A document whose references all went unrecognised would pass unchecked.
[ "$checked" -gt 0 ] || { echo "no code references found in $*" >&2; exit 1; }
if [ "$failures" -gt 0 ]; then
  echo "$failures reference(s) name code that is not there" >&2
  exit 1
fi
echo "$checked references checked"
