#!/usr/bin/env bash
# Builds the console and the simulator in build/ (nothing else) and starts the operator
# console. When no programmer is attached (no /dev/ttyACM* or /dev/ttyUSB* device),
# four simulated units are started first and stopped again when the console closes.
#   scripts/run-console.sh [PROJECT.prj]
# VX_BUILD_DIR names another build directory (default build).
set -euo pipefail
# The console works in the directory it is started from (its Log directory goes
# there, and a project path is taken from there); the build happens in the repository.
start_dir=$PWD
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

# Before the build: without a display the build would be for nothing.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-console: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session" >&2
  exit 1
fi

build=${VX_BUILD_DIR:-build}
generator=()
if command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target vexlonart vexlon-sim

case "$build" in
  /*) ;;
  *) build=$repo/$build ;;
esac
console=$build/app/console/vexlonart
sim=$build/sim/vexlon-sim

shopt -s nullglob
devices=(/dev/ttyACM* /dev/ttyUSB*)
shopt -u nullglob

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ ${#devices[@]} -eq 0 ]; then
  # The simulator and the console agree on the simulated-port directory.
  if [ -n "${VEXLONART_PORT_DIR:-}" ]; then
    port_dir=$VEXLONART_PORT_DIR
  elif [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    port_dir=$XDG_RUNTIME_DIR/vexlonart/ports
  else
    port_dir=/tmp/vexlonart-$(id -u)/ports
  fi
  echo "run-console: no programmer attached; starting four simulated units in $port_dir"
  "$sim" --units 4 --quiet --port-dir "$port_dir" &
  sim_pid=$!
  links=()
  for _ in $(seq 1 50); do
    shopt -s nullglob
    links=("$port_dir"/sim*)
    shopt -u nullglob
    [ ${#links[@]} -ge 4 ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      wait "$sim_pid" 2>/dev/null || true
      sim_pid=""
      echo "run-console: the simulator could not start (its reason is above); the console was not started" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ ${#links[@]} -lt 4 ]; then
    echo "run-console: the simulator did not register its four units in $port_dir within 5 s; the console was not started" >&2
    exit 1
  fi
  export VEXLONART_PORT_DIR=$port_dir
fi

cd "$start_dir"
"$console" "$@"
