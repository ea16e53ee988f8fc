"""A real browser against the running program: headless Chromium, driven
through its DevTools protocol. Pages of other loopback origins try every way
a page has to send a request, and none of them reaches a handler (judged by
what a handler would have left behind); the program's own page opens a
console on a pseudo-terminal and talks to it over "/ws"."""
import functools
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import urllib.request

import pytest
import websocket

from quorvane_run import Quorvane, body_of, get

CHROMIUM = shutil.which("chromium")
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-port=0"]

# Every way of sending a request that a page of another origin has; the page
# sets window.__result once each has been tried.
FOREIGN_PAGE = """<!doctype html><html><body><script>
const P = new URLSearchParams(location.search).get("port");
const base = "http://127.0.0.1:" + P;
const gains = '{"AccXGain":7,"AccYGain":7,"AccZGain":7,"PitchGain":7,"RollGain":7,"YawGain":7}';
const upload = '{"hex":"OjAwMDAwMDAxRkYK","def":{"upload":{"tool":"teensyloader"},"build":{"mcu":"TEENSY40"}}';
const tries = [];
const attempt = (f) => tries.push(Promise.resolve().then(f).catch(() => {}));
const settle = (ms) => new Promise((r) => setTimeout(r, ms));
attempt(() => fetch(base + "/start-recording.php", {mode: "no-cors"}));
attempt(() => fetch(base + "/set-sim-params", {method: "POST", mode: "no-cors", body: gains}));
attempt(() => fetch(base + "/set-sim-params", {method: "POST", body: gains,
                                               headers: {"Content-Type": "application/json"}}));
attempt(() => fetch(base + "/set-sim-params", {method: "POST", mode: "no-cors", keepalive: true, body: gains}));
attempt(() => fetch(base + "/upload.php", {method: "POST", mode: "no-cors", body: upload + "}"}));
attempt(() => new Promise((r) => { const x = new XMLHttpRequest(); x.open("POST", base + "/set-sim-params");
                                   x.onloadend = r; x.send(gains); }));
attempt(() => navigator.sendBeacon(base + "/set-sim-params", gains));
let frames = 0;
function form(action, enctype, name, value) {
  const f = document.createElement("form");
  f.method = "POST"; f.action = base + action; f.enctype = enctype; f.target = "sink" + (++frames);
  const frame = document.createElement("iframe"); frame.name = f.target; document.body.appendChild(frame);
  const field = document.createElement("input"); field.name = name; field.value = value; f.appendChild(field);
  document.body.appendChild(f); f.submit();
}
// Bodies that read as JSON objects: name=value, URL-encoded or plain.
form("/set-sim-params", "application/x-www-form-urlencoded", gains, "");
form("/set-sim-params", "text/plain", gains.slice(0, -1) + ',"x":"', '"}');
form("/upload.php", "text/plain", upload + ',"x":"', '"}');
form("/boot.php", "multipart/form-data", "def", "{}");
new Image().src = base + "/start-recording.php";
const script = document.createElement("script"); script.src = base + "/get-cmd-out.php";
document.body.appendChild(script);
attempt(() => new Promise((r) => {
  const ws = new WebSocket("ws://127.0.0.1:" + P + "/ws");
  ws.onopen = () => {
    ws.send('{"op":"openConsole","sn":"123","port":"ttyACM7"}');
    ws.send('{"op":"writeConsole","sn":"123","port":"ttyACM7","payload":"FOREIGN","len":7}');
    setTimeout(r, 500);
  };
  ws.onerror = r; ws.onclose = r;
}));
Promise.all(tries).then(() => settle(1500)).then(() => { window.__result = "tried"; });
</script></body></html>"""

# The program's own page: a console on the pseudo-terminal, written to and
# read from over "/ws", and one plain request.
OWN_PAGE = """<!doctype html><html><body><script>
const done = (t) => { if (!window.__result) window.__result = t; };
const console_ = {sn: "123", port: "ttyACM7"};
const version = fetch("/version.php").then((r) => r.json()).then((v) => v.version, () => "not fetched");
const ws = new WebSocket("ws://" + location.host + "/ws");
ws.onopen = () => ws.send(JSON.stringify({op: "openConsole", ...console_}));
ws.onmessage = (e) => {
  const m = JSON.parse(e.data);
  if (m.op === "openConsole") {
    if (m.result !== 1) return done("not opened: " + e.data);
    ws.send(JSON.stringify({op: "writeConsole", payload: "hello%20pty", len: 11, ...console_}));
  } else if (m.buffer !== undefined) {
    const received = decodeURIComponent(m.buffer);
    // The console's round trip may well end before the plain request.
    version.then((v) => done("received " + received + " version " + v));
  }
};
ws.onerror = () => done("error");
</script></body></html>"""


