/*
 * Turns exceptions from a wrapped TStream into HRESULT codes, and failure codes back into
 * exceptions. Each TStreamAdapter method catches what the stream throws, stores its message and
 * cause in per-thread slots through SetOleErrorText, and returns a failure code. OleCheck later
 * takes that text out of the slots and throws EOleException carrying it. The slots are
 * thread_local, so only an OleCheck on the thread that recorded the text sees it. It is consumed
 * on use, so a later failure with nothing recorded gets a generic message.
 */
#include "platform/engines/ComStream.h"

#include <cstdio>

namespace {
// Function-local thread_local, so each thread gets its own slot, built on first use.
String& OleErrorText() {
  thread_local String text;  // made on first use on each thread
  return text;
}
TFailureCause& OleErrorCause() {
  thread_local TFailureCause cause;
  return cause;
}
}  // namespace

// Overwrites any text not yet taken, so only the latest failure's text reaches OleCheck.
void SetOleErrorText(const String& Text, const TFailureCause& Cause) {
  OleErrorText() = Text;
  OleErrorCause() = Cause;
}

// Any non-negative code, S_FALSE included, returns at once and leaves the stored text in place.
void OleCheck(HRESULT Result) {
  if (Succeeded(Result)) return;
  // Moving out and then clearing leaves both slots empty, so this text cannot be attached to a
  // later, unrelated failure.
  String text = std::move(OleErrorText());
  OleErrorText().clear();
  TFailureCause cause = std::move(OleErrorCause());
  OleErrorCause() = TFailureCause();
  // A failure with nothing recorded gets "OLE error " followed by the code as eight hex digits.
  if (text.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "OLE error %08X", static_cast<unsigned>(Result));
    text = Str(code);
  }
  throw EOleException(std::move(text), Result, std::move(cause));
}

// FStream stays the raw pointer every call uses; with soOwned, FOwned also holds it so the
// adapter's destruction frees it.
TStreamAdapter::TStreamAdapter(TStream* Stream, TStreamOwnership Ownership) : FStream(Stream), FOwnership(Ownership) {
  if (Stream == nullptr) throw EArgumentException(u"A stream adapter needs a stream");
  if (Ownership == soOwned) FOwned.reset(Stream);
}

TStreamAdapter::~TStreamAdapter() = default;

// The stream may raise; an interface call must answer with a code instead.
HRESULT TStreamAdapter::Read(void* pv, std::uint32_t cb, std::uint32_t* pcbRead) {
  // Zeroed before anything else, so every early return and failure path reports zero bytes.
  if (pcbRead) *pcbRead = 0;
  if (pv == nullptr && cb > 0) return E_INVALIDARG;
  try {
    const Int64 n = FStream->Read(pv, cb);
    if (pcbRead) *pcbRead = static_cast<std::uint32_t>(n);
    // A short read, such as 10 bytes asked and 4 left, gives S_FALSE with *pcbRead = 4.
    return n < static_cast<Int64>(cb) ? S_FALSE : S_OK;
  } catch (const Exception& e) {
    SetOleErrorText(e.Message(), e.Cause());
    return STG_E_READFAULT;
  } catch (const std::exception& e) {
    SetOleErrorText(UTF8ToString(e.what()));
    return STG_E_READFAULT;
  }
}

HRESULT TStreamAdapter::Write(const void* pv, std::uint32_t cb, std::uint32_t* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (pv == nullptr && cb > 0) return E_INVALIDARG;
  try {
    const Int64 n = FStream->Write(pv, cb);
    if (pcbWritten) *pcbWritten = static_cast<std::uint32_t>(n);
    // A partial write still reports its count but returns STG_E_WRITEFAULT.
    return n == static_cast<Int64>(cb) ? S_OK : STG_E_WRITEFAULT;
  } catch (const Exception& e) {
    SetOleErrorText(e.Message(), e.Cause());
    return STG_E_WRITEFAULT;
  } catch (const std::exception& e) {
    SetOleErrorText(UTF8ToString(e.what()));
    return STG_E_WRITEFAULT;
  }
}

HRESULT TStreamAdapter::Seek(Int64 Move, TStreamSeekOrigin Origin, UInt64* NewPosition) {
  // Checked before the mapping below, which would otherwise treat any larger value as
  // STREAM_SEEK_END.
  if (Origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  try {
    const TSeekOrigin o = Origin == STREAM_SEEK_SET ? TSeekOrigin::soBeginning
                          : Origin == STREAM_SEEK_CUR ? TSeekOrigin::soCurrent
                                                      : TSeekOrigin::soEnd;
    const Int64 p = FStream->Seek(Move, o);
    // A negative position is reported as a failure, and NewPosition is left unset.
    if (p < 0) return STG_E_INVALIDFUNCTION;
    if (NewPosition) *NewPosition = static_cast<UInt64>(p);
    return S_OK;
  } catch (const Exception& e) {
    SetOleErrorText(e.Message(), e.Cause());
    return STG_E_INVALIDFUNCTION;
  } catch (const std::exception& e) {
    SetOleErrorText(UTF8ToString(e.what()));
    return STG_E_INVALIDFUNCTION;
  }
}

HRESULT TStreamAdapter::SetSize(UInt64 NewSize) {
  try {
    FStream->SetSize(static_cast<Int64>(NewSize));
    return S_OK;
  } catch (const Exception& e) {
    SetOleErrorText(e.Message(), e.Cause());
    return E_FAIL;
  } catch (const std::exception& e) {
    SetOleErrorText(UTF8ToString(e.what()));
    return E_FAIL;
  }
}

HRESULT TStreamAdapter::GetSize(UInt64* Size) {
  // A null Size is refused before the stream is asked.
  if (Size == nullptr) return E_INVALIDARG;
  try {
    *Size = static_cast<UInt64>(FStream->Size());
    return S_OK;
  } catch (const Exception& e) {
    SetOleErrorText(e.Message(), e.Cause());
    return E_FAIL;
  } catch (const std::exception& e) {
    SetOleErrorText(UTF8ToString(e.what()));
    return E_FAIL;
  }
}
