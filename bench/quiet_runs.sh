#!/usr/bin/env bash
# The server against DuckDB on a quiet machine: RUNS runs of the peers' harness, each with
# DuckDB (all cores) and the server on the people job in the same run, each started only once
# the one-minute load average is below MAX_LOAD. Prints every run's lines with the load it
# started at, then the medians and the server's speed as a multiple of DuckDB's per format.
#
#   bash bench/quiet_runs.sh [N] [RUNS]
#   N defaults to 1000000, RUNS to 3; MAX_LOAD (default 1) and FORMATS (default "csv parquet
#   parquet-snappy") from the environment. Needs the peers' harness (PEERS_DIR, default
#   ../shared/peers, with `npm ci` done there) and the release build (./dev build release).
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-1000000}
RUNS=${2:-3}
MAX_LOAD=${MAX_LOAD:-1}
FORMATS=${FORMATS:-"csv parquet parquet-snappy"}
PEERS_DIR=${PEERS_DIR:-$HERE/../shared/peers}
API=${QUENZA_API:-$HERE/build/release/quenza-api/quenza-api}
[[ -x $API ]] || { echo "build the release build first: ./dev build release" >&2; exit 1; }

TSV=$(mktemp)
trap 'rm -f "$TSV"' EXIT
load1() { cut -d' ' -f1 /proc/loadavg; }

for ((run = 1; run <= RUNS; run++)); do
  while awk -v l="$(load1)" -v m="$MAX_LOAD" 'BEGIN { exit !(l >= m) }'; do
    echo "# load average $(load1), waiting for it to fall below $MAX_LOAD" >&2
    sleep 30
  done
  echo "# run $run of $RUNS, load average $(cut -d' ' -f1-3 /proc/loadavg) before it"
  PEERS=duckdb QUENZA_API="$API" QUENZA_JOBS=people QUENZA_FORMATS="$FORMATS" TSV="$TSV" \
    bash "$PEERS_DIR/bench.sh" "$N" | grep -E '^(duckdb-x|quenza-api/)'
done

echo "# medians of $RUNS runs, $N rows (rows/s; x = the server's median over DuckDB's)"
awk -F'\t' '
  function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  $1 ~ /^duckdb-x/ || $1 ~ /^quenza-api\// {
    who = ($1 ~ /^duckdb/) ? "duckdb" : "server"
    rps[who, $2] = rps[who, $2] " " $5
    mb[who, $2] = $6
    formats[$2] = 1
  }
  END {
    printf "%-16s %12s %12s %7s %10s %10s\n", "format", "DuckDB", "server", "x", "DuckDB MB", "server MB"
    for (f in formats) {
      if (!(("server" SUBSEP f) in rps)) continue
      d = (("duckdb" SUBSEP f) in rps) ? median(rps["duckdb", f]) : 0
      s = median(rps["server", f])
      printf "%-16s %12.0f %12.0f %7s %10s %10s\n", f, d, s, (d > 0 ? sprintf("%.2f", s / d) : "-"), mb["duckdb", f], mb["server", f]
    }
  }' "$TSV"
