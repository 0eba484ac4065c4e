#!/usr/bin/env python3
"""postern-send through the real broker and provider, checked with mail tools
written elsewhere:
    real_tools_test.py BINDIR
- msmtp as the profile's transport, delivering to an aiosmtpd server on
  127.0.0.1: the envelope has every recipient, Bcc ones too, and the data no
  Bcc header;
- mblaze (or munpack) reading the Sent Maildir and extracting each attachment
  byte for byte;
- Python's mailbox module listing the Maildir++ folders;
- neomutt as the compose command, detached under tmux, showing the draft.
A tool that is not installed skips its test."""
import email
import email.policy
import json
import mailbox
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SINK = pathlib.Path(__file__).resolve().parent.parent / "support" / "smtp_sink.py"
BIN = pathlib.Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None
WAIT = 60


def python_with_aiosmtpd():
    for python in (sys.executable, "/usr/bin/python3"):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import aiosmtpd.controller"], capture_output=True).returncode == 0:
            return python
    return None


def wait_for(check, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    return check()


class User:
    """A home of its own: XDG folders, profiles.toml, pipe directory."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="postern-e2e-")
        self.home = pathlib.Path(self.folder.name)
        self.store = self.home / "Mail"
        self.shared = self.home / "shared"
        self.shared.mkdir()
        self.profiles = self.home / "profiles.toml"
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home),
                    "XDG_CONFIG_HOME": str(self.home / "config"), "XDG_DATA_HOME": str(self.home / "data"),
                    "POSTERN_CONFIG": str(self.profiles), "POSTERN_PIPE_DIR": str(self.home / "pipes"),
                    "TMUX_TMPDIR": str(self.home), "TMPDIR": str(self.home), "LANG": "C.UTF-8"}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                self.env[key] = os.environ[key]

    def write_profile(self, **commands):
        lines = ['default = "Work"', "[profile.Work]", f"store = {json.dumps(str(self.store))}",
                 'from = "Jane Doe <jane@example.org>"']
        lines += [f"{key} = {json.dumps(argv)}" for key, argv in commands.items()]
        self.profiles.write_text("\n".join(lines) + "\n")

    def postern_send(self, *args):
        return subprocess.run([str(BIN / "postern-send"), *args], env=self.env, capture_output=True, text=True,
                              timeout=WAIT)

    def messages(self, folder):
        return sorted(p for d in ("new", "cur") for p in (self.store / folder / d).glob("*"))

    def cleanup(self):
        self.folder.cleanup()


def headers_of(data):
    return data.split("\n\n", 1)[0].replace("\r\n", "\n")


class SentMailTest(unittest.TestCase):
    """One silent mail with two attachments and Bcc recipients, sent through
    msmtp to a local SMTP server when both are there, else through a transport
    that takes it and drops it, so the Sent folder holds it either way."""

    @classmethod
    def setUpClass(cls):
        cls.user = User()
        cls.received = cls.user.home / "received"
        cls.received.mkdir()
        cls.server = None
        python = python_with_aiosmtpd()
        if python and shutil.which("msmtp"):
            cls.server = subprocess.Popen([python, str(SINK), str(cls.received), "1", str(WAIT)],
                                          stdout=subprocess.PIPE, text=True)
            port = cls.server.stdout.readline().strip()
            send = ["msmtp", "--host=127.0.0.1", f"--port={port}", "--auth=off", "--tls=off",
                    "--from=jane@example.org", "--read-recipients"]
        else:
            cls.skip_smtp = "needs msmtp and python3-aiosmtpd"
            send = ["/bin/sh", "-c", "cat >/dev/null"]
        cls.user.write_profile(send=send)
        cls.attachments = {"report.bin": bytes((i * 7 + i // 256) % 256 for i in range(300 * 1024)),
                           "notes.txt": "First line.\nZweite Zeile: Grüße.\n".encode()}
        for name, data in cls.attachments.items():
            (cls.user.shared / name).write_bytes(data)
        cls.sent = cls.user.postern_send(
            "--silent", "--to", "anna@example.org", "--cc", "ben@example.org", "--bcc", "carl@example.org",
            "--bcc", "dora@example.org", "--subject", "Quarterly report", "--body", "The report and my notes.",
            *[arg for name in cls.attachments for arg in ("--attach", str(cls.user.shared / name))],
            "--allow", str(cls.user.shared))

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.wait(timeout=WAIT + 5)
        cls.user.cleanup()

    def setUp(self):
        self.assertEqual(self.sent.returncode, 0, self.sent.stderr)

    def sent_message(self):
        messages = wait_for(lambda: self.user.messages(".Sent"))
        self.assertEqual(len(messages), 1, "the Sent folder holds the one mail")
        return messages[0]

    def test_smtp_server_gets_bcc_in_the_envelope_only(self):
        if not self.server:
            self.skipTest(self.skip_smtp)
        record = wait_for(lambda: (self.received / "0.json").exists())
        self.assertTrue(record, "the SMTP server received no mail")
        envelope = json.loads((self.received / "0.json").read_text())
        data = (self.received / "0.eml").read_bytes().decode("utf-8", "replace")
        self.assertEqual(envelope["from"], "jane@example.org")
        self.assertEqual(sorted(envelope["to"]),
                         ["anna@example.org", "ben@example.org", "carl@example.org", "dora@example.org"])
        headers = headers_of(data)
        self.assertNotIn("\nbcc:", "\n" + headers.lower())
        self.assertNotIn("carl@example.org", data)
        self.assertIn("Subject: Quarterly report", headers)
        message = email.message_from_string(data, policy=email.policy.default)
        self.assertEqual(message["To"], "anna@example.org")
        self.assertEqual(message["Cc"], "ben@example.org")
        # What travelled is the mail whole, attachments and all.
        got = {part.get_filename(): part.get_payload(decode=True) for part in message.iter_attachments()}
        self.assertEqual(got, self.attachments)

    def test_maildir_reader_extracts_each_attachment_byte_for_byte(self):
        message = self.sent_message()
        self.assertTrue(message.name.endswith(":2,S"), message.name)
        out = self.user.home / "extracted"
        out.mkdir()
        if shutil.which("mlist") and shutil.which("mshow"):
            listed = subprocess.run(["mlist", str(self.user.store / ".Sent")], capture_output=True, text=True,
                                    env=self.user.env, check=True).stdout.split()
            self.assertEqual(listed, [str(message)])
            subprocess.run(["mshow", "-x", listed[0]], cwd=out, env=self.user.env, check=True, capture_output=True)
            # Each part as mblaze lists it, with the type chosen from the file.
            parts = subprocess.run(["mshow", "-t", listed[0]], env=self.user.env, check=True, capture_output=True,
                                   text=True).stdout
            self.assertRegex(parts, r'text/plain size=\d+ name="notes.txt"')
            self.assertRegex(parts, r'application/octet-stream size=\d+ name="report.bin"')
        elif shutil.which("munpack"):
            subprocess.run(["munpack", "-q", "-C", str(out), str(message)], env=self.user.env, check=True,
                           capture_output=True)
        else:
            self.skipTest("needs mblaze or mpack")
        for name, data in self.attachments.items():
            with self.subTest(attachment=name):
                self.assertEqual((out / name).read_bytes(), data)

    def test_python_mailbox_lists_the_folders(self):
        self.sent_message()
        store = mailbox.Maildir(str(self.user.store), create=False)
        self.assertEqual(sorted(store.list_folders()), ["Drafts", "Failed", "Outbox", "Sent", "Trash"])
        self.assertEqual(len(store.get_folder("Sent")), 1)
        self.assertEqual(len(store.get_folder("Outbox")), 0)
        [sent] = store.get_folder("Sent")
        self.assertEqual(sent["Subject"], "Quarterly report")
        self.assertIn("S", sent.get_flags())


class ComposeTest(unittest.TestCase):
    def test_neomutt_under_tmux_shows_the_draft(self):
        for tool in ("tmux", "neomutt"):
            if not shutil.which(tool):
                self.skipTest(f"needs {tool}")
        user = User()
        self.addCleanup(user.cleanup)
        tmux = ["tmux", "-L", "postern-e2e"]
        user.write_profile(compose=[*tmux, "new-session", "-d", "-s", "compose", "-x", "160", "-y", "40",
                                    "env", "EDITOR=true", "neomutt", "-n", "-F", "/dev/null", "-e", "set resume_draft_files",
                                    "-H", "{draft}"])
        self.addCleanup(subprocess.run, [*tmux, "kill-server"], env=user.env, capture_output=True)
        (user.shared / "agenda.txt").write_text("1. Budget\n")
        sent = user.postern_send("--to", "Anna Berg <anna@example.org>", "--cc", "ben@example.org",
                                 "--subject", "Meeting on Friday", "--body", "See the agenda.",
                                 "--attach", str(user.shared / "agenda.txt"), "--allow", str(user.shared))
        self.assertEqual(sent.returncode, 0, sent.stderr)
        [draft] = wait_for(lambda: user.messages(".Drafts"))
        self.assertTrue(draft.name.endswith(":2,D"), draft.name)

        def screen():
            shown = subprocess.run([*tmux, "capture-pane", "-p", "-t", "compose"], env=user.env,
                                   capture_output=True, text=True).stdout
            return shown if "Meeting on Friday" in shown and "agenda.txt" in shown else None

        shown = wait_for(screen, 20) or subprocess.run([*tmux, "capture-pane", "-p", "-t", "compose"], env=user.env,
                                                       capture_output=True, text=True).stdout
        self.assertIn("Meeting on Friday", shown)
        self.assertIn("anna@example.org", shown)
        self.assertIn("ben@example.org", shown)
        self.assertIn("agenda.txt", shown)


# CTest reports exit status 77 as skipped, so a run that could not try every
# tool does not pass as though it had.
SKIPPED = 77

if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        print(f"{len(result.skipped)} test(s) skipped for want of a tool", file=sys.stderr)
        sys.exit(SKIPPED)
