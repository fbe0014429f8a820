# Sourced by ./run, ./test, ./bench and tools/screenshot.sh: installs the
# Debian packages that are missing, quietly when there is nothing to do.

# What building and running needs.
MARLOWAY_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libjpeg-dev libre2-dev libpsl-dev publicsuffix
  fonts-dejavu-core libfontconfig-dev libxcb1-dev)
# What the tests add: the test framework, the real peers they start, the
# package checks (the desktop entries' and the metainfo's validators,
# lintian, readelf for the hardening, an X server, its window lister and a
# window manager that frames windows), the accessibility bus that a screen
# reader reads the window through, and the style checks' clang-format and
# clang-tidy (14 on Debian 12).
MARLOWAY_TEST_PACKAGES=(libgtest-dev libgmock-dev nginx-light dante-server tinyproxy
  desktop-file-utils appstream lintian binutils xvfb x11-utils openbox at-spi2-core python3-pyatspi dbus
  clang-format clang-tidy)
# What tools/screenshot.sh adds: a virtual X display.
MARLOWAY_SCREENSHOT_PACKAGES=(xvfb xauth)
# What the benchmarks add.
MARLOWAY_BENCH_PACKAGES=(libbenchmark-dev wrk curl apache2-utils xvfb)
# What the fuzz targets and the ThreadSanitizer build add: clang++ (clang 14 on
# Debian 12) and its sanitizer runtimes, libFuzzer's among them.
MARLOWAY_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

marloway_ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Marloway needs these packages: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q "${missing[@]}" >/dev/null 2>&1 \
    || { apt-get update -q >/dev/null && apt-get install -y -q "${missing[@]}" >/dev/null; } \
    || { echo "apt-get could not install ${missing[*]}" >&2; exit 1; }
  # The packaged services must not hold the ports or run as daemons: the
  # tests start their own instances on ephemeral loopback ports.
  local service
  for service in nginx danted tinyproxy; do
    if command -v service >/dev/null 2>&1; then service "$service" stop >/dev/null 2>&1 || true; fi
  done
}
