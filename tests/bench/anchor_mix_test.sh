#!/usr/bin/env bash
# The comparison's reader of the anchor encoder's closing statistics: shares of all pictures'
# macroblocks, the P pictures' figures weighed by their share of the pictures.
#   anchor_mix_test.sh PATH/anchor_mix.awk
set -euo pipefail
reader=$1
failed=0

# Case: name, the log's statistics lines (as the encoder prints them), the line expected.
check() {
  local name=$1 log=$2 want=$3 got
  got=$(printf '%s\n' "$log" | awk -f "$reader")
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: got \"$got\", want \"$want\""
    failed=1
  else
    echo "ok   $name"
  fi
}

check "one key picture then P pictures" \
'[libx264 @ 0x5613c7c94380] frame I:1     Avg QP:22.27  size: 88108
[libx264 @ 0x5613c7c94380] frame P:29    Avg QP:22.31  size: 56007
[libx264 @ 0x5613c7c94380] mb I  I16..4: 81.2% 14.1%  4.7%
[libx264 @ 0x5613c7c94380] mb P  I16..4:  1.1%  0.9%  0.2%  P16..4: 10.2%  5.0%  1.8%  0.0%  0.0%    skip:80.8%' \
"skip 78.1 split 6.6 frac n/a i4 0.3 i8 1.3 i16 3.8"

check "a key picture every third" \
'[libx264 @ 0x55b92b056480] frame I:2     Avg QP:39.87  size: 17062
[libx264 @ 0x55b92b056480] frame P:4     Avg QP:43.66  size:  5004
[libx264 @ 0x55b92b056480] mb I  I16..4: 90.8%  8.9%  0.2%
[libx264 @ 0x55b92b056480] mb P  I16..4:  3.3%  0.1%  0.0%  P16..4: 10.1%  0.4%  0.1%  0.0%  0.0%    skip:86.0%' \
"skip 57.3 split 0.3 frac n/a i4 0.1 i8 3.0 i16 32.5"

check "every P macroblock skipped" \
'[libx264 @ 0x1] frame I:1     Avg QP:20.00  size: 90000
[libx264 @ 0x1] frame P:3     Avg QP:20.00  size:    30
[libx264 @ 0x1] mb I  I16..4: 80.0% 20.0%  0.0%
[libx264 @ 0x1] mb P  I16..4:  0.0%  0.0%  0.0%  P16..4:  0.0%  0.0%  0.0%  0.0%  0.0%    skip:100.0%' \
"skip 75.0 split 0.0 frac n/a i4 0.0 i8 5.0 i16 20.0"

check "raw macroblocks used: a fourth intra column" \
'[libx264 @ 0x55c0a3d2c300] frame I:1     Avg QP:14.27  size:221879
[libx264 @ 0x55c0a3d2c300] frame P:29    Avg QP:14.58  size:131774
[libx264 @ 0x55c0a3d2c300] mb I  I16..4..PCM: 50.0% 41.4%  8.5%  0.0%
[libx264 @ 0x55c0a3d2c300] mb P  I16..4..PCM:  6.3%  1.2%  0.5%  0.0%  P16..4: 44.6% 35.5%  8.0%  0.0%  0.0%    skip: 4.0%' \
"skip 3.9 split 42.0 frac n/a i4 0.8 i8 2.5 i16 7.8"

check "key pictures only" \
'[libx264 @ 0x5645df08a300] frame I:4     Avg QP:26.65  size: 37754
[libx264 @ 0x5645df08a300] mb I  I16..4: 84.8% 11.6%  3.6%' \
"skip 0.0 split 0.0 frac n/a i4 3.6 i8 11.6 i16 84.8"

check "no statistics (the encode failed)" "Conversion failed!" "n/a"

exit "$failed"
