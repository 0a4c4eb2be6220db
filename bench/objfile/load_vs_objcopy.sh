#!/usr/bin/env bash
# Loading object files with the command-line tool against objcopy converting the same
# file to binary, whole process against whole process: `vexlonart-tool sums` (load
# and checksum report) against `objcopy -I ihex|srec -O binary`. One ratio (tool /
# objcopy) per case: 64 KiB, 1 MiB and 4 MiB of random data, 16 and 32 bytes a record,
# LF and CRLF, Intel HEX and S-records. Goals: 0.6 for 64 KiB, 0.33 for the others.
#
# Usage: load_vs_objcopy.sh [--runs N] [--also TOOL] BUILD_DIR
#   BUILD_DIR    the build directory (app/tool/vexlonart-tool, bench/objfile/paired_runs)
#   --runs N     rounds per case (default 21)
#   --also TOOL  a second vexlonart-tool (say, of the code before a change), timed in
#                the same rounds and printed beside; its report must equal the first's
#
# The machine may be busy: every round runs all commands once, in a rotating order,
# and the figures are medians over the rounds (of the times, and of each round's ratio).
# Each round of a case reads another of its three files, each of other random data.
set -euo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
runs=21
also=
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --also) also=$2; shift 2 ;;
    -h | --help) usage ;;
    *) break ;;
  esac
done
[[ $# -eq 1 ]] || usage
build=$1
tool=$build/app/tool/vexlonart-tool
paired=$build/bench/objfile/paired_runs
here=$(cd "$(dirname "$0")" && pwd)
objcopy=$(command -v objcopy) || { echo "objcopy is not installed" >&2; exit 2; }
for p in "$tool" "$paired" ${also:+"$also"}; do
  [[ -x $p ]] || { echo "$p: no such program (build first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The chip decides the flash window the report covers: a 64 KB chip for 64 KiB files,
# the largest (1024 KB) for the others. A 4 MiB file fills the whole image.
chip_for() { [[ $1 -le 65536 ]] && echo AT32F421C8T7 || echo AT32F403AVGT7; }

printf '%-5s %-5s %-4s %-4s  %10s %10s %7s' size fmt rec eol objcopy tool ratio
[[ -n $also ]] && printf ' %10s %7s' also ratio
printf '   goal\n'
status=0
variants=3
for size in 65536 1048576 4194304; do
  for v in $(seq 0 $((variants - 1))); do head -c "$size" /dev/urandom >"$work/image.$v.bin"; done
  label=$((size / 1024))K
  [[ $size -ge 1048576 ]] && label=$((size / 1048576))M
  chip=$(chip_for "$size")
  goal=0.33
  [[ $size -le 65536 ]] && goal=0.6
  for fmt in hex srec; do
    for rec in 16 32; do
      for eol in lf crlf; do
        in=$work/case.%V.$fmt
        ref=("$objcopy" -I "$([[ $fmt == hex ]] && echo ihex || echo srec)" -O binary "$in" "$work/objcopy.bin")
        ours=("$tool" sums --chip "$chip" "$in")
        for v in $(seq 0 $((variants - 1))); do
          file=${in//%V/$v}
          perl "$here/make_records.pl" "$fmt" "$rec" "$eol" 0x08000000 <"$work/image.$v.bin" >"$file"
          # Both must read the file right before their times mean anything: objcopy
          # gives back the image, the tool saves the chip's window of it (its leading
          # bytes) and its report equals that of --also.
          "${ref[@]//%V/$v}"
          cmp -s "$work/image.$v.bin" "$work/objcopy.bin" || { echo "$label $fmt $rec $eol: objcopy did not reproduce the image" >&2; exit 1; }
          # (A 4 MiB file reaches past the largest chip's flash.)
          "$tool" save --chip "$chip" --format bin --allow-outside "$file" "$work/tool.bin" 2>"$work/stderr" ||
            { cat "$work/stderr" >&2; echo "$label $fmt $rec $eol: the tool failed" >&2; exit 1; }
          n=$(stat -c %s "$work/tool.bin")
          cmp -s -n "$n" "$work/image.$v.bin" "$work/tool.bin" || { echo "$label $fmt $rec $eol: the tool's image differs" >&2; exit 1; }
          if [[ -n $also ]]; then
            "$tool" sums --chip "$chip" "$file" >"$work/ours.txt" 2>/dev/null
            "$also" sums --chip "$chip" "$file" >"$work/also.txt" 2>/dev/null
            cmp -s "$work/ours.txt" "$work/also.txt" || { echo "$label $fmt $rec $eol: the two tools report differently" >&2; exit 1; }
          fi
        done
        cmd=("${ref[@]}" -- "${ours[@]}")
        [[ -n $also ]] && cmd+=(-- "$also" sums --chip "$chip" "$in")

        mapfile -t lines < <("$paired" "$runs" --variants "$variants" "${cmd[@]}")
        read -r t_ref _ <<<"${lines[0]}"
        read -r t_ours r_ours <<<"${lines[1]}"
        printf '%-5s %-5s %-4s %-4s  %7.2f ms %7.2f ms %7.3f' "$label" "$fmt" "$rec" "$eol" "$t_ref" "$t_ours" "$r_ours"
        if [[ -n $also ]]; then
          read -r t_also r_also <<<"${lines[2]}"
          printf ' %7.2f ms %7.3f' "$t_also" "$r_also"
        fi
        verdict=$(awk -v r="$r_ours" -v g="$goal" 'BEGIN { print (r <= g ? "ok" : "OVER") }')
        [[ $verdict == ok ]] || status=1
        printf '  <= %-4s %s\n' "$goal" "$verdict"
      done
    done
  done
done
echo "(medians of $runs interleaved rounds; ratio = median over the rounds of tool / objcopy)"
exit $status
