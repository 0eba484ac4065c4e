#include "provider/base/GMimeLibrary.h"

#include <dlfcn.h>
#include <gmime/gmime.h>

#include <mutex>

namespace postern::provider {

void InitialiseGMime() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&g_mime_init), &library) != 0 && library.dli_fname != nullptr) {
      dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    // Once pinned, g_mime_init itself knows that it ran.
    g_mime_init();
  });
}

}  // namespace postern::provider
