/*
 * Builds engine exception messages: each constructor passes its text through Compose, which
 * appends the native-error suffix and code, after FormatOrKeep has filled placeholders without
 * letting a bad argument list escape. MdbErrorHeadline trims a text to its leading words for a
 * failure cause's summary.
 */
#include "engines/mdb/runtime/MdbExcept.h"

#include "engines/mdb/runtime/MdbConst.h"

#include <algorithm>
#include <utility>

namespace {

String Compose(int Code, String Text) {
  Text += SMdbNativeErrorSuffix;
  // At least five digits with leading zeros: code 51 gives "00051".
  Text += Format(u"%.5d", {Code});
  return Text;
}

String FormatOrKeep(std::u16string_view Fmt, std::initializer_list<TVarRec> Args) {
  try {
    return Format(Fmt, Args);
  } catch (const Exception&) {
    String Text(Fmt);
    Text += SMdbArgumentsInvalid;
    return Text;
  }
}

}  // namespace

EMdbException::EMdbException(int NativeErrorCode, std::u16string_view ErrorMsg)
    : Exception(Compose(NativeErrorCode, String(ErrorMsg))), NativeError(NativeErrorCode) {}

EMdbException::EMdbException(int NativeErrorCode, std::u16string_view ErrorMsg, std::initializer_list<TVarRec> Args)
    : Exception(Compose(NativeErrorCode, FormatOrKeep(ErrorMsg, Args))), NativeError(NativeErrorCode) {}

String MdbErrorHeadline(int NativeErrorCode, std::u16string_view ErrorMsg) {
  std::u16string_view Head = ErrorMsg.substr(0, ErrorMsg.find(u'%'));
  const bool Whole = Head.size() == ErrorMsg.size();
  if (!Whole) {
    // rfind gives npos when absent, so min takes whichever separator was found, or the earlier; a
    // clause at position 0 falls through to trimming.
    const std::size_t Clause = std::min(Head.rfind(u". "), Head.rfind(u": "));
    if (Clause != std::u16string_view::npos && Clause > 0) {
      Head = Head.substr(0, Clause);
    } else {
      // "Error decompressing table '%s'" cut at '%' keeps a trailing quote and space, which this
      // strips.
      while (!Head.empty() && std::u16string_view(u" '\"(=,:").find(Head.back()) != std::u16string_view::npos)
        Head.remove_suffix(1);
    }
  }
  if (Head.empty()) return {};
  return Compose(NativeErrorCode, String(Head));
}

EMdbException::EMdbException(const TMdbError& Error, std::initializer_list<TVarRec> Args, TFailureCause Cause)
    : EMdbException(Error, Args, std::move(Cause), Error.Text) {}

EMdbException::EMdbException(const TMdbError& Error, std::initializer_list<TVarRec> Args, TFailureCause Cause,
                             std::u16string_view ErrorMsg)
    : Exception(Compose(Error.Code, FormatOrKeep(ErrorMsg, Args))), NativeError(Error.Code) {
  Cause.Summary = MdbErrorHeadline(Error.Code, ErrorMsg);
  // A text starting with a value has no headline, so the full message serves as the summary.
  if (Cause.Summary.empty()) Cause.Summary = Message();
  SetCause(std::move(Cause));
}
