/*
 * Records an attachment's writes and optionally appends their bytes to a file per stream id. Write
 * takes up to the scripted limit and advances the running size by what it took, which gives the
 * next offset and the size that Commit logs.
 */
#include "Stream.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "Script.h"

namespace testmapi {

Stream::Stream() : Counted<IStream>("IStream") {}

HRESULT Stream::Write(const void* data, ULONG size, ULONG* written) {
  Json entry = record("Write");
  entry["size"] = size;
  char address[32];
  std::snprintf(address, sizeof address, "%p", data);
  entry["buffer"] = address;
  entry["offset"] = size_;
  if (written) *written = 0;
  HRESULT result = scriptedResult("IStream::Write", data || size == 0 ? S_OK : MAPI_E_INVALID_PARAMETER);
  ULONG taken = 0;
  if (result >= 0) {
    taken = size;
    Json limit = scriptValue("streamWriteLimit");
    // With a limit of 4, a 10-byte write takes 4 and still succeeds, so the caller must notice the
    // short count and send the rest.
    if (!limit.is_null() && static_cast<uint64_t>(jsonNumber(limit)) < taken) {
      taken = static_cast<ULONG>(jsonNumber(limit));
    }
    Json folder = scriptValue("streamFolder");
    if (folder.is_string() && taken > 0) {
      // Reopened in append mode for each write, so successive pieces join up in order.
      std::ofstream out(folder.get<std::string>() + "/stream-" + std::to_string(id()) + ".bin",
                        std::ios::binary | std::ios::app);
      out.write(static_cast<const char*>(data), taken);
    }
    size_ += taken;
    if (written) *written = taken;
  }
  entry["taken"] = taken;
  entry["result"] = result;
  logCall(entry);
  return result;
}

HRESULT Stream::Commit(DWORD flags) {
  Json entry = record("Commit");
  entry["flags"] = flags;
  entry["size"] = size_;
  HRESULT result = scriptedResult("IStream::Commit", S_OK);
  entry["result"] = result;
  logCall(entry);
  return result;
}

}  // namespace testmapi
