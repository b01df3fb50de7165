#!/usr/bin/env bash
# Times kherz (batch mode) against common resamplers on 10-minute 16-bit
# stereo recordings and prints each peer's time as a ratio to kherz's.
#
#   bench/kherz.sh [RUNS]     (best of RUNS runs per tool, default 3)
#
# Needs sox (to make the recordings, and as a peer) and sndfile-resample;
# installs the Debian packages sox and samplerate-programs when missing.
set -euo pipefail

RUNS="${1:-3}"
ROOT="$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)"
source "$ROOT/scripts/setup.sh"

korv_install_packages "${KORV_BUILD_PACKAGES[@]}" sox samplerate-programs
# Time an optimised build: the usual one when it is a Release build, else
# one of its own.
if [ -f "$KORV_BUILD/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$KORV_BUILD/CMakeCache.txt"; then
  KORV_BUILD="$KORV_ROOT/build-release"
fi
korv_build Release >/dev/null
KHERZ="$KORV_BUILD/bin/kherz"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/kherz-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The working folder's path in the suite's form (drive C: is the root).
WIN="C:$(printf '%s' "$WORK" | tr '/' '\\')\\"

echo "Making 10-minute 16-bit stereo recordings at 48000 and 44100 in $WORK ..."
for rate in 48000 44100; do
  sox -n -r "$rate" -b 16 -c 2 "in$rate.wav" synth 600 pinknoise pinknoise gain -9
done

# Best wall time of RUNS runs of a command, in seconds.
best_time() {
  local best="" t0 t1 t i
  for ((i = 0; i < RUNS; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

# One kherz run in batch mode, with the folder as a finished dialogue
# leaves it: request batch file at slot 3, no directory records, the two
# chosen paths, and the rate answer in fort.9.
kherz_batch() {
  local in="$1" out="$2" rate="$3"
  printf 'rem fendrell^KORVANE  Required signature line\r\nrem   2  3  1  9\r\n' >'$002.BAT'
  printf 'rem fendrell^KORVANE KORVDATA  Required signature line\r\n999  0  0\r\n' >KORVDATA.TXT
  printf 'rem fendrell^KORVANE  Required signature line\r\n%s\r\n%s\r\n' \
    "$WIN$in" "$WIN$out" >'$FILES.TMP'
  printf '%s\r\n' "$rate" >fort.9
  "$KHERZ" "C:\\"
  [ -f '$OK$002.TMP' ]
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '\n%-16s %9s   %-22s %-22s %-22s\n' "conversion" "kherz" "sox rate -v" "sox rate -h" \
  "sndfile-resample -c 0"
sox_v_ratio_48_44=""
for pair in "48000 44100" "44100 48000" "48000 8000"; do
  set -- $pair
  in="in$1.wav"
  kherz_batch "$in" out.wav "$2" >/dev/null 2>&1 </dev/null || {
    echo "kherz failed on $1 -> $2" >&2
    exit 1
  }
  k=$(best_time kherz_batch "$in" out.wav "$2")
  sv=$(best_time sox -D "$in" -b 16 out.wav rate -v "$2")
  sh=$(best_time sox -D "$in" -b 16 out.wav rate -h "$2")
  sr=$(best_time sndfile-resample -to "$2" -c 0 "$in" out.wav)
  printf '%-16s %8ss   %6ss  (x%-6s)     %6ss  (x%-6s)     %6ss  (x%-6s)\n' "$1 -> $2" "$k" \
    "$sv" "$(ratio "$sv" "$k")" "$sh" "$(ratio "$sh" "$k")" "$sr" "$(ratio "$sr" "$k")"
  if [ "$1 $2" = "48000 44100" ]; then sox_v_ratio_48_44=$(ratio "$sv" "$k"); fi
done

echo
echo "Ratios are the peer's time divided by kherz's (above 1: kherz is faster)."
if awk -v r="$sox_v_ratio_48_44" 'BEGIN { exit !(r >= 2) }'; then
  echo "Target met: kherz takes at most half of sox rate -v's time on 48000 -> 44100 (x$sox_v_ratio_48_44)."
else
  echo "Target missed: sox rate -v / kherz on 48000 -> 44100 is x$sox_v_ratio_48_44, below x2."
  exit 1
fi
