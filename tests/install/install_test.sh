#!/usr/bin/env bash
# The Debian package as a user gets it: the app preset built in build/app
# (the optimised, hardened build that users install), packed by CPack,
# accepted by lintian, unpacked into a scratch root with every file in its
# place, its desktop entries and metainfo valid, its programs hardened, the
# declared dependencies installable here, and both installed programs
# answering --help and --version, starting on the offscreen platform and
# showing the window class that their desktop entries name on a private X
# server.
#   install_test.sh SOURCE_FOLDER
set -euo pipefail
source="$(realpath "$1")"
build="$source/build/app"
scratch="$(mktemp -d /tmp/marloway-install-XXXXXX)"
# The processes this script started and has not yet reaped, ended at exit.
declare -A children=()
stop_child() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; unset "children[$1]"; }
cleanup() {
  local pid
  for pid in "${!children[@]}"; do stop_child "$pid"; done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in lintian appstreamcli desktop-file-validate readelf Xvfb xwininfo; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (tools/packages.sh installs it)"
done

# At most four jobs, and fewer on a small machine, since the other tests run
# beside this one.
jobs=$(( $(nproc) / 2 ))
[ "$jobs" -gt 4 ] && jobs=4
[ "$jobs" -lt 1 ] && jobs=1
if ! (cd "$source" && cmake --preset app && cmake --build --preset app -j "$jobs") \
    >"$scratch/build.log" 2>&1; then
  tail -n 60 "$scratch/build.log" >&2
  fail "the app preset does not build"
fi

for entry in marloway marloway-demo; do
  desktop-file-validate "$source/data/$entry.desktop" || fail "$entry.desktop does not validate"
done

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack could not build the package"
fi
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"
version="$(dpkg-deb --field "$deb" Version)"
[ "$(basename "$deb")" = "marloway_${version}_amd64.deb" ] || fail "unexpected package name $(basename "$deb")"

# lintian's hardening tags are only information, so the hardening is checked
# below on its own; every error and warning fails, once it is done. It reads
# the package beside the checks below, which only read it too.
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 &
lintian_pid=$!
children[$lintian_pid]=1

depends="$(dpkg-deb --field "$deb" Depends)"
# The package names alone, one a line.
depends_names="$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')"
depends_on() { grep -Fxq "$1" <<<"$depends_names"; }
for package in libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo libre2-9 fonts-dejavu-core; do
  depends_on "$package" || fail "Depends lacks $package: $depends"
done
# A session with no X server shows the window through Qt's Wayland platform.
recommends="$(dpkg-deb --field "$deb" Recommends)"
tr ',' '\n' <<<"$recommends" | sed 's/(.*//; s/[[:space:]]//g' | grep -Fxq qt6-wayland \
  || fail "Recommends lacks qt6-wayland: $recommends"
# Simulated, so that the machine is left as it is; it fails on a dependency
# that Debian 12 cannot satisfy. Without the recommended packages, which
# need not be in the local archive cache; those are known to apt instead.
if command -v apt-get >/dev/null 2>&1; then
  apt-get install --simulate --no-download --no-install-recommends -q "$deb" >"$scratch/apt.log" 2>&1 \
    || { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the package"; }
  for package in $(tr ',' '\n' <<<"$recommends" | sed 's/(.*//; s/[[:space:]]//g'); do
    apt-cache show --no-all-versions "$package" >/dev/null 2>&1 \
      || fail "apt knows no recommended package $package"
  done
fi

root="$scratch/root"
dpkg -x "$deb" "$root"
for file in usr/bin/marloway usr/bin/marloway-demo \
    usr/share/applications/marloway.desktop usr/share/applications/marloway-demo.desktop \
    usr/share/metainfo/example.marloway.Marloway.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/marloway.png usr/share/icons/hicolor/256x256/apps/marloway.png \
    usr/share/icons/hicolor/scalable/apps/marloway.svg \
    usr/share/man/man1/marloway.1.gz usr/share/man/man1/marloway-demo.1.gz \
    usr/share/doc/marloway/copyright usr/share/doc/marloway/changelog.gz; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done

# Every library the programs link directly comes from a package that the
# control file names, or that one of those brings along.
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
  binary="$root/usr/bin/$program"
  for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(ldd "$binary" | awk -v l="$library" '$1 == l { print $3 }')"
    owner="$(owner_of "$path")" || fail "$program links $library ($path), which no package holds"
    depends_on "$owner" || grep -Fxq "$owner" <<<"$brought" \
      || fail "$program links $library of $owner, which Depends does not bring: $depends"
  done
done

# Debian's hardening, read from the ELF files as hardening-check does: a
# position-independent executable, relocations read-only and bound at start,
# the stack protector's and the fortified functions' symbols.
for program in marloway marloway-demo; do
  binary="$root/usr/bin/$program"
  readelf -h "$binary" | grep -Eq 'Type:[[:space:]]+DYN' || fail "$program is not position-independent"
  readelf -d "$binary" | grep -Eq 'FLAGS_1\).*PIE' || fail "$program is not marked PIE"
  readelf -lW "$binary" | grep -q 'GNU_RELRO' || fail "$program has no read-only relocations (relro)"
  readelf -d "$binary" | grep -Eq '\(BIND_NOW\)|FLAGS\).*BIND_NOW|FLAGS_1\).*NOW' \
    || fail "$program binds its symbols lazily (no -z now)"
  symbols="$(readelf --dyn-syms -W "$binary")"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program is built without the stack protector"
  grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || fail "$program calls no fortified function"
done

# One key of an installed desktop entry: entry_value ENTRY KEY.
entry_value() { sed -n "s/^$2=//p" "$root/usr/share/applications/$1.desktop"; }
for entry in marloway marloway-demo; do
  desktop-file-validate "$root/usr/share/applications/$entry.desktop" \
    || fail "the installed $entry.desktop does not validate"
  for key in TryExec Exec; do
    [ "$(entry_value "$entry" "$key")" = "$entry" ] || fail "$entry.desktop: $key is '$(entry_value "$entry" "$key")'"
  done
  [ -n "$(entry_value "$entry" StartupWMClass)" ] || fail "$entry.desktop has no StartupWMClass"
done

metainfo="$root/usr/share/metainfo/example.marloway.Marloway.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.log" 2>&1 \
  || { cat "$scratch/appstream.log" >&2; fail "appstreamcli rejects the metainfo"; }
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo's licence is not MIT"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo lists no release $version"
launchable="$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")"
[ -f "$root/usr/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', not in the package"

# The copyright file states LICENSE: the same holder and the same terms.
copyright="$root/usr/share/doc/marloway/copyright"
holder="$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")"
grep -Fxq "Copyright: $holder" "$copyright" || fail "the copyright file does not name '$holder'"
grep -q '^License: Expat$' "$copyright" || fail "the copyright file does not give the Expat (MIT) licence"
diff <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE") \
     <(sed -n '/^ Permission is hereby granted/,$p' "$copyright" | sed 's/^ //; s/^\.$//') \
  || fail "the copyright file's terms differ from LICENSE"
zcat "$root/usr/share/doc/marloway/changelog.gz" | head -n 1 | grep -q "^marloway ($version) " \
  || fail "the changelog's first entry is not version $version"

zcat "$root/usr/share/man/man1/marloway-demo.1.gz" | grep -qx '.so man1/marloway.1' \
  || fail "marloway-demo(1) does not point at marloway(1)"
if command -v groff >/dev/null 2>&1; then
  warnings="$(zcat "$root/usr/share/man/man1/marloway.1.gz" | groff -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "marloway(1) has troff warnings: $warnings"
fi

# --help and --version need no display at all.
for program in marloway marloway-demo; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --version)" \
    || fail "$program --version failed"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out', not '$program $version'"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --help \
    | grep -q "^Usage: $program " || fail "$program --help printed no usage"
