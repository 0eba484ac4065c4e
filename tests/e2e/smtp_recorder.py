#!/usr/bin/env python3
"""An SMTP server on 127.0.0.1 built on aiosmtpd's Controller: prints its port
as the first line of standard output, writes each message it takes to
OUTDIR/N.json ({"from": ..., "to": [...], "data": "..."}, written whole by a
rename) and ends after COUNT messages or SECONDS seconds, whichever is first.

usage: smtp_recorder.py OUTDIR COUNT SECONDS
"""
import json
import os
import socket
import sys
import threading
import time

from aiosmtpd.controller import Controller


class Recorder:
    def __init__(self, outdir, count):
        self.outdir, self.count, self.taken = outdir, count, 0
        self.done = threading.Event()

    async def handle_DATA(self, server, session, envelope):
        name = os.path.join(self.outdir, str(self.taken))
        with open(name + ".tmp", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "data": envelope.content.decode("utf-8", "replace")}, f)
        os.rename(name + ".tmp", name + ".json")
        self.taken += 1
        if self.taken >= self.count:
            self.done.set()
        return "250 Message accepted for delivery"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    outdir, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    recorder = Recorder(outdir, count)
    controller = Controller(recorder, hostname="127.0.0.1", port=free_port())
    controller.start()
    print(controller.port, flush=True)
    deadline = time.monotonic() + seconds
    recorder.done.wait(max(0.0, deadline - time.monotonic()))
    # Lets the client read the last reply before the server goes.
    time.sleep(0.2)
    controller.stop()


main()
