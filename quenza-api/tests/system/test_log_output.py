"""The console log: line format, colours and the filter directives."""

import re

import requests

from conftest import column, csv_sink, entity, run_request, start_run, wait_for_final_status

LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) (\S.*?): (.*)$")


def test_start_and_listen_lines(start_server):
    server = start_server()
    start = LINE.match(server.lines[0])
    assert start and start.group(1) == " INFO"
    assert (start.group(2), start.group(3)) == ("quenza_api", "Starting Quenza API v0.1.0")
    listen = LINE.match(server.lines[1])
    assert listen.group(3) == f"Listening on http://127.0.0.1:{server.port}"
    assert "\x1b[" not in "".join(server.lines)


def test_colours_unless_no_color_has_a_value(start_server):
    coloured = start_server(env={"NO_COLOR": ""})
    assert "\x1b[" in coloured.lines[0]
    plain = start_server(env={"NO_COLOR": "1"})
    assert "\x1b[" not in plain.lines[0]


def test_debug_shows_the_request_span_on_every_line(start_server, outdir):
    server = start_server("-d")
    requests.get(server.url("/health?x=1"))
    span = "request{method=GET uri=/health?x=1 version=HTTP/1.1}"
    assert server.wait_for_line(re.escape(f"DEBUG {span}: http::request: started processing request"))
    finished = server.wait_for_line(re.escape(f"DEBUG {span}: http::request: finished processing request latency=")
                                    + r"\d+ ms status=200$")
    assert finished
    body = run_request("job-log", [entity("e", "e", [column("n", "null")])], csv_sink(outdir), {"e": 1})
    start_run(server, body)
    assert server.wait_for_line(
        re.escape(" INFO request{method=POST uri=/api/v1/jobs/datagen/run version=HTTP/1.1}: "
                  "quenza_api::handlers::jobs: Running job: job-log"))


def test_variable_adds_directives_but_cannot_override_the_command_line(start_server, outdir):
    quiet_engine = start_server(env={"QUENZA_LOG": "quenza_engine=warn,quenza=error,warn"})
    body = run_request("job-q", [entity("e", "e", [column("n", "null")])], csv_sink(outdir), {"e": 1})
    job_id, run_id = start_run(quiet_engine, body)
    wait_for_final_status(quiet_engine, job_id, run_id)
    assert quiet_engine.wait_for_line(r"quenza_api::handlers::jobs: Job job-q run \S+ completed with status Completed")
    assert not any("quenza_engine::executor" in line for line in quiet_engine.lines)
    assert any(" INFO quenza_sink::csv: " in line for line in quiet_engine.lines)


def test_unparsable_directive_is_noted_and_skipped(start_server):
    server = start_server(env={"QUENZA_LOG": "loud,quenza_api=debug"})
    assert server.wait_for_line("loud", stderr=True)
    requests.get(server.url("/nothing"))
    # Below the bare INFO level the request log stays silent; the directive that parsed applies.
    assert not any("http::request" in line for line in server.lines)


def test_server_errors_are_logged_without_debug(start_server, outdir):
    server = start_server()
    body = run_request("job-500", [entity("e", "e", [column("who", "faker")])], csv_sink(outdir), {"e": 1})
    start_run(server, body)
    r = requests.get(server.url("/api/v1/jobs/datagen/job-500/sample/e"))
    assert r.status_code == 500
    line = server.wait_for_line(r"ERROR http::request: response failed classification=Status code: 500 "
                                r"Internal Server Error latency=\d+ ms$")
    assert line
    requests.get(server.url("/nothing"))
    assert not any("status=404" in l for l in server.lines)


def test_server_outlives_a_closed_log_pipe(outdir):
    import os
    import subprocess

    from conftest import BINARY, LISTEN

    proc = subprocess.Popen([BINARY, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, NO_COLOR="1"))
    try:
        address = None
        for raw in proc.stdout:
            m = LISTEN.search(raw.decode())
            if m:
                address = m.group(1)
                break
        assert address
        proc.stdout.close()  # nobody reads the log any more
        base = "http://" + address

        class Shim:
            def url(self, path):
                return base + path

        body = run_request("job-pipe", [entity("e", "e", [column("n", "null")])], csv_sink(outdir), {"e": 10})
        job_id, run_id = start_run(Shim(), body)  # logs several lines into the closed pipe
        assert wait_for_final_status(Shim(), job_id, run_id)["status"] == "completed"
        assert requests.get(base + "/health").status_code == 200
        assert proc.poll() is None
    finally:
        proc.terminate()
        proc.wait()
