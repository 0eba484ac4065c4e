#!/usr/bin/env python3
"""postern-portal on a private session bus of its own (dbus-run-session):
    portal_test.py BINDIR SHAREDIR
- ComposeEmail called on the backend interface directly: the draft that lands
  in Drafts (recipients, subject, body, attachments byte for byte) and the
  compose command's argv;
- bad input answered with 2, the service answering the next call;
- Request.Close answering a pending call with 1 and sending nothing;
- the whole path through Debian's xdg-desktop-portal as the frontend, called as
  an application calls org.freedesktop.portal.Email.ComposeEmail with
  attachment_fds, answered on its Request object's Response signal.
Exits 77 (skipped) when dbus-run-session or Python's gi is missing; the
frontend's test is skipped when xdg-desktop-portal is not installed."""
import email
import email.policy
import json
import os
import pathlib
import resource
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77
WAIT = 60
BUS_NAME = "org.freedesktop.impl.portal.desktop.postern"
OBJECT = "/org/freedesktop/portal/desktop"
FRONTEND = "/usr/libexec/xdg-desktop-portal"


def reexec_where_needed():
    """Runs this script on a private bus, under a Python that has gi."""
    if os.environ.get("POSTERN_PORTAL_TEST_BUS") != "1":
        if shutil.which("dbus-run-session") is None:
            print("SKIP: dbus-run-session is not installed")
            sys.exit(SKIP)
        os.environ["POSTERN_PORTAL_TEST_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    try:
        import gi  # noqa: F401
    except ImportError:
        if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
        print("SKIP: Python's gi (python3-gi) is not installed")
        sys.exit(SKIP)


if __name__ == "__main__":
    reexec_where_needed()

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BIN = pathlib.Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None
SHARE = pathlib.Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def wait_for(check, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    return check()


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def another_connection():
    """A connection of its own, another caller than bus()."""
    return Gio.DBusConnection.new_for_address_sync(
        Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def name_has_owner(name):
    reply = bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                            GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


class User:
    """A home of its own, a profile whose compose command records its argv, and
    a postern-portal serving on the private bus with that environment. With
    `mail_program`, the profile has no compose command, and the desktop's
    mail program (a stand-in of that name, the home's default mailto: handler)
    records its argv and keeps a copy of each file it is given after --attach."""

    def __init__(self, broker=None, mail_program=None, profile_extra="", open_files=None):
        self.folder = tempfile.TemporaryDirectory(prefix="postern-portal-")
        self.home = pathlib.Path(self.folder.name)
        self.store = self.home / "Mail"
        self.shared = self.home / "shared"
        self.shared.mkdir()
        self.composed = self.home / "composed"
        self.composed.mkdir()
        recorder = self.home / "compose.sh"
        recorder.write_text('#!/bin/sh\nprintf "%s\\n" "$@" > "$HOME/composed/$$.tmp" && '
                            'mv "$HOME/composed/$$.tmp" "$HOME/composed/$$.args"\n')
        recorder.chmod(0o755)
        compose = f'compose = [{json.dumps(str(recorder))}, "--draft", "{{draft}}"]\n'
        (self.home / "profiles.toml").write_text(
            f'default = "Work"\n[profile.Work]\nstore = {json.dumps(str(self.store))}\n'
            f'from = "Jane Doe <jane@example.org>"\n{"" if mail_program else compose}'
            + profile_extra)
        self.env = dict(os.environ, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / "config"),
                        XDG_DATA_HOME=str(self.home / "data"), POSTERN_CONFIG=str(self.home / "profiles.toml"),
                        POSTERN_PIPE_DIR=str(self.home / "pipes"), TMPDIR=str(self.home), LANG="C.UTF-8")
        if mail_program:
            self.add_mail_program(mail_program)
        if broker:
            self.env["POSTERN_BROKER"] = str(broker)
        self.log = open(self.home / "portal.log", "w+")
        limit = None
        if open_files:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        self.portal = subprocess.Popen([str(BIN / "postern-portal")], env=self.env, stdout=self.log,
                                       stderr=subprocess.STDOUT, preexec_fn=limit)
        if not wait_for(lambda: name_has_owner(BUS_NAME) or self.portal.poll() is not None):
            raise RuntimeError("postern-portal did not take its name")

    def add_mail_program(self, name):
        self.received = self.home / "received"
        for folder in ("bin", "received", "config", "data/applications", "none"):
            (self.home / folder).mkdir(parents=True, exist_ok=True)
        (self.home / "runtime").mkdir(mode=0o700)
        program = self.home / "bin" / name
        program.write_text('#!/bin/sh\nprintf "%s\\0" "$@" > "$HOME/composed/$$.tmp"\ntake=0\n'
                           'for a in "$@"; do [ $take = 1 ] && cp "$a" "$HOME/received/"; '
                           '[ "$a" = --attach ] && take=1 || take=0; done\n'
                           'mv "$HOME/composed/$$.tmp" "$HOME/composed/$$.args"\n')
        program.chmod(0o755)
        (self.home / "data/applications" / f"{name}.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName={name}\nExec={name} %u\nMimeType=x-scheme-handler/mailto;\n")
        (self.home / "config/mimeapps.list").write_text(
            f"[Default Applications]\nx-scheme-handler/mailto={name}.desktop\n")
        self.env.update(PATH=f"{self.home / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                        XDG_DATA_DIRS=str(self.home / "none"), XDG_CONFIG_DIRS=str(self.home / "none"),
                        XDG_RUNTIME_DIR=str(self.home / "runtime"))

    def mail_program_runs(self):
        """The argument vectors the mail program was started with."""
        return [run.read_bytes().split(b"\0")[:-1] for run in self.compose_runs()]

    def write(self, name, data):
        path = self.shared / name
        path.write_bytes(data)
        return path

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def drafts(self):
        return sorted(p for d in ("new", "cur") for p in (self.store / ".Drafts" / d).glob("*"))

    def compose_runs(self):
        return sorted(self.composed.glob("*.args"))

    def close(self):
        self.portal.terminate()
        status = self.portal.wait(WAIT)
        self.log.close()
        self.folder.cleanup()
        return status


def compose(handle, options, parent="", app="org.example.App", connection=None):
    """ComposeEmail on the backend; its (response, results)."""
    reply = (connection or bus()).call_sync(
        BUS_NAME, OBJECT, "org.freedesktop.impl.portal.Email", "ComposeEmail",
        GLib.Variant("(ossa{sv})", (handle, app, parent, options)), GLib.VariantType("(ua{sv})"),
        Gio.DBusCallFlags.NONE, WAIT * 1000, None)
    return reply.unpack()


def read_mail(path):
    with open(path, "rb") as file:
        return email.message_from_binary_file(file, policy=email.policy.default)


def attachments_of(mail):
    return [(part.get_filename(), part.get_payload(decode=True)) for part in mail.iter_attachments()]


class BackendTest(unittest.TestCase):
    def setUp(self):
        self.user = User()

    def tearDown(self):
        self.assertEqual(self.user.close(), 0)

    def test_a_call_leaves_its_draft_and_runs_the_compose_command(self):
        binary = bytes(range(256)) * 40
        report = self.user.write("report.bin", binary)
        notes = self.user.write("notes – März.txt", "Grüße\n".encode())
        options = {
            "address": GLib.Variant("s", "anna@example.org"),
            "addresses": GLib.Variant("as", ["bob@example.org"]),
            "cc": GLib.Variant("as", ["carol@example.org"]),
            "bcc": GLib.Variant("as", ["dave@example.org"]),
            "subject": GLib.Variant("s", "Quarterly report"),
            "body": GLib.Variant("s", "See the report."),
            "attachments": GLib.Variant("as", [report.as_uri(), notes.as_uri()]),
            "activation_token": GLib.Variant("s", "token"),
            "a-later-option": GLib.Variant("u", 7),
        }
        self.assertEqual(compose("/org/freedesktop/portal/desktop/request/1_1/t", options, parent="x11:1f"), (0, {}))
        drafts = self.user.drafts()
        self.assertEqual(len(drafts), 1, self.user.stderr())
        mail = read_mail(drafts[0])
        self.assertEqual(mail["To"], "anna@example.org, bob@example.org")
        self.assertEqual(mail["Cc"], "carol@example.org")
        self.assertEqual(mail["Bcc"], "dave@example.org")
        self.assertEqual(mail["Subject"], "Quarterly report")
        self.assertEqual(mail.get_body(("plain",)).get_content().strip(), "See the report.")
        self.assertEqual(attachments_of(mail), [("report.bin", binary), ("notes – März.txt", "Grüße\n".encode())])
        runs = wait_for(self.user.compose_runs, 10)
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0].read_text().splitlines(), ["--draft", str(drafts[0])])

    def test_a_profile_without_compose_opens_the_desktops_mail_program(self):
        self.user.close()
        self.user = User(mail_program="claws-mail")
        binary = bytes(range(256)) * 40
        report = self.user.write("report, \"final\".bin", binary)
        options = {
            "address": GLib.Variant("s", "anna@example.org"),
            "cc": GLib.Variant("as", ["carol@example.org"]),
            "subject": GLib.Variant("s", "Grüße, 'Anna'"),
            "body": GLib.Variant("s", "See the report,\nit's done."),
            "attachments": GLib.Variant("as", [report.as_uri()]),
        }
        self.assertEqual(compose("/org/freedesktop/portal/desktop/request/1_1/auto", options), (0, {}),
                         self.user.stderr())
        runs = wait_for(self.user.mail_program_runs, 10)
        [folder] = (self.user.home / "runtime" / "postern").glob("compose-*")
        self.assertEqual(runs, [[b"--compose",
                                 b"mailto:anna@example.org?cc=carol@example.org&subject=Gr%C3%BC%C3%9Fe%2C%20%27Anna%27"
                                 b"&body=See%20the%20report%2C%0D%0Ait%27s%20done.",
                                 b"--attach", f"{folder}/report, \"final\".bin".encode()]])
        self.assertEqual((self.user.received / 'report, "final".bin').read_bytes(), binary)
        # The mail program took the mail over: no draft stays.
        self.assertEqual(self.user.drafts(), [])

    def test_a_failure_is_answered_2_with_a_sentence_that_names_its_cause(self):
        cases = [
            ("a profiles file at fault", "bogus = 1\n", "anna@example.org", 10,
             "the mail was not sent: the mail profiles file cannot be used: "),
            ("the size limit", "max_submit_kb = 4\n", "anna@example.org", 5000,
             "the mail was not sent: the attachments come to 5 KiB, at or above the profile's limit of 4 KiB "
             "(max_submit_kb); attach less, or raise max_submit_kb (SENDMAIL_E_SUBMIT_LIMIT 0x8004666D)"),
            # Not the person's cancel, so not answered 1.
            ("a dialog that cannot be shown", 'dialog = ["/no/such/helper"]\n', "Nobody", 10,
             "the mail was not sent: the dialog could not be shown: cannot start the dialog helper /no/such/helper: "
             "No such file or directory; install it or set the profile's dialog (MAPI_E_USER_CANCEL 0x80040113)"),
        ]
        for name, extra, address, size, sentence in cases:
            with self.subTest(name):
                self.user.close()
                self.user = User(profile_extra=extra)
                attachment = self.user.write("a.bin", b"x" * size)
                self.assertEqual(compose("/org/freedesktop/portal/desktop/request/1_1/f", {
                    "address": GLib.Variant("s", address),
                    "attachments": GLib.Variant("as", [attachment.as_uri()])})[0], 2, self.user.stderr())
                self.assertIn(sentence, self.user.stderr())
                self.assertEqual(self.user.drafts(), [])

    def test_bad_input_is_answered_with_2_and_the_next_call_composes(self):
        folder = self.user.shared / "folder"
        folder.mkdir()
        good = self.user.write("good.txt", b"good")
        not_utf8 = self.user.shared / os.fsdecode(b"\xff.txt")
        not_utf8.write_bytes(b"x")
        many = [self.user.write(f"{i}.txt", b"%d" % i).as_uri() for i in range(1000)]
        long = self.user.write("y" * 250 + ".txt", b"long")
        fifo = self.user.shared / "fifo"
        os.mkfifo(fifo)
        unreadable = self.user.write("unreadable.txt", b"private")
        unreadable.chmod(0)
        cases = [
            ("a URI that is not file://", {"attachments": GLib.Variant("as", ["https://example.org/a.txt"])}),
            ("a file URI of another host", {"attachments": GLib.Variant("as", ["file://elsewhere" + str(good)])}),
            ("a relative path", {"attachments": GLib.Variant("as", ["good.txt"])}),
            ("a path that names no file", {"attachments": GLib.Variant("as", [(self.user.shared / "gone").as_uri()])}),
            ("a folder", {"attachments": GLib.Variant("as", [folder.as_uri()])}),
            ("a path that is not UTF-8", {"attachments": GLib.Variant("as", [f"file://{self.user.shared}/%FF.txt"])}),
            ("a path holding ';'", {"attachments": GLib.Variant("as", [good.as_uri() + "%3B"])}),
            ("a subject that is bytes, not text", {"subject": GLib.Variant("ay", b"\xff\xfe")}),
            ("addresses as one string", {"addresses": GLib.Variant("s", "anna@example.org")}),
            ("attachments as one string", {"attachments": GLib.Variant("s", good.as_uri())}),
            ("1,000 attachments, more than the broker takes", {"attachments": GLib.Variant("as", many)}),
            ("paths too long together for the broker", {"attachments": GLib.Variant("as", [long.as_uri()] * 200)}),
            ("a path longer than the broker takes", {"attachments": GLib.Variant("as", [long.as_uri()])}),
            ("a file of /proc, which reads as the broker's own", {"attachments": GLib.Variant("as", ["/proc/self/environ"])}),
            ("a FIFO", {"attachments": GLib.Variant("as", [fifo.as_uri()])}),
            ("a device", {"attachments": GLib.Variant("as", ["/dev/zero"])}),
        ]
        if os.geteuid() != 0:  # root reads it all the same
            cases.append(("a file that cannot be read", {"attachments": GLib.Variant("as", [unreadable.as_uri()])}))
        for name, options in cases:
            with self.subTest(name):
                options.setdefault("address", GLib.Variant("s", "anna@example.org"))
                self.assertEqual(compose("/org/freedesktop/portal/desktop/request/1_1/bad", options)[0], 2)
        self.assertEqual(self.user.drafts(), [])
        # A call of the wrong signature never reaches the service's code.
        with self.assertRaises(GLib.Error):
            bus().call_sync(BUS_NAME, OBJECT, "org.freedesktop.impl.portal.Email", "ComposeEmail",
                            GLib.Variant("(ossa{ss})", ("/r", "app", "", {"subject": "x"})), None,
                            Gio.DBusCallFlags.NONE, WAIT * 1000, None)
        log = self.user.stderr()
        self.assertIn("not a regular file", log)
        self.assertIn("a file of the kernel's, not one with data of its own: /proc/self/environ", log)
        self.assertIn("the path is longer than the broker takes", log)
        self.assertNotIn("refused the broker", log, "a broker was started for a bad call")
        self.assertEqual(compose("/org/freedesktop/portal/desktop/request/1_1/good", {
            "address": GLib.Variant("s", "anna@example.org"), "attachments": GLib.Variant("as", [good.as_uri()])}),
            (0, {}))
        self.assertEqual(len(self.user.drafts()), 1)

    def test_as_many_attachments_as_the_broker_takes_are_all_composed(self):
        # 200 paths, the broker's most, long enough together to come close to
        # its value's 52,200 units.
        name = "x" * min(200, 250 - len(str(self.user.shared)))
        files = [self.user.write(f"{i:03}-{name}.txt", b"part %d\n" % i) for i in range(200)]
        response, _ = compose("/org/freedesktop/portal/desktop/request/1_1/many", {
            "address": GLib.Variant("s", "anna@example.org"),
            "attachments": GLib.Variant("as", [f.as_uri() for f in files])})
        self.assertEqual(response, 0, self.user.stderr())
        mail = read_mail(self.user.drafts()[0])
        self.assertEqual(attachments_of(mail), [(f.name, f.read_bytes()) for f in files])

    def test_a_link_is_attached_as_its_file_under_its_own_name(self):
        secret = self.user.write("secret.txt", b"secret")
        link = self.user.shared / "link.txt"
        link.symlink_to(secret)
        self.assertEqual(compose("/org/freedesktop/portal/desktop/request/1_1/link", {
            "address": GLib.Variant("s", "anna@example.org"), "attachments": GLib.Variant("as", [link.as_uri()])}),
            (0, {}))
        self.assertEqual(attachments_of(read_mail(self.user.drafts()[0])), [("link.txt", b"secret")])


