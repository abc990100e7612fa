// The sentences a user reads when an operation fails, made in this one place for the window's error
// boxes, the headless driver's report of a run and its screenshot: what failed, on which file or
// stream, and why. The cause closes the sentence as its maker wrote it (the engine's, the archive's or
// the file system's own text); an error number of the system becomes words that go on the sentence.
#pragma once

#include <string>

#include "platform/rtl/String.h"

// What a column's operation was doing when it failed: Action ("load", "extract the archive", "write")
// done to Object (a quoted file name, "its memory stream"). No Action: the operation touches no file.
struct TColumnStep {
  const char16_t* Action = nullptr;
  String Object;
};

// "<Operation> of the <Column> column could not <Action> <Object>: <Cause>", or, without an Action,
// "<Operation> of the <Column> column failed: <Cause>".
String ColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step, const String& Cause);

// Raises the exception in flight again with ColumnFailure's sentence around its message, keeping its
// class (and so an engine's native code). An abort, which shows no box, passes as it is; an exception
// outside the platform's class is raised again as the platform's, with the sentence.
[[noreturn]] void RethrowAsColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step);

// A file's name as the sentences quote it.
String QuotedFileName(const String& FileName);

// The system's error number (errno) as words that go on a sentence after a colon: lower case, no
// brackets, the common ones in plain words ("the file or its folder does not exist", "permission is
// denied", "the disk is full").
std::string SystemErrorWords(int Error);
