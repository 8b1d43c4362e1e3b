"""Stand-in for the plotting module's viewer functions: each serves, on its `port`, a JSON
object with the function's name, repr(kwargs), its process id and working directory,
until the process ends (SIGTERM ends it). Besides show_fields and show_fields_3d, every
name beginning with "show_" is such a function, so that a test can run a viewer whose name
no other run on the machine shares. Each start appends its name and process id to
the file named by KELVANE_TEST_PLOT_RECORD, when that is set. Standard library only."""
import http.server
import json
import os
import signal
import sys


def _serve(name, kwargs):
    body = json.dumps({"viewer": name, "kwargs": repr(kwargs), "pid": os.getpid(),
                       "cwd": os.getcwd()}).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    record = os.environ.get("KELVANE_TEST_PLOT_RECORD")
    if record:
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"viewer": name, "pid": os.getpid()}) + "\n")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(kwargs["port"])), Handler)
    print(f"{name} serving on port {kwargs['port']}", flush=True)
    server.serve_forever()


def show_fields(**kwargs):
    _serve("show_fields", kwargs)


def show_fields_3d(**kwargs):
    _serve("show_fields_3d", kwargs)


def __getattr__(name):
    if name.startswith("show_"):
        return lambda **kwargs: _serve(name, kwargs)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
