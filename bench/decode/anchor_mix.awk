# Reads the anchor encoder's log (its closing statistics) and prints what its stream is made of,
# as shares of all macroblocks of all pictures:
#   "skip P part P frac n/a i4 P i8 P i16 P"
# The log gives skipped and partitioned shares of the P pictures' macroblocks only: they are
# weighed by the P pictures' share of all pictures. "n/a" when the log holds no picture counts.
/frame I:/ { split($0, a, "frame I:"); split(a[2], b, " "); ni = b[1] }
/frame P:/ { split($0, a, "frame P:"); split(a[2], b, " "); np = b[1] }
/mb I  I16..4:/ { sub(/.*I16..4:/, ""); gsub(/%/, ""); i16i = $1; i8i = $2; i4i = $3 }
/mb P  I16..4:/ {
  sub(/.*I16..4:/, ""); gsub(/%/, ""); gsub(/P16..4:/, ""); gsub(/skip:/, " ")
  i16p = $1; i8p = $2; i4p = $3; part = $5 + $6 + $7 + $8; skip = $9 }
END {
  n = ni + np
  if (n == 0) { print "n/a"; exit }
  printf "skip %.1f part %.1f frac n/a i4 %.1f i8 %.1f i16 %.1f\n", skip * np / n, part * np / n,
         (i4i * ni + i4p * np) / n, (i8i * ni + i8p * np) / n, (i16i * ni + i16p * np) / n }
