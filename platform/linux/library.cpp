// Run-time libraries on dlopen. The Windows file name maps to a shared object of
// the lower-cased stem; the search never looks in the current directory, so a
// library planted there cannot stand in for the real one.
#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace {

bool endsWithNoCase(const std::string& text, const char* suffix) {
  std::string tail(suffix);
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
  }
  return true;
}

// "MAPI32.DLL" and "mapi32" both become "mapi32.so"; a directory part is kept as given.
std::string sharedObjectName(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  std::string directory = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  std::string stem = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  if (endsWithNoCase(stem, ".dll")) stem.resize(stem.size() - 4);
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return directory + stem + ".so";
}

std::string executableDirectory() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::string();
  std::string path(buffer.data(), static_cast<size_t>(length));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The directories searched, in order, each given to `visit` until it answers
// true; true when the system's own search comes after them. A library is
// loaded for every request, so the list is walked in place.
template <typename Visit>
bool forEachSearchDirectory(Visit visit) {
  if (const char* list = std::getenv("POSTERN_DLL_PATH")) {
    const std::string_view text(list);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(':', start);
      if (end == std::string_view::npos) end = text.size();
      // An empty entry would mean the current directory: skipped.
      if (end > start && visit(text.substr(start, end - start))) break;
      start = end + 1;
    }
    return false;
  }
  const std::string exeDir = executableDirectory();
  if (!exeDir.empty() && !visit(exeDir)) visit(exeDir + "/../lib/postern");
  return true;
}

bool isFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// dlopen keeps its error message for the thread until the next dl call or the
// thread's end; the message is dropped at once, since a process may end before
// a detached thread has been torn down (and then it shows as leaked).
void DropDlError() {
  dlerror();
  dlerror();
}

HMODULE openLibrary(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    DropDlError();
    SetLastError(ERROR_DLL_INIT_FAILED);
  }
  return handle;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = sharedObjectName(fileName);
  if (name.find('/') != std::string::npos) {
    if (!isFile(name)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return openLibrary(name);
  }
  // The first file found is the library; one that fails to load ends the search,
  // as a broken DLL does on Windows.
  HMODULE found = nullptr;
  bool searched = false;
  std::string candidate;
  const bool systemSearch = forEachSearchDirectory([&](std::string_view directory) {
    candidate.assign(directory).append("/").append(name);
    if (!isFile(candidate)) return false;
    found = openLibrary(candidate);
    searched = true;
    return true;
  });
  if (searched) return found;
  if (systemSearch) {
    if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    DropDlError();
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module == nullptr || procName == nullptr) {
    SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(module, procName);
  if (symbol == nullptr) {
    DropDlError();
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