class CloseTest(unittest.TestCase):
    """A broker that takes 3 s to start keeps the call pending long enough to close it."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="postern-portal-slow-")
        slow = pathlib.Path(self.folder.name) / "slow-broker"
        slow.write_text(f'#!/bin/sh\nsleep 3\nexec {json.dumps(str(BIN / "postern-broker"))} "$@"\n')
        slow.chmod(0o755)
        self.user = User(broker=slow)

    def tearDown(self):
        self.assertEqual(self.user.close(), 0)
        self.folder.cleanup()

    def close_request(self, handle, connection=None):
        (connection or bus()).call_sync(BUS_NAME, handle, "org.freedesktop.impl.portal.Request", "Close", None, None,
                                        Gio.DBusCallFlags.NONE, WAIT * 1000, None)

    def test_close_answers_1_at_once_and_nothing_is_composed(self):
        handle = "/org/freedesktop/portal/desktop/request/1_1/closed"
        answers = []
        started = time.monotonic()
        caller = threading.Thread(target=lambda: answers.append(
            (compose(handle, {"address": GLib.Variant("s", "anna@example.org")}), time.monotonic() - started)))
        caller.start()
        # Only the caller may close its request; another is refused once the
        # request exists.
        stranger = another_connection()
        self.assertTrue(wait_for(lambda: "AccessDenied" in self.close_error(handle, stranger), 5))
        self.close_request(handle)
        caller.join(WAIT)
        (response, _), elapsed = answers[0]
        self.assertEqual(response, 1)
        self.assertLess(elapsed, 2.5)
        self.assertIn("does not exist", self.close_error(handle))
        # The broker comes up after the close and is sent nothing.
        time.sleep(4)
        self.assertEqual(self.user.drafts(), [])
        self.assertEqual(compose(handle, {"address": GLib.Variant("s", "anna@example.org")}), (0, {}))
        self.assertEqual(len(self.user.drafts()), 1)

    def test_a_handle_in_use_is_refused_to_another_call(self):
        handle = "/org/freedesktop/portal/desktop/request/1_1/taken"
        answers = []
        first = threading.Thread(target=lambda: answers.append(
            compose(handle, {"address": GLib.Variant("s", "anna@example.org")})))
        first.start()
        stranger = another_connection()
        self.assertTrue(wait_for(lambda: "AccessDenied" in self.close_error(handle, stranger), 5))
        self.assertEqual(compose(handle, {"address": GLib.Variant("s", "eve@example.org")}, connection=stranger),
                         (2, {}))
        first.join(WAIT)
        self.assertEqual(answers, [(0, {})])
        self.assertEqual(read_mail(self.user.drafts()[0])["To"], "anna@example.org")

    def test_calls_do_not_wait_for_each_other(self):
        answers = []
        started = time.monotonic()
        callers = [threading.Thread(target=lambda i=i: answers.append(compose(
            f"/org/freedesktop/portal/desktop/request/1_1/c{i}", {"address": GLib.Variant("s", "anna@example.org")})))
            for i in range(3)]
        for caller in callers:
            caller.start()
        for caller in callers:
            caller.join(WAIT)
        self.assertEqual(answers, [(0, {})] * 3)
        self.assertLess(time.monotonic() - started, 8, "three 3-second brokers one after the other")
        self.assertEqual(len(self.user.drafts()), 3)

    def test_a_link_turned_to_another_file_while_the_broker_starts_is_not_read(self):
        handed = self.user.write("handed.txt", b"handed")
        secret = self.user.write("secret.txt", b"secret")
        link = self.user.shared / "link.txt"
        link.symlink_to(handed)
        answers = []
        caller = threading.Thread(target=lambda: answers.append(compose(
            "/org/freedesktop/portal/desktop/request/1_1/swap",
            {"address": GLib.Variant("s", "anna@example.org"), "attachments": GLib.Variant("as", [link.as_uri()])})))
        caller.start()
        time.sleep(1)
        link.unlink()
        link.symlink_to(secret)
        caller.join(WAIT)
        self.assertEqual(answers, [(0, {})])
        for name, data in attachments_of(read_mail(self.user.drafts()[0])):
            self.assertNotIn(b"secret", data or b"", name)
        self.assertIn(f"refused the broker {link}", self.user.stderr())

    def close_error(self, handle, connection=None):
        try:
            self.close_request(handle, connection)
        except GLib.Error as error:
            return error.message
        return ""


def compose_async(handles, options):
    """ComposeEmail for each handle at once; a dict of handle -> response, filled as answers come."""
    answers = {}
    connection = bus()

    def done(source, result, handle):
        try:
            answers[handle] = source.call_finish(result).unpack()[0]
        except GLib.Error as error:
            answers[handle] = error.message

    for handle in handles:
        connection.call(BUS_NAME, OBJECT, "org.freedesktop.impl.portal.Email", "ComposeEmail",
                        GLib.Variant("(ossa{sv})", (handle, "org.example.App", "", options)),
                        GLib.VariantType("(ua{sv})"), Gio.DBusCallFlags.NONE, WAIT * 1000, None, done, handle)
    return answers


def pump_until(check, seconds):
    """Runs the default main context until check() or the time is up."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while not check() and time.monotonic() < deadline:
        context.iteration(False)
        time.sleep(0.002)
    return check()


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class StopTest(unittest.TestCase):
    """SIGTERM while calls are pending: every call answered, their brokers and
    dialogs stopped, the portal ended within a second."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="postern-portal-stop-")
        self.started = pathlib.Path(self.folder.name) / "started"
        slow = pathlib.Path(self.folder.name) / "slow-broker"
        slow.write_text(f'#!/bin/sh\necho $$ >> {json.dumps(str(self.started))}\nsleep 3\n'
                        f'exec {json.dumps(str(BIN / "postern-broker"))} "$@"\n')
        slow.chmod(0o755)
        self.slow = slow

    def tearDown(self):
        self.folder.cleanup()

    def started_pids(self):
        return [int(line) for line in self.started.read_text().split()] if self.started.exists() else []

    def terminate(self, user):
        began = time.monotonic()
        user.portal.send_signal(signal.SIGTERM)
        status = user.portal.wait(WAIT)
        return status, time.monotonic() - began

    def test_hundreds_of_calls_under_a_descriptor_limit_are_all_answered_and_sigterm_ends_it(self):
        user = User(broker=self.slow, open_files=96)
        try:
            handles = [f"/org/freedesktop/portal/desktop/request/1_1/many{i}" for i in range(300)]
            answers = compose_async(handles, {"address": GLib.Variant("s", "anna@example.org")})
            # Those beyond the bound, and those a resource failed, are answered at once.
            self.assertTrue(pump_until(lambda: len(answers) >= len(handles) - PortalCap, 20), user.stderr()[-2000:])
            pump_until(lambda: False, 0.5)
            status, took = self.terminate(user)
            self.assertTrue(pump_until(lambda: len(answers) == len(handles), 5), (len(answers), user.stderr()[-2000:]))
            self.assertEqual(status, 0, user.stderr()[-2000:])
            self.assertLess(took, 1.5)
            self.assertEqual(set(answers.values()), {2}, answers)
            log = user.stderr()
            self.assertIn("too many calls in progress", log)
            self.assertIn("the portal is stopping", log)
            self.assertTrue(self.started_pids())
            self.assertTrue(wait_for(lambda: all(gone(pid) for pid in self.started_pids()), 5))
            self.assertEqual(user.drafts(), [])
        finally:
            user.log.close()
            user.folder.cleanup()

    def test_a_call_whose_dialog_is_open_is_answered_1_and_its_dialog_ends(self):
        dialogs = pathlib.Path(self.folder.name) / "dialogs"
        dialog = pathlib.Path(self.folder.name) / "dialog"
        dialog.write_text(f'#!/bin/sh\necho $$ >> {json.dumps(str(dialogs))}\nexec sleep 300\n')
        dialog.chmod(0o755)
        user = User(profile_extra=f'contacts = "~/contacts.vcf"\ndialog = [{json.dumps(str(dialog))}]\n')
        try:
            answers = compose_async(["/org/freedesktop/portal/desktop/request/1_1/dialog"],
                                    {"address": GLib.Variant("s", "Nobody Known")})
            self.assertTrue(wait_for(dialogs.exists, 20), user.stderr())
            status, took = self.terminate(user)
            self.assertTrue(pump_until(lambda: answers, 5))
            self.assertEqual(list(answers.values()), [1])
            self.assertEqual(status, 0)
            self.assertLess(took, 1.5)
            self.assertTrue(wait_for(lambda: all(gone(int(p)) for p in dialogs.read_text().split()), 5))
        finally:
            user.log.close()
            user.folder.cleanup()


PortalCap = 32


@unittest.skipUnless(os.access(FRONTEND, os.X_OK), "xdg-desktop-portal is not installed")
class FrontendTest(unittest.TestCase):
    """xdg-desktop-portal on the same bus, told where Postern's .portal file is
    and that the desktop is "postern", as the frontend of an application's call."""

    def setUp(self):
        # The tests named for the mail program run on a profile without compose.
        self.user = User(mail_program="claws-mail" if "mail_program" in self._testMethodName else None)
        # The frontend reads the system's data folders (its GSettings schemas)
        # even where the user's mail program is looked up in the home alone.
        env = dict(self.user.env, XDG_DATA_DIRS=os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share"),
                   XDG_DESKTOP_PORTAL_DIR=str(SHARE / "xdg-desktop-portal" / "portals"),
                   XDG_CURRENT_DESKTOP="postern")
        self.frontend = subprocess.Popen([FRONTEND, "--verbose"], env=env, stdout=self.user.log,
                                         stderr=subprocess.STDOUT)
        self.assertTrue(wait_for(lambda: name_has_owner("org.freedesktop.portal.Desktop")), self.user.stderr())

    def tearDown(self):
        self.frontend.terminate()
        self.frontend.wait(WAIT)
        self.assertEqual(self.user.close(), 0)

    def compose_through_frontend(self, attachment):
        """ComposeEmail as an application calls it, the file as attachment_fds;
        the Response signals of its request."""
        connection = bus()
        token = "postern_test"
        sender = connection.get_unique_name()[1:].replace(".", "_")
        request = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
        responses = []
        loop = GLib.MainLoop()

        def on_response(_connection, _sender, _path, _interface, _signal, parameters):
            responses.append(parameters.unpack())
            loop.quit()

        connection.signal_subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response",
                                    request, None, Gio.DBusSignalFlags.NONE, on_response)
        fds = Gio.UnixFDList()
        with open(attachment, "rb") as file:
            index = fds.append(file.fileno())
        options = {
            "handle_token": GLib.Variant("s", token),
            "address": GLib.Variant("s", "anna@example.org"),
            "cc": GLib.Variant("as", ["carol@example.org"]),
            "subject": GLib.Variant("s", "Minutes"),
            "body": GLib.Variant("s", "The minutes of Friday."),
            "attachment_fds": GLib.Variant("ah", [index]),
        }
        reply, _ = connection.call_with_unix_fd_list_sync(
            "org.freedesktop.portal.Desktop", OBJECT, "org.freedesktop.portal.Email", "ComposeEmail",
            GLib.Variant("(sa{sv})", ("", options)), GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, WAIT * 1000,
            fds, None)
        self.assertEqual(reply.unpack()[0], request)
        GLib.timeout_add_seconds(WAIT, loop.quit)
        loop.run()
        return responses

    def test_an_application_composes_through_the_frontend(self):
        data = bytes(range(256)) * 64
        attachment = self.user.write("minutes.bin", data)
        responses = self.compose_through_frontend(attachment)
        self.assertEqual(responses, [(0, {})], self.user.stderr())
        drafts = self.user.drafts()
        self.assertEqual(len(drafts), 1)
        mail = read_mail(drafts[0])
        self.assertEqual((mail["To"], mail["Cc"], mail["Subject"]), ("anna@example.org", "carol@example.org", "Minutes"))
        self.assertEqual(attachments_of(mail), [("minutes.bin", data)])

    def test_an_application_reaches_the_desktops_mail_program(self):
        data = bytes(range(256)) * 64
        attachment = self.user.write("minutes.bin", data)
        self.assertEqual(self.compose_through_frontend(attachment), [(0, {})], self.user.stderr())
        [run] = wait_for(self.user.mail_program_runs, 10)
        self.assertEqual(run[:2], [b"--compose", b"mailto:anna@example.org?cc=carol@example.org&subject=Minutes"
                                                 b"&body=The%20minutes%20of%20Friday."])
        self.assertEqual(run[2], b"--attach")
        self.assertEqual((self.user.received / "minutes.bin").read_bytes(), data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
