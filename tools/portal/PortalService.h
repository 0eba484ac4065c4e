// The portal backend on the session bus: org.freedesktop.impl.portal.Email on
// /org/freedesktop/portal/desktop, and an org.freedesktop.impl.portal.Request
// on each pending call's handle. Method calls come in on GLib's main loop; each
// compose runs on a worker thread of its own, so that one call waiting for its
// broker holds up no other, and its answer goes back through the main loop.
// At most kMostCallsAtOnce calls are in progress, fewer when the process may
// open too few descriptors for that many; one more is answered 2 at once.
// Every call is answered, whatever runs out.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tools/portal/CallControl.h"
#include "tools/portal/Compose.h"

class PortalService {
 public:
  static constexpr size_t kMostCallsAtOnce = 32;
  // Calls at once for a process that may open `openFiles` descriptors: each
  // call holds about kDescriptorsPerCall, and GLib and the bus keep
  // kDescriptorsKept free for themselves, since GLib ends the process when it
  // cannot get one. At least 1.
  static size_t CallsAtOnceFor(uint64_t openFiles);
  static constexpr uint64_t kDescriptorsPerCall = 12;
  static constexpr uint64_t kDescriptorsKept = 48;

  explicit PortalService(GMainContext* context);
  // finish(), then lets go of the bus.
  ~PortalService();
  PortalService(const PortalService&) = delete;
  PortalService& operator=(const PortalService&) = delete;

  // Exports the Email interface on `connection`. False, with `error` set, when
  // the object path is taken.
  bool exportOn(GDBusConnection* connection, GError** error);

  // Takes no more calls (each is answered 2), answers every pending one (1
  // where the user may see its window, else 2) and stops their brokers and
  // dialogs. From a signal's handler on the main loop.
  void stop();
  // stop(), then waits for the workers (under a second) and sends every answer
  // out. False when a worker did not end in time: the process must then end
  // without running its exit handlers under that worker.
  bool finish();

 private:
  struct Pending {
    GDBusMethodInvocation* invocation = nullptr;  // the ComposeEmail call, owned
    std::string handle;
    std::string sender;
    guint requestObject = 0;
    std::shared_ptr<CallControl> control;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct Finished;

  static void onEmailCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static void onRequestCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                            GVariant*, GDBusMethodInvocation* invocation, gpointer self);
  static gboolean onFinished(gpointer finished);
  static const GDBusInterfaceVTable kEmailTable;
  static const GDBusInterfaceVTable kRequestTable;

  void composeEmail(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation);
  void close(const gchar* sender, const gchar* path, GDBusMethodInvocation* invocation);
  // Answers the pending call `id` and forgets it.
  void answer(uint64_t id, uint32_t response);
  // Answers a call that never became pending.
  static void refuse(GDBusMethodInvocation* invocation, const std::string& app, const std::string& reason);
  void reap(uint64_t id);

  GMainContext* context;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* emailNode = nullptr;
  GDBusNodeInfo* requestNode = nullptr;
  guint emailObject = 0;
  uint64_t lastId = 0;
  std::map<uint64_t, Pending> pending;
  std::map<uint64_t, Worker> workers;
  bool stopping = false;
  size_t mostCallsAtOnce;
};
