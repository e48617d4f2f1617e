#!/usr/bin/env bash
# Whole-process time of `qarvel image-info` on an Intel HEX file (16-bit addresses,
# 16-byte records) against `objcopy -I ihex -O binary` on the same file, run alternately
# so that both see the same machine state. Prints the ratio qarvel / objcopy of the summed
# times (goal: <= 1.0) and the medians. Builds nothing.
#
#   bench/cli_vs_objcopy.sh PATH/TO/qarvel [RUNS] [KIB]
#   (RUNS: pairs of runs, default 200; KIB: image size in KiB, default 60)
set -euo pipefail

qarvel=${1:?usage: $0 PATH/TO/qarvel [RUNS]}
runs=${2:-200}
kib=${3:-60}
size=$((kib * 1024))
objcopy=${OBJCOPY:-objcopy}
command -v "$objcopy" >/dev/null || { echo "$0: $objcopy not found" >&2; exit 2; }
[ -x "$qarvel" ] || { echo "$0: $qarvel is not executable" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hex=$work/image.hex

# size bytes of a fixed pattern as 16-byte data records and the end-of-file record.
awk -v size="$size" 'BEGIN {
  for (at = 0; at < size; at += 16) {
    line = sprintf(":10%04X00", at); sum = 16 + int(at / 256) + at % 256
    for (i = 0; i < 16; i++) { b = ((at + i) * 31 + 7) % 256; line = line sprintf("%02X", b); sum += b }
    printf "%s%02X\n", line, (256 - sum % 256) % 256
  }
  print ":00000001FF"
}' > "$hex"

# Both tools must agree before their times mean anything.
"$objcopy" -I ihex -O binary "$hex" "$work/objcopy.bin"
objcopy_len=$(stat -c %s "$work/objcopy.bin")
qarvel_len=$("$qarvel" image-info "$hex" 2>/dev/null | awk '/^length:/ { print $2 }')
if [ "$objcopy_len" != "$size" ] || [ "$qarvel_len" != "$size" ]; then
  echo "$0: lengths differ: objcopy $objcopy_len, qarvel $qarvel_len (want $size)" >&2
  exit 1
fi

# Microseconds of one run, without a clock process of its own (bash's EPOCHREALTIME).
micros() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

: > "$work/q.txt"
: > "$work/o.txt"
for ((i = 0; i < runs; i++)); do
  micros "$qarvel" image-info "$hex" >> "$work/q.txt"
  micros "$objcopy" -I ihex -O binary "$hex" "$work/out.bin" >> "$work/o.txt"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
sum() { awk '{ s += $1 } END { print s }' "$1"; }
q_sum=$(sum "$work/q.txt"); o_sum=$(sum "$work/o.txt")
q_med=$(median "$work/q.txt"); o_med=$(median "$work/o.txt")
awk -v qs="$q_sum" -v os="$o_sum" -v qm="$q_med" -v om="$o_med" -v n="$runs" -v size="$size" 'BEGIN {
  printf "runs: %d alternating pairs, %d-byte image in %d HEX records\n", n, size, size / 16
  printf "qarvel image-info: median %.0f us, mean %.0f us\n", qm, qs / n
  printf "objcopy ihex->bin: median %.0f us, mean %.0f us\n", om, os / n
  printf "ratio qarvel/objcopy: %.3f (sum), %.3f (median)  goal <= 1.0\n", qs / os, qm / om
}'
