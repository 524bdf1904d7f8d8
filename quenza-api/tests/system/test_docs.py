"""The examples of README.md and docs/*.md against the real server: every job example runs,
completes (or fails with the documented error) and writes what its "writes" block says;
every example's keys are the documented ones; every request gets the documented answer."""

import copy
import csv
import glob
import json
import os
import re
import shlex
import struct
import subprocess

import openpyxl
import pytest
import requests

import doc_examples as docs
from conftest import read_stream, stream, wait_for_final_status

NODE_TOOLS = os.environ.get("QUENZA_NODE_TOOLS", "")
MONGO_WIRE_SERVER = os.environ.get("QUENZA_MONGO_WIRE_SERVER", "")
PARQUET_READER = os.path.join(docs.SOURCE_DIR, "quenza-sink", "tests", "parquet", "read_parquet.mjs")
# A column example is run as the only column of an entity of this many rows, written as NDJSON.
COLUMN_ROWS = 1000
TIMESTAMP = re.compile(r"\d{8}_\d{6}")


# ---- the examples --------------------------------------------------------------------------

def examples():
    """(example block, the block that says what it does) for every job and column example."""
    out = []
    for path in docs.DOC_FILES:
        found = docs.blocks(path)
        for i, block in enumerate(found):
            if block.kind in ("job", "column"):
                assert i + 1 < len(found) and found[i + 1].kind in ("writes", "run-error"), \
                    f"{block.where}: an example needs a writes or run-error block after it"
                out.append(pytest.param(block, found[i + 1], id=block.where))
    return out


def column_job(column, directory):
    return {
        "job": {"id": "column-example", "name": "column example", "status": "ready",
                "createdAt": "2025-01-01T00:00:00Z", "updatedAt": "2025-01-01T00:00:00Z",
                "sink": {"sinkType": "json", "outputDirectory": directory},
                "entities": [{"id": "e-items", "name": "items", "tableName": "items", "columns": [column]}]},
        "volumes": {"items": COLUMN_ROWS},
    }


def placed(request, directory, mongo_port):
    """The example's request with its destination moved to the test's own: the output folder to
    a fresh one, a MongoDB server to the wire-protocol test server."""
    request = copy.deepcopy(request)
    sink = request["job"]["sink"]
    if sink["sinkType"] == "mongodb":
        sink.update({"host": "127.0.0.1", "port": mongo_port})
    else:
        sink["outputDirectory"] = directory
    return request


# ---- reading what a run wrote ----------------------------------------------------------------

def decode_parquet_cell(cell):
    if isinstance(cell, dict) and "i" in cell:
        return int(cell["i"])
    if isinstance(cell, dict) and "f" in cell:
        return struct.unpack(">d", bytes.fromhex(cell["f"]))[0]
    return cell


def read_parquet(path):
    out = os.path.join(os.path.dirname(path), ".read.json")
    subprocess.run(["node", PARQUET_READER, NODE_TOOLS, out, path], check=True, timeout=120)
    with open(out, encoding="utf-8") as f:
        seen = json.load(f)[0]["duckdb"]
    os.remove(out)
    assert seen["read_error"] is None, seen["read_error"]
    names = [c["name"] for c in seen["columns_described"]]
    rows = [dict(zip(names, (decode_parquet_cell(col[r]) for col in seen["columns"])))
            for r in range(seen["num_rows"])]
    return names, rows


def read_csv(path, delimiter):
    with open(path, newline="", encoding="utf-8") as f:
        lines = list(csv.reader(f, delimiter=delimiter))
    return lines[0], [dict(zip(lines[0], line)) for line in lines[1:]]


def read_json_objects(objects):
    columns = list(objects[0]) if objects else []
    for o in objects:
        assert list(o) == columns, f"key order {list(o)} differs from {columns}"
    return columns, objects


def read_excel(path, sheet):
    book = openpyxl.load_workbook(path, read_only=True)
    try:
        rows = list(book[sheet].iter_rows(values_only=True))
    finally:
        book.close()
    return list(rows[0]), [dict(zip(rows[0], row)) for row in rows[1:]]


