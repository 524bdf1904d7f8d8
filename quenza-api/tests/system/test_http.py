"""Routing, the layers around the routes and the refusals of request bodies, over real connections."""

import json
import socket

import pytest
import requests

from conftest import csv_sink, column, entity, raw_exchange, run_request

VARY = "origin, access-control-request-method, access-control-request-headers"


def test_routes_methods_and_head(server):
    r = requests.get(server.url("/nothing"))
    assert (r.status_code, r.content) == (404, b"")
    r = requests.get(server.url("/health/"))
    assert r.status_code == 404
    r = requests.delete(server.url("/health"))
    assert (r.status_code, r.headers["allow"], r.content) == (405, "GET,HEAD", b"")
    r = requests.get(server.url("/api/v1/jobs/datagen/run"))
    assert (r.status_code, r.headers["allow"]) == (405, "POST")
    r = requests.head(server.url("/health"))
    assert r.status_code == 200
    assert r.headers["content-type"] == "application/json"
    assert r.headers["content-length"] == str(len('{"status":"ok","version":"0.1.0"}'))
    assert r.content == b""


def test_health_keeps_the_connection_for_the_next_request(server):
    with requests.Session() as s:
        for path, body in (("/health", {"status": "ok", "version": "0.1.0"}),
                           ("/ready", {"status": "ready", "version": "0.1.0"})):
            r = s.get(server.url(path))
            assert r.status_code == 200
            assert r.json() == body
            assert r.headers["content-type"] == "application/json"


def test_preflight_is_answered_for_any_path_and_only_allowed_pages_get_access(server):
    r = requests.options(server.url("/api/v1/jobs/datagen/run"),
                         headers={"Origin": "http://localhost:1420", "Access-Control-Request-Method": "POST"})
    assert r.status_code == 200 and r.content == b""
    assert r.headers["access-control-allow-origin"] == "http://localhost:1420"
    assert r.headers["access-control-allow-methods"] == "*"
    assert r.headers["access-control-allow-headers"] == "*"
    assert r.headers["vary"] == VARY

    r = requests.options(server.url("/no/such/path"), headers={"Origin": "https://evil.example"})
    assert r.status_code == 200
    assert "access-control-allow-origin" not in r.headers
    assert "access-control-allow-methods" not in r.headers

    for origin, allowed in (("corvane://localhost", True), ("http://corvane.localhost", True),
                            ("http://127.0.0.1:1420", True), ("https://evil.example", False)):
        r = requests.get(server.url("/nothing"), headers={"Origin": origin})
        assert r.status_code == 404
        assert r.headers.get("access-control-allow-origin") == (origin if allowed else None)
        assert r.headers["vary"] == VARY


def test_any_origin_only_when_asked_for(start_server):
    open_server = start_server("--cors-origin", "*")
    r = requests.get(open_server.url("/health"), headers={"Origin": "https://anything.example"})
    assert r.headers["access-control-allow-origin"] == "*"
    listed = start_server("--cors-origin", "https://a.example", "--cors-origin", "http://b.example:*")
    for origin, allowed in (("https://a.example", True), ("http://b.example:81", True),
                            ("http://localhost:5173", False)):
        r = requests.get(listed.url("/health"), headers={"Origin": origin})
        assert r.headers.get("access-control-allow-origin") == (origin if allowed else None)


def test_foreign_host_names_are_refused_on_loopback(server):
    r = requests.get(server.url("/health"), headers={"Host": f"rebound.example:{server.port}"})
    assert r.status_code == 403
    assert r.headers["content-type"] == "text/plain; charset=utf-8"
    assert "rebound.example" in r.text
    for host in (f"localhost:{server.port}", f"127.0.0.1:{server.port}", "localhost"):
        assert requests.get(server.url("/health"), headers={"Host": host}).status_code == 200


def test_foreign_host_names_are_served_off_loopback(start_server):
    try:
        wide = start_server("--host", "0.0.0.0")
    except RuntimeError as e:
        pytest.skip(str(e))
    r = requests.get(f"http://127.0.0.1:{wide.port}/health", headers={"Host": "server.lan"})
    assert r.status_code == 200


