// postern-portal: the Email portal backend on the session bus. Serves
// org.freedesktop.impl.portal.desktop.postern until it loses that name or is
// told to end (SIGTERM, SIGINT). See postern-portal.1.
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/extensions.h"
#include "tools/portal/PortalService.h"

namespace {

constexpr char kBusName[] = "org.freedesktop.impl.portal.desktop.postern";

constexpr char kUsage[] =
    "usage: postern-portal [--replace]\n"
    "Serve the desktop portal's Email backend on the session bus as org.freedesktop.impl.portal.desktop.postern:\n"
    "every ComposeEmail becomes a mail opened for you to finish, through postern-broker.\n"
    "\n"
    "  --replace        take the bus name over from a running postern-portal\n"
    "  --help, --version\n";

// The state main() shares with the bus callbacks. It lives on main()'s stack for as long as the
// loop runs; `status` stays 0 unless a callback reports a failure.
struct Run {
  GMainLoop* loop = nullptr;
  PortalService* service = nullptr;
  int status = 0;
};

// GLib calls this once connected and before it asks for the name, so the object is already
// exported when callers can reach it by that name.
void OnBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  if (!run->service->exportOn(connection, &error)) {
    std::fprintf(stderr, "postern-portal: cannot export the Email interface: %s\n", error->message);
    g_error_free(error);
    run->status = 1;
    g_main_loop_quit(run->loop);
  }
}

void OnNameLost(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  // GLib passes a null connection when it could not connect or the connection closed; otherwise
  // another owner has the name.
  if (connection == nullptr) {
    std::fprintf(stderr, "postern-portal: no session bus to serve on (none reachable, or it has ended)\n");
  } else {
    std::fprintf(stderr, "postern-portal: the bus name %s is taken or was lost\n", kBusName);
  }
  run->status = 1;
  g_main_loop_quit(run->loop);
}

// Stops taking calls and answers the pending ones at once, then ends the loop.
gboolean OnSignal(gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->service->stop();
  g_main_loop_quit(run->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // None of the descriptors opened from here on may become a standard one.
  OpenClosedStandardDescriptors();
  bool replace = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replace") == 0) {
      replace = true;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("postern-portal %s\n", POSTERN_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "postern-portal: unknown option %s\nTry 'postern-portal --help'.\n", argv[i]);
      return 2;
    }
  }

  // Every call must end in a window: a profile without `compose` composes
  // through the desktop's mail program here, as the embedded profile does.
  // The brokers started for the calls inherit it; a preset the user set wins.
  setenv("POSTERN_COMPOSE_DEFAULT", "auto", 0);

  // A descriptor limit below the hard one is raised to it, as a service's is:
  // each call in progress needs a dozen.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  auto service = std::make_unique<PortalService>(g_main_context_default());
  run.service = service.get();
  g_unix_signal_add(SIGTERM, &OnSignal, &run);
  g_unix_signal_add(SIGINT, &OnSignal, &run);
  auto flags = static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT |
                                               (replace ? G_BUS_NAME_OWNER_FLAGS_REPLACE : 0));
  guint owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, flags, &OnBusAcquired, nullptr, &OnNameLost, &run, nullptr);
  g_main_loop_run(run.loop);
  g_bus_unown_name(owner);
  if (!service->finish()) {
    // A worker still runs: the exit handlers must not run under it.
    std::fflush(nullptr);
    std::_Exit(run.status);
  }
  service.reset();
  g_main_loop_unref(run.loop);
  return run.status;
}
