// CSendMailConnectionDispatcher: the broker's pipe server. Creates one pipe
// instance after another under the current user's descriptor, admits only the
// client process named on the command line, and hands each connected instance
// to onConnect. listen returns once that client process has ended.
#pragma once

#include "foundation/EncodedString.h"
#include "platform/scoped_handle.h"
#include "platform/types.h"

struct CServerContext;

class CSendMailConnectionDispatcher {
 public:
  CSendMailConnectionDispatcher(const char* pipeName, const char* clientProcessIdText, CServerContext* context);
  virtual ~CSendMailConnectionDispatcher();
  CSendMailConnectionDispatcher(const CSendMailConnectionDispatcher&) = delete;
  CSendMailConnectionDispatcher& operator=(const CSendMailConnectionDispatcher&) = delete;

  // Takes over the connected instance.
  virtual void onConnect(HANDLE pipe, CServerContext* context) = 0;
  // Called while every instance is in use, between attempts to create the
  // next one: a subclass gives back what it can.
  virtual void onInstancesExhausted() {}

  // Returns when the client process has ended, or when the --proc= text names
  // no process that can be opened (no client to serve). While every instance
  // is in use it waits for one to be freed. Throws CMessageException "Failed
  // to create connection" when an instance cannot listen or the wait for a
  // client fails, and "Failed to create connection: " with what is wrong with
  // which directory or name when an instance cannot be created for any other
  // reason; lets the descriptor's QXException pass.
  void listen();

  const CEncodedString& getPipePath() const { return pipePath; }

 protected:
  // Hands the instance to onConnect when its client is the one named by
  // --proc=; otherwise disconnects and closes it. False when the client process
  // has ended: the loop ends.
  bool admitClient(int clientProcessId);
  bool clientEnded() const;
  void dropInstance();

  CServerContext* context;
  CEncodedString pipePath;
  CEncodedString clientProcessIdText;
  ScopedHandle clientProcess;
  // The instance being listened on, until onConnect takes it.
  ScopedHandle pipe;
};
