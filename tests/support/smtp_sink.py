#!/usr/bin/env python3
"""An SMTP server for tests, on aiosmtpd's Controller: listens on 127.0.0.1 (a
free port, printed as the first line of standard output), writes each message
it takes to OUTDIR/N.eml with its envelope in OUTDIR/N.json ({"from": ...,
"to": [...]}, written after the message and whole, by a rename), and ends after
COUNT messages or SECONDS seconds, whichever comes first. With REPLY (e.g.
"451 4.3.0 try later" or "552 5.3.4 too big") it answers each message's end
with that instead of taking it (nothing written), and counts it as taken.

usage: smtp_sink.py OUTDIR COUNT SECONDS [REPLY]
"""
import json
import os
import socket
import sys
import threading
import time

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, outdir, count, refusal):
        self.outdir, self.count, self.refusal, self.taken = outdir, count, refusal, 0
        self.done = threading.Event()

    async def handle_DATA(self, server, session, envelope):
        if not self.refusal:
            name = os.path.join(self.outdir, str(self.taken))
            with open(name + ".eml", "wb") as f:
                f.write(envelope.original_content)
            with open(name + ".json.tmp", "w") as f:
                json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos}, f)
            os.rename(name + ".json.tmp", name + ".json")
        self.taken += 1
        if self.taken >= self.count:
            self.done.set()
        return self.refusal or "250 Message accepted for delivery"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    outdir, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    refusal = sys.argv[4] if len(sys.argv) > 4 else None
    sink = Sink(outdir, count, refusal)
    controller = Controller(sink, hostname="127.0.0.1", port=free_port())
    controller.start()
    print(controller.port, flush=True)
    deadline = time.monotonic() + seconds
    sink.done.wait(max(0.0, deadline - time.monotonic()))
    # Lets the client read the last reply before the server goes.
    time.sleep(0.2)
    controller.stop()


main()
