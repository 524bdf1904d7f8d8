#!/usr/bin/env bash
# The server's figures in the peers' harness, one fresh server per job and format, with
# the server's peak resident memory (VmHWM) added to each line.
#
#   bash bench/server_runs.sh [N] [JOBS] [FORMATS]
#   N defaults to 1000000; JOBS to "people wide multi"; FORMATS to "csv ndjson json parquet excel".
# Needs the peers' harness (PEERS_DIR, default ../shared/peers, with `npm ci` done there) and the
# release build (./dev build release).
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-1000000}
JOBS=${2:-"people wide multi"}
FORMATS=${3:-"csv ndjson json parquet excel"}
PEERS_DIR=${PEERS_DIR:-$HERE/../shared/peers}
API=${QUENZA_API:-$HERE/build/release/quenza-api/quenza-api}
[[ -x $API ]] || { echo "build the release build first: ./dev build release" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
HWM=$WORK/hwm
# A stand-in for the server that samples its peak resident memory while it runs.
cat >"$WORK/quenza-api" <<WRAP
#!/usr/bin/env bash
"$API" "\$@" &
pid=\$!
trap 'kill \$pid 2>/dev/null; wait \$pid 2>/dev/null; exit 0' TERM INT
while kill -0 \$pid 2>/dev/null; do
  awk '/VmHWM/ {print \$2}' /proc/\$pid/status >"$HWM.tmp" 2>/dev/null && mv "$HWM.tmp" "$HWM"
  sleep 0.05
done
WRAP
chmod +x "$WORK/quenza-api"

printf '%-20s %-15s %10s %9s %11s %9s %9s %11s\n' name format rows seconds rows/s MB MB/s peakRSS_MB
for job in $JOBS; do
  for fmt in $FORMATS; do
    rm -f "$HWM"
    line=$(PEERS=none QUENZA_API="$WORK/quenza-api" QUENZA_JOBS=$job QUENZA_FORMATS=$fmt \
             bash "$PEERS_DIR/bench.sh" "$N" 2>/dev/null | grep '^quenza-api/' || true)
    [[ -n $line ]] || { echo "quenza-api/$job $fmt: no result" >&2; continue; }
    read -r name label rows secs rps mb _ <<<"$line"
    mbs=$(awk -v m="$mb" -v s="$secs" 'BEGIN { if (s > 0) printf "%.1f", m / s; else print "-" }')
    peak=$(awk '{ printf "%.1f", $1 / 1024 }' "$HWM" 2>/dev/null || echo -)
    printf '%-20s %-15s %10s %9s %11s %9s %9s %11s\n' "$name" "$label" "$rows" "$secs" "$rps" "$mb" "$mbs" "$peak"
  done
done
