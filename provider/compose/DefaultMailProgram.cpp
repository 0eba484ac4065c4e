/*
 * Asks GIO for the desktop's handler of mailto: URIs and copies out its ID and program.
 */
#include "provider/compose/DefaultMailProgram.h"

#include <gio/gio.h>

namespace postern::provider {

std::optional<MailProgram> DefaultMailProgram() {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("mailto");
  if (handler == nullptr) return std::nullopt;
  MailProgram program;
  const char* id = g_app_info_get_id(handler);
  const char* executable = g_app_info_get_executable(handler);
  if (id != nullptr) program.desktopId = id;
  if (executable != nullptr) program.executable = executable;
  // Both strings belong to the handler, so they are copied before this reference is given up.
  g_object_unref(handler);
  if (program.executable.empty()) return std::nullopt;
  return program;
}

}  // namespace postern::provider
