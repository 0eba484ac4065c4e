#include "foundation/Thread.h"

#include "foundation/Exceptions.h"
#include "platform/handle.h"
#include "platform/thread.h"

namespace {

// A plain thread procedure: the parameter is the object's QXThread part, and
// run is reached through the virtual table so that subclasses' bodies run.
DWORD ThreadEntry(LPVOID parameter) {
  static_cast<QXThread*>(parameter)->run();
  return 0;
}

}  // namespace

QXThread::QXThread(QXRunnable* target, bool ownsTarget) : target(target), ownsTarget(ownsTarget ? 1 : 0) {}

QXThread::~QXThread() {
  if (ownsTarget) delete target;
  // The handle itself is neither waited for nor closed here (owners join first);
  // only the cell that held it is released.
  delete handleHolder;
}

void QXThread::run() {
  if (target != nullptr) target->run();
}

void QXThread::start() {
  handleHolder = new void*(nullptr);
  // A failed creation stores null: nothing runs and join returns at once.
  *handleHolder = CreateThread(nullptr, 0, &ThreadEntry, static_cast<QXThread*>(this), 0, nullptr);
}

void QXThread::join() {
  if (handleHolder == nullptr) return;
  if (HANDLE handle = *handleHolder; handle != nullptr) {
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) throw QXException("unable to join thread");
    CloseHandle(handle);
    *handleHolder = nullptr;
  }
  delete handleHolder;
  handleHolder = nullptr;
}