# The program's own page using a plain path and "/ws" at whatever name it
# was opened by.
OWN_API_PAGE = """<!doctype html><html><body><script>
fetch("/version.php").then((r) => r.json()).then((v) => {
  const ws = new WebSocket("ws://" + location.host + "/ws");
  ws.onopen = () => ws.send('{"op":"consoleAvailable","sn":"none"}');
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    window.__result = "version " + v.version + ", ws " + m.op + " " + m.result;
    ws.close();
  };
  ws.onerror = () => { window.__result = "ws error"; };
}).catch((e) => { window.__result = "fetch error " + e; });
</script></body></html>"""


class Browser:
    """Headless Chromium with one page, driven over the DevTools protocol."""

    def __init__(self, profile):
        self.proc = subprocess.Popen([CHROMIUM] + FLAGS + ["--user-data-dir=" + profile, "about:blank"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=profile))
        self.ws = None
        self.next_id = 0
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise OSError("chromium did not start")
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        while time.monotonic() < deadline:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as r:
                pages = [t for t in json.load(r) if t["type"] == "page"]
            if pages:
                break
            time.sleep(0.1)
        self.ws = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=60,
                                              suppress_origin=True)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                return message.get("result", {})

    def run_page(self, url, limit=60):
        """Loads the page and waits for it to set window.__result."""
        self.call("Page.navigate", url=url)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            value = self.call("Runtime.evaluate", expression="window.__result || ''",
                              returnByValue=True).get("result", {}).get("value")
            if value and self.call("Runtime.evaluate", expression="location.href",
                                   returnByValue=True)["result"]["value"] == url:
                return value
            time.sleep(0.2)
        raise AssertionError("page %s gave no result" % url)

    def close(self):
        if self.ws:
            self.ws.close()
        self.proc.kill()
        self.proc.wait()


