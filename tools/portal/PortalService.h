// The portal backend on the session bus: org.freedesktop.impl.portal.Email on
// /org/freedesktop/portal/desktop, and an org.freedesktop.impl.portal.Request
// on each pending call's handle. Method calls come in on GLib's main loop; each
// compose runs on a worker thread of its own, so that one call waiting for its
// broker holds up no other, and its answer goes back through the main loop.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tools/portal/Compose.h"

class PortalService {
 public:
  explicit PortalService(GMainContext* context);
  ~PortalService();  // cancels what is pending and waits for the workers
  PortalService(const PortalService&) = delete;
  PortalService& operator=(const PortalService&) = delete;

  // Exports the Email interface on `connection`. False, with `error` set, when
  // the object path is taken.
  bool exportOn(GDBusConnection* connection, GError** error);

 private:
  struct Pending {
    GDBusMethodInvocation* invocation = nullptr;  // the ComposeEmail call, owned
    std::string handle;
    std::string sender;
    guint requestObject = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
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
  void reap(uint64_t id);

  GMainContext* context;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* emailNode = nullptr;
  GDBusNodeInfo* requestNode = nullptr;
  guint emailObject = 0;
  uint64_t lastId = 0;
  std::map<uint64_t, Pending> pending;
  std::map<uint64_t, std::thread> workers;
};
