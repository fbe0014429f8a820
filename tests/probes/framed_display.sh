#!/usr/bin/env bash
# Runs a command on a private X server of the given screen size with a window
# manager, so that windows get frames:
#   framed_display.sh WIDTHxHEIGHT COMMAND [ARGUMENT...]
# The server takes a display number of its own and listens on no TCP port;
# the script ends it and the window manager when the command ends.
set -euo pipefail
screen="$1"
shift
scratch="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkfifo "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${screen}x24" 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$scratch/display" || { cat "$scratch/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
# The window manager runs its start-up command once it manages windows.
mkfifo "$scratch/ready"
openbox --sm-disable --startup "sh -c 'echo ready >$scratch/ready'" >"$scratch/openbox.log" 2>&1 &
pids+=($!)
read -r -t 30 _ <"$scratch/ready" || { cat "$scratch/openbox.log" >&2; echo "openbox did not start" >&2; exit 1; }
status=0
"$@" || status=$?
exit "$status"