done

# Each program is ended by timeout after two seconds; any other status means
# it did not stay up. The platform is chosen once by the environment and
# once by Qt's own option, with no display in sight. The four runs go side
# by side.
declare -A stay_up=()
for program in marloway marloway-demo; do
  for how in environment option; do
    log="$scratch/$program.$how.log"
    if [ "$how" = environment ]; then
      env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
        timeout --signal=TERM --kill-after=5 2 "$root/usr/bin/$program" >"$log" 2>&1 &
    else
      env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        timeout --signal=TERM --kill-after=5 2 "$root/usr/bin/$program" -platform offscreen \
        >"$log" 2>&1 &
    fi
    stay_up[$!]="$program $how"
    children[$!]=1
  done
done
for pid in "${!stay_up[@]}"; do
  status=0
  wait "$pid" || status=$?
  unset "children[$pid]"
  read -r program how <<<"${stay_up[$pid]}"
  if [ "$status" -ne 124 ]; then
    cat "$scratch/$program.$how.log" >&2
    fail "the installed $program (platform by $how) ended with status $status within two seconds"
  fi
done

# The window class that docks match: a private X server (no TCP, a display
# number of its own, reported when it is ready), each program's window found
# by its title, and its WM_CLASS compared with the entry's StartupWMClass.
# The server ends by itself within two minutes should this script be killed,
# and the programs with it.
mkfifo "$scratch/display"
timeout 120 Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
children[$!]=1
read -r -t 30 display_number <"$scratch/display" || { cat "$scratch/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$display_number"
for program in marloway marloway-demo; do
  expected="$(entry_value "$program" StartupWMClass)"
  # The demo's title says that it is the demo.
  title="Marloway"
  [ "$program" = marloway ] || title="Offline demo - Marloway"
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" >"$scratch/$program.x11.log" 2>&1 &
  pid=$!
  children[$pid]=1
  window=""
  deadline=$((SECONDS + 30))
  while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/$program.x11.log" >&2; fail "$program ended on X"; }
    # Qt's 1x1 client leader window has the title but no class hint.
    window="$(xwininfo -root -children 2>/dev/null | grep -E "\"$title\": \\(\"[^\"]*\" \"[^\"]+\"\\)" | head -n 1 || true)"
    [ -n "$window" ] || sleep 0.1
  done
  [ -n "$window" ] || fail "$program showed no window titled '$title' within 30 s"
  # xwininfo writes the class hint as ("instance" "class").
  class="$(sed -n "s/.*\"$title\": (\"[^\"]*\" \"\\([^\"]*\\)\").*/\\1/p" <<<"$window")"
  [ "$class" = "$expected" ] || fail "$program's window class is '$class', its entry says '$expected'"
  stop_child "$pid"
done
status=0
wait "$lintian_pid" || status=$?
unset "children[$lintian_pid]"
if [ "$status" -ne 0 ]; then
  cat "$scratch/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
echo "the package is lintian-clean and hardened, installs, and both programs start"
