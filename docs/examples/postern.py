#!/usr/bin/env python3
"""A client of postern-broker in plain Python: the wire contract of
docs/protocol.md, nothing else.

    python3 -m postern [--broker-path PATH] [--policy NAME] PAYLOAD...

starts the broker for this process, sends each PAYLOAD (a query string such as
'AutoCompleteFileName?displayName=Mail') as one request on one connection and
prints each response payload on a line of its own. The broker is PATH, else
$POSTERN_BROKER, else postern-broker on $PATH, else the one installed beside
this module (PREFIX/bin for PREFIX/lib/python3/dist-packages). Also a module:
Broker, find_broker, query_string, parse_query_string.
"""
import errno
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import urllib.parse
import uuid

__version__ = "0.1"

MAGIC = 0xFFFE00FF
VERSION = 0x00010000
ALL_SEALS = fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SEAL
# The bytes that travel unescaped in a payload; every other byte is %xx.
UNRESERVED = "!'()*,-./:_~"


def query_string(name, params):
    """name?key=value&... with the broker's escaping; keys in byte order."""
    entries = "&".join(f"{_escape(k)}={_escape(v)}" for k, v in sorted(params.items(), key=lambda kv: kv[0].encode()))
    return (f"{_escape(name)}?" if name else "") + entries


def _escape(text):
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        out.append(c if c.isascii() and (c.isalnum() or c in UNRESERVED) else "%%%02x" % byte)
    return "".join(out)


def parse_query_string(text):
    """(name, {key: value}): split at the first '?', then '&' and the first '='."""
    name, _, rest = text.partition("?")
    params = {}
    for segment in rest.split("&") if rest else []:
        key, _, value = segment.partition("=")
        if key:
            params[urllib.parse.unquote(key)] = urllib.parse.unquote(value)
    return urllib.parse.unquote(name), params


def pipe_directory():
    if os.environ.get("POSTERN_PIPE_DIR"):
        return os.environ["POSTERN_PIPE_DIR"]
    if os.environ.get("XDG_RUNTIME_DIR"):
        return os.path.join(os.environ["XDG_RUNTIME_DIR"], "postern")
    return f"/tmp/postern-{os.getuid()}"


def pipe_file(name):
    """The socket file of a pipe name: letters lower-cased, a-z 0-9 . _ - kept,
    every other byte %xx (lower-case hex)."""
    keep = b"abcdefghijklmnopqrstuvwxyz0123456789._-"
    return "".join(chr(b) if b in keep else "%%%02x" % b for b in name.lower().encode("ascii"))