def mongo_value(v):
    """A canonical extended-JSON value as a plain one; 32-bit integers are kept apart."""
    if isinstance(v, dict) and len(v) == 1:
        (kind, text), = v.items()
        if kind == "$numberLong":
            return int(text)
        if kind == "$numberDouble":
            return float(text)
        if kind == "$numberInt":
            return ("int32", int(text))
    if isinstance(v, list):
        return [mongo_value(x) for x in v]
    return v


def read_collection(inserts, name):
    database, collection = name.split(".", 1)
    documents = [d for i in inserts if (i["database"], i["collection"]) == (database, collection)
                 for d in i["documents"]]
    rows = []
    for d in documents:
        d.pop("_id", None)
        rows.append({k: mongo_value(v) for k, v in d.items()})
    return read_json_objects(rows)


def read_target(target, sink, directory, mongo):
    """(columns, rows as dicts) of one target of a writes block, and whether cells are CSV texts."""
    if target.kind == "collection":
        return (*read_collection(mongo.inserts(), target.name), False)
    pattern = re.escape(target.name).replace("YYYYMMDD_HHMMSS", TIMESTAMP.pattern)
    matches = [p for p in glob.glob(os.path.join(directory, "*")) if re.fullmatch(pattern, os.path.basename(p))]
    assert len(matches) == 1, f"{target.name}: found {os.listdir(directory)}"
    path = matches[0]
    kind = sink["sinkType"]
    if kind == "csv":
        return (*read_csv(path, sink.get("csvDelimiter", ",")), True)
    if kind == "json" and sink.get("jsonFormat", "ndjson") == "ndjson":
        with open(path, encoding="utf-8") as f:
            return (*read_json_objects([json.loads(line) for line in f]), False)
    if kind == "json":
        with open(path, encoding="utf-8") as f:
            text = f.read()
        assert text.startswith("[\n  {\n    "), "a JSON array indented by two spaces"
        return (*read_json_objects(json.loads(text)), False)
    if kind == "parquet":
        return (*read_parquet(path), False)
    if kind == "excel":
        return (*read_excel(path, target.sheet), False)
    raise AssertionError(f"no reader for {kind}")


def check_writes(writes, sink, directory, mongo, where):
    """Every target has its rows and columns, every column its statement, and every statement
    holds for every value of its column (no null unless it says "always null")."""
    problems = []
    values = {}
    for target in writes.targets:
        columns, rows, texts = read_target(target, sink, directory, mongo)
        if columns != target.columns:
            problems.append(f"{target.name}: columns {columns}, not {target.columns}")
        if target.fewer and len(rows) >= target.rows:
            problems.append(f"{target.name}: {len(rows)} rows, not fewer than {target.rows}")
        if not target.fewer and len(rows) != target.rows:
            problems.append(f"{target.name}: {len(rows)} rows, not {target.rows}")
        for name in columns:
            values.setdefault(name, []).extend((texts, row.get(name)) for row in rows)
    if directory is not None:
        files = {os.path.basename(p) for p in glob.glob(os.path.join(directory, "*"))}
        named = {t.name for t in writes.targets}
        extra = {f for f in files if not any(re.fullmatch(re.escape(n).replace("YYYYMMDD_HHMMSS", TIMESTAMP.pattern), f)
                                             for n in named)}
        if extra:
            problems.append(f"files the example does not name: {sorted(extra)}")
    stated = {s.column for s in writes.statements}
    for name in values:
        if name not in stated:
            problems.append(f"column {name} has no statement")
    for statement in writes.statements:
        if statement.column not in values:
            problems.append(f"{statement.column}: no such column written")
            continue
        cells = [docs.typed(statement, v) if texts else v for texts, v in values[statement.column]]
        problem = docs.check_statement(statement, cells)
        if problem:
            problems.append(problem)
    assert not problems, f"{where}:\n" + "\n".join(problems)


# ---- fixtures ------------------------------------------------------------------------------

