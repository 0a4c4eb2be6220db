#!/usr/bin/env bash
# Loading a 4 MiB image from objcopy-written Intel HEX and S-record files: the
# command-line tool converting to binary, timed against objcopy doing the same.
# The goal is a ratio (tool / objcopy) of at most 0.33.
#
# Usage: load_vs_objcopy.sh TOOL [RUNS]
#   TOOL  the vexlonart-tool program, run as
#           TOOL save --chip AT32F403AVGT7 --format bin IN OUT
#         or any command template with {in} and {out} in it, run with those replaced.
#   RUNS  timed runs of each command (default 30).
# Times with hyperfine when it is installed, else with a loop over `date +%s%N`.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
tool=$1
runs=${2:-30}
command -v objcopy >/dev/null || { echo "objcopy is not installed" >&2; exit 2; }

if [[ $tool == *"{in}"* ]]; then
  template=$tool
else
  template="$tool save --chip AT32F403AVGT7 --format bin {in} {out}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Flash starts at 0x08000000; objcopy writes 16 data bytes a record for both formats.
head -c 4194304 /dev/urandom >"$work/image.bin"
objcopy -I binary -O ihex --change-addresses 0x08000000 "$work/image.bin" "$work/image.hex"
objcopy -I binary -O srec --change-addresses 0x08000000 "$work/image.bin" "$work/image.srec"

# Mean wall time of a shell command in milliseconds.
mean_ms() {
  local cmd=$1
  if command -v hyperfine >/dev/null; then
    # Its warnings about outliers would drown the table; they stay in the log.
    hyperfine --style none --warmup 3 --runs "$runs" --export-csv "$work/t.csv" "$cmd" >/dev/null 2>"$work/hyperfine.log" ||
      { cat "$work/hyperfine.log" >&2; return 1; }
    awk -F, 'NR == 2 { printf "%.2f", $2 * 1000 }' "$work/t.csv"
  else
    bash -c "$cmd" >/dev/null
    local t0 t1 i
    t0=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do bash -c "$cmd" >/dev/null; done
    t1=$(date +%s%N)
    awk -v ns=$((t1 - t0)) -v n="$runs" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
  fi
}

status=0
for fmt in hex srec; do
  in="$work/image.$fmt"
  ref="objcopy -I $([[ $fmt == hex ]] && echo ihex || echo srec) -O binary $in $work/objcopy.bin"
  ours=${template//\{in\}/$in}
  ours=${ours//\{out\}/$work/tool.bin}

  # Both must give back the image before their times mean anything. The tool saves
  # the chip's flash window, which may be smaller than the image: its leading bytes.
  bash -c "$ref"
  if ! bash -c "$ours" >/dev/null; then
    echo "$fmt: the tool failed: $ours" >&2
    exit 1
  fi
  if ! cmp -s "$work/image.bin" "$work/objcopy.bin"; then
    echo "$fmt: objcopy did not reproduce the image" >&2
    status=1
  fi
  size=$(stat -c %s "$work/tool.bin")
  if [[ $size -eq 0 || $size -gt 4194304 ]] || ! cmp -s -n "$size" "$work/image.bin" "$work/tool.bin"; then
    echo "$fmt: the tool's output differs from the image" >&2
    status=1
  fi

  t_ref=$(mean_ms "$ref")
  t_ours=$(mean_ms "$ours")
  awk -v f="$fmt" -v a="$t_ref" -v b="$t_ours" 'BEGIN {
    r = b / a
    printf "%-4s  objcopy %8.2f ms   tool %8.2f ms   ratio %.3f  %s\n", f, a, b, r, (r <= 1 / 3 ? "ok" : "OVER 1/3")
  }'
  echo "      (tool wrote $size of 4194304 bytes)"
done
exit $status
