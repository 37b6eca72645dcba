# Reads the anchor encoder's log (its closing statistics) and prints what its stream is made of,
# as shares of all macroblocks of all pictures:
#   "skip P split P frac n/a i4 P i8 P i16 P"
# The log gives skipped and partitioned shares of the P pictures' macroblocks only: they are
# weighed by the P pictures' share of all pictures. "n/a" when the log holds no picture counts.
# The intra columns are "I16..4:" (16x16, 8x8, 4x4), or "I16..4..PCM:" with a fourth (raw
# macroblocks) where the encoder used any.
/frame I:/ { split($0, a, "frame I:"); split(a[2], b, " "); ni = b[1] }
/frame P:/ { split($0, a, "frame P:"); split(a[2], b, " "); np = b[1] }
/mb I  I16\.\.4/ { intra_columns($0); i16i = v[1]; i8i = v[2]; i4i = v[3] }
/mb P  I16\.\.4/ {
  intra_columns($0); i16p = v[1]; i8p = v[2]; i4p = v[3]
  # "P16..4:" 16x16, 16x8 and 8x16, 8x8, 8x4 and 4x8, 4x4; then "skip:".
  line = $0; gsub(/%/, "", line)
  inter = line; sub(/.*P16\.\.4:/, "", inter); sub(/skip:.*/, "", inter); split(inter, p, " ")
  parted = p[2] + p[3] + p[4] + p[5]
  skip_col = line; sub(/.*skip:/, "", skip_col); skip = skip_col + 0 }
function intra_columns(text) {
  gsub(/%/, "", text); sub(/.*I16\.\.4(\.\.PCM)?:/, "", text); sub(/P16\.\.4:.*/, "", text)
  split(text, v, " ")
}
END {
  n = ni + np
  if (n == 0) { print "n/a"; exit }
  printf "skip %.1f split %.1f frac n/a i4 %.1f i8 %.1f i16 %.1f\n", skip * np / n, parted * np / n,
         (i4i * ni + i4p * np) / n, (i8i * ni + i8p * np) / n, (i16i * ni + i16p * np) / n }
