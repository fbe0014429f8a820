#!/usr/bin/env bash
# Retakes the README's picture, docs/window.png: the offline demo's window
# after a whole run of its first keywords, on a virtual X display. The run
# keeps the program's real pacing, so this takes about a minute.
#   tools/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
marloway_ensure_packages "${MARLOWAY_BUILD_PACKAGES[@]}" "${MARLOWAY_SCREENSHOT_PACKAGES[@]}"
output="$(realpath -m "${1:-docs/window.png}")"
cmake --preset release -DMARLOWAY_BUILD_TESTS=OFF -DMARLOWAY_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --target marloway_screenshot >/dev/null
# A display of its own, so that the picture does not depend on the desktop's
# theme or scale, and the fonts and style are those of a plain X session.
env -u WAYLAND_DISPLAY -u QT_SCALE_FACTOR -u QT_STYLE_OVERRIDE QT_QPA_PLATFORM=xcb \
  xvfb-run --auto-servernum --server-args='-screen 0 1024x768x24 -nolisten tcp' \
  build/release/tools/marloway_screenshot "$output"
echo "wrote $output"
