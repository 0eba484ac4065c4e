#!/usr/bin/env python3
"""scripts/check-layers.py on a small tree: the tree as it should be passes,
and each rule, broken once by a planted file, is reported.

    check_layers_test.py CHECK-LAYERS.PY"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1)

# Includes every rule allows: each folder and room uses the ones below it.
CLEAN = {
    "text/utf.h": "#include <string>\n",
    "platform/pipe.h": '#include "text/utf.h"\n#include <cstdint>\n',
    "platform/linux/pipe.cpp": '#include "platform/linux/fd.h"\n#include <unistd.h>\n',
    "platform/linux/fd.h": "",
    "mapi/MAPI.h": '#include "platform/pipe.h"\n',
    "foundation/Thread.h": '#include "platform/pipe.h"\n#include <thread>\n',
    "ipc/Message.h": '#include "foundation/Thread.h"\n',
    "mail/SendMail.cpp": '#include "ipc/Message.h"\n#include "mapi/MAPI.h"\n',
    "broker/main.cpp": '#include "mail/SendMail.h"\n',
    "provider/base/HomeFolder.h": '#include "text/utf.h"\n#include <glib.h>\n',
    "provider/process/ChildCommand.h": '#include "text/utf.h"\n#include <unistd.h>\n',
    "provider/mime/Mailbox.cpp": '#include "provider/base/HomeFolder.h"\n',
    "provider/store/MaildirStore.h": '#include "provider/mime/Mailbox.h"\n',
    "provider/send/Outbox.h": '#include "provider/store/MaildirStore.h"\n#include "provider/process/ChildCommand.h"\n',
    "provider/compose/ComposeForm.h": '#include "provider/store/MaildirStore.h"\n',
    "provider/contacts/ContactBook.h": '#include "provider/process/ChildCommand.h"\n',
    "provider/profile/Profile.h": '#include "provider/compose/ComposeForm.h"\n#include "provider/contacts/ContactBook.h"\n',
    "provider/mapi/Session.cpp": '#include "mapi/MAPI.h"\n#include "provider/profile/Profile.h"\n'
                                 '#include "provider/send/Outbox.h"\n',
    "client/PosternClient.h": '#include "ipc/Message.h"\n',
    "client/ChildProgram.h": '#include "provider/process/ChildCommand.h"\n',
    "client/include/postern/client.hpp": '#include "postern/visibility.h"\n',
    "client/library/MailClient.cpp": '#include "postern/client.hpp"\n#include "client/PosternClient.h"\n',
    "tools/policy/PolicyPipe.h": '#include "client/PosternClient.h"\n',
    "tools/send/main.cpp": '#include "tools/policy/PolicyPipe.h"\n',
    "tools/queue/main.cpp": '#include "provider/send/Outbox.h"\n',
}

# One planted file each: (what it breaks, its path, its text, what the report says).
VIOLATIONS = [
    ("upward include", "ipc/Up.cpp", '#include "mail/SendMail.h"', "ipc/ may not include mail/ (a layer above it)"),
    ("layer beside", "foundation/Side.cpp", '#include "mapi/MAPI.h"',
     "foundation/ may not include mapi/ (a layer beside it)"),
    ("OS header in the system's code", "mail/Os.cpp", "#include <unistd.h>",
     "the system's code may not include an operating-system header"),
    ("platform/linux/ in the system's code", "broker/Linux.cpp", '#include "platform/linux/fd.h"',
     "the system's code uses platform/ headers, not platform/linux/"),
    ("public platform header shows Linux", "platform/event.h", '#include "platform/linux/fd.h"',
     "a public platform header may not show the Linux side"),
    ("provider includes broker/", "provider/mapi/Broker.cpp", '#include "broker/main.h"',
     "provider/ may not include broker/"),
    ("provider includes platform/", "provider/base/Pipe.cpp", '#include "platform/pipe.h"',
     "provider/ may not include platform/"),
    ("system's code includes the provider", "mail/Store.cpp", '#include "provider/store/MaildirStore.h"',
     "mail/ may not include provider/"),
    ("room includes a higher room", "provider/mime/Send.cpp", '#include "provider/send/Outbox.h"',
     "provider/mime/ may not include provider/send/ (a room above it)"),
    ("room includes the room beside it", "provider/send/Compose.cpp", '#include "provider/compose/ComposeForm.h"',
     "provider/send/ may not include provider/compose/ (a room beside it)"),
    ("the launcher uses another room", "provider/process/Home.cpp", '#include "provider/base/HomeFolder.h"',
     "provider/process/ may not include provider/base/ (a room beside it)"),
    ("room without a rank", "provider/extra/Extra.cpp", "", "provider/extra/ has no rank in ROOMS"),
    ("text/ includes the house", "text/Pipe.cpp", '#include "platform/pipe.h"',
     "text/ may not include platform/ (a layer above it)"),
    ("OS header in text/", "text/Locale.cpp", "#include <iconv.h>", "text/ may not include an operating-system header"),
    ("tools sibling", "tools/send/Queue.cpp", '#include "tools/queue/QueueCommands.h"',
     "tools/send/ may not include tools/queue/ (a room beside it)"),
    ("tools room above", "tools/policy/Send.cpp", '#include "tools/send/SendOptions.h"',
     "tools/policy/ may not include tools/send/ (a room above it)"),
    ("client includes its library", "client/Api.cpp", '#include "client/library/ErrorTexts.h"',
     "client/ may not include client/library/ (a room above it)"),
    ("client includes the installed API", "client/Public.cpp", '#include "postern/client.hpp"',
     "client/ may not include client/include/ (a room beside it)"),
    ("installed header includes the house", "client/include/postern/types.h", '#include "platform/types.h"',
     "the installed client/include/ may include only its own headers"),
    ("client includes the provider", "client/Store.cpp", '#include "provider/store/MaildirStore.h"',
     "client/ may not include provider/"),
]


def write(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def check(root):
    return subprocess.run([sys.executable, SCRIPT, str(root)], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            write(pathlib.Path(folder), CLEAN)
            result = check(folder)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIn("every include points down", result.stdout)

    def test_each_planted_violation_is_reported_alone(self):
        for what, name, text, report in VIOLATIONS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write(pathlib.Path(folder), CLEAN | {name: text + "\n"})
                result = check(folder)
                self.assertEqual(result.returncode, 1, result.stdout)
                faults = result.stdout.splitlines()[:-1]
                self.assertEqual(len(faults), 1, result.stdout)
                self.assertTrue(faults[0].startswith(name + ":"), faults[0])
                self.assertIn(report, faults[0])


if __name__ == "__main__":
    unittest.main()
