#pragma once

#include <QString>

#include <exception>

// The text of an exception for a log line: its message, the system error of
// a Win32Exception, and the texts of the exceptions nested inside it.
QString exceptionText(const std::exception& exception);

// `words` followed by a blank and the exception's text; the words alone when
// the exception has no text.
QString withText(const QString& words, const std::exception& exception);
