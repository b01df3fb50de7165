#!/usr/bin/env bash
# Times kshift in batch mode against common tempo and pitch tools on a
# 10-minute 48 kHz 16-bit stereo recording made here (tones with glides and
# noise bursts): speed 0.5, speed 0.75, and pitch +3 half-tones at speed 1.
# Prints each tool's time and peak memory, and its time as a ratio to
# kshift's (above 1: kshift is faster).
#
#   bench/kshift.sh [--minutes N] [--keep DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MINUTES=10
KEEP=""
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) MINUTES="$2"; shift 2 ;;
    --keep) KEEP="$2"; shift 2 ;;
    *) echo "usage: $0 [--minutes N] [--keep DIR]" >&2; exit 2 ;;
  esac
done

# ---- tools ------------------------------------------------------------------
need=()
command -v sox >/dev/null || need+=(sox)
command -v rubberband >/dev/null || need+=(rubberband-cli)
command -v soundstretch >/dev/null || need+=(soundstretch)
[ -x /usr/bin/time ] || need+=(time)
command -v bc >/dev/null || need+=(bc)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update </dev/null >/dev/null
  "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}" </dev/null >/dev/null
fi

source "$ROOT/scripts/setup.sh"
korv_build Release >/dev/null
KSHIFT="$KORV_BUILD/bin/kshift"

# ---- the recording ----------------------------------------------------------
if [ -n "$KEEP" ]; then
  WORK="$KEEP"
  mkdir -p "$WORK"
else
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/kshift-bench.XXXXXX")"
  trap 'rm -rf "$WORK"' EXIT
fi
cd "$WORK"
IN="$WORK/test.wav"
if [ ! -f "$IN" ] || [ "$(soxi -D "$IN" 2>/dev/null | cut -d. -f1)" != "$((MINUTES * 60))" ]; then
  echo "Making a ${MINUTES}-minute 48 kHz 16-bit stereo recording..."
  S="-r 48000 -b 16 -c 2"
  # A 15-second unit: two glides, a chord with vibrato, and noise bursts.
  sox -n $S a.wav synth 5 sine 196-392 sine 294-262 gain -8
  sox -n $S b.wav synth 5 triangle 440-330 sawtooth 110-165 gain -14
  sox -n $S c.wav synth 3.5 sine 261.6 sine 329.6 synth 3.5 sine amod 5 40 gain -10
  sox -n $S n.wav synth 0.5 pinknoise pinknoise gain -16 fade 0.01 0.5 0.1
  sox -n $S q.wav synth 0.5 sine 523.3 sine 659.3 gain -12
  sox a.wav n.wav b.wav q.wav n.wav c.wav unit.wav
  units=()
  for _ in $(seq $((MINUTES * 4))); do units+=(unit.wav); done
  sox "${units[@]}" "$IN"
  rm -f a.wav b.wav c.wav n.wav q.wav unit.wav
fi

# ---- runs -------------------------------------------------------------------
winpath() { printf 'C:%s' "${1//\//\\}"; }

# kshift in batch mode in its own working folder; answers: gain, speed, pitch.
run_kshift() {
  local speed="$1" pitch="$2" dir="$WORK/ks"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'rem fendrell^KORVANE  Required signature line\r\nrem   4  3  1  7\r\n' >"$dir/\$004.BAT"
  printf 'rem fendrell^KORVANE KORVDATA  Required signature line\r\n999  0  0\r\n' \
    >"$dir/KORVDATA.TXT"
  printf 'rem fendrell^KORVANE  Required signature line\r\n%s\r\n%s\r\n' \
    "$(winpath "$IN")" "$(winpath "$WORK/out-kshift.wav")" >"$dir/\$FILES.TMP"
  printf '\r\n%s\r\n%s\r\n' "$speed" "$pitch" >"$dir/fort.7"
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$KSHIFT" </dev/null >"$WORK/screen.txt")
  if [ ! -f "$dir/\$OK\$004.TMP" ]; then
    echo "kshift failed:" >&2
    cat "$WORK/screen.txt" >&2
    exit 1
  fi
  rm -rf "$dir"
}

run_peer() {
  /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >/dev/null 2>&1
}

declare -A T M
measure() {  # name, then the command (or "kshift speed pitch")
  local name="$1"
  shift
  if [ "$1" = kshift ]; then run_kshift "$2" "$3"; else run_peer "$@"; fi
  read -r T[$name] M[$name] <"$WORK/time.txt"
}

report() {  # title, then the peer names
  local title="$1"
  shift
  printf '\n%s\n' "$title"
  printf '  %-14s %9s %12s %14s\n' tool seconds "peak MB" "time / kshift"
  printf '  %-14s %9.2f %12.1f %14s\n' kshift "${T[kshift]}" "$(echo "${M[kshift]} / 1024" | bc -l)" 1.00
  local p
  for p in "$@"; do
    printf '  %-14s %9.2f %12.1f %14.2f\n' "$p" "${T[$p]}" "$(echo "${M[$p]} / 1024" | bc -l)" \
      "$(echo "${T[$p]} / ${T[kshift]}" | bc -l)"
  done
}

echo "Recording: $(soxi -d "$IN"), $(soxi -r "$IN") Hz, $(soxi -c "$IN") channels, $(soxi -b "$IN") bits"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"

for speed in 0.5 0.75; do
  pct=$(echo "($speed - 1) * 100" | bc -l)
  measure kshift kshift "$speed" ""
  measure sox sox "$IN" "$WORK/out-sox.wav" tempo "$speed"
  measure rubberband rubberband -T "$speed" "$IN" "$WORK/out-rb.wav"
  measure soundstretch soundstretch "$IN" "$WORK/out-st.wav" "-tempo=$(printf '%.0f' "$pct")"
  report "Speed $speed" sox rubberband soundstretch
  if [ "$speed" = 0.5 ]; then
    verdict=$(echo "${T[kshift]} <= ${T[rubberband]}" | bc -l)
    [ "$verdict" = 1 ] && echo "  target met: kshift is no slower than rubberband" \
                       || echo "  TARGET MISSED: kshift is slower than rubberband"
  fi
done

measure kshift kshift "" 3
measure sox sox "$IN" "$WORK/out-sox.wav" pitch 300
measure rubberband rubberband -p 3 "$IN" "$WORK/out-rb.wav"
measure soundstretch soundstretch "$IN" "$WORK/out-st.wav" -pitch=3
report "Pitch +3 half-tones, speed 1" sox rubberband soundstretch
