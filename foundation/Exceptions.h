// The system's exception family. Thrown by value, caught by reference; handlers
// decide by class alone. Not derived from std::exception.
#pragma once

#include "foundation/EncodedString.h"

class QXException {
 public:
  explicit QXException(const char* text);
  explicit QXException(const CEncodedString& text);
  QXException(const QXException& other);
  virtual ~QXException();
  // The message itself, not a copy: a caller may convert it in place.
  virtual CEncodedString& getMessage();

 protected:
  CEncodedString message;
};

class CMessageException : public QXException {
 public:
  explicit CMessageException(const CEncodedString& text);
  explicit CMessageException(const char* text);
  CMessageException(const CMessageException& other);
};

// The class name and its message text are spelled differently on purpose.
class CInterruptedExeception : public CMessageException {
 public:
  CInterruptedExeception();
  CInterruptedExeception(const CInterruptedExeception& other);
};
