// The sentences a user reads when an operation fails, made in this one place for the window's error
// boxes, the headless driver's report of a run and its screenshot: what failed, on which file or
// stream, and why, in one sentence that names the file once. The cause says first, in plain words,
// what happened (the disk is full, the file is empty, a folder stands at the name), then what the
// engine or the archive said of it in its own words and with its code; an error number of the system
// is said in the one set of words below, wherever it is met.
#pragma once

#include <string>

#include "platform/rtl/String.h"

// What a column's operation was doing when it failed: Action ("load", "extract the archive", "write")
// done to Object (a quoted file name, "its memory stream"). No Action: the operation touches no file.
struct TColumnStep {
  const char16_t* Action = nullptr;
  String Object;
  // The file Object names, unquoted; empty for a memory stream.
  String FileName;
  // Where the file or stream read was found empty: the words that say so ("the file is empty").
  const char16_t* Empty = nullptr;
};

// Action done to the file FileName, named as the sentences quote it.
TColumnStep FileStep(const char16_t* Action, const String& FileName);
// Action done to the column's memory stream ("its memory stream").
TColumnStep StreamStep(const char16_t* Action);

// "<Operation> of the <Column> column could not <Action> <Object>: <Cause>", or, without an Action,
// "<Operation> of the <Column> column failed: <Cause>".
String ColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step, const String& Cause);

// The cause the sentence closes with for a failure whose message is Message, at Step: the plain words
// of what happened first, where the message ends in the system's text of an error number (said as
// SystemErrorWords says it) or the platform's word of what stands at the name ("Is a folder, not a
// regular file"), or where Step found its source empty; then, in brackets, what the engine or the
// archive said besides, with its native code. What only named the file again is dropped (the
// platform's lead "Cannot open file "…"", an engine's "FileName = …"), and an archive that names
// itself is "the archive". A message with none of these is the cause as it stands.
String FailureCause(const String& Message, const TColumnStep& Step);

// Raises the exception in flight again with ColumnFailure's sentence around its FailureCause, keeping
// its class (and so an engine's native code). An abort, which shows no box, passes as it is; an
// exception outside the platform's class is raised again as the platform's, with the sentence.
[[noreturn]] void RethrowAsColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step);

// A file's name as the sentences quote it.
String QuotedFileName(const String& FileName);

// The system's error number (errno) as words that go on a sentence after a colon: lower case, no
// brackets, saying what happened ("the file or its folder does not exist", "permission is denied",
// "the disk is full", "the file would pass the file-size limit"). The window's boxes and the driver
// say every system error in these words.
std::string SystemErrorWords(int Error);
