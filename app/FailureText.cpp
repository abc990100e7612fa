#include "app/FailureText.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "platform/rtl/Exceptions.h"

String ColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step, const String& Cause) {
  String text = Operation + u" of the " + Column + u" column ";
  if (Step.Action != nullptr) text += String(u"could not ") + Step.Action + u" " + Step.Object;
  else text += u"failed";
  return text + u": " + Cause;
}

void RethrowAsColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step) {
  try {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (Exception& e) {
    e.SetMessage(ColumnFailure(Operation, Column, Step, e.Message()));
    throw;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(ColumnFailure(Operation, Column, Step, msg::SOutOfMemory));
  } catch (const std::exception& e) {
    throw Exception(ColumnFailure(Operation, Column, Step, UTF8ToString(e.what())));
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
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}
