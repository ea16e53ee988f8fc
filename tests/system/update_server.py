"""A scripted update server on a free loopback port, for QUORVANE_UPDATE_HOST:
it answers every request with the update-server script made from the
version given, and keeps the request lines."""
import http.server
import threading


class UpdateServer:
    def __init__(self, version="0,0,0,35", download="http://127.0.0.1/f.zip"):
        base, name = download.rsplit("/", 1)
        self.script = ("[SERVER]\r\nADRESS=127.0.0.1\r\nPORT=4207\r\n[UPDATE]\r\nVERSION=%s\r\n"
                       "UPDATE=p,p,p,p,\"%s/\",%s\r\n" % (version, base, name)).encode()
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.requestline)
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(outer.script)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
