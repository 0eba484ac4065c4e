#!/usr/bin/env python3
"""Reads one message file with Python's email package and prints one line of
JSON: the headers (RFC 2047 decoded), the text body, the parser's defects and,
for each attachment, its file name (RFC 2231 decoded), content type, charset, transfer
encoding, decoded size and, when a file is given for it on the command line
(in attachment order), whether the decoded bytes equal that file's.

usage: read_mail.py MESSAGE [FILE-OF-ATTACHMENT-1 ...]
"""
import email
import email.policy
import json
import sys


def same_as_file(data, path):
    view = memoryview(data)
    offset = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return offset == len(view)
            if view[offset:offset + len(chunk)] != chunk:
                return False
            offset += len(chunk)


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    sources = sys.argv[2:]
    result = {"headers": {}, "defects": [type(d).__name__ for d in message.defects]}
    for name in ("From", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID", "MIME-Version"):
        if message[name] is not None:
            result["headers"][name] = str(message[name])
    body = message.get_body(preferencelist=("plain",))
    result["body"] = body.get_content() if body is not None else None
    result["bodyCharset"] = body.get_content_charset() if body is not None else None
    attachments = []
    for index, part in enumerate(message.iter_attachments()):
        data = part.get_payload(decode=True) or b""
        found = {
            "filename": part.get_filename(),
            "contentType": part.get_content_type(),
            "charset": part.get_param("charset"),
            "encoding": part.get("Content-Transfer-Encoding"),
            "disposition": part.get_content_disposition(),
            "size": len(data),
        }
        if index < len(sources):
            found["same"] = same_as_file(data, sources[index])
        attachments.append(found)
        del data
    result["attachments"] = attachments
    print(json.dumps(result), flush=True)


main()