class Broker:
    """A postern-broker started for this process and one connection to it."""

    def __init__(self, broker_path="postern-broker", policy=None, env=None):
        self.name = f"py-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        # The broker serves only the process whose pid follows --proc=, and ends
        # when that process does.
        args = [broker_path] + ([f"--broker={policy}"] if policy else []) + [f"--ipc={self.name}",
                                                                            f"--proc={os.getpid()}"]
        self.process = subprocess.Popen(args, env=env)
        directory = (env or os.environ).get("POSTERN_PIPE_DIR") or pipe_directory()
        path = os.path.join(directory, pipe_file(self.name))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        for _ in range(100):
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if self.process.poll() is not None:
                    raise RuntimeError(f"postern-broker ended with status {self.process.returncode}")
                time.sleep(0.05)
        else:
            raise RuntimeError(f"no pipe at {path}")
        self.next_id = 1
        self.files_sent = self.files_received = 0  # messages that went as memory files

    def close(self):
        self.sock.close()
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def request(self, payload):
        """Sends one request payload (str or bytes), returns the response payload (str)."""
        data = payload.encode("utf-8") if isinstance(payload, str) else payload
        request_id, self.next_id = self.next_id, self.next_id + 1
        for word in (MAGIC, VERSION, os.getpid(), request_id, len(data)):
            self.sock.send(struct.pack("<I", word))  # each word its own packet
        self._send_message(data)
        magic, version, _sender, answered, length = (struct.unpack("<I", self._receive_message(4))[0]
                                                     for _ in range(5))
        if (magic, version) != (MAGIC, VERSION) or answered != request_id:
            raise RuntimeError("bad response frame")
        return self._receive_message(length).decode("utf-8")

    def _send_message(self, data):
        try:
            self.sock.send(data)
        except OSError as error:
            if error.errno not in (errno.EMSGSIZE, errno.ENOBUFS):
                raise
            # Too large for one packet: the message is a sealed memory file,
            # passed on an empty packet.
            fd = os.memfd_create("postern-message", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
            try:
                view = memoryview(data)
                while view:
                    view = view[os.write(fd, view):]
                fcntl.fcntl(fd, fcntl.F_ADD_SEALS, ALL_SEALS)
                socket.send_fds(self.sock, [b""], [fd])
                self.files_sent += 1
            finally:
                os.close(fd)

    def _receive_message(self, size):
        data, fds, flags, _ = socket.recv_fds(self.sock, max(size, 1), 2)
        try:
            if flags & (socket.MSG_TRUNC | socket.MSG_CTRUNC):
                raise RuntimeError("truncated message")
            if not fds:
                if len(data) != size:
                    raise RuntimeError(f"message of {len(data)} bytes, {size} announced")
                return data
            if data or len(fds) != 1 or fcntl.fcntl(fds[0], fcntl.F_GET_SEALS) & ALL_SEALS != ALL_SEALS:
                raise RuntimeError("a message file must come alone, sealed, on an empty packet")
            if os.fstat(fds[0]).st_size != size:
                raise RuntimeError("message file of the wrong size")
            self.files_received += 1
            chunks, offset = [], 0
            while offset < size:
                chunk = os.pread(fds[0], size - offset, offset)
                if not chunk:
                    raise RuntimeError("message file shorter than its size")
                chunks.append(chunk)
                offset += len(chunk)
            return b"".join(chunks)
        finally:
            for fd in fds:
                os.close(fd)


def broker_candidates():
    """Where find_broker looks, in order: (place, path or None). A set
    $POSTERN_BROKER is the only place."""
    if os.environ.get("POSTERN_BROKER"):
        return [("$POSTERN_BROKER", os.environ["POSTERN_BROKER"])]
    # PREFIX/lib/python3/dist-packages/postern.py -> PREFIX/bin/postern-broker
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bin", "postern-broker")
    return [("$PATH", shutil.which("postern-broker")), ("the module's prefix", os.path.normpath(beside))]


def find_broker():
    """The broker program, or None when none of broker_candidates() is an executable."""
    for _place, path in broker_candidates():
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def _where_looked():
    return ", ".join(f"$PATH ({os.environ.get('PATH', '')})" if place == "$PATH" else f"{place} ({path})"
                     for place, path in broker_candidates())


def main(argv):
    broker_path, policy = None, None
    if argv and argv[0] in ("--help", "-h"):
        print(__doc__.strip())
        return 0
    if argv and argv[0] == "--version":
        print(f"postern {__version__}")
        return 0
    while argv and argv[0] in ("--broker-path", "--policy"):
        if len(argv) < 2:
            break
        if argv[0] == "--broker-path":
            broker_path = argv[1]
        else:
            policy = argv[1]
        argv = argv[2:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if broker_path is None:
        broker_path = find_broker()
        if broker_path is None:
            print(f"postern: no postern-broker found; looked at {_where_looked()}", file=sys.stderr)
            return 1
    try:
        with Broker(broker_path, policy) as broker:
            for payload in argv:
                print(broker.request(payload))
    except OSError as error:
        print(f"postern: cannot run the broker {broker_path}: {error.strerror or error}", file=sys.stderr)
        return 1
    except RuntimeError as error:
        print(f"postern: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
