#!/usr/bin/env python3
"""Serves the web page's folder on 127.0.0.1 for trying it in a browser.

    python3 web/serve.py [--port PORT] [--no-isolation] [FOLDER]

FOLDER is the page as the wasm preset lays it out (default: build/wasm/web/site beside this
script's folder). Every answer carries the cross-origin isolation headers
(Cross-Origin-Opener-Policy: same-origin, Cross-Origin-Embedder-Policy: require-corp), with
which the page has threads; --no-isolation leaves them out, as a plain static host does. PORT 0
(the default is 8000) takes a free port. The address is printed as the first line of output,
then the server runs until it is interrupted.
"""
import argparse
import functools
import http.server
import pathlib
import sys


class PageHandler(http.server.SimpleHTTPRequestHandler):
    isolation = True

    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".wasm": "application/wasm",
        ".fil": "text/plain",
    }

    def end_headers(self):
        if self.isolation:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main():
    default = pathlib.Path(__file__).resolve().parent.parent / "build" / "wasm" / "web" / "site"
    parser = argparse.ArgumentParser(description="Serve the web page on 127.0.0.1.")
    parser.add_argument("folder", nargs="?", default=str(default))
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--no-isolation", action="store_true",
                        help="leave out the cross-origin isolation headers (no threads)")
    options = parser.parse_args()
    folder = pathlib.Path(options.folder)
    if not (folder / "index.html").is_file():
        sys.exit(f"serve.py: {folder} has no index.html; build it with "
                 "cmake --workflow --preset wasm")
    handler = functools.partial(PageHandler, directory=str(folder))
    PageHandler.isolation = not options.no_isolation
    with http.server.ThreadingHTTPServer(("127.0.0.1", options.port), handler) as server:
        print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
