// The platform's exception hierarchy. Every error of the system derives from Exception and carries a
// UTF-16 message; what() gives the same text as UTF-8 for the C++ world (test output, stderr).
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/rtl/String.h"

// What a failure met, as data beside its message: the words a user reads about it are made from this,
// never parsed out of the message, whose text stays the raiser's own (it may name files, positions and
// modes for the program's sake). The raiser that meets the cause sets it; an error that wraps another
// carries the other's cause on.
enum class TFailureKind : Byte {
  fkNone,        // nothing more is known than the message says
  fkSystem,      // the system refused a call on a file: SystemError holds its error number
  fkInUse,       // another stream of this machine holds the file in a share mode that keeps this one out
  fkFolder,      // a folder stands at the file's name
  fkPipe,        // a named pipe stands there
  fkDevice,      // a device stands there
  fkSocket,      // a socket stands there
  fkNotRegular,  // something else that is no regular file stands there
  fkCutShort,    // the bytes end before their format does: the source is cut short
  fkDamaged,     // bytes their format cannot hold: the source is damaged
};

struct TFailureCause {
  TFailureCause() = default;
  TFailureCause(TFailureKind AKind, int ASystemError = 0, String AFileName = String(), String ASummary = String())
      : Kind(AKind), SystemError(ASystemError), FileName(std::move(AFileName)), Summary(std::move(ASummary)) {}

  TFailureKind Kind = TFailureKind::fkNone;
  int SystemError = 0;
  // The file the cause was met at, when a file was; empty otherwise.
  String FileName;
  // What the raiser says of it besides the kind and the file, in words for a user: no positions,
  // sizes or modes the program keeps for itself; empty when it says nothing more. Used only with a
  // Kind: without one the message is all there is.
  String Summary;
};

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  explicit Exception(std::string_view ascii_message) : Exception(Str(ascii_message)) {}
  // A failure whose message is also what it says of its cause for a user (the Summary).
  Exception(String message, TFailureKind kind);
  Exception(String message, TFailureCause cause);
  ~Exception() override;

  const String& Message() const { return FMessage; }
  void SetMessage(String message);
  const char* what() const noexcept override { return FUtf8.c_str(); }

  const TFailureCause& Cause() const { return FCause; }
  void SetCause(TFailureCause cause) { FCause = std::move(cause); }

 private:
  String FMessage;
  std::string FUtf8;
  TFailureCause FCause;
};

#define VELLUM_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {                 \
   public:                                   \
    using Base::Base;                        \
  };

VELLUM_DECLARE_EXCEPTION(EAbort, Exception)
VELLUM_DECLARE_EXCEPTION(EOutOfMemory, Exception)
VELLUM_DECLARE_EXCEPTION(EConvertError, Exception)
VELLUM_DECLARE_EXCEPTION(ERangeError, Exception)
VELLUM_DECLARE_EXCEPTION(EIntOverflow, Exception)
VELLUM_DECLARE_EXCEPTION(EDivByZero, Exception)
VELLUM_DECLARE_EXCEPTION(EZeroDivide, Exception)
VELLUM_DECLARE_EXCEPTION(EOverflow, Exception)
VELLUM_DECLARE_EXCEPTION(EInvalidOp, Exception)
VELLUM_DECLARE_EXCEPTION(EInvalidOperation, Exception)
VELLUM_DECLARE_EXCEPTION(EInvalidCast, Exception)
VELLUM_DECLARE_EXCEPTION(EInvalidPointer, Exception)
VELLUM_DECLARE_EXCEPTION(EArgumentException, Exception)
VELLUM_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
VELLUM_DECLARE_EXCEPTION(ENotSupportedException, Exception)
VELLUM_DECLARE_EXCEPTION(EVariantError, Exception)
VELLUM_DECLARE_EXCEPTION(EListError, Exception)
VELLUM_DECLARE_EXCEPTION(EStringListError, Exception)
VELLUM_DECLARE_EXCEPTION(EClassNotFound, Exception)
VELLUM_DECLARE_EXCEPTION(EComponentError, Exception)
VELLUM_DECLARE_EXCEPTION(EStreamError, Exception)
VELLUM_DECLARE_EXCEPTION(EFilerError, EStreamError)
VELLUM_DECLARE_EXCEPTION(EReadError, EFilerError)
VELLUM_DECLARE_EXCEPTION(EWriteError, EFilerError)
VELLUM_DECLARE_EXCEPTION(EInOutError, Exception)
VELLUM_DECLARE_EXCEPTION(EFileStreamError, EStreamError)
VELLUM_DECLARE_EXCEPTION(EFCreateError, EFileStreamError)
VELLUM_DECLARE_EXCEPTION(EFOpenError, EFileStreamError)
VELLUM_DECLARE_EXCEPTION(EDatabaseError, Exception)
VELLUM_DECLARE_EXCEPTION(EZipException, Exception)
VELLUM_DECLARE_EXCEPTION(EBcdException, Exception)
VELLUM_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException)

// The platform's fixed message texts that more than one module raises.
namespace msg {
inline constexpr char16_t SReadError[] = u"Stream read error";
inline constexpr char16_t SWriteError[] = u"Stream write error";
inline constexpr char16_t SInvalidImage[] = u"Invalid stream format";
inline constexpr char16_t SInvalidPropertyValue[] = u"Invalid property value";
inline constexpr char16_t SListIndexError[] = u"List index out of bounds (%d)";
inline constexpr char16_t SFCreateError[] = u"Cannot create file \"%s\"";
inline constexpr char16_t SFOpenError[] = u"Cannot open file \"%s\"";
inline constexpr char16_t SOutOfMemory[] = u"Out of memory";
// Conversions (the '%s' of SInvalidFormat / SArgumentMissing is the whole format string).
inline constexpr char16_t SInvalidFormat[] = u"Format '%s' invalid or incompatible with argument";
inline constexpr char16_t SArgumentMissing[] = u"No argument for format '%s'";
inline constexpr char16_t SInvalidInteger[] = u"'%s' is not a valid integer value";
inline constexpr char16_t SInvalidFloat[] = u"'%s' is not a valid floating point value";
inline constexpr char16_t SInvalidBoolean[] = u"'%s' is not a valid boolean value";
inline constexpr char16_t SInvalidDate[] = u"'%s' is not a valid date";
inline constexpr char16_t SInvalidTime[] = u"'%s' is not a valid time";
inline constexpr char16_t SInvalidDateTime[] = u"'%s' is not a valid date and time";
inline constexpr char16_t SDateEncodeError[] = u"Invalid argument to date encode";
inline constexpr char16_t STimeEncodeError[] = u"Invalid argument to time encode";
inline constexpr char16_t SInvalidTimeStamp[] = u"'%d.%d' is not a valid timestamp";
inline constexpr char16_t SInvalidSQLTimeStamp[] = u"Invalid SQL date/time values";
inline constexpr char16_t SBcdOverflow[] = u"BCD overflow";
inline constexpr char16_t SInvalidBcdValue[] = u"%s is not a valid BCD value";
// Arithmetic (SDivByZero, SZeroDivide and SInvalidOp are in Variant.h for now).
inline constexpr char16_t SOverflow[] = u"Floating point overflow";
inline constexpr char16_t SIntOverflow[] = u"Integer overflow";
inline constexpr char16_t SRangeError[] = u"Range check error";
}  // namespace msg
