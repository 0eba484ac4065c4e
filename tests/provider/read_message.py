#!/usr/bin/env python3
"""Reads a MIME message with Python's email package, an independent parser, and
prints what it found as JSON. Each attachment's decoded bytes are written to
OUT/attachment-N (N from 0), so that a test compares them byte for byte.

    read_message.py MESSAGE OUT
"""
import email
import email.policy
import json
import sys


def addresses(message, name):
    header = message[name]
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    head = raw.split(b"\n\n", 1)[0]
    result = {
        "from": addresses(message, "From"),
        "to": addresses(message, "To"),
        "cc": addresses(message, "Cc"),
        "bcc": addresses(message, "Bcc"),
        "subject": message["Subject"],
        "date": message["Date"],
        "message_id": message["Message-ID"],
        "content_type": message.get_content_type(),
        "header_names": [name for name in message.keys()],
        "raw_header_lines": head.decode("ascii", "replace").split("\n"),
        "headers_ascii": all(b < 0x80 for b in head),
        "longest_line": max(len(line) for line in raw.split(b"\n")),
        "defects": [str(d) for part in message.walk() for d in part.defects],
        "body": None,
        "body_charset": None,
        "attachments": [],
    }
    if message["Date"] is not None:
        result["date_valid"] = message["Date"].datetime is not None
    body = message.get_body(preferencelist=("plain",))
    if body is not None and body.get_content_disposition() != "attachment":
        result["body"] = body.get_content()
        result["body_charset"] = body.get_content_charset()
    for index, part in enumerate(message.iter_attachments()):
        data = part.get_payload(decode=True)
        with open("%s/attachment-%d" % (out, index), "wb") as f:
            f.write(data)
        result["attachments"].append({
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "charset": part.get_param("charset"),
            "disposition": part.get_content_disposition(),
            "encoding": part["Content-Transfer-Encoding"],
            "size": len(data),
        })
    json.dump(result, sys.stdout, ensure_ascii=True)


main()
