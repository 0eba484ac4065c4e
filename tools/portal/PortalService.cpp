/*
 * Carries ComposeEmail calls from the bus to worker threads and their answers back. An accepted
 * call gets an id under which two entries are kept: one in `pending` until it is answered, one in
 * `workers` until its thread is joined, since a closed call is answered while its worker still
 * runs. A worker shares only its CallControl and its done flag, and posts its outcome to the main
 * context, where onFinished answers and reaps. The maps have no lock, so workers must stay away
 * from them.
 */
#include "tools/portal/PortalService.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "tools/portal/ComposeOptions.h"

namespace {

// How long the end of the service waits for the workers of stopped calls.
constexpr auto kWorkersBound = std::chrono::milliseconds(700);

// The argument types here must agree with the format strings in composeEmail and Response.
constexpr char kEmailXml[] =
    "<node>"
    " <interface name='org.freedesktop.impl.portal.Email'>"
    "  <method name='ComposeEmail'>"
    "   <arg type='o' name='handle' direction='in'/>"
    "   <arg type='s' name='app_id' direction='in'/>"
    "   <arg type='s' name='parent_window' direction='in'/>"
    "   <arg type='a{sv}' name='options' direction='in'/>"
    "   <arg type='u' name='response' direction='out'/>"
    "   <arg type='a{sv}' name='results' direction='out'/>"
    "  </method>"
    " </interface>"
    "</node>";

constexpr char kRequestXml[] =
    "<node>"
    " <interface name='org.freedesktop.impl.portal.Request'>"
    "  <method name='Close'/>"
    " </interface>"
    "</node>";

// The empty results array needs its element type spelled out, as there is no child to take it
// from. The value returned is floating, and the invocation that sends it takes it over.
GVariant* Response(uint32_t response) {
  return g_variant_new("(u@a{sv})", response, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

// Always through the main loop, never run on the worker, even when no loop
// holds the context any more.
void Queue(GMainContext* context, GSourceFunc function, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, function, data, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

// Made by the worker with new and deleted by onFinished once the call is answered and its thread
// joined.
struct PortalService::Finished {
  PortalService* service;
  uint64_t id;
  ComposeOutcome outcome;
};

size_t PortalService::CallsAtOnceFor(uint64_t openFiles) {
  // Guards the unsigned subtraction below, which would wrap for a limit under 48. A limit of 256
  // gives (256 - 48) / 12 = 17 calls; 1024 gives 81, cut to 32.
  if (openFiles <= kDescriptorsKept + kDescriptorsPerCall) return 1;
  return std::min<uint64_t>(kMostCallsAtOnce, (openFiles - kDescriptorsKept) / kDescriptorsPerCall);
}

PortalService::PortalService(GMainContext* context) : context(context) {
  rlimit files{};
  // With no limit, or one that cannot be read, the full number of calls is allowed.
  mostCallsAtOnce = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                        ? CallsAtOnceFor(files.rlim_cur)
                        : kMostCallsAtOnce;
  emailNode = g_dbus_node_info_new_for_xml(kEmailXml, nullptr);
  requestNode = g_dbus_node_info_new_for_xml(kRequestXml, nullptr);
}

// finish() has to come first: it still answers calls over the connection that is released below.
PortalService::~PortalService() {
  finish();
  if (emailObject != 0) g_dbus_connection_unregister_object(connection, emailObject);
  if (connection != nullptr) {
    // The answers are sent before the process can end.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_dbus_node_info_unref(emailNode);
  g_dbus_node_info_unref(requestNode);
}

bool PortalService::finish() {
  stop();
  // Each worker's broker is stopped, so each ends at once; one that does not
  // within the bound is left to the end of the process.
  const auto deadline = std::chrono::steady_clock::now() + kWorkersBound;
  // One deadline serves all workers together, not each in turn. std::thread has no timed join, so
  // the flag is polled; setting it is the worker's last statement, which keeps the join after it
  // short.
  for (auto worker = workers.begin(); worker != workers.end();) {
    while (!*worker->second.done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (*worker->second.done) {
      worker->second.thread.join();
      worker = workers.erase(worker);
    } else {
      ++worker;
    }
  }
  for (auto& [id, worker] : workers) worker.thread.detach();
  // The answers the workers queued find nothing left to answer.
  std::map<uint64_t, Worker> left = std::move(workers);
  // Runs the queued onFinished calls so that their data is freed. With `workers` moved aside, reap
  // finds no entry and so does not try to join a detached thread; `pending` was already emptied by
  // stop().
  while (g_main_context_iteration(context, FALSE)) {
  }
  workers = std::move(left);
  if (connection != nullptr) g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  return workers.empty();
}

void PortalService::stop() {
  if (stopping) return;
  stopping = true;
  // Entries are not erased inside the loop; the map is cleared after it. A worker that finishes
  // later then finds no pending call, so no invocation is answered twice.
  for (auto& [id, call] : pending) {
    call.control->stop();
    const uint32_t response = call.control->mayShowWindow() ? kPortalCancelled : kPortalFailed;
    if (response == kPortalFailed) std::fprintf(stderr, "postern-portal: ComposeEmail ended: the portal is stopping\n");
    g_dbus_method_invocation_return_value(call.invocation, Response(response));
    if (call.requestObject != 0) g_dbus_connection_unregister_object(connection, call.requestObject);
  }
  pending.clear();
  // Starts the flush without waiting for it, so the main loop is not held up here; finish() does
  // the waiting one.
  if (connection != nullptr) g_dbus_connection_flush(connection, nullptr, nullptr, nullptr);
}

bool PortalService::exportOn(GDBusConnection* bus, GError** error) {
  // Takes a reference of its own, which the destructor drops.
  connection = G_DBUS_CONNECTION(g_object_ref(bus));
  emailObject = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                                  emailNode->interfaces[0], &kEmailTable, this, nullptr, error);
  return emailObject != 0;
}

// Neither interface has properties, so the getter and setter stay null.
const GDBusInterfaceVTable PortalService::kEmailTable = {&PortalService::onEmailCall, nullptr, nullptr, {}};
const GDBusInterfaceVTable PortalService::kRequestTable = {&PortalService::onRequestCall, nullptr, nullptr, {}};

void PortalService::onEmailCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "ComposeEmail") == 0) {
    static_cast<PortalService*>(self)->composeEmail(sender, parameters, invocation);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void PortalService::onRequestCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                                  const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "Close") == 0) {
    static_cast<PortalService*>(self)->close(sender, path, invocation);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void PortalService::refuse(GDBusMethodInvocation* invocation, const std::string& app, const std::string& reason) {
  std::fprintf(stderr, "postern-portal: ComposeEmail of %s: %s\n", app.c_str(), reason.c_str());
  g_dbus_method_invocation_return_value(invocation, Response(kPortalFailed));
}

void PortalService::composeEmail(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar* handle = nullptr;
  const gchar* appId = nullptr;
  const gchar* parentWindow = nullptr;
  GVariant* options = nullptr;
  // The three "&" strings point into `parameters` and are copied where they must outlive this
  // call; only `options` is a new reference to release.
  g_variant_get(parameters, "(&o&s&s@a{sv})", &handle, &appId, &parentWindow, &options);
  SendMailRequest request;
  std::string error = ReadComposeOptions(options, parentWindow, request);
  g_variant_unref(options);
  const std::string app = *appId != '\0' ? appId : "an application without an ID";
  if (!error.empty()) return refuse(invocation, app, error);
  if (stopping) return refuse(invocation, app, "the portal is stopping");
  if (pending.size() >= mostCallsAtOnce) {
    return refuse(invocation, app,
                  "too many calls in progress (" + std::to_string(mostCallsAtOnce) + "); try again when one has ended");
  }

  // Ids are not reused, so a late outcome cannot reach a newer call, even one that has taken the
  // same handle.
  const uint64_t id = ++lastId;
  Pending call;
  call.handle = handle;
  call.sender = sender != nullptr ? sender : "";
  call.control = std::make_shared<CallControl>();
  // The handle is the caller's to choose; one that is already in use (another
  // pending call's) cannot carry this call's Request.
  GError* failure = nullptr;
  // Registered before the thread is started, so a refused handle leaves no worker to stop.
  call.requestObject = g_dbus_connection_register_object(connection, handle, requestNode->interfaces[0], &kRequestTable,
                                                         this, nullptr, &failure);
  if (call.requestObject == 0) {
    std::fprintf(stderr, "postern-portal: ComposeEmail of %s: the handle %s cannot be used: %s\n", app.c_str(), handle,
                 failure->message);
    g_error_free(failure);
    g_dbus_method_invocation_return_value(invocation, Response(kPortalFailed));
    return;
  }
  Worker worker;
  // Shared with the thread, which can then still set it after the map entry is gone.
  worker.done = std::make_shared<std::atomic<bool>>(false);
  try {
    // Touches nothing of the service: a worker left running at the end of the
    // process must not reach a service that is gone.
    worker.thread = std::thread([service = this, mainContext = context, id, request = std::move(request),
                                 control = call.control, done = worker.done, app] {
      ComposeOutcome outcome;
      try {
        // An exception leaving the thread's function would end the whole process, so it becomes a
        // failed outcome here.
        outcome = Compose(request, *control);
      } catch (const std::exception& failure) {
        outcome = {kPortalFailed, std::string("the compose failed: ") + failure.what()};
      }
      if (outcome.response == kPortalFailed) {
        std::fprintf(stderr, "postern-portal: ComposeEmail of %s: %s\n", app.c_str(), outcome.failure.c_str());
      }
      // Queued before the flag is set, so once finish() sees the flag, the outcome is already in
      // the context for it to drain.
      Queue(mainContext, &onFinished, new Finished{service, id, std::move(outcome)});
      *done = true;
    });
  } catch (const std::system_error& failure) {
    // The call is not in `pending` yet, so its Request object has to be taken back by hand.
    g_dbus_connection_unregister_object(connection, call.requestObject);
    return refuse(invocation, app, std::string("cannot start the call's worker: ") + failure.what());
  }
  call.invocation = invocation;
  // The worker may be done already, but its outcome is handled by the main loop only after this
  // handler returns, so both entries are in place by then.
  pending.emplace(id, std::move(call));
  workers.emplace(id, std::move(worker));
}

gboolean PortalService::onFinished(gpointer data) {
  auto* finished = static_cast<Finished*>(data);
  PortalService* service = finished->service;
  // Answers before joining, so that the caller does not wait for the thread to end.
  service->answer(finished->id, finished->outcome.response);
  service->reap(finished->id);
  delete finished;
  return G_SOURCE_REMOVE;
}

void PortalService::close(const gchar* sender, const gchar* path, GDBusMethodInvocation* invocation) {
  for (auto& [id, call] : pending) {
    if (call.handle != path) continue;
    // Only the caller that made the request may close it.
    if (call.sender != (sender != nullptr ? sender : "")) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "the request belongs to another caller");
      return;
    }
    call.control->cancel();
    // Erases the entry this loop stands on, so the loop must be left right after. The worker's
    // entry stays until its own outcome comes in.
    answer(id, kPortalCancelled);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject", path);
}

void PortalService::answer(uint64_t id, uint32_t response) {
  auto found = pending.find(id);
  if (found == pending.end()) return;  // closed before its worker ended
  // Gives the invocation away, so the entry must go as well, or a second answer would use it
  // again.
  g_dbus_method_invocation_return_value(found->second.invocation, Response(response));
  g_dbus_connection_unregister_object(connection, found->second.requestObject);
  pending.erase(found);
}

void PortalService::reap(uint64_t id) {
  auto found = workers.find(id);
  if (found == workers.end()) return;
  found->second.thread.join();  // it has queued its answer and is ending
  workers.erase(found);
}
