"""Runs end to end: status, event stream, output files, cancel, the forget and retention windows."""

import csv
import json
import os

import pytest
import requests

from conftest import (column, csv_sink, entity, read_stream, run_request, start_run, status_of, stream,
                      wait_for_final_status, wait_until)

TERMINAL = ("complete", "error", "cancelled")
EVENT_ORDER = ["start", "entity_start", "progress", "entity_complete", "complete"]


def people_columns():
    return [
        column("id", "sequence", {"sequenceStart": 1}),
        column("name", "faker", {"fakerMethod": "firstName"}),
        column("status", "list", {"listValues": ["a", "b"]}),
    ]


def test_full_run_read_back_from_stream_status_and_files(server, outdir):
    body = run_request(
        "job-full",
        [entity("ent-users", "users", people_columns(), order=2),
         entity("ent-orders", "orders", [column("ref", "uuid")], order=1)],
        csv_sink(outdir),
        {"users": 2500, "orders": 1200},
    )
    job_id, run_id = start_run(server, body)
    with stream(server, job_id, run_id) as r:
        assert r.status_code == 200
        assert r.headers["content-type"] == "text/event-stream"
        assert r.headers["cache-control"] == "no-cache"
        events, _ = read_stream(r)

    # The stream may have joined after the first events; what it saw is in order and ends with the end.
    names = [name for name, _ in events]
    assert names[-1] == "complete"
    assert names.count("complete") == 1
    for name, data in events:
        assert data["type"] == name
    ranks = [EVENT_ORDER.index(n) for n in names if n in ("start", "complete")]
    assert ranks == sorted(ranks)
    final = events[-1][1]
    assert final == {"type": "complete", "job_id": "job-full", "run_id": run_id, "total_rows": 3700,
                     "total_duration_ms": final["total_duration_ms"], "entities_completed": 2}

    # Once the stream has ended, the record holds the outcome: read at once, not waited for.
    state = status_of(server, job_id, run_id).json()
    assert state["status"] == "completed"
    assert (state["totalRows"], state["generatedRows"], state["progressPercent"]) == (3700, 3700, 100.0)
    assert [w["entityId"] for w in state["workloads"]] == ["ent-orders", "ent-users"]  # generation order
    for w in state["workloads"]:
        assert w["status"] == "completed" and w["rowsGenerated"] == w["rowsTotal"]
    assert "durationMs" in state and "completedAt" in state and "error" not in state
    assert state["startedAt"].endswith("+00:00")

    with open(os.path.join(outdir, "users.csv"), newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["id", "name", "status"]
    assert len(rows) == 2501
    assert sorted(int(r[0]) for r in rows[1:]) == list(range(1, 2501))
    with open(os.path.join(outdir, "orders.csv"), newline="") as f:
        assert sum(1 for _ in f) == 1201


def test_cancel_stops_a_running_run(server, outdir):
    body = run_request("job-cancel", [entity("ent-big", "big", people_columns())], csv_sink(outdir),
                       {"big": 500_000_000})
    job_id, run_id = start_run(server, body)
    with stream(server, job_id, run_id) as r:
        lines = r.iter_lines(decode_unicode=True)
        for line in lines:
            if line == "event: progress":
                break
        answer = requests.post(server.url(f"/api/v1/jobs/datagen/run/other/{run_id}/cancel"))
        assert answer.status_code == 200
        assert answer.json() == {"status": "cancelled", "job_id": "other", "run_id": run_id}
        assert list(answer.json()) == ["status", "job_id", "run_id"]
        rest = [line for line in lines if line.startswith("event: ")]
    assert rest[-1] == "event: cancelled"
    state = status_of(server, job_id, run_id).json()
    assert state["status"] == "cancelled"
    assert 0 < state["generatedRows"] < 500_000_000


def cancel_at_first_progress_of(server, job_id, run_id, entity_id):
    """Cancels the run at the first progress event of the entity; the stream's lines after it, to its end."""
    with stream(server, job_id, run_id) as r:
        lines = r.iter_lines(decode_unicode=True)
        for line in lines:
            if line.startswith("data: ") and f'"entity_id":"{entity_id}"' in line and '"type":"progress"' in line:
                break
        requests.post(server.url(f"/api/v1/jobs/datagen/run/{job_id}/{run_id}/cancel"), timeout=30)
        return list(lines)


def test_the_record_holds_the_end_once_the_stream_has_given_it(server, outdir):
    # A small entity, a big one cancelled at its first event, and one never begun: the record read
    # right after the stream's end holds the run's end and every entity's final state.
    entities = [entity("e-small", "small", [column("n", "null")]), entity("e-big", "big", [column("n", "null")]),
                entity("e-later", "later", [column("n", "null")])]
    for attempt in range(10):
        body = run_request(f"job-end-{attempt}", entities, csv_sink(outdir),
                           {"small": 10, "big": 30_000_000, "later": 10})
        job_id, run_id = start_run(server, body)
        rest = [line for line in cancel_at_first_progress_of(server, job_id, run_id, "e-big")
                if line.startswith("event: ")]
        assert rest[-1] == "event: cancelled", rest[-5:]
        state = status_of(server, job_id, run_id).json()
        assert state["status"] == "cancelled", (attempt, state)
        assert "completedAt" in state
        assert [(w["entityId"], w["status"]) for w in state["workloads"]] == \
            [("e-small", "completed"), ("e-big", "completed")], (attempt, state)
        assert state["generatedRows"] == sum(w["rowsGenerated"] for w in state["workloads"])


@pytest.mark.parametrize("folder_in_the_way", [False, True], ids=["files-in-place", "folder-in-the-way"])
def test_a_cancelled_run_ends_once_its_sink_has_finished(server, outdir, folder_in_the_way):
    # Two entities into JSON array files, cancelled at big's first event. The end event comes
    # once the sink has finished: the files are there when the stream ends, or, with a folder
    # where big.json goes, the run ends with the sink's error instead of `cancelled`.
    if folder_in_the_way:
        os.mkdir(os.path.join(outdir, "big.json"))
    entities = [entity("e-small", "small", [column("n", "sequence")]), entity("e-big", "big", [column("n", "sequence")])]
    sink = {"sinkType": "json", "jsonFormat": "array", "outputDirectory": outdir}
    job_id, run_id = start_run(server, run_request("job-cancel-finish", entities, sink,
                                                   {"small": 10, "big": 20_000_000}))
    rest = [json.loads(line[len("data: "):]) for line in cancel_at_first_progress_of(server, job_id, run_id, "e-big")
            if line.startswith("data: ")]
    # Read at the stream's end, before anything else can finish.
    state = status_of(server, job_id, run_id).json()
    with open(os.path.join(outdir, "small.json"), encoding="utf-8") as f:
        assert [row["n"] for row in json.load(f)] == list(range(1, 11))

    # The entities keep the states the cancel gave them, whichever way the run ends.
    assert [(w["entityId"], w["status"]) for w in state["workloads"]] == \
        [("e-small", "completed"), ("e-big", "completed")], state
    big_rows = state["workloads"][1]["rowsGenerated"]
    assert 0 < big_rows < 20_000_000
    if folder_in_the_way:
        error = "File error: Failed to create file: Is a directory (os error 21)"
        assert rest[-1] == {"type": "error", "job_id": job_id, "run_id": run_id, "error": error}
        assert (state["status"], state.get("error")) == ("failed", error)
        assert os.listdir(os.path.join(outdir, "big.json")) == []
    else:
        assert rest[-1] == {"type": "cancelled", "job_id": job_id, "run_id": run_id}
        assert state["status"] == "cancelled" and "error" not in state
        with open(os.path.join(outdir, "big.json"), encoding="utf-8") as f:
            assert len(json.load(f)) == big_rows


def test_forget_window_then_retention(start_server, outdir):
    server = start_server("--test-run-forget-ms", "3000", "--test-run-retention-ms", "6000")
    body = run_request("job-win", [entity("ent-u", "u", [column("n", "null")])], csv_sink(outdir), {"u": 10})
    job_id, run_id = start_run(server, body)
    state = wait_for_final_status(server, job_id, run_id)
    assert state["status"] == "completed"

    cancel = lambda: requests.post(server.url(f"/api/v1/jobs/datagen/run/{job_id}/{run_id}/cancel"))
    # Within the engine's window a late cancel is still answered, and changes nothing.
    assert cancel().status_code == 200
    # A stream opened after the end gets the run's own final event at once.
    with stream(server, job_id, run_id) as r:
        events, _ = read_stream(r)
    assert [n for n, _ in events] == ["complete"]
    assert events[0][1]["total_rows"] == 10

    assert wait_until(lambda: cancel().status_code == 404, timeout=60)
    assert status_of(server, job_id, run_id).status_code == 200  # the record outlives the engine's entry
    with stream(server, job_id, run_id) as r:
        events, _ = read_stream(r)
    assert [n for n, _ in events] == ["complete"]
    assert status_of(server, job_id, run_id).json()["status"] == "completed"

    assert wait_until(lambda: status_of(server, job_id, run_id).status_code == 404, timeout=60)
    gone = status_of(server, job_id, run_id)
    assert gone.json() == {"error": "Run not found", "details": f"job_id={job_id}, run_id={run_id}"}
    with stream(server, job_id, run_id) as r:
        events, _ = read_stream(r)
    assert events == [("error", {"type": "error", "job_id": job_id, "run_id": run_id,
                                 "error": "Run not found or already completed"})]


def test_quiet_stream_carries_keep_alive_comments_then_the_failure(start_server):
    server = start_server("--test-stream-keepalive-ms", "100")
    # Nothing listens on port 1: the sink's connection attempt waits for the server-selection timeout.
    sink = {"sinkType": "mongodb", "connectionString":
            "mongodb://127.0.0.1:1/db?serverSelectionTimeoutMS=4000&connectTimeoutMS=500", "database": "db"}
    body = run_request("job-quiet", [entity("ent-u", "u", [column("n", "null")])], sink, {"u": 5})
    job_id, run_id = start_run(server, body)
    with stream(server, job_id, run_id) as r:
        events, text = read_stream(r)
    assert ":\n\n" in text
    assert events[-1][0] == "error"
    assert events[-1][1]["error"].startswith("Sink error: Connection failed: ")
    assert "entity_id" not in events[-1][1]
    state = status_of(server, job_id, run_id).json()
    assert state["status"] == "failed" and state["error"] == events[-1][1]["error"]


def test_unknown_run(server):
    r = status_of(server, "j", "no-such-run")
    assert r.status_code == 404
    assert r.json() == {"error": "Run not found", "details": "job_id=j, run_id=no-such-run"}
    r = requests.post(server.url("/api/v1/jobs/datagen/run/j/no-such-run/cancel"))
    assert (r.status_code, r.text) == (404, '{"error":"Run not found or already completed"}')
    with stream(server, "j", "no-such-run") as r:
        assert r.status_code == 200
        events, _ = read_stream(r)
    assert events == [("error", {"type": "error", "job_id": "j", "run_id": "no-such-run",
                                 "error": "Run not found or already completed"})]


def test_sample_and_connection_test(server, outdir):
    body = run_request("job-sample", [entity("ent-s", "s", [column("id", "sequence", {"sequenceStart": 3})])],
                       csv_sink(outdir), {"s": 1})
    start_run(server, body)
    r = requests.get(server.url("/api/v1/jobs/datagen/job-sample/sample/ent-s"), params={"limit": 2})
    assert r.status_code == 200
    assert r.text == '{"entity":"ent-s","count":2,"samples":[{"id":3},{"id":4}]}'
    r = requests.get(server.url("/api/v1/jobs/datagen/job-sample/sample/s?limit=x"))
    assert r.status_code == 400 and r.text.startswith("Failed to deserialize query string: ")

    r = requests.post(server.url("/api/v1/test-data/test-connection"),
                      json={"sink": {"sinkType": "json", "outputDirectory": os.path.join(outdir, "probe")}})
    assert r.status_code == 200
    assert r.json()["success"] is True and r.json()["details"] == "Json connection successful"
    assert list(r.json()) == ["success", "latencyMs", "details"]
    r = requests.post(server.url("/api/v1/test-data/test-connection"), json={"sink": {"sinkType": "oracle"}})
    assert r.status_code == 400
    assert r.json()["error"].startswith("Invalid configuration: ")
    assert list(r.json()) == ["success", "latencyMs", "error"]
