"""The web server of the running program: informational replies, the request
gate, what the document root may and may not do, and where it listens."""
import os
import time
import signal
import socket
import stat

from quorvane_run import body_of, get, raw_request

JSON_HEADER = (b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
               b"Content-Type: application/json\r\nClear-Site-Data: \"cache\", \"storage\"\r\n"
               b"Connection: close\r\n\r\n")


def test_informational_paths_exact_and_exit_keeps_running(quorvane):
    p = quorvane.port
    assert get(p, "/version.php") == JSON_HEADER + b'{"version":35}'
    assert get(p, "/get-server-info.php") == JSON_HEADER + b'{"version":"35"}'
    assert get(p, "/exit") == JSON_HEADER + b"Bye!\n"
    assert get(p, "/version.php") == JSON_HEADER + b'{"version":35}'
    assert quorvane.proc.poll() is None


def test_wrong_method_is_not_handled_and_files_are_served(quorvane):
    p = quorvane.port
    reply = raw_request(p, b"POST /version.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           b"Content-Length: 0\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 404")
    with open(os.path.join(quorvane.base, "www", "probe.txt"), "wb") as f:
        f.write(b"probe\n")
    reply = get(p, "/probe.txt")
    assert reply.startswith(b"HTTP/1.1 200") and body_of(reply) == b"probe\n"


def test_gate_table(make_quorvane):
    q = make_quorvane(extra_env={"QUORVANE_ORIGINS": "http://tools.example:3000, http://other.example"})
    q.start()
    p = q.port
    cases = [
        ({}, True),
        ({"Origin": "http://evil.example"}, False),
        ({"Origin": "http://127.0.0.1:%d" % p}, True),
        ({"Origin": "http://localhost:%d" % p}, True),
        ({"Origin": "http://tools.example:3000"}, True),
        ({"Origin": "http://other.example", "Sec-Fetch-Site": "cross-site"}, True),
        ({"Sec-Fetch-Site": "cross-site"}, False),
    ]
    for headers, allowed in cases:
        reply = get(p, "/version.php", headers)
        if allowed:
            assert reply == JSON_HEADER + b'{"version":35}', headers
        else:
            assert reply.startswith(b"HTTP/1.1 403 Forbidden\r\n"), headers
            assert b"Content-Length: 10\r\n" in reply
    rebound = raw_request(p, b"GET /version.php HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % p)
    assert rebound.startswith(b"HTTP/1.1 403 Forbidden\r\n")


def test_scripts_are_never_run_and_folders_not_listed(quorvane):
    www = os.path.join(quorvane.base, "www")
    marker = os.path.join(quorvane.base, "ran-marker")
    script = os.path.join(www, "x.cgi")
    with open(script, "w") as f:
        f.write("#!/bin/sh\ntouch '%s'\necho 'Content-Type: text/plain'\necho\necho ran\n" % marker)
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    os.makedirs(os.path.join(www, "sub"))
    with open(os.path.join(www, "sub", "inner.txt"), "w") as f:
        f.write("inner")
    reply = get(quorvane.port, "/x.cgi")
    assert not os.path.exists(marker)
    assert reply.startswith(b"HTTP/1.1 200") and body_of(reply).startswith(b"#!/bin/sh") \
        or reply.startswith(b"HTTP/1.1 4")
    listing = get(quorvane.port, "/sub/")
    assert b"inner.txt" not in listing


def test_port_taken_keeps_running_says_why_and_starts_once_it_is_free(make_quorvane):
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    try:
        q = make_quorvane(port=holder.getsockname()[1])
        q.start(wait=False)
        # The program must neither end nor answer; give it time to try.
        for _ in range(100):
            if "Web server" in q.stderr():
                break
            assert q.proc.poll() is None
            time.sleep(0.05)
        assert q.proc.poll() is None
        assert "Web server not started" in q.stderr()
        # Once the address is free the server starts after all, and says so.
        holder.close()
        q.wait_listening(limit=30)
        # The line may follow the first answer by a moment.
        started = "Web server started on 127.0.0.1:%d" % q.port
        for _ in range(200):
            if started in q.stderr():
                break
            time.sleep(0.05)
        assert started in q.stderr()
        # Each said once: the retries do not repeat the refusal, and the
        # start is not echoed again by the log, which has it too.
        assert q.stderr().count("Web server not started") == 1, q.stderr()
        assert q.stderr().count(started) == 1, q.stderr()
        with open(os.path.join(q.base, "logs", "Log.txt")) as f:
            assert started in f.read()
        assert q.stop(signal.SIGTERM) == 1
    finally:
        holder.close()


def test_listens_on_loopback_only(quorvane):
    want = ":%04X" % quorvane.port
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    listening = [r[1] for r in rows if r[1].endswith(want) and r[3] == "0A"]
    assert listening == ["0100007F" + want]
