#!/usr/bin/env python3
"""A time-stamping authority (RFC 3161) on loopback for signing test builds:
    tsa-server.py --config tsa.cnf --port-file FILE [--time-limit SECONDS]
Listens on 127.0.0.1 on a free port, writes the port to FILE once it accepts connections,
and answers each POSTed time-stamp query with `openssl ts -reply` under the config's
default TSA section. Ends after --time-limit seconds (default 600) or on SIGTERM."""
import argparse
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading

MAX_QUERY = 64 * 1024  # a query is a digest and a few fields; far below this


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--time-limit", type=float, default=600)
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length <= 0 or length > MAX_QUERY:
                self.send_error(400, "no query, or too long")
                return
            query = self.rfile.read(length)
            with tempfile.TemporaryDirectory() as folder:
                query_file = os.path.join(folder, "query.tsq")
                reply_file = os.path.join(folder, "reply.tsr")
                with open(query_file, "wb") as out:
                    out.write(query)
                result = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", args.config, "-queryfile", query_file,
                     "-out", reply_file],
                    capture_output=True, timeout=60)
                if result.returncode != 0:
                    sys.stderr.write(result.stderr.decode(errors="replace"))
                    self.send_error(500, "openssl ts -reply failed")
                    return
                with open(reply_file, "rb") as reply_in:
                    reply = reply_in.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, format, *log_args):
            sys.stderr.write("tsa-server: " + (format % log_args) + "\n")

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    port_file = args.port_file + ".tmp"
    with open(port_file, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file, args.port_file)
    stop.wait(args.time_limit)
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
