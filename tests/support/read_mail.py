#!/usr/bin/env python3
"""Reads one message file with Python's email package, a parser independent of
the provider's, and prints one line of JSON:
- "headers": From, To, Cc, Bcc, Subject, Date, Message-ID and MIME-Version as
  read (RFC 2047 decoded), and "from", "to", "cc", "bcc" as [[name, address]]
  (null when absent), "subject", "date" ("date_valid": whether it parses),
  "message_id", "content_type" and "header_names" in order;
- the header block as written: "raw_header_lines", "headers_ascii", and the
  file's "longest_line";
- "defects": the parser's, of every part;
- "body" and "body_charset": the text body;
- "attachments": each one's file name (RFC 2231 decoded), content type,
  charset, transfer encoding, disposition, decoded size and, when a file is
  given for it on the command line (in attachment order), whether the decoded
  bytes equal that file's ("same"). With --attachments-to DIR, each one's
  decoded bytes are written to DIR/attachment-N (N from 0).

usage: read_mail.py MESSAGE [--attachments-to DIR] [FILE-OF-ATTACHMENT-1 ...]
"""
import email
import email.policy
import json
import sys

CHUNK = 1 << 20


def same_as_file(data, path):
    view = memoryview(data)
    offset = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                return offset == len(view)
            if view[offset:offset + len(chunk)] != chunk:
                return False
            offset += len(chunk)


def header_block(path):
    """The bytes before the first empty line (the whole file when there is none)."""
    head = b""
    with open(path, "rb") as f:
        while chunk := f.read(1 << 16):
            head += chunk
            end = head.find(b"\n\n")
            if end >= 0:
                return head[:end]
    return head


def longest_line(path):
    """The longest line's length without its LF, read in chunks: the messages
    read here may be larger than the memory a copy of them would take."""
    longest, partial = 0, 0
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):
            lines = chunk.split(b"\n")
            if len(lines) > 1:
                longest = max(longest, partial + len(lines[0]), max(map(len, lines[1:-1]), default=0))
                partial = 0
            partial += len(lines[-1])
    return max(longest, partial)


def addresses(message, name):
    header = message[name]
    if header is None:
        return None
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def main():
    arguments = sys.argv[1:]
    path = arguments.pop(0)
    out = None
    if arguments[:1] == ["--attachments-to"]:
        out = arguments[1]
        del arguments[:2]
    sources = arguments
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    head = header_block(path)
    result = {
        "headers": {},
        "from": addresses(message, "From"),
        "to": addresses(message, "To"),
        "cc": addresses(message, "Cc"),
        "bcc": addresses(message, "Bcc"),
        "subject": message["Subject"],
        "date": message["Date"],
        "message_id": message["Message-ID"],
        "content_type": message.get_content_type(),
        "header_names": list(message.keys()),
        "raw_header_lines": head.decode("ascii", "replace").split("\n"),
        "headers_ascii": head.isascii(),
        "longest_line": longest_line(path),
        "defects": [type(d).__name__ for part in message.walk() for d in part.defects],
    }
    for name in ("From", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID", "MIME-Version"):
        if message[name] is not None:
            result["headers"][name] = str(message[name])
    if message["Date"] is not None:
        result["date_valid"] = message["Date"].datetime is not None
    body = message.get_body(preferencelist=("plain",))
    result["body"] = body.get_content() if body is not None else None
    result["body_charset"] = body.get_content_charset() if body is not None else None
    attachments = []
    for index, part in enumerate(message.iter_attachments()):
        data = part.get_payload(decode=True) or b""
        found = {
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "charset": part.get_param("charset"),
            "encoding": part.get("Content-Transfer-Encoding"),
            "disposition": part.get_content_disposition(),
            "size": len(data),
        }
        if index < len(sources):
            found["same"] = same_as_file(data, sources[index])
        if out is not None:
            with open("%s/attachment-%d" % (out, index), "wb") as f:
                f.write(data)
        attachments.append(found)
        del data
    result["attachments"] = attachments
    print(json.dumps(result), flush=True)


main()
