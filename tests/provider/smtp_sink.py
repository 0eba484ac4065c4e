#!/usr/bin/env python3
"""A small SMTP server for tests: listens on 127.0.0.1 (a free port, printed
as the first line of standard output), takes up to COUNT messages, writes each
to OUTDIR/N.eml with its envelope in OUTDIR/N.json ({"from": ..., "to": [...]}),
and ends after COUNT messages or SECONDS seconds, whichever comes first. It
speaks just enough SMTP for a sendmail-style client: EHLO/HELO, MAIL, RCPT,
DATA (with dot-unstuffing), RSET, NOOP, QUIT. With REPLY (e.g. "451 4.3.0
try later" or "552 5.3.4 too big") it answers each message's end with that
instead of taking it (nothing written), and counts it as taken.

usage: smtp_sink.py OUTDIR COUNT SECONDS [REPLY]
"""
import json
import os
import socket
import sys
import time


def serve(connection, outdir, number, refusal):
    reader = connection.makefile("rb")

    def reply(text):
        connection.sendall((text + "\r\n").encode())

    reply("220 sink ESMTP")
    sender, recipients, taken = None, [], 0
    for raw in reader:
        line = raw.rstrip(b"\r\n").decode("utf-8", "replace")
        verb = line[:4].upper()
        if verb in ("EHLO", "HELO"):
            reply("250-sink" if verb == "EHLO" else "250 sink")
            if verb == "EHLO":
                reply("250 8BITMIME")
        elif verb == "MAIL":
            sender, recipients = line.split(":", 1)[1].strip(), []
            reply("250 ok")
        elif verb == "RCPT":
            recipients.append(line.split(":", 1)[1].strip())
            reply("250 ok")
        elif verb == "DATA":
            reply("354 go ahead")
            data = bytearray()
            for body_line in reader:
                if body_line in (b".\r\n", b".\n"):
                    break
                if body_line.startswith(b"."):
                    body_line = body_line[1:]
                data += body_line
            if refusal:
                taken += 1
                reply(refusal)
                continue
            name = os.path.join(outdir, str(number + taken))
            with open(name + ".eml", "wb") as f:
                f.write(bytes(data))
            with open(name + ".json.tmp", "w") as f:
                json.dump({"from": sender, "to": recipients}, f)
            os.rename(name + ".json.tmp", name + ".json")
            taken += 1
            reply("250 queued")
        elif verb == "RSET":
            sender, recipients = None, []
            reply("250 ok")
        elif verb == "NOOP":
            reply("250 ok")
        elif verb == "QUIT":
            reply("221 bye")
            break
        else:
            reply("502 not implemented")
    return taken


def main():
    outdir, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    refusal = sys.argv[4] if len(sys.argv) > 4 else None
    deadline = time.monotonic() + seconds
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    taken = 0
    while taken < count:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        listener.settimeout(left)
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            break
        connection.settimeout(max(1.0, deadline - time.monotonic()))
        try:
            taken += serve(connection, outdir, taken, refusal)
        except (socket.timeout, OSError):
            pass
        finally:
            connection.close()
    listener.close()


main()
