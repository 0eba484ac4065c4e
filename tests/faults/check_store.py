#!/usr/bin/env python3
"""Reads every message of a Maildir++ store (the root and each .Folder, new/
and cur/) with Python's email package and prints one line of JSON:

  {"bad": [{"path": ..., "why": ...}],
   "folders": {"": [...], ".Outbox": [...], ...}}

where each folder lists its messages as {"subject", "attachments": [{"name",
"size", "zeros"}]}. A message is bad when it is not a whole message: no
header block, a parser defect, a multipart without its closing boundary, or a
base64 part whose text is cut short. A message a writer left half-written
fails one of these.

usage: check_store.py STORE
"""
import base64
import binascii
import email
import email.policy
import json
import os
import sys


def whole_message_problem(raw, message):
    if b"\n\n" not in raw:
        return "no end of the header block"
    if message["Message-ID"] is None or message["Date"] is None:
        return "no Message-ID or Date"
    for part in message.walk():
        if part.defects:
            return "defects: " + ", ".join(type(d).__name__ for d in part.defects)
        if part.is_multipart():
            boundary = part.get_boundary()
            if boundary is None:
                return "a multipart without a boundary"
            if ("--" + boundary + "--").encode() not in raw:
                return "no closing boundary " + boundary
        elif part.get("Content-Transfer-Encoding", "").lower() == "base64":
            text = b"".join(part.get_payload(decode=False).encode("ascii").split())
            if len(text) % 4 != 0:
                return "base64 text cut short"
            try:
                base64.b64decode(text, validate=True)
            except binascii.Error as error:
                return "base64: " + str(error)
    return None


def describe(message):
    attachments = []
    for part in message.iter_attachments():
        data = part.get_payload(decode=True) or b""
        attachments.append({"name": part.get_filename(), "size": len(data), "zeros": data.count(0) == len(data)})
    return {"subject": str(message["Subject"] or ""), "attachments": attachments}


def main():
    store = sys.argv[1]
    result = {"bad": [], "folders": {}}
    folders = [""] + sorted(name for name in os.listdir(store) if name.startswith(".") and name not in (".", ".."))
    for folder in folders:
        listed = []
        for sub in ("new", "cur"):
            directory = os.path.join(store, folder, sub)
            if not os.path.isdir(directory):
                continue
            for name in sorted(os.listdir(directory)):
                path = os.path.join(directory, name)
                with open(path, "rb") as f:
                    raw = f.read()
                message = email.message_from_bytes(raw, policy=email.policy.default)
                problem = whole_message_problem(raw, message)
                if problem is not None:
                    result["bad"].append({"path": path, "why": problem})
                else:
                    listed.append(describe(message))
        result["folders"][folder] = listed
    print(json.dumps(result))


if __name__ == "__main__":
    main()
