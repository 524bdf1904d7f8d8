"""Starts the real quenza-api binary on a free port and talks HTTP to it."""

import json
import os
import re
import socket
import subprocess
import tempfile
import threading
import time

import pytest
import requests

BINARY = os.environ.get("QUENZA_API_BINARY", "")
LISTEN = re.compile(r"Listening on http://(\S+)")
# Sanitizer builds start slowly; a real failure to start shows in the captured output.
START_TIMEOUT = 60


class Server:
    """One server process; its standard output is collected line by line."""

    def __init__(self, *args, env=None, port="0", preexec_fn=None):
        full_env = dict(os.environ)
        full_env.setdefault("NO_COLOR", "1")
        full_env.update(env or {})
        self.proc = subprocess.Popen(
            [BINARY, "--port", port, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=full_env,
            preexec_fn=preexec_fn,
        )
        self.lines = []
        self.err_lines = []
        self._cond = threading.Condition()
        self._pumps = [threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines), daemon=True),
                       threading.Thread(target=self._pump, args=(self.proc.stderr, self.err_lines), daemon=True)]
        for pump in self._pumps:
            pump.start()
        self.address = None
        match = self.wait_for_line(LISTEN, START_TIMEOUT)
        if match is None:
            self.stop()
            raise RuntimeError("server did not start:\n" + "\n".join(self.lines + self.err_lines))
        self.address = match.group(1)
        self.base = "http://" + self.address
        self.port = int(self.address.rsplit(":", 1)[1])

    def _pump(self, stream, into):
        for raw in stream:
            with self._cond:
                into.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()

    def wait_for_line(self, pattern, timeout=30, stderr=False):
        """The first stdout (or stderr) line matching `pattern`, waiting up to `timeout` s for it.

        Each stream has a reader of its own: a line written to stderr before the
        server's listening line on stdout may still be on its way."""
        pattern = re.compile(pattern) if isinstance(pattern, str) else pattern
        lines = self.err_lines if stderr else self.lines
        deadline = time.monotonic() + timeout
        with self._cond:
            seen = 0
            while True:
                for line in lines[seen:]:
                    m = pattern.search(line)
                    if m:
                        return m
                seen = len(lines)
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and seen == len(lines):
                    return None
                self._cond.wait(min(left, 0.2))

    def all_output(self, timeout=30):
        """Every line the process wrote, once it has ended and both streams were read to their end."""
        self.proc.wait(timeout=timeout)
        for pump in self._pumps:
            pump.join(timeout)
        return self.lines, self.err_lines

    def url(self, path):
        return self.base + path

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def start_server():
    started = []

    def start(*args, **kwargs):
        server = Server(*args, **kwargs)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.stop()


@pytest.fixture
def outdir():
    with tempfile.TemporaryDirectory(prefix="quenza-api-system-") as d:
        yield d


def column(name, rule_type, config=None):
    rule = {"type": rule_type}
    if config is not None:
        rule["config"] = config
    return {"id": "col-" + name, "name": name, "dataType": "text", "generationRule": rule}


def entity(entity_id, name, columns, order=0):
    return {"id": entity_id, "name": name, "tableName": name, "columns": columns, "generationOrder": order}


def run_request(job_id, entities, sink, volumes=None):
    body = {
        "job": {
            "id": job_id,
            "name": "system test",
            "status": "ready",
            "sink": sink,
            "entities": entities,
            "createdAt": "2026-01-01T00:00:00Z",
            "updatedAt": "2026-01-01T00:00:00Z",
        }
    }
    if volumes is not None:
        body["volumes"] = volumes
    return body


def csv_sink(directory):
    return {"sinkType": "csv", "outputDirectory": directory}


def start_run(server, body):
    r = requests.post(server.url("/api/v1/jobs/datagen/run"), json=body, timeout=30)
    assert r.status_code == 200, r.text
    answer = r.json()
    assert answer["status"] == "running"
    return answer["jobId"], answer["runId"]


def status_of(server, job_id, run_id):
    return requests.get(server.url(f"/api/v1/jobs/datagen/run/{job_id}/{run_id}"), timeout=30)


def wait_until(condition, timeout=60, step=0.02):
    """Polls `condition` until it returns a true value; that value, or None when it never did."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return None


def wait_for_final_status(server, job_id, run_id, timeout=120):
    def final():
        r = status_of(server, job_id, run_id)
        if r.status_code == 200 and r.json()["status"] in ("completed", "failed", "cancelled"):
            return r.json()
        return None

    state = wait_until(final, timeout)
    assert state is not None, f"run {run_id} did not end"
    return state


def read_stream(response):
    """The events of an event-stream answer: a list of (name, data dict), plus the raw text."""
    raw = b""
    for chunk in response.iter_content(chunk_size=None):
        raw += chunk
    text = raw.decode("utf-8")
    events = []
    for block in text.split("\n\n"):
        if not block or block == ":":
            continue
        lines = block.split("\n")
        assert lines[0].startswith("event: ") and lines[1].startswith("data: ") and len(lines) == 2, block
        events.append((lines[0][len("event: "):], json.loads(lines[1][len("data: "):])))
    return events, text


def stream(server, job_id, run_id, **kwargs):
    return requests.get(
        server.url(f"/api/v1/jobs/datagen/run/{job_id}/{run_id}/stream"), stream=True, timeout=120, **kwargs
    )


def raw_exchange(port, request_bytes, read_timeout=30):
    """Sends bytes on a fresh connection and reads until the server closes it or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as s:
        s.sendall(request_bytes)
        data = b""
        try:
            while True:
                part = s.recv(65536)
                if not part:
                    break
                data += part
        except socket.timeout:
            pass
        return data
