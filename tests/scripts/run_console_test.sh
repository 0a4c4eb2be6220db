#!/usr/bin/env bash
# run_console_test.sh RUN-CONSOLE BUILD-DIR
set -uo pipefail
script=$1
export VX_BUILD_DIR=$2
shopt -s nullglob
devices=(/dev/ttyACM* /dev/ttyUSB*)
if [ ${#devices[@]} -ne 0 ]; then
  echo "a programmer is attached: the simulator would not be started; skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() {  # expect WHAT STATUS OUTPUT-FILE TEXT
  if [ "$2" -ne 1 ] || ! grep -qF "$4" "$3"; then
    echo "FAILED: $1 (status $2):"
    cat "$3"
    failed=1
  else
    echo "ok: $1"
  fi
}

# No display: stops before building anything.
env -u DISPLAY -u WAYLAND_DISPLAY "$script" >"$work/out" 2>&1
expect "no display" $? "$work/out" "run-console: no display"
if grep -q "ninja\|Building" "$work/out"; then echo "FAILED: it built without a display"; failed=1; fi

# A simulator cannot register its units (the name of unit 1 is taken by a plain file):
# its own reason, then the script's, and no console.
mkdir -p "$work/ports"
touch "$work/ports/sim1"
DISPLAY=:99 VEXLONART_PORT_DIR="$work/ports" "$script" >"$work/out" 2>&1
status=$?
expect "simulator cannot start" $status "$work/out" "run-console: the simulator could not start"
expect "the simulator's reason" $status "$work/out" "vexlon-sim: $work/ports/sim1 exists"
if grep -q "^vexlonart:" "$work/out"; then echo "FAILED: the console was started"; failed=1; fi
exit $failed
