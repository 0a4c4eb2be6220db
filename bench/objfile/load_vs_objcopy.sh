#!/usr/bin/env bash
# Loading object files with the command-line tool against two converters turning the
# same file into binary, whole process against whole process: `vexlonart-tool sums`
# (load and checksum report) against `objcopy -I ihex|srec -O binary` and against
# `srec_cat -o - -Binary`. Every case on the same 1024 KB chip (its checksums cover
# its whole flash window, whatever the file fills of it): 64 KiB, 1 MiB and 4 MiB of
# random data, 16, 32 and 64 bytes a record, LF and CRLF, Intel HEX and S-records.
# Goals, for the median of the rounds' tool / objcopy: 0.6 for 64 KiB, 0.33 for the
# others.
#
# Usage: load_vs_objcopy.sh [--runs N] [--sizes LIST] [--also TOOL] BUILD_DIR
#   BUILD_DIR    the build directory (app/tool/vexlonart-tool, bench/objfile/paired_runs)
#   --runs N     rounds per case (default 41)
#   --sizes LIST the file sizes in bytes, comma-separated (default 65536,1048576,4194304)
#   --also TOOL  a second vexlonart-tool (say, of the code before a change), timed in
#                the same rounds and printed beside; its report must equal the first's
#
# The machine may be busy: every round runs all commands once, in a rotating order.
# Each figure is min / median / max over the rounds: the times, and each round's
# ratios of the tool's time to the two converters' times in that round. Each round
# of a case reads another of its three files, each of other random data.
set -euo pipefail

usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
runs=41
sizes=65536,1048576,4194304
also=
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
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
objcopy=$(command -v objcopy) || { echo "objcopy is not installed (binutils)" >&2; exit 2; }
srec_cat=$(command -v srec_cat) || { echo "srec_cat is not installed (srecord)" >&2; exit 2; }
for p in "$tool" "$paired" ${also:+"$also"}; do
  [[ -x $p ]] || { echo "$p: no such program (build first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1024 KB of flash at 0x08000000. A 4 MiB file fills the whole image, past the window.
chip=AT32F403AVGT7
base=0x08000000
window=1048576

echo "vexlonart-tool sums --chip $chip FILE against objcopy -I ihex|srec -O binary FILE OUT"
echo "and srec_cat FILE -Intel|-Motorola -offset -$base -o OUT -Binary; $runs rounds a case; $(uptime)"
printf '%-4s %-4s %-3s %-4s  %-23s %-23s %-23s %-20s %-20s' size fmt rec eol \
  'objcopy ms' 'srec_cat ms' 'tool ms' 'tool/objcopy' 'tool/srec_cat'
[[ -n $also ]] && printf ' %-23s %-20s' 'also ms' 'also/objcopy'
printf '  goal\n'
status=0
variants=3
for size in ${sizes//,/ }; do
  for v in $(seq 0 $((variants - 1))); do
    head -c "$size" /dev/urandom >"$work/image.$v.bin"
    # What the tool saves of the chip's window: the file's bytes, erased flash after them.
    { head -c "$window" "$work/image.$v.bin"; head -c "$((size < window ? window - size : 0))" /dev/zero | tr '\0' '\377'; } \
      >"$work/window.$v.bin"
  done
  label=$((size / 1024))K
  [[ $size -ge 1048576 ]] && label=$((size / 1048576))M
  goal=0.33
  [[ $size -le 65536 ]] && goal=0.6
  for fmt in hex srec; do
    for rec in 16 32 64; do
      for eol in lf crlf; do
        in=$work/case.%V.$fmt
        ref=("$objcopy" -I "$([[ $fmt == hex ]] && echo ihex || echo srec)" -O binary "$in" "$work/objcopy.bin")
        ref2=("$srec_cat" "$in" "$([[ $fmt == hex ]] && echo -Intel || echo -Motorola)" -offset "-$base"
          -o "$work/srec_cat.bin" -Binary)
        ours=("$tool" sums --chip "$chip" "$in")
        for v in $(seq 0 $((variants - 1))); do
          file=${in//%V/$v}
          perl "$here/make_records.pl" "$fmt" "$rec" "$eol" "$base" <"$work/image.$v.bin" >"$file"
          # All must read the file right before their times mean anything: the two
          # converters give back the image, the tool saves the chip's window of it (its
          # leading bytes) and its report equals that of --also.
          "${ref[@]//%V/$v}"
          cmp -s "$work/image.$v.bin" "$work/objcopy.bin" || { echo "$label $fmt $rec $eol: objcopy did not reproduce the image" >&2; exit 1; }
          "${ref2[@]//%V/$v}"
          cmp -s "$work/image.$v.bin" "$work/srec_cat.bin" || { echo "$label $fmt $rec $eol: srec_cat did not reproduce the image" >&2; exit 1; }
          # (A 4 MiB file reaches past the chip's flash.)
          "$tool" save --chip "$chip" --format bin --allow-outside "$file" "$work/tool.bin" 2>"$work/stderr" ||
            { cat "$work/stderr" >&2; echo "$label $fmt $rec $eol: the tool failed" >&2; exit 1; }
          cmp -s "$work/window.$v.bin" "$work/tool.bin" || { echo "$label $fmt $rec $eol: the tool's image differs" >&2; exit 1; }
          if [[ -n $also ]]; then
            "$tool" sums --chip "$chip" "$file" >"$work/ours.txt" 2>/dev/null
            "$also" sums --chip "$chip" "$file" >"$work/also.txt" 2>/dev/null
            cmp -s "$work/ours.txt" "$work/also.txt" || { echo "$label $fmt $rec $eol: the two tools report differently" >&2; exit 1; }
          fi
        done
        cmd=("${ref[@]}" -- "${ref2[@]}" -- "${ours[@]}")
        [[ -n $also ]] && cmd+=(-- "$also" sums --chip "$chip" "$in")

        # Each line: ms min median max, then min median max of the ratio to objcopy and
        # to srec_cat.
        mapfile -t lines < <("$paired" "$runs" --variants "$variants" --references 2 "${cmd[@]}")
        read -r ra0 ra ra1 _ <<<"${lines[0]}"
        read -r rb0 rb rb1 _ <<<"${lines[1]}"
        read -r t0 t t1 q0 q q1 s0 s s1 <<<"${lines[2]}"
        printf '%-4s %-4s %-3s %-4s  %-23s %-23s %-23s %-20s %-20s' "$label" "$fmt" "$rec" "$eol" \
          "$(printf '%.2f/%.2f/%.2f' "$ra0" "$ra" "$ra1")" "$(printf '%.2f/%.2f/%.2f' "$rb0" "$rb" "$rb1")" \
          "$(printf '%.2f/%.2f/%.2f' "$t0" "$t" "$t1")" "$(printf '%.3f/%.3f/%.3f' "$q0" "$q" "$q1")" \
          "$(printf '%.3f/%.3f/%.3f' "$s0" "$s" "$s1")"
        if [[ -n $also ]]; then
          read -r u0 u u1 w0 w w1 _ <<<"${lines[3]}"
          printf ' %-23s %-20s' "$(printf '%.2f/%.2f/%.2f' "$u0" "$u" "$u1")" "$(printf '%.3f/%.3f/%.3f' "$w0" "$w" "$w1")"
        fi
        verdict=$(awk -v r="$q" -v g="$goal" 'BEGIN { print (r <= g ? "ok" : "OVER") }')
        [[ $verdict == ok ]] || status=1
        printf '  %s <= %s %s\n' "$(printf '%.3f' "$q")" "$goal" "$verdict"
      done
    done
  done
done
echo "(min/median/max of $runs interleaved rounds; a ratio is the tool's time over the converter's in the same round;"
echo " the goal holds the median of tool/objcopy; $(uptime))"
exit $status
