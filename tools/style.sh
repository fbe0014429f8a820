#!/usr/bin/env bash
# Keeps our sources to one style: .clang-format for the layout, .clang-tidy
# for the checks.
#   tools/style.sh check  lists every file clang-format would change and
#                         every clang-tidy finding; fails at any
#   tools/style.sh fix    reformats every tracked source in place
# clang-tidy reads the compile commands of build/debug (./test configures
# it), and of build/fuzz and build/release where they exist, for the fuzz
# targets and the benchmarks that only those presets build.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
clang_tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)

usage() {
  echo "usage: tools/style.sh check | fix" >&2
  exit 2
}

mode=${1:-}
[ $# -le 1 ] || usage
if [ -z "$clang_format" ] || { [ "$mode" = check ] && [ -z "$clang_tidy" ]; }; then
  echo "tools/style.sh needs clang-format and clang-tidy: apt-get install clang-format clang-tidy" >&2
  exit 1
fi

# Our tracked sources; generated files (moc, rcc) live in build folders and
# are never tracked.
tracked_sources() { git ls-files -- '*.cpp' '*.h'; }

# The files that a build folder's compile_commands.json compiles, relative
# to the repository.
compiled_in() {
  sed -n -E 's/^ *"file": "(.*)",?$/\1/p' "$1/compile_commands.json" | sed "s|^$PWD/||" | sort -u
}

tidy_one() {
  local build=$1 file=$2 out=$3
  # The compile commands are GCC's; clang does not know some of its -Wno-
  # options and need not say so.
  if ! "$clang_tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "$file" \
      >"$out" 2>&1; then
    echo "$file" >>"$out.failed"
  fi
}

check() {
  local sources failed=0
  mapfile -t sources < <(tracked_sources)
  [ ${#sources[@]} -eq 0 ] && { echo "style: no files to check"; return 0; }

  local unformatted=()
  local file
  for file in "${sources[@]}"; do
    "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
  done
  if [ ${#unformatted[@]} -gt 0 ]; then
    { "$clang_format" --dry-run "${unformatted[@]}" 2>&1 || true; } | head -n 200 || true
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "clang-format would change ${#unformatted[@]} file(s): tools/style.sh fix" >&2
    failed=1
  fi

  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  printf '%s\n' "${sources[@]}" | grep -E '\.cpp$' | sort -u >"$scratch/wanted" || true
  : >"$scratch/done"
  local build
  for build in build/debug build/fuzz build/release; do
    [ -f "$build/compile_commands.json" ] || continue
    compiled_in "$build" | comm -12 "$scratch/wanted" - | comm -23 - "$scratch/done" >"$scratch/here"
    [ -s "$scratch/here" ] || continue
    local n=0
    while read -r file; do
      n=$((n + 1))
      echo "$file $scratch/tidy.${build#build/}.$n"
    done <"$scratch/here" | xargs -P "$(nproc)" -L 1 bash -c 'tidy_one "$0" "$1" "$2"' \
      "$build"
    sort -u "$scratch/done" "$scratch/here" -o "$scratch/done"
  done
  if [ ! -f build/debug/compile_commands.json ]; then
    echo "style: no build/debug/compile_commands.json (cmake --preset debug): clang-tidy not run" >&2
    failed=1
  fi
  local not_compiled
  not_compiled=$(comm -23 "$scratch/wanted" "$scratch/done" | wc -l)
  [ "$not_compiled" -gt 0 ] && echo "style: $not_compiled file(s) in no build folder's compile commands: not tidied"
  if compgen -G "$scratch/tidy.*.failed" >/dev/null; then
    cat "$scratch"/tidy.*[0-9] | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
    echo "clang-tidy has findings in $(cat "$scratch"/tidy.*.failed | wc -l) file(s)" >&2
    failed=1
  fi
  [ "$failed" -eq 0 ] && echo "style: ${#sources[@]} files formatted, $(wc -l <"$scratch/done") tidied, no findings"
  return "$failed"
}

export clang_tidy
export -f tidy_one

case "$mode" in
  check) check ;;
  fix)
    tracked_sources | xargs "$clang_format" -i
    ;;
  *) usage ;;
esac
