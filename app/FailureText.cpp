#include "app/FailureText.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace {

constexpr std::u16string_view kNativeErrorMark = u" - Native error: ";

// The words of the system error whose text (as the platform writes it, from strerror) Reason is; empty
// when it is the text of none. Error numbers stay below a few hundred on every system this runs on.
String SystemWordsOf(const String& Reason) {
  constexpr int kLastErrorNumber = 255;
  for (int Error = 1; Error <= kLastErrorNumber; ++Error)
    if (Reason == UTF8ToString(std::strerror(Error))) return UTF8ToString(SystemErrorWords(Error));
  return {};
}

// Reason in words that go on the sentence, when it is the system's or the platform's reason a file was
// refused for: the system's in SystemErrorWords's words, the platform's word of what stands at the
// name ("Is a folder, not a regular file") of "it". Empty for any other text.
String PlainReason(const String& Reason) {
  if (String Words = SystemWordsOf(Reason); !Words.empty()) return Words;
  if (Reason.starts_with(u"Is ") && Reason.ends_with(u"regular file")) return u"it is " + Reason.substr(3);
  return {};
}

void ReplaceAll(String& Text, const String& What, const String& By) {
  if (What.empty()) return;
  for (std::size_t At = Text.find(What); At != String::npos; At = Text.find(What, At + By.size()))
    Text.replace(At, What.size(), By);
}

}  // namespace

TColumnStep FileStep(const char16_t* Action, const String& FileName) {
  return {Action, QuotedFileName(FileName), FileName};
}

TColumnStep StreamStep(const char16_t* Action) { return {Action, u"its memory stream", String(), nullptr}; }

String ColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step, const String& Cause) {
  String text = Operation + u" of the " + Column + u" column ";
  if (Step.Action != nullptr) text += String(u"could not ") + Step.Action + u" " + Step.Object;
  else text += u"failed";
  return text + u": " + Cause;
}

String FailureCause(const String& Message, const TColumnStep& Step) {
  // The engine's code stays with the engine's words.
  String Own = Message, Code;
  if (const std::size_t At = Own.rfind(kNativeErrorMark); At != String::npos) {
    Code = Own.substr(At);
    Own.resize(At);
  }
  // The platform and the engines close their text with the system's reason, after ". ".
  const std::size_t Dot = Own.rfind(u". ");
  String Words = PlainReason(Dot == String::npos ? Own : Own.substr(Dot + 2));
  if (!Words.empty()) Own.resize(Dot == String::npos ? 0 : Dot);
  else if (Step.Empty != nullptr) {
    Words = Step.Empty;
    // An engine that says so itself only repeats the plain words.
    if (Own.find(u"empty") != String::npos) Own.clear();
  }
  const String& Name = Step.FileName;
  if (!Name.empty()) {
    // The platform's lead only names the file the sentence names; the platform's reason after it goes
    // on the sentence.
    for (const char16_t* Lead : {msg::SFOpenError, msg::SFCreateError}) {
      const String Named = Format(Lead, {Name});
      if (Own == Named) {
        Own.clear();
      } else if (Own.starts_with(Named + u". ")) {
        Own.erase(0, Named.size() + 2);
        if (!Own.empty() && Own[0] < 128) Own[0] = static_cast<char16_t>(std::tolower(Own[0]));
      }
    }
    // An engine's field naming it goes, with its separator.
    ReplaceAll(Own, u". FileName = " + Name + u", ", u". ");
    ReplaceAll(Own, u". FileName = " + Name, String());
    ReplaceAll(Own, u"Zip archive " + QuotedFileName(Name), u"the archive");
    ReplaceAll(Own, u"the file " + QuotedFileName(Name), u"it");
  }
  if (Words.empty()) return Own + Code;
  if (Own.empty()) return Words + Code;
  return Words + u" (" + Own + Code + u")";
}

void RethrowAsColumnFailure(const String& Operation, const String& Column, const TColumnStep& Step) {
  try {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (Exception& e) {
    e.SetMessage(ColumnFailure(Operation, Column, Step, FailureCause(e.Message(), Step)));
    throw;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(ColumnFailure(Operation, Column, Step, msg::SOutOfMemory));
  } catch (const std::exception& e) {
    throw Exception(ColumnFailure(Operation, Column, Step, FailureCause(UTF8ToString(e.what()), Step)));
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
