#!/usr/bin/python3
"""Time from SIGTERM to the exit of quenza-api with a run in every file format under way.

Each round starts a fresh server, starts one 5,000,000-row people run per format (CSV, NDJSON,
JSON array, Parquet, Excel) with a reader of its progress stream, waits until every run has sent
a progress event, sends SIGTERM and times the process until it has exited. It then checks what
the server promises besides the time: exit status 0, every stream ended with `cancelled`, and the
server's own deadline was not reached ("Stopped", not "Stopping without waiting longer").
Prints each round and the minimum, median and maximum.

  /usr/bin/python3 bench/stop_time.py                      # the release build, 5 rounds
  /usr/bin/python3 bench/stop_time.py --binary PATH --rounds 9
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import requests

HERE = os.path.dirname(os.path.abspath(__file__))
RELEASE = os.path.join(HERE, "..", "build", "release", "quenza-api", "quenza-api")
ROWS = 5_000_000
FORMATS = {
    "csv": {"sinkType": "csv"},
    "ndjson": {"sinkType": "json", "jsonFormat": "ndjson"},
    "json": {"sinkType": "json", "jsonFormat": "array"},
    "parquet": {"sinkType": "parquet"},
    "excel": {"sinkType": "excel", "fileNamePattern": "people.xlsx"},
}


def column(name, rule, config):
    return {"id": name, "name": name, "dataType": "text", "generationRule": {"type": rule, "config": config}}


def body(name, sink):
    columns = [column("id", "sequence", {"sequenceStart": 1}),
               column("status", "list", {"listValues": ["new", "active", "gone"]}),
               column("score", "range", {"rangeMin": 1, "rangeMax": 100})]
    job = {"id": "stop-" + name, "name": name, "status": "ready", "createdAt": "", "updatedAt": "", "sink": sink,
           "entities": [{"id": "e-people", "name": "people", "tableName": "people", "columns": columns}]}
    return {"job": job, "volumes": {"people": ROWS}}


class Server:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, NO_COLOR="1"))
        self.lines = []
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            m = re.search(r"Listening on (http://\S+)", line)
            if m:
                self.url = m.group(1)
                break
        else:
            raise SystemExit("server did not start:\n" + "\n".join(self.lines))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))


class Stream:
    """Reads a run's event names on a thread of its own."""

    def __init__(self, url):
        self.events = []
        self.response = requests.get(url, stream=True, timeout=120)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            for line in self.response.iter_lines():
                if line.startswith(b"event: "):
                    self.events.append(line[len(b"event: "):].decode())
        except requests.exceptions.RequestException:
            pass


def one_round(binary):
    with tempfile.TemporaryDirectory(prefix="quenza-stop-") as out:
        server = Server(binary)
        streams = []
        for name, sink in FORMATS.items():
            directory = os.path.join(out, name)
            os.mkdir(directory)
            answer = requests.post(server.url + "/api/v1/jobs/datagen/run",
                                   json=body(name, dict(sink, outputDirectory=directory)), timeout=30).json()
            streams.append(Stream(f"{server.url}/api/v1/jobs/datagen/run/{answer['jobId']}/{answer['runId']}/stream"))
        deadline = time.monotonic() + 120
        while not all("progress" in s.events for s in streams):
            if time.monotonic() > deadline:
                raise SystemExit("the runs did not get under way")
            time.sleep(0.01)
        started = time.monotonic()
        server.proc.send_signal(signal.SIGTERM)
        code = server.proc.wait(timeout=120)
        took = time.monotonic() - started
        server.reader.join(30)
        for s in streams:
            s.thread.join(30)
        problems = []
        if code != 0:
            problems.append(f"exit status {code}")
        if not any(line.endswith("quenza_api: Stopped") for line in server.lines):
            problems.append("the server gave up at its deadline")
        if not all(s.events and s.events[-1] == "cancelled" for s in streams):
            problems.append("a stream did not end with cancelled")
        return took, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=RELEASE)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        raise SystemExit(f"no server at {args.binary}: ./dev build release")
    print(f"load average before: {os.getloadavg()[0]:.2f}")
    times = []
    for i in range(args.rounds):
        took, problems = one_round(args.binary)
        times.append(took)
        print(f"round {i + 1}: {took:.3f} s" + (f"  ({'; '.join(problems)})" if problems else ""))
    print(f"SIGTERM to exit: min {min(times):.3f} s, median {statistics.median(times):.3f} s, "
          f"max {max(times):.3f} s over {len(times)} rounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
