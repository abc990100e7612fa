/*
 * Turns a failed column operation into one sentence of the form "what failed, on which file or
 * stream, and why". FileStep and StreamStep describe the step. FailureCause turns an exception's
 * cause kind and message into plain words, and ColumnFailure frames those words with the operation
 * and column names. RethrowAsColumnFailure is called inside a catch block: it rewrites the
 * in-flight exception's message in place, or turns a standard exception into the platform's
 * Exception. System error numbers are worded only through SystemErrorWords.
 */
#include "app/FailureText.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

TColumnStep FileStep(const char16_t* Action, const String& FileName, const char16_t* Source) {
  return {Action, QuotedFileName(FileName), FileName, Source};
}

// FileName is left empty, so any file name a cause carries is always added as "at ..." to a stream
// step's words.
TColumnStep StreamStep(const char16_t* Action) { return {Action, u"its memory stream", String(), u"the stream"}; }

String ColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step, const String& Cause) {
  String text = Operation + u" of the " + Column + u" column ";
  // For example, ColumnFailure(u"Save", u"Kv", StreamStep(u"write"), c) reads "Save of the Kv
  // column could not write its memory stream: c".
  if (Step.Action != nullptr) text += String(u"could not ") + Step.Action + u" " + Step.Object;
  else text += u"failed";
  return text + u": " + Cause;
}

String CauseWords(const TFailureCause& Cause, const String& Source) {
  switch (Cause.Kind) {
    case TFailureKind::fkNone: return {};
    case TFailureKind::fkSystem: return UTF8ToString(SystemErrorWords(Cause.SystemError));
    case TFailureKind::fkInUse: return u"the process cannot access it because it is being used by another process";
    case TFailureKind::fkFolder: return u"it is a folder, not a regular file";
    case TFailureKind::fkPipe: return u"it is a named pipe, not a regular file";
    case TFailureKind::fkDevice: return u"it is a device, not a regular file";
    case TFailureKind::fkSocket: return u"it is a socket, not a regular file";
    case TFailureKind::fkNotRegular: return u"it is not a regular file";
    case TFailureKind::fkCutShort: return Source + u" is cut short";
    case TFailureKind::fkDamaged: return Source + u" is damaged";
  }
  // Reached only for a Kind value outside the cases above.
  return {};
}

namespace {
// An engine's words may quote bytes of a damaged source (a name read from it): a control character
// would break the box's one line.
String OneLine(String Text) {
  // Each C0 control character and DEL becomes '?'; every other character is kept.
  for (char16_t& c : Text)
    if (c < 0x20 || c == 0x7F) c = u'?';
  return Text;
}
}  // namespace

String FailureCause(const String& Message, const TFailureCause& Cause, const TColumnStep& Step) {
  // What the system said of the file, or what stands at its name, comes first; else an empty source is
  // said as empty, whatever its reader made of it; else what the reader met.
  const bool refused = Cause.Kind != TFailureKind::fkNone && Cause.Kind != TFailureKind::fkCutShort &&
                       Cause.Kind != TFailureKind::fkDamaged;
  String words;
  // Kinds reported by the system take precedence over Step.Empty, so a refused file is never
  // described as merely empty.
  if (refused) words = CauseWords(Cause, Step.Source);
  else if (Step.Empty) words = String(Step.Source) + u" is empty";
  else words = CauseWords(Cause, Step.Source);
  // With no kind and a non-empty source, the message alone is returned, made into one line.
  if (words.empty()) return OneLine(Message);
  if (!Cause.FileName.empty() && Cause.FileName != Step.FileName) words += u" at " + QuotedFileName(Cause.FileName);
  // For example, an inflate failure (fkDamaged, Summary "inflate failed") at an archive step gives
  // "the archive is damaged (inflate failed)". Without a cause, the message itself goes in the
  // brackets.
  const String& own = Cause.Kind != TFailureKind::fkNone ? Cause.Summary : Message;
  if (own.empty()) return words;
  return words + u" (" + OneLine(own) + u")";
}

String FailureCause(const Exception& Failure, const TColumnStep& Step) {
  return FailureCause(Failure.Message(), Failure.Cause(), Step);
}

void RethrowAsColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step) {
  try {
    // Must run inside a catch handler: a bare throw with no active exception ends the program.
    throw;
  } catch (const EAbort&) {
    // Listed ahead of Exception, so an abort is caught here first and passes on unchanged.
    throw;
  } catch (Exception& e) {
    // The caught object is changed and thrown again as the same object, so its dynamic class and
    // native code survive.
    e.SetMessage(ColumnFailure(Operation, Column, Step, FailureCause(e, Step)));
    throw;
  } catch (const std::bad_alloc&) {
    // Memory exhaustion gets the fixed out-of-memory words, with no cause analysis.
    throw EOutOfMemory(ColumnFailure(Operation, Column, Step, msg::SOutOfMemory));
  } catch (const std::exception& e) {
    // what() is read as UTF-8 with an empty cause, so the text becomes the cause as one line,
    // unless the step found its source empty.
    throw Exception(ColumnFailure(Operation, Column, Step, FailureCause(UTF8ToString(e.what()), {}, Step)));
  }
}

String QuotedFileName(const String& FileName) { return u"\"" + FileName + u"\""; }

std::string SystemErrorWords(int Error) {
  switch (Error) {
    case ENOENT: return "the file or its folder does not exist";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "it is a folder";
    case EEXIST: return "a file of that name is there already";
    case EACCES: return "permission is denied";
    case EPERM: return "the operation is not permitted";
    case EROFS: return "the file system is read-only";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file would pass the file-size limit";
    case ENAMETOOLONG: return "the name is too long";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case EIO: return "the device failed to read or write";
    default: break;
  }
  // Anything else in the system's own words, made to go on the sentence.
  std::string words = std::strerror(Error);
  // Only the first byte is lowered, so the system's text can follow a colon.
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}
