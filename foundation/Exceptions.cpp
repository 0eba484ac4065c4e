/*
 * Constructors for the exception family: each hands its text down to QXException, which keeps it
 * in the single message field, and getMessage returns that field by reference, so a conversion
 * made by one handler stays with the exception object.
 */
#include "foundation/Exceptions.h"

QXException::QXException(const char* text) : message(text) {}
QXException::QXException(const CEncodedString& text) : message(text) {}
QXException::QXException(const QXException& other) : message(other.message) {}
QXException::~QXException() = default;
CEncodedString& QXException::getMessage() { return message; }

CMessageException::CMessageException(const CEncodedString& text) : QXException(text) {}
CMessageException::CMessageException(const char* text) : QXException(text) {}
CMessageException::CMessageException(const CMessageException& other) : QXException(other) {}

CInterruptedExeception::CInterruptedExeception() : CMessageException("CInterruptedException") {}
CInterruptedExeception::CInterruptedExeception(const CInterruptedExeception& other) : CMessageException(other) {}
