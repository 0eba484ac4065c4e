/*
 * Locates the broker by asking dladdr which loaded file holds this very function, then stepping
 * from that file's folder to the programs' folder.
 */
#include "client/library/InstalledBroker.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#ifndef POSTERN_LIBDIR_TO_BINDIR
#error "POSTERN_LIBDIR_TO_BINDIR: the path from the library's folder to the programs' folder"
#endif

std::string BrokerInstalledWithLibrary() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&BrokerInstalledWithLibrary), &self) == 0 || self.dli_fname == nullptr) return "";
  std::error_code error;
  // Symbolic links are resolved first, so that the relative step starts from the real folder.
  const std::filesystem::path library = std::filesystem::canonical(self.dli_fname, error);
  if (error) return "";
  const std::string broker =
      (library.parent_path() / POSTERN_LIBDIR_TO_BINDIR / "postern-broker").lexically_normal().string();
  return access(broker.c_str(), X_OK) == 0 ? broker : "";
}
