"""Exit statuses and reports of the command line."""

import os
import socket
import subprocess

import pytest

from conftest import BINARY, LISTEN, Server


def run(*args, env=None, timeout=60):
    full_env = dict(os.environ)
    full_env["NO_COLOR"] = "1"
    full_env.update(env or {})
    return subprocess.run([BINARY, *args], capture_output=True, text=True, env=full_env, timeout=timeout)


@pytest.mark.parametrize(
    "args, expected",
    [
        (["--help"], "Quenza API Server"),
        (["-h"], "Quenza API Server"),
        (["-V"], "quenza-api 0.1.0"),
        (["--version"], "quenza-api 0.1.0"),
    ],
)
def test_help_and_version_go_to_stdout_with_status_0(args, expected):
    done = run(*args)
    assert done.returncode == 0
    assert expected in done.stdout
    assert "Starting" not in done.stdout


def test_long_help_describes_more_than_short_help():
    long_help, short_help = run("--help").stdout, run("-h").stdout
    assert long_help != short_help
    for text in (long_help, short_help):
        for option in ("--port", "--host", "--debug", "PORT", "HOST", "Port to listen on", "Host to bind to",
                       "Enable debug logging", "--cors-origin"):
            assert option in text
        assert "--test-" not in text  # the test-only options stay hidden


@pytest.mark.parametrize(
    "args",
    [
        ["--port", "65536"],
        ["--port", "abc"],
        ["--port", "-1"],
        ["--port"],
        ["--nonsense"],
        ["--debug", "true"],
        ["-p", "80", "extra"],
    ],
)
def test_command_line_errors_exit_2_before_logging(args):
    done = run(*args)
    assert done.returncode == 2
    assert done.stderr.strip() != ""
    assert "Usage" in done.stderr
    assert done.stdout == ""


def test_port_in_use_reports_the_error_and_exits_1():
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    try:
        port = holder.getsockname()[1]
        done = run("--port", str(port))
    finally:
        holder.close()
    assert done.returncode == 1
    assert done.stderr.startswith("Error: ")
    assert "Address already in use" in done.stderr
    assert "Starting Quenza API v0.1.0" in done.stdout
    assert "Listening on" not in done.stdout


def test_host_that_resolves_to_nothing_exits_1():
    done = run("--host", "nonexistent.invalid", "--port", "0")
    assert done.returncode == 1
    assert done.stderr.startswith("Error: failed to lookup address information")
    assert "Starting Quenza API v0.1.0" in done.stdout


@pytest.mark.parametrize("value", ["0", "abc", "-3", ""])
def test_bad_worker_count_is_a_start_up_fault(value):
    done = run("--port", "0", env={"QUENZA_WORKER_THREADS": value})
    assert done.returncode == 101
    assert "Failed building the Runtime" in done.stderr


def test_port_0_listens_on_a_chosen_port_with_named_hosts(start_server):
    server = start_server("--host", "localhost", env={"QUENZA_WORKER_THREADS": "2"})
    assert server.address.rsplit(":", 1)[0] in ("127.0.0.1", "[::1]")
    assert server.port != 0
    started = [line for line in server.lines if "Starting Quenza API v0.1.0" in line]
    assert len(started) == 1 and server.lines.index(started[0]) < len(server.lines) - 1


def test_ipv6_literal_in_brackets(start_server):
    try:
        server = start_server("--host", "[::1]")
    except RuntimeError as e:  # no IPv6 loopback on this machine
        pytest.skip(str(e))
    assert server.address.startswith("[::1]:")
