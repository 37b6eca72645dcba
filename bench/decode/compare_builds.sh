#!/usr/bin/env bash
# Two builds of the decoder side by side on the same streams: CPU time in runs alternated
# between the builds, instructions per macroblock, and whether both decode every stream to the
# same pictures on every loop-filter path.
#
#   bench/decode/compare_builds.sh OLD-BUILD-DIR NEW-BUILD-DIR
#   environment: ROWS="row ..." PICTURES=30 REPEAT=6 PAIRS=7 STREAMS=dir RAW=pictures.yuv
#                COUNT=0 (no instruction counts) CHECK=0 (no output comparison) TASKSET=cpus
#
# Rows: intra-low intra-high ipp-low ipp-high hard-low hard-high (the streams of
# compare_ffmpeg.sh's default and hard sets), made once by the old build from RAW (default: the
# same moving test picture as compare_ffmpeg.sh), or taken from STREAMS/ROW.svac.
#
# CPU: each round decodes the row's stream written REPEAT times as a whole process with one
# build, then with the other (the order alternating from round to round), and takes the
# process's user + system time. On a shared machine the load moves both runs of a round alike:
# "new/old" is the median over the PAIRS rounds of each round's own ratio, printed with its
# least and largest; "least" and "median" are each build's own.
# Instructions: one decode of the row's stream (once) under valgrind's callgrind, whole process,
# per macroblock; they do not move with the load, so a change of a few per cent shows there
# first.
# Output: the decoded pictures' md5 of both builds with the loop filter as the decoder chooses
# it, inline and on the worker thread; a row whose pictures differ prints "DIFFERS".
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD-BUILD-DIR NEW-BUILD-DIR" >&2
  exit 2
fi
pictures=${PICTURES:-30}
repeat=${REPEAT:-6}
pairs=${PAIRS:-7}
. "$top/bench/common/counts.sh"
need_count PICTURES "$pictures"
need_count REPEAT "$repeat"
need_count PAIRS "$pairs"
old="$1/bench/bin/pravenna_decode_bench"
new="$2/bench/bin/pravenna_decode_bench"
for b in "$old" "$new"; do
  [ -x "$b" ] || { echo "no decoding benchmark at $b" >&2; exit 1; }
done
rows=${ROWS:-intra-low intra-high ipp-low ipp-high hard-low hard-high}
pin=()
[ -n "${TASKSET:-}" ] && pin=(taskset -c "$TASKSET")
if [ "${COUNT:-1}" = 1 ] && ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed: instruction counts left out (COUNT=0 says so)" >&2
  COUNT=0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

raw=${RAW:-}
if [ -z "${STREAMS:-}" ] && [ -z "$raw" ]; then
  command -v ffmpeg >/dev/null || { echo "ffmpeg makes the test picture: set RAW or STREAMS" >&2; exit 1; }
  raw="$work/source.yuv"
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1920x1088:rate=25,noise=alls=4:allf=t+u" \
    -frames:v "$pictures" -pix_fmt yuv420p -f rawvideo "$raw"
fi

# CPU seconds (user + system) of one whole-process decode.
cpu() {
  local t
  t=$( { TIMEFORMAT='%3U %3S'; time "${pin[@]}" "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f\n", $1 + $2 }' <<<"$t"
}
# Instructions per macroblock of one decode of a stream.
per_mb() {
  local mbs
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" --stream "$2" --rounds 1 >"$work/out" 2>"$work/vg"
  mbs=$(awk '/^result/ {print $3}' "$work/out")
  awk -v m="$mbs" '/Collected/ { printf "%.0f\n", $4 / m }' "$work/vg"
}
# md5 of the pictures of one decode with the given filter options.
pictures_md5() {
  local bench=$1 stream=$2
  shift 2
  "$bench" --stream "$stream" --rounds 1 "$@" --yuv "$work/out.yuv" >/dev/null
  md5sum <"$work/out.yuv" | cut -c1-32
}

echo "load $(cut -d' ' -f1-3 /proc/loadavg) at start; $pairs rounds of each build alternated, stream written $repeat times"
printf '%-10s %22s %13s %13s %20s %9s\n' row "new/old (least..most)" "cpu least" "cpu median" "instructions/MB" output
printf '%-10s %22s %13s %13s %20s %9s\n' "" "median of rounds" old/new old/new old/new ""
for row in $rows; do
  if [ -n "${STREAMS:-}" ]; then
    stream="$STREAMS/$row.svac"
  else
    stream="$work/$row.svac"
    "$old" --content "$row" --source "$raw" --pictures "$pictures" --rounds 1 --save "$stream" >/dev/null
  fi
  rep="$work/$row.rep.svac"
  : >"$rep"
  for ((i = 0; i < repeat; ++i)); do cat "$stream" >>"$rep"; done

  olds=() news=() ratios=()
  for ((r = 0; r < pairs; ++r)); do
    if ((r % 2 == 0)); then
      o=$(cpu "$old" --stream "$rep" --rounds 1); n=$(cpu "$new" --stream "$rep" --rounds 1)
    else
      n=$(cpu "$new" --stream "$rep" --rounds 1); o=$(cpu "$old" --stream "$rep" --rounds 1)
    fi
    olds+=("$o"); news+=("$n")
    ratios+=("$(awk -v a="$n" -v b="$o" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }')")
  done
  least() { printf '%s\n' "$@" | sort -g | head -1; }
  most() { printf '%s\n' "$@" | sort -g | tail -1; }
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { h = int((NR + 1) / 2)
    printf "%.3f\n", NR % 2 ? v[h] : (v[h] + v[h + 1]) / 2 }'; }

  instructions=n/a
  if [ "${COUNT:-1}" = 1 ]; then
    instructions="$(per_mb "$old" "$stream")/$(per_mb "$new" "$stream")"
  fi
  output=n/a
  if [ "${CHECK:-1}" = 1 ]; then
    output=same
    for filter in "" inline worker; do
      opts=()
      [ -n "$filter" ] && opts=(--filter "$filter")
      [ "$(pictures_md5 "$old" "$stream" "${opts[@]}")" = "$(pictures_md5 "$new" "$stream" "${opts[@]}")" ] ||
        output=DIFFERS
    done
  fi
  printf '%-10s %22s %13s %13s %20s %9s\n' "$row" \
    "$(median "${ratios[@]}") ($(least "${ratios[@]}")..$(most "${ratios[@]}"))" \
    "$(least "${olds[@]}")/$(least "${news[@]}")" "$(median "${olds[@]}")/$(median "${news[@]}")" \
    "$instructions" "$output"
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at end"
