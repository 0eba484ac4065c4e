#include "ipc/RequestResponseHandler.h"

#include "foundation/Exceptions.h"
#include "ipc/ServerContext.h"

void CRequestResponseHandler::serve() {
  try {
    while (context->stopFlag == 0) {
      CMessage request;
      CMessage response;
      readMessage(request);
      handleRequest(request, response);
      writeMessage(response);
    }
  } catch (CInterruptedExeception&) {
    // The peer went away or the wait was interrupted: the connection ends normally.
    close();
  } catch (CMessageException& failure) {
    close();
    throw CMessageException(failure.getMessage());
  }
  // Anything else (a failure of request handling) leaves with the pipe open; the
  // reaper closes it once the client has gone.
}
