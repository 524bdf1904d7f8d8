#!/usr/bin/python3
"""Load check of quenza-api: many concurrent runs, each followed by several event-stream subscribers.

Starts the server (or uses --url), posts RUNS jobs of ROWS rows at once, opens STREAMS subscribers
spread over the runs as soon as each run is answered, reads every stream to its end and checks
that every stream ended with a final event and every run reached "completed".

  /usr/bin/python3 bench/api_load.py --binary build/release/quenza-api/quenza-api
  /usr/bin/python3 bench/api_load.py --url http://127.0.0.1:8766 --runs 50 --rows 10000 --streams 200
"""

import argparse
import concurrent.futures as cf
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

import requests

FINAL = ("complete", "error", "cancelled")


def start_server(binary):
    proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=dict(os.environ, NO_COLOR="1"))
    for raw in proc.stdout:
        m = re.search(r"Listening on (http://\S+)", raw.decode())
        if m:
            # Keep draining the log so that the server never blocks on a full pipe.
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, m.group(1)
    raise SystemExit("server did not start")


def job_body(index, rows, outdir):
    return {
        "job": {
            "id": f"load-{index}", "name": "load", "status": "ready",
            "sink": {"sinkType": "csv", "outputDirectory": os.path.join(outdir, str(index))},
            "entities": [{
                "id": "e", "name": "rows", "tableName": "rows",
                "columns": [
                    {"id": "c1", "name": "id", "dataType": "int",
                     "generationRule": {"type": "sequence", "config": {"sequenceStart": 1}}},
                    {"id": "c2", "name": "uuid", "dataType": "uuid", "generationRule": {"type": "uuid"}},
                    {"id": "c3", "name": "email", "dataType": "text",
                     "generationRule": {"type": "faker", "config": {"fakerMethod": "email"}}},
                ],
            }],
            "createdAt": "", "updatedAt": "",
        },
        "volumes": {"rows": rows},
    }


def follow(base, job_id, run_id):
    """Reads one stream to its end: (number of events, name of the last event)."""
    names = []
    with requests.get(f"{base}/api/v1/jobs/datagen/run/{job_id}/{run_id}/stream", stream=True, timeout=600) as r:
        for line in r.iter_lines(decode_unicode=True):
            if line.startswith("event: "):
                names.append(line[len("event: "):])
    return len(names), names[-1] if names else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary")
    ap.add_argument("--url")
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--rows", type=int, default=10000)
    ap.add_argument("--streams", type=int, default=200)
    args = ap.parse_args()
    if not args.binary and not args.url:
        ap.error("give --binary or --url")

    proc = None
    base = args.url
    if args.binary:
        proc, base = start_server(args.binary)
    outdir = tempfile.mkdtemp(prefix="quenza-load-")
    try:
        t0 = time.monotonic()
        with cf.ThreadPoolExecutor(max_workers=args.runs + args.streams) as pool:
            def post(i):
                r = requests.post(f"{base}/api/v1/jobs/datagen/run", json=job_body(i, args.rows, outdir), timeout=60)
                r.raise_for_status()
                return r.json()["jobId"], r.json()["runId"]

            # Each run's subscribers start as soon as its answer is in.
            streams = []
            lock = threading.Lock()

            def post_and_follow(i):
                run = post(i)
                mine = [pool.submit(follow, base, *run) for _ in range(i, args.streams, args.runs)]
                with lock:
                    streams.extend(mine)
                return run

            runs = list(pool.map(post_and_follow, range(args.runs)))
            results = [s.result() for s in streams]
        t_streams = time.monotonic() - t0

        def final_status(job_id, run_id):
            while True:
                state = requests.get(f"{base}/api/v1/jobs/datagen/run/{job_id}/{run_id}", timeout=60).json()
                if state["status"] in ("completed", "failed", "cancelled"):
                    return state
                time.sleep(0.05)

        states = [final_status(*r) for r in runs]
        completed = sum(1 for s in states if s["status"] == "completed" and s["generatedRows"] == args.rows)
        ended = sum(1 for _, last in results if last in FINAL)
        live = sum(1 for n, _ in results if n > 1)
        print(json.dumps({
            "runs": args.runs, "rows_per_run": args.rows, "runs_completed": completed,
            "streams": args.streams, "streams_ended_with_final_event": ended,
            "streams_that_saw_live_events": live,
            "seconds_until_every_stream_ended": round(t_streams, 3),
        }, indent=2))
        ok = completed == args.runs and ended == args.streams
        print("OK" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        if proc:
            proc.terminate()
            proc.wait()
        subprocess.run(["rm", "-rf", outdir])


if __name__ == "__main__":
    sys.exit(main())
