// The channel through which the provider tells the program that started the
// broker what the broker's answers leave out, without a change to the pipe
// protocol: when $POSTERN_STATUS_FILE names a file (the client made it; the
// provider never creates one), each report is appended as one line
// "KIND\tN\tTEXT". The kinds:
//   outbox                 a submitted mail is in the Outbox, before its
//                          hand-over; TEXT its path
//   sent, queued, failed   a submit's outcome, N its recipients, TEXT why
//   profiles               the profiles file could not be used; TEXT "FILE\tWHAT"
//   dialog                 a dialog was not shown, and not because the person
//                          cancelled; TEXT why
//   unresolved, ambiguous  a recipient's name that matched no contact and is
//                          no address, or matched several; TEXT the name
//   limit                  the store's submit limit was read, N in KiB
//   draft                  a draft was saved with no compose program to show
//                          it; TEXT its path
//   resolved               an address that ResolveName or the address book
//                          dialog gave a recipient (a group: one line per
//                          member), N its recipient type (1 To, 2 Cc, 3 Bcc);
//                          TEXT "NAME\tADDRESS\tMAILBOX": the text it was
//                          resolved from (empty when chosen in the dialog),
//                          the address as the broker's answer carries it, and
//                          "Display Name <address>" as a header writes it (the
//                          address alone when there is no display name)
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace postern::provider {

inline constexpr char kStatusFileVariable[] = "POSTERN_STATUS_FILE";

// Control characters of `text` are written as blanks, except a tab; one write,
// so that lines of requests at once do not mix.
void AppendStatusLine(std::string_view kind, size_t number, std::string_view text);
// Whether $POSTERN_STATUS_FILE names a file: a line costly to make need not be
// made otherwise.
bool StatusFileNamed();

// The environment for a program the provider starts: this process's, less
// $POSTERN_STATUS_FILE, so that a program that runs on after the request (a
// flush of the queue, which loads this code too) writes nothing of its own
// into the file of the request that started it. The pointers are environ's;
// null-terminated, for execve.
std::vector<char*> EnvironmentWithoutStatusFile();

}  // namespace postern::provider