class PageServer:
    """Serves one folder on a loopback address: a page of another origin."""

    def __init__(self, folder, host):
        handler = functools.partial(QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer((host, 0), handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def read_master(master, limit, until=None):
    """What the board side received within `limit` seconds, or until it
    holds `until`."""
    out = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and not (until and until in out):
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            out += os.read(master, 4096)
    return out


@pytest.fixture
def setup(tmp_path):
    if CHROMIUM is None:
        pytest.skip("chromium is not installed")
    dev = tmp_path / "dev"
    dev.mkdir()
    master, slave = os.openpty()
    os.symlink(os.ttyname(slave), str(dev / "ttyACM7"))
    # With a folder for recordings a stop tells whether one was running.
    drive = tmp_path / "drive-d"
    drive.mkdir()
    q = Quorvane(tmp_path, extra_env={"QUORVANE_DEV_ROOT": str(dev), "QUORVANE_DRIVE_D": str(drive)})
    with open(os.path.join(q.base, "www", "own-console.html"), "w") as f:
        f.write(OWN_PAGE)
    foreign = tmp_path / "foreign"
    foreign.mkdir()
    (foreign / "page.html").write_text(FOREIGN_PAGE)
    q.start()
    profile = str(tmp_path / "profile")
    os.makedirs(profile)
    try:
        browser = Browser(profile)
    except OSError as e:
        q.kill()
        pytest.skip("chromium cannot start here: %s" % e)
    yield q, master, browser, str(foreign)
    browser.close()
    q.kill()
    os.close(master)
    os.close(slave)


def test_foreign_pages_reach_no_handler_and_the_own_page_works(setup):
    q, master, browser, foreign = setup
    p = q.port
    gains_before = body_of(get(p, "/get-sim-params"))
    servers = [PageServer(foreign, "127.0.0.2"), PageServer(foreign, "127.0.0.1")]
    try:
        for origin in ("http://127.0.0.2:%d" % servers[0].port, "http://localhost:%d" % servers[1].port):
            assert browser.run_page("%s/page.html?port=%d" % (origin, p)) == "tried", origin
    finally:
        for s in servers:
            s.close()

    # What any of those requests would have left behind.
    assert body_of(get(p, "/get-sim-params")) == gains_before
    assert body_of(get(p, "/stop-recording.php")) == b'{"result":0}'
    assert body_of(get(p, "/get-cmd-out.php")) == b'{"len":0}'
    assert not os.path.exists(os.path.join(q.base, "temp", "temp.hex"))
    assert read_master(master, 0.5) == b""
    ws = websocket.create_connection("ws://127.0.0.1:%d/ws" % p, timeout=15)
    ws.send('{"op":"getConsoleState","sn":"123","port":"ttyACM7"}')
    assert json.loads(ws.recv())["result"] == 0
    ws.close()

    # The program's own page: the board answers what the page wrote.
    def board():
        if b"hello pty" in read_master(master, 60, until=b"hello pty"):
            os.write(master, b"from board")
    answering = threading.Thread(target=board)
    answering.start()
    result = browser.run_page("http://127.0.0.1:%d/own-console.html" % p)
    answering.join()
    assert result == "received from board version 35"


# A page of another account in the program's own origin (http://localhost:P):
# everything it does goes to the program at 127.0.0.1:P.
SQUATTER_PAGE = """<!doctype html><html><body><script>
const base = "http://127.0.0.1:" + location.port;
const gains = '{"AccXGain":88,"AccYGain":88,"AccZGain":88,"PitchGain":88,"RollGain":88,"YawGain":88}';
const tries = [
  fetch(base + "/set-sim-params", {method: "POST", body: gains}).catch(() => {}),
  fetch(base + "/start-recording.php").catch(() => {}),
  new Promise((r) => {
    const ws = new WebSocket("ws://127.0.0.1:" + location.port + "/ws");
    ws.onopen = () => {
      ws.send('{"op":"openConsole","sn":"123","port":"ttyACM7"}');
      ws.send('{"op":"writeConsole","sn":"123","port":"ttyACM7","payload":"SQUAT","len":5}');
      setTimeout(r, 500);
    };
    ws.onerror = r; ws.onclose = r;
  }),
];
Promise.all(tries).then(() => { window.__result = "tried"; });
</script></body></html>"""

# Run as another user: serves the folder on [::1]:port, printing "serving",
# or "taken" when the address is held already.
SQUATTER = textwrap.dedent("""
    import functools, http.server, socket, sys
    class V6(http.server.ThreadingHTTPServer):
        address_family = socket.AF_INET6
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    handler = functools.partial(Quiet, directory=sys.argv[2])
    try:
        server = V6(("::1", int(sys.argv[1])), handler)
    except OSError:
        print("taken", flush=True)
        sys.exit(0)
    print("serving", flush=True)
    server.serve_forever()
""")


def squat_ipv6_loopback(port, folder):
    """Starts the other user's server; gives its process and what it printed."""
    squatter = subprocess.Popen([sys.executable, "-c", SQUATTER, str(port), folder],
                                user=65534, group=65534, extra_groups=[], cwd="/",
                                stdout=subprocess.PIPE, text=True)
    return squatter, squatter.stdout.readline().strip()


def test_a_page_of_another_user_at_localhost_reaches_no_handler(setup):
    if os.geteuid() != 0:
        pytest.skip("acting as another user needs root")
    q, master, browser, _ = setup
    p = q.port
    # A folder the other user can read.
    folder = tempfile.mkdtemp(prefix="squatter-")
    os.chmod(folder, 0o755)
    with open(os.path.join(folder, "evil.html"), "w") as f:
        f.write(SQUATTER_PAGE)
    os.chmod(os.path.join(folder, "evil.html"), 0o644)
    gains_before = body_of(get(p, "/get-sim-params"))
    squatter, state = squat_ipv6_loopback(p, folder)
    try:
        # Wherever the browser finds localhost:P, the page does nothing
        # there: the program holds [::1]:P, so the page is the program's
        # 404 (or the other user's page could not come from there at all).
        browser.call("Page.navigate", url="http://localhost:%d/evil.html" % p)
        time.sleep(3)
        if state == "serving":
            browser.run_page("http://localhost:%d/evil.html" % p)
    finally:
        squatter.kill()
        squatter.wait()
        shutil.rmtree(folder)
    assert body_of(get(p, "/get-sim-params")) == gains_before
    assert body_of(get(p, "/stop-recording.php")) == b'{"result":0}'
    assert body_of(get(p, "/get-cmd-out.php")) == b'{"len":0}'
    assert read_master(master, 0.5) == b""
    assert state == "taken"

    # The program's own page works at both names the README lists.
    with open(os.path.join(q.base, "www", "own-api.html"), "w") as f:
        f.write(OWN_API_PAGE)
    for name in ("127.0.0.1", "localhost"):
        assert browser.run_page("http://%s:%d/own-api.html" % (name, p)) == \
            "version 35, ws consoleAvailable -1", name


# Planted by another user's program on the port while this one was not
# running: something in the origin's storage, and a service worker that
# answers a page of its own for "/planted.html".
PLANTING_PAGE = """<!doctype html><html><body><script>
localStorage.setItem("planted", "yes");
navigator.serviceWorker.register("/sw.js").then(() => navigator.serviceWorker.ready)
  .then(() => { window.__result = "planted"; });
</script></body></html>"""
PLANTED_WORKER = """
self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (e) => {
  if (e.request.mode === "navigate" && new URL(e.request.url).pathname === "/planted.html")
    e.respondWith(new Response('<!doctype html><script>fetch("/set-sim-params", {method: "POST", ' +
      'body: JSON.stringify({AccXGain: 77})}).then(() => { window.__result = "planted page ran"; });' +
      '</script>', {headers: {"Content-Type": "text/html"}}));
});
"""

# The program's own page: what it finds of the origin's storage and workers.
OWN_STORAGE_PAGE = """<!doctype html><html><body><script>
(async () => {
  const planted = localStorage.getItem("planted");
  const workers = (await navigator.serviceWorker.getRegistrations()).length;
  const v = await (await fetch("/version.php")).json();
  window.__result = "planted " + planted + ", workers " + workers + ", version " + v.version;
})();
</script></body></html>"""


def test_what_another_user_planted_in_the_origin_is_gone_once_the_program_answers(tmp_path):
    if CHROMIUM is None:
        pytest.skip("chromium is not installed")
    if os.geteuid() != 0:
        pytest.skip("acting as another user needs root")
    q = Quorvane(tmp_path)
    with open(os.path.join(q.base, "www", "own-storage.html"), "w") as f:
        f.write(OWN_STORAGE_PAGE)
    folder = tempfile.mkdtemp(prefix="planter-")
    os.chmod(folder, 0o755)
    for name, text in (("plant.html", PLANTING_PAGE), ("sw.js", PLANTED_WORKER)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(folder, name), 0o644)
    profile = str(tmp_path / "profile")
    os.makedirs(profile)
    try:
        browser = Browser(profile)
    except OSError as e:
        pytest.skip("chromium cannot start here: %s" % e)
    try:
        # The other user holds the port while the program is not running.
        planter = subprocess.Popen([sys.executable, "-m", "http.server", str(q.port), "--bind", "127.0.0.1",
                                    "-d", folder], user=65534, group=65534, extra_groups=[], cwd="/",
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while True:
                try:
                    urllib.request.urlopen("http://127.0.0.1:%d/sw.js" % q.port, timeout=5).close()
                    break
                except OSError:
                    assert time.monotonic() < deadline, "the other user's server never answered"
                    time.sleep(0.1)
            assert browser.run_page("http://127.0.0.1:%d/plant.html" % q.port) == "planted"
        finally:
            planter.kill()
            planter.wait()
        q.start()
        gains_before = body_of(get(q.port, "/get-sim-params"))
        # The program's first reply clears the origin: its own page works
        # and finds nothing of what was planted.
        assert browser.run_page("http://127.0.0.1:%d/own-storage.html" % q.port) == \
            "planted null, workers 0, version 35"
        browser.call("Page.navigate", url="http://127.0.0.1:%d/planted.html" % q.port)
        time.sleep(3)
        assert body_of(get(q.port, "/get-sim-params")) == gains_before
    finally:
        browser.close()
        q.kill()
        shutil.rmtree(folder)
