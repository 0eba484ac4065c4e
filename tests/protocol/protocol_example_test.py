#!/usr/bin/env python3
"""Runs the Python client module `postern` against a broker:
    protocol_example_test.py MODULE BINDIR PROVIDERDIR TESTMAPIDIR VERSION
MODULE is docs/examples/postern.py or its installed copy, BINDIR the broker's
folder, VERSION the project's. With the real provider and a fresh home (a small request, and a SendMail whose
request is a memory file), and with the test provider, which echoes the
displayName it is sent when it has no profile (a large request and a large
response)."""
import importlib.util
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

MODULE, BIN, PROVIDER, TEST_MAPI, VERSION = sys.argv[1:6]
spec = importlib.util.spec_from_file_location("postern", MODULE)
postern_client = importlib.util.module_from_spec(spec)
spec.loader.exec_module(postern_client)
LARGE = 5 * 1024 * 1024  # beyond what one packet holds


class ProtocolExampleTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.name,
                    "POSTERN_PIPE_DIR": os.path.join(self.home.name, "pipes")}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                self.env[key] = os.environ[key]

    def tearDown(self):
        self.home.cleanup()

    def broker(self, dll_path):
        env = dict(self.env, POSTERN_DLL_PATH=dll_path)
        return postern_client.Broker(os.path.join(BIN, "postern-broker"), env=env)

    def test_real_provider_names_its_embedded_profile(self):
        with self.broker(PROVIDER) as broker:
            answer = broker.request("AutoCompleteFileName?displayName=Mail")
        self.assertEqual(answer, "SendMailResponse?displayName=Postern&error=0")

    def test_large_send_mail_request_lands_in_the_outbox(self):
        body = ("line of the body\n" * (LARGE // 17 + 1))
        payload = postern_client.query_string("SendMail", {
            "silent": "1", "to": "Ann <ann@example.org>", "subject": "Große & kleine = Teile", "message": body})
        self.assertGreater(len(payload), LARGE)
        with self.broker(PROVIDER) as broker:
            name, params = postern_client.parse_query_string(broker.request(payload))
            self.assertEqual(broker.files_sent, 1)
        self.assertEqual((name, params), ("SendMailResponse", {"error": "0", "result": "1"}))
        # No transport is configured: the message waits in the Outbox, whole.
        outbox = pathlib.Path(self.home.name, ".local/share/postern/Mail/.Outbox")
        messages = [p for d in ("new", "cur") for p in (outbox / d).glob("*")]
        self.assertEqual(len(messages), 1)
        text = messages[0].read_bytes()
        self.assertIn(b"ann@example.org", text)
        self.assertGreater(len(text), LARGE)

    def test_large_response_and_escaping_round_trip(self):
        cases = ["a b&c=d?e+f%g", "é ü 漢字 \U0001F600", "x" * LARGE + "é&="]
        with self.broker(TEST_MAPI) as broker:
            for text in cases:
                with self.subTest(length=len(text)):
                    payload = postern_client.query_string("AutoCompleteFileName", {"displayName": text})
                    answer = broker.request(payload)
                    self.assertEqual(postern_client.parse_query_string(answer),
                                     ("SendMailResponse", {"displayName": text, "error": "0"}))
            # Only the large one went as a memory file, both ways.
            self.assertEqual((broker.files_sent, broker.files_received), (1, 1))

    def run_module(self, *args, env):
        return subprocess.run([sys.executable, MODULE, *args], env=env, capture_output=True, text=True, timeout=60)

    def test_command_line_answers_help_version_and_a_request(self):
        env = dict(self.env, POSTERN_BROKER=os.path.join(BIN, "postern-broker"), POSTERN_DLL_PATH=PROVIDER)
        cases = [(["--version"], 0, f"postern {VERSION}\n"), (["--help"], 0, None),
                 (["AutoCompleteFileName?displayName=Mail"], 0, "SendMailResponse?displayName=Postern&error=0\n")]
        for args, status, output in cases:
            with self.subTest(args=args):
                run = self.run_module(*args, env=env)
                self.assertEqual(run.returncode, status, run.stderr)
                if output is None:
                    self.assertIn("python3 -m postern", run.stdout)
                else:
                    self.assertEqual(run.stdout, output)

    def test_broker_lookup_and_the_message_naming_where_it_looked(self):
        # Without $POSTERN_BROKER and with no broker on $PATH, only a copy of
        # the module installed under a prefix finds one: PREFIX/bin beside it.
        beside = pathlib.Path(MODULE).resolve().parents[3] / "bin" / "postern-broker"
        installed = beside.is_file()
        env = dict(self.env, PATH="/nonexistent", POSTERN_DLL_PATH=PROVIDER)
        run = self.run_module("AutoCompleteFileName?displayName=Mail", env=env)
        self.assertNotIn("Traceback", run.stderr)
        if installed:
            self.assertEqual((run.returncode, run.stdout), (0, "SendMailResponse?displayName=Postern&error=0\n"))
        else:
            self.assertEqual(run.returncode, 1)
            self.assertIn("looked at $PATH (/nonexistent), the module's prefix (", run.stderr)
        # A $POSTERN_BROKER that names nothing is the only place looked at.
        run = self.run_module("x", env=dict(env, POSTERN_BROKER="/nonexistent/postern-broker"))
        self.assertEqual(run.returncode, 1)
        self.assertNotIn("Traceback", run.stderr)
        self.assertIn("looked at $POSTERN_BROKER (/nonexistent/postern-broker)\n", run.stderr)

    def test_unstartable_broker_is_a_message(self):
        run = self.run_module("--broker-path", "/nonexistent/postern-broker", "x", env=self.env)
        self.assertEqual(run.returncode, 1)
        self.assertNotIn("Traceback", run.stderr)
        self.assertIn("cannot run the broker /nonexistent/postern-broker", run.stderr)

    def test_escaping_matches_the_broker(self):
        self.assertEqual(postern_client.query_string("n", {"x": "a b&c+~/:", "B": "é"}),
                         "n?B=%c3%a9&x=a%20b%26c%2b~/:")
        self.assertEqual(postern_client.pipe_file("XIPC_SRV\\pb"), "xipc_srv%5cpb")
        self.assertEqual(postern_client.pipe_file("my pipe"), "my%20pipe")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