@pytest.mark.parametrize(
    "content_type, body, status, text",
    [
        (None, b'{"job":{}}', 415, "Expected request with `Content-Type: application/json`"),
        ("text/plain", b"{}", 415, "Expected request with `Content-Type: application/json`"),
        ("application/json", b'{"job": ', 400, "Failed to parse the request body as JSON: job: EOF while parsing a value"),
        ("application/json", b'{"job" 1}', 400, "Failed to parse the request body as JSON: job: expected `:` at line 1 column 8"),
        ("application/json", b"{}", 422,
         "Failed to deserialize the JSON body into the target type: missing field `job` at line 1 column 1"),
        ("application/json", b'{"job":{"id":"j"}}', 422,
         "Failed to deserialize the JSON body into the target type: job: missing field `name`"),
    ],
)
def test_start_run_refusals(server, content_type, body, status, text):
    headers = {"Content-Type": content_type} if content_type else {}
    r = requests.post(server.url("/api/v1/jobs/datagen/run"), data=body, headers=headers)
    assert r.status_code == status, r.text
    assert r.headers["content-type"] == "text/plain; charset=utf-8"
    assert r.text.startswith(text), r.text


def test_oversized_body_is_refused_from_its_declared_length(server):
    # The head alone announces 3 MB: the answer comes without the body being sent.
    head = (f"POST /api/v1/jobs/datagen/run HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
            "Content-Type: application/json\r\nContent-Length: 3000000\r\n\r\n").encode()
    answer = raw_exchange(server.port, head, read_timeout=30)
    assert answer.startswith(b"HTTP/1.1 413 ")
    assert b"Failed to buffer the request body" in answer


def test_chunked_body_stops_at_the_limit(server):
    with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
        s.sendall((f"POST /api/v1/jobs/datagen/run HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
                   "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n").encode())
        chunk = b"%x\r\n%s\r\n" % (65536, b" " * 65536)
        sent = 0
        try:
            while sent < 8 * 1024 * 1024:  # four times the limit; the server stops reading at 2 MiB
                s.sendall(chunk)
                sent += 65536
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while True:
                part = s.recv(65536)
                if not part:
                    break
                answer += part
        except (socket.timeout, ConnectionResetError):
            pass
    assert answer.startswith(b"HTTP/1.1 413 "), answer[:200]


@pytest.mark.parametrize("path", ["/api/v1/jobs/datagen/run", "/api/v1/test-data/test-connection"])
def test_body_that_cannot_be_received_is_answered_400(server, path):
    # "zz" is no chunk size: the body cannot be read, and the client still gets an answer.
    request = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n").encode()
    answer = raw_exchange(server.port, request, read_timeout=30)
    assert answer.startswith(b"HTTP/1.1 400 "), answer[:200]
    head, _, body = answer.partition(b"\r\n\r\n")
    assert b"Content-Type: text/plain; charset=utf-8" in head
    assert body.startswith(b"Failed to buffer the request body: "), body


def test_expect_continue_gets_an_interim_answer(server, outdir):
    body = json.dumps(run_request("job-continue", [entity("e", "rows", [column("n", "null")])], csv_sink(outdir),
                                  {"rows": 1})).encode()
    request = (f"POST /api/v1/jobs/datagen/run HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\nExpect: 100-continue\r\n"
               "Connection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
        s.sendall(request)
        interim = s.recv(4096)
        assert interim.startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
        s.sendall(body)
        answer = b""
        while True:
            part = s.recv(65536)
            if not part:
                break
            answer += part
    assert answer.startswith(b"HTTP/1.1 200 OK"), answer[:200]
    assert b'"status":"running"' in answer


def test_a_request_names_exactly_one_host(server):
    port = server.port
    cases = (
        (f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: evil.example\r\n", b"400"),
        (f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: localhost\r\n", b"400"),
        ("GET /health HTTP/1.1\r\n", b"400"),
        (f"GET http://evil.example/health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n", b"403"),
        (f"GET http://127.0.0.1:{port}/health HTTP/1.1\r\nHost: evil.example\r\n", b"200"),
        ("GET /health HTTP/1.0\r\n", b"200"),
    )
    for head, status in cases:
        answer = raw_exchange(port, (head + "Connection: close\r\n\r\n").encode())
        assert answer.split(b" ")[1:2] == [status], (head, answer[:300])