class WireServer:
    """The MongoDB wire-protocol test server, as its own process."""

    def __init__(self):
        self.proc = subprocess.Popen([MONGO_WIRE_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        assert first.startswith("port "), first
        self.port = int(first.split()[1])

    def inserts(self):
        self.proc.stdin.write("inserts\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


@pytest.fixture(scope="module")
def mongo():
    server = WireServer()
    yield server
    server.stop()


def run_to_end(server, request):
    r = requests.post(server.url("/api/v1/jobs/datagen/run"), json=request, timeout=30)
    assert r.status_code == 200, r.text
    answer = r.json()
    return answer["runId"], wait_for_final_status(server, answer["jobId"], answer["runId"])


def check_status_samples(server, job_id, run_id, samples):
    for sample in samples:
        record = requests.get(server.url(f"/api/v1/jobs/datagen/run/{job_id}/{run_id}"), timeout=30).json()
        problems = docs.sample_problems(docs.json_sample(sample.text), record)
        assert not problems, f"{sample.where}:\n" + "\n".join(problems)


def run_cancelled(server, request):
    """Starts the run, cancels it at the first `progress` event of its stream that finds an entity
    halfway (not at its last row) and returns once its sink has finished (the engine's closing log
    line), with the final status record."""
    r = requests.post(server.url("/api/v1/jobs/datagen/run"), json=request, timeout=30)
    assert r.status_code == 200, r.text
    job_id, run_id = r.json()["jobId"], r.json()["runId"]
    with stream(server, job_id, run_id) as events:
        for line in events.iter_lines():
            event = json.loads(line[len(b"data: "):]) if line.startswith(b"data: ") else {}
            if event.get("type") == "progress" and event["rows_generated"] < event["rows_total"]:
                break
    cancel = requests.post(server.url(f"/api/v1/jobs/datagen/run/{job_id}/{run_id}/cancel"), timeout=30)
    assert cancel.status_code == 200, cancel.text
    state = wait_for_final_status(server, job_id, run_id)
    assert server.wait_for_line(re.escape(f"Execution complete: job={job_id}, run={run_id},"), 120), \
        "the engine did not finish the run"
    return run_id, state


def stream_samples_for(block):
    """The `text stream` and `json status` blocks of a document that speak of this job example:
    the stream blocks before it (up to the previous job example) and the status block after it."""
    found = docs.blocks(block.path)
    at = next(i for i, b in enumerate(found) if b.line == block.line)
    streams = []
    for b in reversed(found[:at]):
        if b.kind in ("job", "column"):
            break
        if b.kind == "stream":
            streams.append(b)
    statuses = [b for b in found[at + 1:at + 3] if b.kind == "status"]
    return streams, statuses


SAMPLE_EVENTS = {}


def event_samples():
    if not SAMPLE_EVENTS:
        for b in docs.blocks("docs/progress.md"):
            if b.kind == "event":
                for line in b.text.split("\n"):
                    event = json.loads(line)
                    SAMPLE_EVENTS[event["type"]] = list(event)
    return SAMPLE_EVENTS


def check_event_keys(events):
    """Each event a stream carried has the keys of the documented sample of its type, in order;
    only the keys documented as optional may be missing."""
    optional = {"throughput_rows_per_second", "entity_id"}
    for name, data in events:
        sample = event_samples()[name]
        assert list(data) == [k for k in sample if k in data], (name, list(data), sample)
        assert set(sample) - set(data) <= optional, (name, list(data), sample)


def check_stream_sample(server, job_id, run_id, sample_block):
    """The last event of the run's stream is the documented one."""
    with stream(server, job_id, run_id) as r:
        events, text = read_stream(r)
    check_event_keys(events)
    frames = [f for f in text.split("\n\n") if f and f != ":"]
    expected = sample_block.text.strip("\n")
    assert docs.text_pattern(expected).fullmatch(frames[-1]), (frames[-1], expected)


# ---- the tests -----------------------------------------------------------------------------

def test_every_block_of_the_documents_is_a_checked_example():
    """Each block of docs/ is of a kind that a test checks, and samples that speak of a job
    example stand where the tests look for that example; in the README, the curl lines."""
    for path in docs.DOC_FILES:
        found = docs.blocks(path)
        for i, block in enumerate(found):
            if path == "README.md" and "curl " not in block.text:
                continue  # command lines of ./dev and the shell's page API
            assert block.words and block.words[0] in ("json", "text", "sh", "http", "js"), block.where
            assert block.kind in docs.KNOWN_KINDS, block.where
            assert (block.words[0] == "js") == (block.kind == "page"), block.where
            if block.kind in ("writes", "run-error"):
                assert i > 0 and found[i - 1].kind in ("job", "column"), block.where
            if block.kind == "status":
                assert i > 1 and found[i - 2].kind == "job" and found[i - 1].kind in ("writes", "run-error"), \
                    block.where
            if block.kind == "stream":
                later = [b.kind for b in found[i + 1:] if b.kind in ("job", "column")]
                assert later[:1] == ["job"], block.where


@pytest.mark.parametrize("block,outcome", examples())
def test_example_runs_as_documented(server, request, tmp_path, block, outcome):
    directory = str(tmp_path / "out")
    if block.words[0] == "sh":
        example, commands = curl_example(block)
    else:
        example = json.loads(block.text)
        if block.kind == "column":
            example = column_job(example, directory)
    # Only the MongoDB examples need the wire-protocol test server.
    mongo = request.getfixturevalue("mongo") if example["job"]["sink"]["sinkType"] == "mongodb" else None
    problems = docs.check_keys(example)
    if block.wrong:
        assert problems, f"{block.where} is marked wrong, yet its keys pass"
    else:
        assert not problems, f"{block.where}:\n" + "\n".join(problems)

    placed_request = placed(example, directory, mongo.port if mongo else None)
    if block.words[0] == "sh":
        run_id, state = run_curl_example(server, commands, placed_request)
    elif "cancel" in block.words[2:]:
        run_id, state = run_cancelled(server, placed_request)
    else:
        run_id, state = run_to_end(server, placed_request)

    streams, statuses = stream_samples_for(block)
    job_id = example["job"]["id"]
    if outcome.kind == "run-error":
        assert (state["status"], state.get("error")) == ("failed", outcome.text.strip()), state
        check_status_samples(server, job_id, run_id, statuses)
        return
    assert state["status"] == ("cancelled" if "cancel" in block.words[2:] else "completed"), state
    sink = placed_request["job"]["sink"]
    writes = docs.parse_writes(outcome.text)
    if block.kind == "column":
        column = example["job"]["entities"][0]["columns"][0]["name"]
        writes.targets = [docs.Target("file", "items.ndjson", None, COLUMN_ROWS, [column])]
    check_writes(writes, sink, None if sink["sinkType"] == "mongodb" else directory, mongo, block.where)

    for sample in streams:
        check_stream_sample(server, job_id, run_id, sample)
    check_status_samples(server, job_id, run_id, statuses)


# The README's example: curl command lines, each followed by the answer it prints.

def curl_commands(text):
    """(argv, expected answer or None) for each command of a block of curl lines."""
    commands, pending = [], ""
    for line in text.split("\n"):
        if not pending and line.startswith("# -> "):
            commands[-1] = (commands[-1][0], line[len("# -> "):])
            continue
        pending = pending + "\n" + line if pending else line
        try:
            argv = shlex.split(pending, comments=True)
        except ValueError:
            continue  # a quoted text goes on in the next line
        if argv:
            commands.append((argv, None))
        pending = ""
    return commands


def curl_example(block):
    commands = curl_commands(block.text)
    argv = commands[0][0]
    return json.loads(argv[argv.index("-d") + 1]), commands


def run_curl_example(server, commands, request):
    """Runs the commands as written, with the server's address, the run's id and the example's
    request moved to the test's destination; each answer is checked against the one shown."""
    run_id = None
    outputs = []
    for argv, expected in commands:
        argv = [a.replace("http://127.0.0.1:8766", server.base) for a in argv]
        if run_id:
            argv = [a.replace("<run>", run_id) for a in argv]
        if "-d" in argv:
            argv[argv.index("-d") + 1] = json.dumps(request)
        assert argv[0] == "curl", argv
        done = subprocess.run(argv, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, (argv, done.stderr)
        outputs.append(done.stdout)
        if expected:
            m = docs.text_pattern(expected).fullmatch(done.stdout.strip())
            assert m, (done.stdout, expected)
            run_id = m.groupdict().get("run", run_id)
    assert run_id, "the example shows no run id"
    # The stream ends with the run's end event; the last command shows the status record.
    events = [json.loads(line[len("data: "):]) for line in outputs[1].split("\n") if line.startswith("data: ")]
    check_event_keys([(e["type"], e) for e in events])
    assert events[-1]["type"] == "complete", outputs[1]
    job_id = request["job"]["id"]
    return run_id, wait_for_final_status(server, job_id, run_id)


def test_faker_methods_of_the_documentation_are_the_servers(start_server, tmp_path):
    names = docs.faker_names()
    # The names the server knows, from its own table of them.
    with open(os.path.join(docs.SOURCE_DIR, "quenza-fake", "src", "faker", "method_parser.cpp"), encoding="utf-8") as f:
        source = f.read()
    plain = set(re.findall(r'\{"([^"]+)", K::\w+\}', source.split("kParameterizedNames")[0]))
    with_arguments = set(re.findall(r'\{"([^"]+)", K::\w+\}', source.split("kParameterizedNames")[1]))
    known = plain | {n + "()" for n in with_arguments}
    documented = {docs.faker_name_key(n) for n in names}
    assert documented == known, (sorted(known - documented), sorted(documented - known))

    # Each documented form, with its example arguments, is taken without a warning and gives values.
    server = start_server()
    columns = [{"id": f"c{i}", "name": f"m{i}", "dataType": "text",
                "generationRule": {"type": "faker", "config": {"fakerMethod": name}}} for i, name in enumerate(names)]
    request = column_job(columns[0], str(tmp_path))
    request["job"]["entities"][0]["columns"] = columns
    request["volumes"] = {"items": 50}
    _, state = run_to_end(server, request)
    assert state["status"] == "completed", state
    assert not [line for line in server.err_lines if "Unknown" in line], server.err_lines
    with open(tmp_path / "items.ndjson", encoding="utf-8") as f:
        rows = [json.loads(line) for line in f]
    assert len(rows) == 50
    for i, name in enumerate(names):
        assert all(row[f"m{i}"] is not None for row in rows), name


# The key check itself: each mistake of a table of cases is caught in an example that passes.

def first_job():
    block = next(b for b in docs.blocks("docs/jobs.md") if b.kind == "job")
    return json.loads(block.text)


def amount_rule(job):
    return job["job"]["entities"][1]["columns"][1]["generationRule"]


def rename(d, old, new):
    d[new] = d.pop(old)


MISTAKES = [
    ("range bounds as min and max", lambda j: (rename(amount_rule(j)["config"], "rangeMin", "min"),
                                               rename(amount_rule(j)["config"], "rangeMax", "max")),
     "unknown key `min`"),
    ("a constant with a value key", lambda j: amount_rule(j).update({"type": "constant", "config": {"value": "x"}}),
     "unknown key `value`"),
    ("a faker rule with range keys", lambda j: amount_rule(j).update({"type": "faker"}),
     "a `faker` rule does not read `rangeMin`"),
    ("a faker rule without a method", lambda j: amount_rule(j).update({"type": "faker", "config": {}}),
     "a `faker` rule requires `fakerMethod`"),
    ("an undocumented faker method", lambda j: amount_rule(j).update({"type": "faker", "config": {"fakerMethod": "emial"}}),
     "faker method `emial` is not documented"),
    ("a JSON option on a CSV sink", lambda j: j["job"]["sink"].update({"jsonFormat": "array"}),
     "`jsonFormat` is not read by a `csv` sink"),
    ("a MongoDB sink without a database", lambda j: j["job"].update({"sink": {"sinkType": "mongodb"}}),
     "a `mongodb` sink requires `database`"),
    ("a word in the wrong case", lambda j: j["job"].update({"status": "Ready"}), "is not one of the listed words"),
    ("a column without dataType", lambda j: j["job"]["entities"][0]["columns"][0].pop("dataType"),
     "missing required key `dataType`"),
]


@pytest.mark.parametrize("mistake,expected", [pytest.param(m, e, id=name) for name, m, e in MISTAKES])
def test_key_check_catches(mistake, expected):
    job = first_job()
    assert docs.check_keys(job) == []
    mistake(job)
    problems = docs.check_keys(job)
    assert any(expected in p for p in problems), problems


# The check of an ordered statement itself: a table of made-up columns.

IN_BATCHES = docs.BATCHES_IN_ANY_ORDER
SHIFTS = ["early", "late", "night"]
ORDERED_CASES = [
    ("one batch in order", "1, 2, 3, …", list(range(1, 1001)), True),
    ("two rows swapped", "1, 2, 3, …", [2, 1] + list(range(3, 1001)), False),
    ("in order, but more than one batch", "1, 2, 3, …", list(range(1, 1502)), False),
    ("the later batch first", "1, 2, 3, …" + IN_BATCHES, list(range(1001, 1502)) + list(range(1, 1001)), True),
    ("a batch cut in two", "1, 2, 3, …" + IN_BATCHES,
     list(range(1, 501)) + list(range(1001, 1502)) + list(range(501, 1001)), False),
    ("two rows swapped in a batch", "1, 2, 3, …" + IN_BATCHES,
     list(range(1001, 1502)) + [2, 1] + list(range(3, 1001)), False),
    ("a row missing", "1, 2, 3, …" + IN_BATCHES, list(range(1, 1001)) + list(range(1002, 1502)), False),
    ("a listing that is no start of its sequence", "1, 3, 4, …", [1, 3, 5], False),
    ("true for 1", "1, 2, 3, …", [True, 2, 3], False),
    ("64-bit numbers wrap", "9223372036854775807, -9223372036854775808, …",
     [9223372036854775807, -9223372036854775808, -9223372036854775807], True),
    ("numbered texts", '"INV-100", "INV-110", …', ["INV-100", "INV-110", "INV-120"], True),
    ("values in turn, the later batch first", '"early", "late", "night", "early", … by row number' + IN_BATCHES,
     [SHIFTS[i % 3] for i in range(1000, 1500)] + [SHIFTS[i % 3] for i in range(1000)], True),
    ("values in turn, a batch that starts wrong", '"early", "late", "night", "early", … by row number' + IN_BATCHES,
     [SHIFTS[i % 3] for i in range(1001, 1501)] + [SHIFTS[i % 3] for i in range(1000)], False),
    # Twelve batches alike: a wrong last value is found without trying their orders one by one.
    ("values in turn, many batches alike, the last value wrong", '"on", "off", "on", … by row number' + IN_BATCHES,
     ["on", "off"] * 5999 + ["on", "on"], False),
]


@pytest.mark.parametrize("statement,values,passes", [pytest.param(s, v, p, id=name) for name, s, v, p in ORDERED_CASES])
def test_ordered_statement_check(statement, values, passes):
    problem = docs.check_statement(docs.Statement("n", statement), values)
    assert (problem is None) == passes, problem


@pytest.mark.parametrize("exchange", [pytest.param(e, id=e.where) for e in docs.exchanges()])
def test_request_gets_the_documented_answer(server, exchange):
    r = requests.request(exchange.method, server.url(exchange.path), headers=exchange.headers,
                         data=exchange.body.encode("utf-8") if exchange.body else None, timeout=30)
    assert r.status_code == exchange.status, r.text
    for name, value in exchange.answer_headers.items():
        assert r.headers.get(name) == value, (name, r.headers)
    body = r.content.decode("utf-8")
    assert docs.text_pattern(exchange.answer_body.strip("\n")).fullmatch(body.strip("\n")), body
