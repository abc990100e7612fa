// engines/mdb/runtime: the floor of the Mdb database. It owns the engine's one exception class with
// native error codes, the shared enumerations and packed records, the CRC-32 name hash and keyword
// table, the guarded memory manager, the reader/writer locks, the containers, the engine streams, block
// compression (zlib, bzip2, PPM) and the compressed BLOB chain. It calls only the platform (sys, rtl,
// classes) and the system zlib and bzip2 libraries; the Mdb storage, components and query modules
// stand on it. Start-up and shut-down run through MdbRuntimeStartup / MdbRuntimeShutdown (MdbRuntime.h),
// never through static initialisers.
//
// This header: EMdbException. Every engine failure raises it with a TMdbError, a native code and its one
// text, named in the constants header of the module that raises it (MdbConst.h and those above it). The message is the text, " - Native error: " and the code as
// at least five digits. A raise site that calls the platform and must not let its exception escape
// wraps it with MdbWrap: a new EMdbException whose text names the operation and ends in " error: %s".
#pragma once

#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

// A native error code with its one text: raised through EMdbException(Error) or, for a text with
// placeholders, EMdbException(Error, {values}).
struct TMdbError {
  int Code;
  const char16_t* Text;
};

class EMdbException : public Exception {
 public:
  explicit EMdbException(const TMdbError& Error) : EMdbException(Error.Code, Error.Text) {}
  EMdbException(const TMdbError& Error, std::initializer_list<TVarRec> Args)
      : EMdbException(Error.Code, Error.Text, Args) {}
  // The plain form: ErrorMsg is used as it is, placeholders included.
  EMdbException(int NativeErrorCode, std::u16string_view ErrorMsg);
  // The formatting form: ErrorMsg is a Format string. When formatting fails (too few values, a value
  // of the wrong kind) the text is ErrorMsg unformatted followed by " Arguments are invalid!".
  EMdbException(int NativeErrorCode, std::u16string_view ErrorMsg, std::initializer_list<TVarRec> Args);

  // An error met in the bytes of a stream or a file, or a file the system refused: Cause says what was
  // met (Exception::Cause), and its summary, for a user, is the text's headline and the native code
  // (MdbErrorHeadline), without the positions, sizes and modes the message carries.
  EMdbException(const TMdbError& Error, std::initializer_list<TVarRec> Args, TFailureCause Cause);
  EMdbException(const TMdbError& Error, std::initializer_list<TVarRec> Args, TFailureKind Kind)
      : EMdbException(Error, Args, TFailureCause{Kind}) {}
  EMdbException(int NativeErrorCode, std::u16string_view ErrorMsg, std::initializer_list<TVarRec> Args,
                TFailureKind Kind)
      : EMdbException(TMdbError{NativeErrorCode, nullptr}, Args, TFailureCause{Kind}, ErrorMsg) {}

  int NativeError;

 protected:
  // For a subclass whose message is whole already (one that passes on its cause's message, which
  // names the cause's code): the message is taken as it stands.
  struct TWholeMessage {};
  EMdbException(int NativeErrorCode, const String& Message, TWholeMessage)
      : Exception(Message), NativeError(NativeErrorCode) {}

 private:
  EMdbException(const TMdbError& Error, std::initializer_list<TVarRec> Args, TFailureCause Cause,
                std::u16string_view ErrorMsg);
};

// What a native error's text says for a user, with its code: the text before its first clause that
// holds a value ("Cannot read from stream. Position = %d, ..." says "Cannot read from stream"), or, when
// its first clause holds one, the words before the value ("Error decompressing table '%s' ..." says
// "Error decompressing table"); " - Native error: " and the code follow. Empty when the text starts with
// a value.
String MdbErrorHeadline(int NativeErrorCode, std::u16string_view ErrorMsg);

// Runs Body; an Exception (or std::bad_alloc) escaping from it is raised again as
// EMdbException(Code, Text, {caught message}), Text ending in " error: %s". An EMdbException E thrown
// inside for which Keep(E) holds passes unchanged; any other is wrapped like any other exception.
template <class K, class F>
decltype(auto) MdbWrapKeeping(int Code, std::u16string_view Text, K&& Keep, F&& Body) {
  try {
    return std::forward<F>(Body)();
  } catch (const EMdbException& E) {
    if (Keep(E)) throw;
    throw EMdbException(Code, Text, {E.Message()});
  } catch (const Exception& E) {
    throw EMdbException(Code, Text, {E.Message()});
  } catch (const std::bad_alloc&) {
    throw EMdbException(Code, Text, {std::u16string_view(msg::SOutOfMemory)});
  }
}

// The same keeping every EMdbException (KeepMdb) or none.
template <class F>
decltype(auto) MdbWrap(int Code, std::u16string_view Text, bool KeepMdb, F&& Body) {
  return MdbWrapKeeping(Code, Text, [KeepMdb](const EMdbException&) { return KeepMdb; }, std::forward<F>(Body));
}

// The same with the code and its text as one pair.
template <class F>
decltype(auto) MdbWrap(const TMdbError& Error, bool KeepMdb, F&& Body) {
  return MdbWrap(Error.Code, Error.Text, KeepMdb, std::forward<F>(Body));
}
