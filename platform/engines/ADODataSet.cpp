/*
 * Gives an ADO-style recordset and dataset over in-memory rows. A recordset either reads rows
 * through the dataset it is attached to (FDataSet) or keeps its own store (FStore) when it is
 * detached. Save writes the rows in ADTG form to an IStream. Open reads a whole stream into a
 * fresh store of its own. Each dataset creates its own recordset pointing back at itself and
 * clears that link when it is destroyed. SetRecordset hands a detached, open recordset's store to
 * the dataset. Recordset failures are reported with OLE error text set first, then either raised
 * or returned as an HRESULT.
 */
#include "platform/engines/ADODataSet.h"

#include <algorithm>

namespace {

constexpr char16_t kClosedText[] = u"Operation is not allowed when the object is closed.";
constexpr char16_t kOpenText[] = u"Operation is not allowed when the object is open.";

[[noreturn]] void RaiseOle(const String& Text, HRESULT Code) {
  SetOleErrorText(Text);
  OleCheck(Code);
  throw EOleException(Text, Code);  // not reached: OleCheck raises for a failing code
}

// Everything from the stream's position to its end.
HRESULT ReadAll(IStream& Stream, std::vector<std::uint8_t>& Bytes) {
  // A 64 KiB chunk on the stack; any number of partial reads are appended until one returns zero
  // bytes.
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::uint32_t got = 0;
    const HRESULT hr = Stream.Read(chunk, sizeof chunk, &got);
    if (Failed(hr)) return hr;
    Bytes.insert(Bytes.end(), chunk, chunk + got);
    // The append comes first, so the final empty read adds nothing; a failing HRESULT returns with
    // whatever was read so far already appended.
    if (got == 0) return S_OK;
  }
}

HRESULT WriteAll(IStream& Stream, const std::uint8_t* Data, std::size_t Size) {
  while (Size > 0) {
    // Each Write asks for at most 1 << 30 bytes so the count fits the 32-bit parameter; a 3 GiB
    // buffer therefore needs at least three calls.
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(Size, 1u << 30));
    std::uint32_t put = 0;
    const HRESULT hr = Stream.Write(Data, want, &put);
    if (Failed(hr)) return hr;
    // A successful write of zero bytes would otherwise loop forever, so it is reported as a write
    // fault.
    if (put == 0) return STG_E_WRITEFAULT;
    Data += put;
    Size -= put;
  }
  return S_OK;
}

}  // namespace

// ---- recordset ----

TADORecordset::~TADORecordset() = default;

// While attached, the dataset's store is the live one and FStore is not consulted.
TRowStore* TADORecordset::Rows() const { return FDataSet ? FDataSet->Store() : FStore.get(); }

int TADORecordset::RecordCount() const {
  const TRowStore* rows = Rows();
  // -1 means no store at all (closed); counts beyond INT32_MAX are clamped rather than wrapped.
  return rows ? static_cast<int>(std::min<std::size_t>(rows->Count(), INT32_MAX)) : -1;
}

void TADORecordset::Save(IUnknown* Destination, int PersistFormat) {
  auto* stream = dynamic_cast<IStream*>(Destination);
  if (stream == nullptr) RaiseOle(u"The destination of Save is not a stream", E_INVALIDARG);
  if (PersistFormat != adPersistADTG) RaiseOle(u"Only the ADTG persistence format is supported", E_INVALIDARG);
  TMemoryStream bytes;
  if (FDataSet) {
    if (!FDataSet->HasStore()) RaiseOle(kClosedText, E_FAIL);
    FDataSet->SaveRowsToStream(bytes);
  } else {
    if (!FStore) RaiseOle(kClosedText, E_FAIL);
    WriteDataFile(bytes, kADODataSetMagic, *FStore);
  }
  // The rows are serialized whole into memory first, then pushed to the stream; a stream failure
  // is raised through OleCheck.
  OleCheck(WriteAll(*stream, static_cast<const std::uint8_t*>(bytes.Memory()), static_cast<std::size_t>(bytes.Size())));
}

HRESULT TADORecordset::Open(IUnknown* Source, const Variant& ActiveConnection, int CursorType, int LockType, int Options) {
  (void)CursorType;
  (void)LockType;
  (void)Options;
  auto* stream = dynamic_cast<IStream*>(Source);
  if (stream == nullptr) {
    SetOleErrorText(u"The source of Open is not a stream");
    return E_INVALIDARG;
  }
  // The connection counts as absent when it is empty, null, or the error variant carrying
  // DISP_E_PARAMNOTFOUND that an omitted optional argument produces.
  const bool missing = VarIsEmpty(ActiveConnection) || VarIsNull(ActiveConnection) ||
                       (VarType(ActiveConnection) == varError && ActiveConnection.VError() == DISP_E_PARAMNOTFOUND);
  if (!missing) {
    SetOleErrorText(u"A recordset opened from a stream takes no connection");
    return E_INVALIDARG;
  }
  // Checked before reading, so refusing an already open recordset leaves the source stream unread.
  if (IsOpen()) {
    SetOleErrorText(kOpenText);
    return E_FAIL;
  }
  std::vector<std::uint8_t> bytes;
  const HRESULT hr = ReadAll(*stream, bytes);
  if (Failed(hr)) return hr;
  try {
    std::size_t consumed = 0;
    // FStore is replaced only when the whole buffer parses; on an exception the previous state is
    // kept.
    FStore = ReadDataFile(bytes.data(), bytes.size(), kADODataSetMagic, consumed);
    return S_OK;
  } catch (const Exception& e) {
    SetOleErrorText(e.Message(), e.Cause());
    return E_FAIL;
  }
}

// Only the recordset's own store is dropped; an attached dataset's rows are untouched.
void TADORecordset::Close() { FStore.reset(); }

// ---- dataset ----

TADODataSet::TADODataSet(TComponent* AOwner) : TMemEngineDataSet(AOwner, kADODataSetMagic), FRecordset(std::make_shared<TADORecordset>()) {
  // The back-link makes Rows and Save use the dataset's store rather than FStore.
  FRecordset->FDataSet = this;
}

TADODataSet::~TADODataSet() {
  // The recordset may outlive us in someone's hands: it must not reach back into a freed dataset.
  if (FRecordset && FRecordset->FDataSet == this) FRecordset->FDataSet = nullptr;
}

void TADODataSet::SetRecordset(std::shared_ptr<TADORecordset> Value) {
  if (!Value) DatabaseError(u"No recordset", this);
  // Reassigning the current recordset is a no-op; the check must come before the ownership test,
  // which would otherwise see this dataset as another owner.
  if (Value == FRecordset) return;
  if (Value->FDataSet != nullptr) DatabaseError(u"The recordset belongs to another dataset", this);
  if (!Value->FStore) DatabaseError(kClosedText, this);
  // The old recordset is detached only after the store is adopted, so a failing adopt leaves both
  // recordsets as they were.
  AdoptStore(std::move(Value->FStore));
  FRecordset->FDataSet = nullptr;
  FRecordset = std::move(Value);
  FRecordset->FDataSet = this;
}

void TADODataSet::SaveToFile(const String& FileName, TPersistFormat Format) {
  // Only ADTG is written; any other format raises before the file is touched.
  if (Format != pfADTG) DatabaseError(u"Only the ADTG persistence format is supported", this);
  SaveRowsToFile(FileName);
}

void TADODataSet::LoadFromFile(const String& FileName) { LoadRowsFromFile(FileName); }
