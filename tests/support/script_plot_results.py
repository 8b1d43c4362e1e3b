"""Stand-in for a case's plotting script: builds a small HTML gallery and runs the two
local servers (the gallery and the result-file viewer), standard library only.

Every run appends one JSON line with its arguments, process id and working directory to
the file named by KELVANE_TEST_PLOT_RECORD, when that is set.
"""
import html
import http.server
import json
import os
import pathlib
import signal
import sys

OPTIONS = ("-mode", "-port", "-case_dir", "-html_filename", "-image_files", "-input_files")
LISTS = ("-image_files", "-input_files")


def parse(argv):
    """Options and their values; the list options take every word up to the next option."""
    values, current = {}, None
    for word in argv:
        if word in OPTIONS:
            current = word
            values[word] = [] if word in LISTS else None
        elif current in LISTS:
            values[current].append(word)
        elif current is not None and values[current] is None:
            values[current] = word
        else:
            sys.exit(f"unexpected argument: {word!r}")
    return values


def record(argv):
    path = os.environ.get("KELVANE_TEST_PLOT_RECORD")
    if path:
        line = json.dumps({"argv": argv, "pid": os.getpid(), "cwd": os.getcwd()})
        with open(path, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def build_gallery(case_dir, page, images):
    for image in images:
        if not (pathlib.Path(case_dir) / image).is_file():
            print(f"missing image: {image}", file=sys.stderr)
            return 2
    plots = pathlib.Path(case_dir) / "plots"
    plots.mkdir(exist_ok=True)
    items = "".join(f'<img src="../{html.escape(i)}">' for i in images)
    (plots / page).write_text(f"<html><body>{items}</body></html>", encoding="utf-8")
    return 0


class JsonHandler(http.server.BaseHTTPRequestHandler):
    body = b"[]"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)


def serve(port, handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)  # SO_REUSEADDR
    print(f"serving on port {port}", flush=True)
    server.serve_forever()


def main(argv):
    record(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    values = parse(argv)
    mode = values.get("-mode")
    if mode == "html_gallery":
        return build_gallery(values.get("-case_dir") or ".", values["-html_filename"],
                             values.get("-image_files", []))
    port = int(values["-port"])
    if mode == "html_view":
        directory = os.path.abspath(values.get("-case_dir") or ".")

        def handler(*args, **kwargs):
            return http.server.SimpleHTTPRequestHandler(*args, directory=directory, **kwargs)

        serve(port, handler)
    elif mode == "trame_view":
        body = json.dumps(values.get("-input_files", [])).encode()
        serve(port, type("InputFiles", (JsonHandler,), {"body": body}))
    else:
        print(f"unknown mode: {mode}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
