#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build
# folder, unpacked into a scratch root, every installed file in its place,
# the desktop entry valid, the declared dependencies installable here, and
# both installed programs starting and staying up on the offscreen platform.
#   install_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build="$1"
source="$2"
scratch="$(mktemp -d /tmp/marloway-install-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$source/data/marloway.desktop" || fail "the desktop entry does not validate"

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack could not build the package"
fi
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"

depends="$(dpkg-deb --field "$deb" Depends)"
# The package names alone, one a line.
depends_names="$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')"
depends_on() { grep -Fxq "$1" <<<"$depends_names"; }
for package in libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo libre2-9 fonts-dejavu-core; do
  depends_on "$package" || fail "Depends lacks $package: $depends"
done
# Every library the programs link directly comes from a package that the
# control file names, or that one of those brings along (a build with the
# sanitizers links Qt's OpenGL libraries directly, which libqt6gui6 needs).
package_names() { tr ',|' '\n\n' | sed 's/(.*//; s/:any//; s/[[:space:]]//g' | sed '/^$/d'; }
brought="$(for package in $depends_names; do
  dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$package" 2>/dev/null | package_names
done)"
owner_of() {
  local path owner
  # /lib is /usr/lib on Debian 12; dpkg knows each file under one of the two.
  for path in "$1" "/usr$1" "${1#/usr}"; do
    owner="$(dpkg -S "$path" 2>/dev/null | head -n 1)" || continue
    [ -n "$owner" ] && { echo "${owner%%:*}"; return 0; }
  done
  return 1
}
for program in marloway marloway-demo; do
  binary="$build/src/app/$program"
  for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(ldd "$binary" | awk -v l="$library" '$1 == l { print $3 }')"
    owner="$(owner_of "$path")" || fail "$program links $library ($path), which no package holds"
    case "$owner" in
      libasan*|libubsan*) continue ;;  # the sanitizer build's own runtime
    esac
    depends_on "$owner" || grep -Fxq "$owner" <<<"$brought" \
      || fail "$program links $library of $owner, which Depends does not bring: $depends"
  done
done
# Simulated, so that the machine is left as it is; it fails on a dependency
# that Debian 12 cannot satisfy.
if command -v apt-get >/dev/null 2>&1; then
  apt-get install --simulate --no-download -q "$deb" >"$scratch/apt.log" 2>&1 \
    || { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the package"; }
fi

root="$scratch/root"
dpkg -x "$deb" "$root"
for file in usr/bin/marloway usr/bin/marloway-demo usr/share/applications/marloway.desktop \
    usr/share/icons/hicolor/48x48/apps/marloway.png usr/share/icons/hicolor/256x256/apps/marloway.png \
    usr/share/man/man1/marloway.1 usr/share/man/man1/marloway-demo.1; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
desktop-file-validate "$root/usr/share/applications/marloway.desktop" \
  || fail "the installed desktop entry does not validate"
grep -qx '.so man1/marloway.1' "$root/usr/share/man/man1/marloway-demo.1" \
  || fail "marloway-demo(1) does not point at marloway(1)"
if command -v groff >/dev/null 2>&1; then
  warnings="$(groff -man -Tutf8 -ww -z "$root/usr/share/man/man1/marloway.1" 2>&1)"
  [ -z "$warnings" ] || fail "marloway(1) has troff warnings: $warnings"
fi

# Each program is ended by timeout after two seconds; any other status means
# it did not stay up.
for program in marloway marloway-demo; do
  status=0
  QT_QPA_PLATFORM=offscreen timeout --signal=TERM --kill-after=5 2 "$root/usr/bin/$program" \
    >"$scratch/$program.log" 2>&1 || status=$?
  if [ "$status" -ne 124 ]; then
    cat "$scratch/$program.log" >&2
    fail "the installed $program ended with status $status within two seconds"
  fi
done
echo "the package installs and both programs start"
