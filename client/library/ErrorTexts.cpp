/*
 * Turns a postern::errc value into a fixed English text. The switch has no default, so a value
 * without a case drops through to the null return, and the caller has to supply its own wording
 * then.
 */
#include "client/library/ErrorTexts.h"

#include "postern/client.hpp"

const char* PosternErrorText(int code) {
  using postern::errc;
  switch (static_cast<errc>(code)) {
    case errc::no_broker:
      return "no postern-broker program found";
    case errc::bad_argument:
      return "a value the request cannot carry";
    case errc::broker_ended:
      return "the broker ended the connection";
    case errc::timeout:
      return "the broker's pipe did not appear in time";
    case errc::not_started:
      return "no broker is running";
    case errc::bad_answer:
      return "the broker's answer does not parse";
    case errc::pipe_failed:
      return "the pipe to the broker failed";
  }
  return nullptr;
}
