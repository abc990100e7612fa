// The sentences a user reads when an operation fails, made in this one place for the window's error
// boxes, the headless driver's report of a run and its screenshot: what failed, on which file or
// stream, and why, in one sentence that names the file once. The cause says first, in plain words,
// what happened (the disk is full, the file is cut short, a folder stands at the name), then what the
// engine or the archive said of it in its own words and with its code. The plain words are made from
// what the failure carries as data (Exception::Cause: the system's error number, the file, what the
// reader met), never from the message's text; an error number of the system is said in the one set of
// words below, wherever it is met.
#pragma once

#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/String.h"

// What a column's operation was doing when it failed: Action ("load", "extract the archive", "write")
// done to Object (a quoted file name, "its memory stream"). No Action: the operation touches no file.
struct TColumnStep {
  const char16_t* Action = nullptr;
  String Object;
  // The file Object names, unquoted; empty for a memory stream.
  String FileName;
  // What Object is, as the plain words name it: "the file", "the archive", "the stream".
  const char16_t* Source = u"the file";
  // The source was found empty where the read failed.
  bool Empty = false;
};

// Action done to the file FileName (Source: "the file", or "the archive" for a zip archive), named as
// the sentences quote it.
TColumnStep FileStep(const char16_t* Action, const String& FileName, const char16_t* Source = u"the file");
// Action done to the column's memory stream ("its memory stream").
TColumnStep StreamStep(const char16_t* Action);

// "<Operation> of the <Column> column could not <Action> <Object>: <Cause>", or, without an Action,
// "<Operation> of the <Column> column failed: <Cause>".
String ColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step, const String& Cause);

// The cause the sentence closes with for a failure with Message and Cause, met at Step: the plain words
// of what happened first (CauseWords; for a source Step found empty, that it is empty), with the file
// the cause was met at when that is another than Step's ("at "…""); then, in brackets, what the engine
// or the archive said besides (the cause's summary), with its native code. A failure that carries no
// cause is its message as it stands.
String FailureCause(const String& Message, const TFailureCause& Cause, const TColumnStep& Step);
String FailureCause(const Exception& Failure, const TColumnStep& Step);

// Raises the exception in flight again with ColumnFailure's sentence around its FailureCause, keeping
// its class (and so an engine's native code). An abort, which shows no box, passes as it is; an
// exception outside the platform's class is raised again as the platform's, with the sentence.
[[noreturn]] void RethrowAsColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step);

// A file's name as the sentences quote it.
String QuotedFileName(const String& FileName);

// The plain words of what Cause met, made to go on a sentence after a colon; Source names what was
// read ("the file": "the file is cut short"). Empty for a cause of no kind.
String CauseWords(const TFailureCause& Cause, const String& Source = u"the file");

// The system's error number (errno) as words that go on a sentence after a colon: lower case, no
// brackets, saying what happened ("the file or its folder does not exist", "permission is denied",
// "the disk is full", "the file would pass the file-size limit"). The window's boxes and the driver
// say every system error in these words.
std::string SystemErrorWords(int Error);
