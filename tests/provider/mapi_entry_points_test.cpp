// mapi32.so as the broker's loader sees it: loaded with dlopen from
// lib/postern, its seven entry points the only symbols it exports, kept
// mapped after dlclose with nothing of one initialisation left for the next,
// and the entry points' answers for initialisation, profiles and balance.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "mapi/EntryPoints.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::testing::TempFolder;

// The same string goes to dlopen and nm and is searched for in /proc/self/maps, so it must be
// spelled as the kernel reports the mapping, with no symbolic link or relative part in it.
const std::string kLibrary = std::string(POSTERN_PROVIDER_DIR) + "/mapi32.so";

// One matching line is enough, so this is true while even a single segment of the file is still
// mapped.
bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(path) != std::string::npos) return true;
  }
  return false;
}

// One load of the library for the length of a scope. When dlopen fails, the constructor stops
// early and the entry points stay null, so a test checks handle before it calls through them. The
// object is passed on by reference, as a copy would close the same handle a second time.
struct Library {
  Library() {
    // RTLD_NOW makes an unresolved symbol fail here rather than at some later call, and RTLD_LOCAL
    // keeps the library's symbols from resolving those of others, so its functions are reached
    // through dlsym alone.
    handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    initialize = reinterpret_cast<LPMAPIINITIALIZE>(dlsym(handle, kMAPIInitializeName));
    uninitialize = reinterpret_cast<LPMAPIUNINITIALIZE>(dlsym(handle, kMAPIUninitializeName));
    logon = reinterpret_cast<LPMAPILOGONEX>(dlsym(handle, kMAPILogonExName));
    allocate = reinterpret_cast<LPMAPIALLOCATEBUFFER>(dlsym(handle, kMAPIAllocateBufferName));
    freeBuffer = reinterpret_cast<LPMAPIFREEBUFFER>(dlsym(handle, kMAPIFreeBufferName));
    adminProfiles = reinterpret_cast<LPMAPIADMINPROFILES>(dlsym(handle, kMAPIAdminProfilesName));
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  void* handle = nullptr;
  LPMAPIINITIALIZE initialize = nullptr;
  LPMAPIUNINITIALIZE uninitialize = nullptr;
  LPMAPILOGONEX logon = nullptr;
  LPMAPIALLOCATEBUFFER allocate = nullptr;
  LPMAPIFREEBUFFER freeBuffer = nullptr;
  LPMAPIADMINPROFILES adminProfiles = nullptr;
};

// What the process writes to standard error while it lives.
class CapturedError {
 public:
  // The redirection is of descriptor 2 itself, so output is caught whether it comes from this
  // binary or from the loaded library. Flushing first sends text that is already buffered to where
  // it belonged. A capture begun while another runs saves that one's file as its own place to
  // return to.
  CapturedError() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~CapturedError() { restore(); }
  // Ends the capture before reading, so later output goes to the restored standard error and is
  // not part of the text. A second call reads the same file from its start and gives the same
  // text.
  std::string text() {
    restore();
    std::rewind(file_);
    std::string text;
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  // Runs at most once in effect: text() and the destructor both call it, and saved_ at -1 tells
  // the second call that the descriptor has been put back and closed. The flush comes before dup2
  // so that buffered text still lands in the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

class MapiEntryPoints : public ::testing::Test {
 protected:
  // The variables are set before a test loads the library, and with HOME in the temporary folder a
  // store given as "~/Mail" ends up below home_, where the tests look for it.
  MapiEntryPoints() {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", home_.file("data").c_str(), 1);
    setenv("POSTERN_CONFIG", config_.c_str(), 1);
  }
  ~MapiEntryPoints() override { unsetenv("POSTERN_CONFIG"); }

  // Replaces the whole file. The stream is a temporary, closed at the end of the statement, so the
  // text is on disk before the next call into the library.
  void writeConfig(const std::string& text) { std::ofstream(config_) << text; }

  TempFolder home_{"mapi-entry-points"};
  // Built from home_, so it has to be declared after it.
  std::string config_ = home_.file("profiles.toml");
};

TEST_F(MapiEntryPoints, OnlyTheEntryPointsAreExportedAndTheLibraryStaysMappedAfterDlclose) {
  std::set<std::string> exported;
  // nm -D lists the dynamic symbols, and --defined-only drops those the library merely imports.
  std::FILE* listing = popen(("nm -D --defined-only " + kLibrary).c_str(), "r");
  ASSERT_NE(listing, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line without all three fields is passed over.
    if (fields >> address >> type >> name) exported.insert(name);
  }
  // A failing nm is reported here, rather than as an empty list of exports.
  ASSERT_EQ(pclose(listing), 0);
  EXPECT_EQ(exported, (std::set<std::string>{"MAPIAdminProfiles", "MAPIAllocateBuffer", "MAPIAllocateMore",
                                             "MAPIFreeBuffer", "MAPIInitialize", "MAPILogonEx", "MAPIUninitialize"}));

  writeConfig("[profile.Work]\nstore = \"~/Mail\"\n");
  {
    // The inner block makes the destructor, and with it dlclose, run before the second look at the
    // mappings.
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    ASSERT_EQ(library.initialize(nullptr), S_OK);
    LPMAPISESSION session = nullptr;
    ASSERT_EQ(library.logon(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT, &session), S_OK);
    // The session goes before uninitialize, because the last uninitialize reports objects that are
    // still unreleased.
    session->Logoff(0, 0, 0);
    session->Release();
    library.uninitialize();
    EXPECT_TRUE(Mapped(kLibrary));
  }
  EXPECT_TRUE(Mapped(kLibrary)) << "the library was unmapped by dlclose";
}

// A message saved into the Inbox of the default profile's store, as MIME.
void SaveAMessage(Library& library) {
  // An ASSERT that fails in this helper returns from the helper only, and the calling test goes on
  // with its next round.
  ASSERT_EQ(library.initialize(nullptr), S_OK);
  LPMAPISESSION session = nullptr;
  ASSERT_EQ(library.logon(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT, &session), S_OK);
  LPMAPITABLE stores = nullptr;
  ASSERT_EQ(session->GetMsgStoresTable(0, &stores), S_OK);
  // With a single column asked for, the entry identifier is sure to be at lpProps[0].
  SizedSPropTagArray<1> columns{1, {PR_ENTRYID}};
  ASSERT_EQ(stores->SetColumns(columns.get(), 0), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(stores->QueryRows(1, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  LPMDB store = nullptr;
  // This refers into the row's own memory, so the rows are freed only after OpenMsgStore has used
  // it.
  const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
  ASSERT_EQ(session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MDB_WRITE, &store), S_OK);
  ULONG type = 0;
  LPUNKNOWN inbox = nullptr;
  // An empty entry identifier opens a folder here, and a message made in it lands in new or cur
  // directly under the store's root, where the calling test counts it.
  ASSERT_EQ(store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &inbox), S_OK);
  EXPECT_EQ(type, MAPI_FOLDER);
  LPMESSAGE message = nullptr;
  ASSERT_EQ(static_cast<IMAPIFolder*>(inbox)->CreateMessage(nullptr, 0, &message), S_OK);
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_A;
  subject.Value.lpszA = const_cast<char*>("Saved");
  ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
  EXPECT_EQ(message->SaveChanges(0), S_OK);
  message->Release();
  inbox->Release();
  store->Release();
  // Each row's properties are a block of their own, freed before the row set that holds the
  // pointer to them.
  library.freeBuffer(rows->aRow[0].lpProps);
  library.freeBuffer(rows);
  stores->Release();
  session->Logoff(0, 0, 0);
  session->Release();
  library.uninitialize();
}

TEST_F(MapiEntryPoints, TheLibraryLoadsAgainAfterWritingMailAndBeingClosed) {
  writeConfig("[profile.Work]\nstore = \"~/Mail\"\n");
  // Begun before the first load and read after the last dlclose, so a complaint from any of the
  // three rounds is caught.
  CapturedError error;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    SaveAMessage(library);
  }
  EXPECT_EQ(error.text(), "") << "GMime's types registered twice, or something left over";
  size_t saved = 0;
  // Either directory may hold the message, so both are counted: one file for each of the three
  // rounds.
  for (const char* sub : {"/Mail/new", "/Mail/cur"}) {
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home_.path() + sub)) ++saved;
  }
  EXPECT_EQ(saved, 3u);
}

// The count goes 0, 1, 2, 1 and back to 0. Logon is refused at both ends with
// MAPI_E_NOT_INITIALIZED, and works at 1, after one of the two initialisations has been ended.
TEST_F(MapiEntryPoints, LogonNeedsInitialisationAndInitialisationsAreCounted) {
  writeConfig("default = \"Home\"\n[profile.Work]\nstore = \"~/Mail/work\"\n[profile.Home]\nstore = \"~/Mail/home\"\n");
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  LPMAPISESSION session = nullptr;
  EXPECT_EQ(library.logon(0, nullptr, nullptr, MAPI_USE_DEFAULT, &session), MAPI_E_NOT_INITIALIZED);
  EXPECT_EQ(session, nullptr);

  ASSERT_EQ(library.initialize(nullptr), S_OK);
  ASSERT_EQ(library.initialize(nullptr), S_OK);
  library.uninitialize();
  // Still initialised once: a logon by name, and an unknown name.
  char work[] = "Work";
  char nobody[] = "Nobody";
  ASSERT_EQ(library.logon(0, work, nullptr, 0, &session), S_OK);
  session->Release();
  // session still holds the pointer released above, so the null check that follows shows that a
  // failing logon clears its output.
  EXPECT_EQ(library.logon(0, nobody, nullptr, 0, &session), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(session, nullptr);
  library.uninitialize();
  EXPECT_EQ(library.logon(0, nullptr, nullptr, MAPI_USE_DEFAULT, &session), MAPI_E_NOT_INITIALIZED);
  // Unbalanced ends do no harm.
  library.uninitialize();
}

// A wide name with an unpaired surrogate names no profile: not the one with
// U+FFFD in its place, nor the default one that an empty name would ask for.
TEST_F(MapiEntryPoints, AWideProfileNameWithAnUnpairedSurrogateNamesNoProfile) {
  // The bytes EF BF BD are U+FFFD in UTF-8. A conversion that put that character in place of the
  // lone surrogate would find this profile, and the test would see a logon succeed.
  writeConfig(
      "default = \"Home\"\n[profile.Home]\nstore = \"~/Mail/home\"\n[profile.\"Work\xEF\xBF\xBD\"]\n"
      "store = \"~/Mail/work\"\n");
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  ASSERT_EQ(library.initialize(nullptr), S_OK);
  std::u16string replaced = u"Work\uFFFD";
  std::u16string lone = u"Work" + std::u16string(1, char16_t{0xD800});
  // The parameter is an LPSTR even for wide text; MAPI_UNICODE tells the library to read it as
  // UTF-16.
  const auto name = [](std::u16string& text) { return reinterpret_cast<LPSTR>(text.data()); };
  LPMAPISESSION session = nullptr;
  ASSERT_EQ(library.logon(0, name(replaced), nullptr, MAPI_UNICODE, &session), S_OK);
  session->Release();
  session = nullptr;
  EXPECT_EQ(library.logon(0, name(lone), nullptr, MAPI_UNICODE, &session), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(session, nullptr);
  // Where the default is asked for, the name does not count.
  ASSERT_EQ(library.logon(0, name(lone), nullptr, MAPI_UNICODE | MAPI_USE_DEFAULT, &session), S_OK);
  session->Release();
  library.uninitialize();
}

// The table is had without MAPIInitialize. Rows come in the order of the file, so Work is first
// although Home is the default, and the flag is set on row 1 alone.
TEST_F(MapiEntryPoints, TheProfileTableNamesEveryProfileFirstAndMarksTheDefault) {
  writeConfig("default = \"Home\"\n[profile.Work]\nstore = \"~/Mail/work\"\n[profile.Home]\nstore = \"~/Mail/home\"\n");
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  LPPROFADMIN admin = nullptr;
  ASSERT_EQ(library.adminProfiles(0, &admin), S_OK);
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(admin->GetProfileTable(0, &table), S_OK);
  LPSRowSet rows = nullptr;
  // Ten rows are asked for so that a third, unexpected one would show in the count.
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 2u);
  const char* names[] = {"Work", "Home"};
  for (ULONG i = 0; i < rows->cRows; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(rows->aRow[i].cValues, 2u);
    EXPECT_EQ(rows->aRow[i].lpProps[0].ulPropTag, PR_DISPLAY_NAME_A);
    EXPECT_STREQ(rows->aRow[i].lpProps[0].Value.lpszA, names[i]);
    EXPECT_EQ(rows->aRow[i].lpProps[1].ulPropTag, PR_DEFAULT_PROFILE);
    EXPECT_EQ(rows->aRow[i].lpProps[1].Value.b != 0, i == 1);
    library.freeBuffer(rows->aRow[i].lpProps);
  }
  library.freeBuffer(rows);
  table->Release();
  admin->Release();
}

// The text given for max_submit_kb stands on the third line of the file, hence the ":3:" looked
// for after the path. Both the logon and the profile administration must fail and leave their
// outputs null.
TEST_F(MapiEntryPoints, ABadProfilesFileFailsTheCallsAndSaysWhereOnStandardError) {
  writeConfig("[profile.Work]\nstore = \"~/Mail\"\nmax_submit_kb = \"many\"\n");
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  ASSERT_EQ(library.initialize(nullptr), S_OK);
  CapturedError error;
  LPMAPISESSION session = nullptr;
  EXPECT_EQ(library.logon(0, nullptr, nullptr, MAPI_USE_DEFAULT, &session), MAPI_E_CALL_FAILED);
  EXPECT_EQ(session, nullptr);
  LPPROFADMIN admin = nullptr;
  EXPECT_EQ(library.adminProfiles(0, &admin), MAPI_E_CALL_FAILED);
  EXPECT_EQ(admin, nullptr);
  library.uninitialize();
  const std::string text = error.text();
  EXPECT_NE(text.find(config_ + ":3:"), std::string::npos) << text;
}

TEST_F(MapiEntryPoints, TheLastUninitializeSaysWhatWasLeft) {
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  {
    CapturedError error;
    ASSERT_EQ(library.initialize(nullptr), S_OK);
    void* block = nullptr;
    ASSERT_EQ(library.allocate(10, &block), S_OK);
    library.freeBuffer(block);
    library.uninitialize();
    EXPECT_EQ(error.text(), "");
  }
  CapturedError error;
  ASSERT_EQ(library.initialize(nullptr), S_OK);
  // Initialised twice, so the first uninitialize below brings the count to 1 and reports nothing,
  // and the second brings it to 0 and reports the block.
  ASSERT_EQ(library.initialize(nullptr), S_OK);
  void* leaked = nullptr;
  ASSERT_EQ(library.allocate(10, &leaked), S_OK);
  library.uninitialize();
  EXPECT_EQ(error.text(), "") << "only the last end checks";
  // error.text() has already put standard error back, so this capture starts afresh and holds the
  // output of the last uninitialize alone.
  CapturedError last;
  library.uninitialize();
  EXPECT_EQ(last.text(), "mapi32: MAPIUninitialize with 0 objects unreleased and 1 buffers not freed\n");
  // The last end freed the block: it is not one any more, and the next
  // initialisation starts from nothing.
  EXPECT_EQ(library.freeBuffer(leaked), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER));
  CapturedError next;
  ASSERT_EQ(library.initialize(nullptr), S_OK);
  library.uninitialize();
  EXPECT_EQ(next.text(), "");
}

// The name the profile table marks as the default, after a load of its own.
std::string DefaultProfileOfANewLoad() {
  // Returns a value, so ASSERT cannot be used here; a failure comes back as "no load" or "none",
  // neither of which is a profile's name in the test.
  Library library;
  if (library.handle == nullptr || library.initialize(nullptr) != S_OK) return "no load";
  std::string name = "none";
  // All start as null, so after a chain of calls that stopped halfway only what was really
  // obtained is released.
  LPPROFADMIN admin = nullptr;
  LPMAPITABLE table = nullptr;
  LPSRowSet rows = nullptr;
  if (library.adminProfiles(0, &admin) == S_OK && admin->GetProfileTable(0, &table) == S_OK &&
      table->QueryRows(10, 0, &rows) == S_OK) {
    for (ULONG i = 0; i < rows->cRows; ++i) {
      // The name is copied into the string before the row that holds it is freed on the next line.
      if (rows->aRow[i].lpProps[1].Value.b != 0) name = rows->aRow[i].lpProps[0].Value.lpszA;
      library.freeBuffer(rows->aRow[i].lpProps);
    }
    library.freeBuffer(rows);
  }
  if (table != nullptr) table->Release();
  if (admin != nullptr) admin->Release();
  library.uninitialize();
  return name;
}

TEST_F(MapiEntryPoints, EachLoadSeesTheProfilesFileAndTheStoreRootsAsTheyAreNow) {
  // "Work" and "Home" have four letters each, so the two versions of the file are equal in size
  // and a changed default cannot be noticed by size.
  const auto profiles = [&](const char* defaultName) {
    return std::string("default = \"") + defaultName +
           "\"\n[profile.Work]\nstore = \"~/Mail/work\"\n[profile.Home]\nstore = \"~/Mail/home\"\n";
  };
  CapturedError error;
  writeConfig(profiles("Work"));
  // Older than a clock tick, so that the first load may keep what it read.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(DefaultProfileOfANewLoad(), "Work");
  EXPECT_EQ(DefaultProfileOfANewLoad(), "Work");
  // Rewritten at once to the same size: only its times tell.
  writeConfig(profiles("Home"));
  EXPECT_EQ(DefaultProfileOfANewLoad(), "Home");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(DefaultProfileOfANewLoad(), "Home");
  // A store's root gone since the file was read is made again.
  std::filesystem::remove_all(home_.file("Mail"));
  // No logon takes place in this load, and Mail/work belongs to the profile that is not the
  // default, so reading the profiles is enough to make every root again.
  EXPECT_EQ(DefaultProfileOfANewLoad(), "Home");
  EXPECT_TRUE(std::filesystem::is_directory(home_.file("Mail/work")));
  EXPECT_EQ(error.text(), "");
}

}  // namespace
