// An attachment's data stream, whose writes its data file holds and passes on
// a megabyte at a time: whatever reads the file sees every write, and a full
// disk is still the failure of the write that meets it.
#include "provider/mapi/DataStream.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mapi/Codes.h"
#include "provider/mapi/DataFile.h"
#include "provider/store/MaildirStore.h"
#include "tests/support/InChild.h"
#include "tests/support/TempFolder.h"

namespace {

using postern::provider::DataFile;
using postern::provider::DataStream;
using postern::provider::MaildirStore;
using postern::testing::InChild;
using postern::testing::TempFolder;

// Through the descriptor alone, to its end, as the MIME writer reads it.
std::string fileBytes(const DataFile& file) {
  const int fd = file.fd();
  std::string bytes;
  char block[65536];
  for (ssize_t got; (got = pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()))) > 0;) {
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

// A stream on a new data file of a store at `root`.
struct Opened {
  std::unique_ptr<MaildirStore> store;
  std::shared_ptr<DataFile> file;
  IStream* stream = nullptr;
};

bool OpenStream(const std::string& root, Opened& opened) {
  return MaildirStore::Open(root, opened.store).ok() && DataFile::Create(*opened.store, opened.file) == S_OK &&
         DataStream::Open(opened.file, true, &opened.stream) == S_OK;
}

// A stream on a new data file, for each test.
class DataStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenStream(folder_.file("Mail"), opened_)); }
  void TearDown() override {
    if (opened_.stream != nullptr) opened_.stream->Release();
  }
  TempFolder folder_{"data-stream"};
  Opened opened_;
};

LARGE_INTEGER move(int64_t by) {
  LARGE_INTEGER value{};
  value.QuadPart = by;
  return value;
}

// Random writes (mostly on from the last, as a copy makes them, of 4 KiB up
// to blocks of their own), seeks back, reads and truncations, against a
// string doing the same; the file and its size are looked at while the
// stream is still open.
TEST_F(DataStreamTest, TheFileHoldsEveryWriteWheneverItIsRead) {
  const std::shared_ptr<DataFile>& file = opened_.file;
  IStream* stream = opened_.stream;
  std::mt19937 random(11);
  std::string model;
  uint64_t position = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const unsigned kind = random() % 20;
    if (kind < 14) {
      const size_t sizes[] = {1, 57, 4096, 4096, 4096, 300000, (size_t{1} << 20) + 3};
      std::string bytes(sizes[random() % 7], '\0');
      // Some of them zeros, which past the end are left as holes.
      if (random() % 3 != 0) {
        for (char& c : bytes) c = static_cast<char>(random());
      }
      ULONG written = 0;
      ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
      EXPECT_EQ(written, bytes.size());
      if (model.size() < position + bytes.size()) model.resize(position + bytes.size(), '\0');
      model.replace(position, bytes.size(), bytes);
      position += bytes.size();
    } else if (kind < 16) {
      position = model.empty() ? 0 : random() % model.size();
      ASSERT_EQ(stream->Seek(move(static_cast<int64_t>(position)), 0, nullptr), S_OK);
    } else if (kind < 17) {
      ULARGE_INTEGER end{};
      ASSERT_EQ(stream->Seek(move(0), 2, &end), S_OK);
      EXPECT_EQ(end.QuadPart, model.size());
      position = model.size();
    } else if (kind < 18) {
      std::string read(5000, '\0');
      ULONG got = 0;
      ASSERT_EQ(stream->Read(read.data(), static_cast<ULONG>(read.size()), &got), S_OK);
      read.resize(got);
      EXPECT_TRUE(read == model.substr(std::min<uint64_t>(position, model.size()), 5000));
      position += got;
    } else if (kind < 19) {
      model.resize(model.size() / 2);
      ULARGE_INTEGER size{};
      size.QuadPart = model.size();
      ASSERT_EQ(stream->SetSize(size), S_OK);
    } else {
      EXPECT_EQ(file->size(), model.size());
      EXPECT_TRUE(fileBytes(*file) == model);
    }
  }
  EXPECT_TRUE(fileBytes(*file) == model);
  stream->Release();
  opened_.stream = nullptr;
  EXPECT_TRUE(fileBytes(*file) == model);
}

// Zeros copied in as a copy makes them, 4 KiB at a time, take no room: a
// sparse file stays sparse, and reads back as it was.
TEST_F(DataStreamTest, ZerosPastTheEndBecomeAHole) {
  const std::shared_ptr<DataFile>& file = opened_.file;
  IStream* stream = opened_.stream;
  std::string model;
  const std::string zeros(4096, '\0');
  const std::string data(4096, 'd');
  for (int i = 0; i < 2048; ++i) {
    // 4 MiB of zeros, 1 MiB of data, 3 MiB of zeros.
    const std::string& chunk = i >= 1024 && i < 1280 ? data : zeros;
    ASSERT_EQ(stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), nullptr), S_OK);
    model += chunk;
  }
  ASSERT_EQ(stream->Commit(0), S_OK);
  EXPECT_TRUE(fileBytes(*file) == model);
  struct stat status {};
  ASSERT_EQ(fstat(file->fd(), &status), 0);
  EXPECT_EQ(static_cast<size_t>(status.st_size), model.size());
  EXPECT_LE(status.st_blocks * 512, 2 << 20) << "the zeros were written";
}

// On a small file system of its own: the bytes of every write that was
// accepted are in the file, and no more. Smaller than a held megabyte, and
// room for two of them but not for the rest.
TEST_F(DataStreamTest, AFullDiskIsTheFailureOfTheWriteThatMeetsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const char* size : {"size=128k", "size=3m"}) {
    SCOPED_TRACE(size);
    TempFolder folder("data-stream-full");
    const std::string small = folder.file("small");
    mkdir(small.c_str(), 0700);
    const int code = InChild([&] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", small.c_str(), "tmpfs", 0, (std::string(size) + ",mode=0700").c_str()) != 0) {
        _exit(77);
      }
      Opened opened;
      if (!OpenStream(small + "/Mail", opened)) return 1;
      const std::shared_ptr<DataFile>& file = opened.file;
      IStream* stream = opened.stream;
      std::string chunk(4096, 'd');
      uint64_t accepted = 0;
      HRESULT failed = S_OK;
      for (int i = 0; i < 2048 && failed == S_OK; ++i) {
        chunk[0] = static_cast<char>(i);
        ULONG written = 0;
        failed = stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
        if (failed == S_OK) accepted += written;
      }
      if (failed != MAPI_E_NOT_ENOUGH_DISK) return 2;
      if (stream->Commit(0) != S_OK) return 3;
      if (file->size() != accepted) return 4;
      std::string last(4096, '\0');
      if (accepted == 0 || pread(file->fd(), last.data(), last.size(), static_cast<off_t>(accepted - 4096)) != 4096 ||
          last[0] != static_cast<char>(accepted / 4096 - 1)) {
        return 5;
      }
      stream->Release();
      return 0;
    });
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
