# The counts a benchmark script runs with (sourced): as bench/common/benchcounts.h reads them for
# the programs, each a whole decimal number above zero (at most nine digits), or the script stops
# with a message (exit code 2). Bash arithmetic would take "0" as no rounds and "1+1" as two.
#   need_count NAME VALUE
need_count() {
  [[ $2 =~ ^[1-9][0-9]{0,8}$ ]] || { echo "$(basename "$0"): $1 is not a count above zero: $2" >&2; exit 2; }
}
