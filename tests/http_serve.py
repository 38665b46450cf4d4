#!/usr/bin/env python3
"""Serves a folder over HTTP on a free loopback port, as a release's web
server would, for the tests of install.sh (tests/install-script.sh):

    http_serve.py FOLDER PORT_FILE [--cut NAME]

writes its port into PORT_FILE once it listens, then serves FOLDER until
TERM, INT, or its parent's end (a test killed outright leaves no server).
--cut NAME: a file of that name is sent with its whole Content-Length but
half of its bytes, then the connection closes, as a server that stops
halfway. Requests are logged to standard error.
"""
import argparse
import functools
import http.server
import os
import signal
import sys
import threading
import time

sys.dont_write_bytecode = True


class Handler(http.server.SimpleHTTPRequestHandler):
    cut = None

    def copyfile(self, source, outputfile):
        if self.cut and self.path.rsplit("/", 1)[-1] == self.cut:
            data = source.read()
            outputfile.write(data[:len(data) // 2])
            outputfile.flush()
            self.close_connection = True
            return
        super().copyfile(source, outputfile)


def watch_parent(server, parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    server.shutdown()


def main(argv):
    parser = argparse.ArgumentParser(prog="http_serve.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("port_file")
    parser.add_argument("--cut")
    args = parser.parse_args(argv)
    Handler.cut = args.cut
    handler = functools.partial(Handler, directory=args.folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    threading.Thread(target=watch_parent, args=(server, os.getppid()), daemon=True).start()
    # Written whole, then renamed: the reader never sees half a number.
    with open(args.port_file + ".new", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.replace(args.port_file + ".new", args.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
