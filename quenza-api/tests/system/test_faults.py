"""The server as a hostile or unlucky client finds it: stopped by a signal with runs in
progress, stopped while a sink hangs, and run out of file descriptors."""

import json
import os
import resource
import signal
import socket
import threading
import time

import requests

from conftest import column, entity, run_request, start_run, wait_until

# The tests check what the server bounds itself: its own deadline for its runs and
# connections, and the order of what it does. How long the release build takes from the
# signal to its exit is measured by bench/stop_time.py, not here: a sanitizer build on a
# busy machine may take longer to leave the process (freeing and leak-checking) without
# the server breaking a promise.
PEOPLE = 5_000_000
STOPPED = "quenza_api: Stopped"
GAVE_UP = "quenza_api: Stopping without waiting longer for"

FORMATS = {
    "csv": ({"sinkType": "csv"}, "people.csv"),
    "ndjson": ({"sinkType": "json", "jsonFormat": "ndjson"}, "people.ndjson"),
    "json": ({"sinkType": "json", "jsonFormat": "array"}, "people.json"),
    "parquet": ({"sinkType": "parquet"}, "people.parquet"),
    "excel": ({"sinkType": "excel", "fileNamePattern": "people.xlsx"}, "people.xlsx"),
}


def people_columns():
    return [
        column("id", "sequence", {"sequenceStart": 1}),
        column("status", "list", {"listValues": ["new", "active", "gone"]}),
        column("score", "range", {"rangeMin": 1, "rangeMax": 100}),
    ]


class EventReader:
    """Reads a run's event stream on a thread of its own until the server ends it."""

    def __init__(self, server, job_id, run_id):
        self.events = []
        self.ended = threading.Event()
        self._response = requests.get(server.url(f"/api/v1/jobs/datagen/run/{job_id}/{run_id}/stream"),
                                      stream=True, timeout=120)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = ""
        try:
            for chunk in self._response.iter_content(chunk_size=None):
                buffer += chunk.decode("utf-8")
                while "\n\n" in buffer:
                    block, buffer = buffer.split("\n\n", 1)
                    if block.startswith("event: "):
                        self.events.append(block.split("\n")[0][len("event: "):])
        except requests.exceptions.RequestException:
            pass
        self.ended.set()

    def saw(self, name):
        return name in self.events


def start_runs(server, outdir, formats):
    readers = {}
    for name in formats:
        sink, _ = FORMATS[name]
        directory = os.path.join(outdir, name)
        os.mkdir(directory)
        body = run_request("job-" + name, [entity("e-people", "people", people_columns())],
                           dict(sink, outputDirectory=directory), {"people": PEOPLE})
        job_id, run_id = start_run(server, body)
        readers[name] = EventReader(server, job_id, run_id)
    for name, reader in readers.items():
        assert wait_until(lambda: reader.saw("progress"), 120), f"the {name} run did not get under way"
    return readers


def stop(server, sig=signal.SIGTERM):
    server.proc.send_signal(sig)
    return server.proc.wait(timeout=120)


def index_of(lines, text):
    return next((i for i, line in enumerate(lines) if text in line), None)


def test_a_signal_stops_runs_in_every_format_cleanly(start_server, outdir):
    for sig in (signal.SIGTERM, signal.SIGINT):
        server = start_server()
        run_dir = os.path.join(outdir, sig.name)
        os.mkdir(run_dir)
        readers = start_runs(server, run_dir, FORMATS)

        code = stop(server, sig)
        lines, err_lines = server.all_output()
        assert code == 0, "\n".join(lines + err_lines)
        # Every run and every stream ended before the server's own deadline: it did not
        # have to give up on any, and it said so in this order.
        stopping, stopped = index_of(lines, "stopping"), index_of(lines, STOPPED)
        assert stopping is not None and stopped is not None and stopping < stopped, lines[-10:]
        assert index_of(lines, GAVE_UP) is None, lines[-10:]

        for name, (_, file_name) in FORMATS.items():
            reader = readers[name]
            assert reader.ended.wait(10), name
            # Every stream got its run's final event, and nothing after it.
            assert reader.events and reader.events[-1] == "cancelled", (name, reader.events[-5:])
            directory = os.path.join(run_dir, name)
            # Nothing half made: no temporary files, and the files written at a run's
            # end are absent (the run did not end by itself).
            entries = os.listdir(directory)
            assert not [e for e in entries if e.startswith(".")], (name, entries)
            path = os.path.join(directory, file_name)
            if name in ("json", "parquet", "excel"):
                assert entries == [], (name, entries)
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            # Appended files end on a whole row.
            assert text.endswith("\n"), name
            lines = text.splitlines()
            if name == "csv":
                assert lines[0] == "id,score,status" or lines[0].count(",") == 2, lines[0]
                assert all(line.count(",") == 2 for line in lines), name
            else:
                for line in lines:
                    assert set(json.loads(line)) == {"id", "status", "score"}


def hanging_mongodb(listener):
    """A MongoDB sink whose server accepts and then never answers."""
    host, port = listener.getsockname()
    return {"sinkType": "mongodb", "host": host, "port": port, "database": "d"}


def start_hanging_run(server, listener):
    body = run_request("job-mongo", [entity("e-people", "people", people_columns())], hanging_mongodb(listener),
                       {"people": 10})
    start_run(server, body)
    assert server.wait_for_line("Starting execution", 60)
    time.sleep(0.3)  # the run is waiting for the database now


def test_a_run_that_hangs_does_not_hold_up_the_stop(start_server):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        server = start_server()
        start_hanging_run(server, listener)
        code = stop(server)
        lines, _ = server.all_output()
        assert code == 0
        # The server stopped at its own deadline instead of waiting for the run.
        assert index_of(lines, GAVE_UP + " 1 runs and") is not None, lines[-10:]
        assert index_of(lines, STOPPED) is None


def test_a_second_signal_ends_the_process_at_once(start_server):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        server = start_server()
        start_hanging_run(server, listener)
        server.proc.send_signal(signal.SIGTERM)
        assert server.wait_for_line("stopping", 30)
        code = stop(server, signal.SIGINT)
        # Ended by the signal itself, not by the clean stop (which exits with 0).
        assert code == -signal.SIGINT


def test_out_of_descriptors_new_connections_are_closed_at_once(start_server):
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    server = start_server(preexec_fn=few_descriptors)
    held = []
    try:
        # More connections than the process has descriptors: the newest are closed.
        for _ in range(100):
            held.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        probe = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        held.append(probe)
        assert probe.recv(1) == b""  # closed, not left waiting in the queue
    finally:
        for s in held:
            s.close()
    # With the crowd gone the server answers again. Until its sessions have seen
    # the crowd's ends and let go of their descriptors, a new connection is
    # still closed at once, as above: that is a refusal, not a failure.
    def healthy():
        try:
            return requests.get(server.url("/health"), timeout=5).status_code == 200
        except requests.ConnectionError:
            return False

    assert wait_until(healthy, 30)
    assert any("Out of file descriptors" in line for line in server.lines)
