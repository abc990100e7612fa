/*
 * Gives TMdbBaseSession and TMdbSQLProcessor their base bodies. The constructor creates the
 * session's lock turns, and the destructor wipes the crypto password and ends those turns. Each
 * slot a descendant must supply raises an error naming the slot and the runtime class. Named
 * values are a list searched from the front by exact text. OpenQuery packs the parameter values
 * into bytes and compares them with the last run's to decide whether they changed. ParamsHash
 * rebuilds a parameter list from those bytes only when the fingerprint is asked for.
 */
#include "engines/mdb/storage/MdbSession.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableLockManager.h"

// The turns object is made here, so LockTurns() is never nil on a constructed session, not even on
// the base one.
TMdbBaseSession::TMdbBaseSession() : FLockTurns(std::make_shared<TMdbLockTurns>()) {}

TMdbBaseSession::~TMdbBaseSession() {
  // The password must not linger in freed memory.
  std::fill(FCryptoParams.Password.begin(), FCryptoParams.Password.end(), u'\0');
  // A session that yields to this one finds it done.
  FLockTurns->TransactionEnds();
}

// The parameters are the slot's name and the runtime class name, so the error shows which
// descendant left which slot empty.
void TMdbBaseSession::NotOverridden(const char16_t* Method) const {
  throw EMdbException(EMdbNotOverridden, {String(Method), ClassName()});
}

// Called from descendants' destructors, so nothing may escape: an exception leaving a noexcept
// function calls std::terminate.
void TMdbBaseSession::DisconnectQuietly() noexcept {
  try {
    SetConnected(false);
  } catch (...) {
  }
}

// ---- slots without a base body ---------------------------------------------------------------------------

bool TMdbBaseSession::GetConnected() { NotOverridden(u"GetConnected"); }
// These bodies end without a return statement even where a value is due; that is well-formed only
// because NotOverridden is [[noreturn]] and always throws.
void TMdbBaseSession::SetConnected(bool) { NotOverridden(u"SetConnected"); }
// The one slot whose base raises the not-supported error (10888) instead of the not-overridden
// one.
void TMdbBaseSession::CreateDatabase() { throw EMdbException(EMdbNotSupported10888); }
void TMdbBaseSession::FlushFileBuffers() { NotOverridden(u"FlushFileBuffers"); }
double TMdbBaseSession::GetFormatVersion() { NotOverridden(u"GetFormatVersion"); }
std::int32_t TMdbBaseSession::GetTotalPageCount() { NotOverridden(u"GetTotalPageCount"); }
std::int32_t TMdbBaseSession::GetFreePageCount() { NotOverridden(u"GetFreePageCount"); }
bool TMdbBaseSession::IsDatabaseEncrypted() { NotOverridden(u"IsDatabaseEncrypted"); }
bool TMdbBaseSession::IsDatabaseEncryptedByPassword() { NotOverridden(u"IsDatabaseEncryptedByPassword"); }
bool TMdbBaseSession::IsCryptoParamsValid() { NotOverridden(u"IsCryptoParamsValid"); }
bool TMdbBaseSession::GetDatabaseExists() { NotOverridden(u"GetDatabaseExists"); }
void TMdbBaseSession::GetTablesList(TMdbWideStringList*) { NotOverridden(u"GetTablesList"); }
TMdbTableInfoArray TMdbBaseSession::GetTablesInfo(bool) { NotOverridden(u"GetTablesInfo"); }
TMdbTableState TMdbBaseSession::GetTableState(const String&) { NotOverridden(u"GetTableState"); }
bool TMdbBaseSession::TableExists(const String&) { NotOverridden(u"TableExists"); }
String TMdbBaseSession::ExportDatabaseToSQL(bool, bool, bool, bool, bool, bool, bool, bool, bool, bool) {
  NotOverridden(u"ExportDatabaseToSQL");
}
void TMdbBaseSession::LoadDatabaseFromStream(TStream*) { NotOverridden(u"LoadDatabaseFromStream"); }
void TMdbBaseSession::SaveDatabaseToStream(TStream*, TMdbCompressionAlgorithm, Byte, std::int32_t) {
  NotOverridden(u"SaveDatabaseToStream");
}
void TMdbBaseSession::MakeExeDatabase(const String&, const String&) { NotOverridden(u"MakeExeDatabase"); }
void TMdbBaseSession::RemoveDatabaseFromExe() { NotOverridden(u"RemoveDatabaseFromExe"); }
bool TMdbBaseSession::IsMdbTableDatabaseFile() { NotOverridden(u"IsMdbTableDatabaseFile"); }
bool TMdbBaseSession::GetInTransaction() { NotOverridden(u"GetInTransaction"); }
void TMdbBaseSession::StartTransaction() { NotOverridden(u"StartTransaction"); }
void TMdbBaseSession::Commit(bool) { NotOverridden(u"Commit"); }
void TMdbBaseSession::Rollback() { NotOverridden(u"Rollback"); }
void TMdbBaseSession::CreateStoredFunction(const String&) { NotOverridden(u"CreateStoredFunction"); }
void TMdbBaseSession::CreateStoredFunction(TMdbStoredFunction*, const String&) { NotOverridden(u"CreateStoredFunction"); }
void TMdbBaseSession::ParseStoredFunction(TMdbLexer*, TToken*, TMdbStoredFunction*&, String&) { NotOverridden(u"ParseStoredFunction"); }
void TMdbBaseSession::DropStoredFunction(const String&) { NotOverridden(u"DropStoredFunction"); }
void TMdbBaseSession::AlterStoredFunction(const String&, const String&) { NotOverridden(u"AlterStoredFunction"); }
void TMdbBaseSession::AlterStoredFunctionRename(const String&, const String&) {
  NotOverridden(u"AlterStoredFunctionRename");
}
bool TMdbBaseSession::ExecuteStoredFunction(const String&, TMdbVariant*, TMdbSQLParams*) {
  NotOverridden(u"ExecuteStoredFunction");
}
String TMdbBaseSession::FindStoredFunction(const String&) { NotOverridden(u"FindStoredFunction"); }
TMdbStoredFunction* TMdbBaseSession::GetStoredFunctionByName(const String&) { NotOverridden(u"GetStoredFunctionByName"); }
TMdbStoredFunction* TMdbBaseSession::ParseStoredFunctionParams(TMdbLexer*, TMdbStoredFunction*, TToken*, TMdbExpressions*&) {
  NotOverridden(u"ParseStoredFunctionParams");
}
void TMdbBaseSession::GetStoredFunctions(TStrings*, TStrings*, bool) { NotOverridden(u"GetStoredFunctions"); }
void TMdbBaseSession::GetStoredFunctions(TMdbWideStringList*, TMdbWideStringList*, bool) {
  NotOverridden(u"GetStoredFunctions");
}
void TMdbBaseSession::ExportStoredFunctionsToSQL(String&) { NotOverridden(u"ExportStoredFunctionsToSQL"); }
void TMdbBaseSession::CreateView(const String&, const String&, TMdbWideStringList*, bool, const String&) {
  NotOverridden(u"CreateView");
}
void TMdbBaseSession::DropView(const String&, bool) { NotOverridden(u"DropView"); }
std::unique_ptr<TMdbViewDef> TMdbBaseSession::FindView(const String&) { NotOverridden(u"FindView"); }
std::unique_ptr<TMdbCursor> TMdbBaseSession::CreateCursor(const String&, bool) { NotOverridden(u"CreateCursor"); }

// ---- named values ----------------------------------------------------------------------------------------

TMdbSessionNamedObject* TMdbBaseSession::GetNamedObject(std::u16string_view ObjectName) const {
  // First match wins, in insertion order; the cost is linear in the number of named values.
  for (const auto& O : FSessionNamedObjectList)
    if (O->Name == ObjectName) return O.get();
  return nullptr;
}

void TMdbBaseSession::SetSequenceValue(const String& Name, Int64 Value) {
  // The cast fails when the name belongs to an object of another kind; a new sequence value of
  // that name is then appended after it, and GetNamedObject keeps returning the earlier object.
  if (auto* O = dynamic_cast<TMdbSessionNamedObjectSequenceValue*>(GetNamedObject(Name))) {
    O->Value = Value;
    return;
  }
  FSessionNamedObjectList.push_back(std::make_unique<TMdbSessionNamedObjectSequenceValue>(Name, Value));
}

// The session is stored as a plain pointer, not owned; RequestLive is always set, and Params is
// always cleared.
void TMdbBaseSession::SetDatabaseParams(TMdbSQLDatabaseParams& DBParams) {
  DBParams.Session = this;
  DBParams.ParamsSet = true;
  DBParams.DatabaseName = FDatabaseName;
  DBParams.SessionName = FSessionName;
  DBParams.InMemory = InMemory;
  DBParams.CaseInsensitive = CaseInsensitive;
  DBParams.RequestLive = true;
  DBParams.Params = nullptr;
}

// ---- SQL processor ---------------------------------------------------------------------------------------

namespace {

// The values as a run is given them: type, NULL flag, whether it holds a block, length and bytes of
// each, into Into (whose memory is reused).
void WriteParamValues(const TMdbSQLParams& Params, std::vector<Byte>& Into) {
  // Seven bytes of head per value: type, NULL flag, block flag, then the int32 length. An 8-byte
  // non-NULL value takes 7 + 8 = 15 bytes; a NULL takes 7.
  constexpr std::size_t kHead = 3 + sizeof(std::int32_t);
  // Filled in place (resize within the capacity of the runs before): no allocation once warm.
  Into.clear();
  for (std::int32_t i = 0; i < Params.Count(); ++i) {
    const TMdbSQLParam* P = Params.GetValue(i);
    // A NULL is written with length 0, so whatever data it still holds cannot make two runs
    // compare different.
    const std::int32_t Size = P->IsNull() ? 0 : P->DataSize();
    const std::size_t From = Into.size();
    // The max keeps a negative DataSize from turning into a huge size_t length.
    Into.resize(From + kHead + static_cast<std::size_t>(std::max(Size, 0)));
    Byte* At = Into.data() + From;
    At[0] = static_cast<Byte>(P->DataType());
    At[1] = static_cast<Byte>(P->IsNull());
    At[2] = static_cast<Byte>(P->PData() != nullptr);
    // The length goes in native byte order; only HashOfParamValues reads it back, in the same
    // process.
    std::memcpy(At + 3, &Size, sizeof Size);
    if (Size > 0) std::memcpy(At + kHead, P->PData(), static_cast<std::size_t>(Size));
  }
}

// The parameters' fingerprint (TMdbSQLParams::GetHashValue) of values written by WriteParamValues.
std::uint32_t HashOfParamValues(const std::vector<Byte>& Values) {
  // The fingerprint is defined on TMdbSQLParams, so a temporary list is rebuilt from the bytes. A
  // value that is NULL or has no block is cleared to its type, so only the type counts for it.
  TMdbSQLParams Params;
  for (std::size_t At = 0; At < Values.size();) {
    const auto Type = static_cast<TMdbBaseFieldType>(Values[At]);
    const bool Null = Values[At + 1] != 0, HasBlock = Values[At + 2] != 0;
    std::int32_t Size = 0;
    std::memcpy(&Size, Values.data() + At + 3, sizeof Size);
    At += 3 + sizeof Size;
    TMdbSQLParam* P = Params.AddCreated();
    if (!Null && HasBlock) P->SetData(Values.data() + At, Size, Type, true, true);
    else P->Clear(Type);
    At += static_cast<std::size_t>(Size);
  }
  return Params.GetHashValue();
}

}  // namespace

TMdbCursor* TMdbSQLProcessor::OpenQuery(TMdbWideStringList*) {
  FParamsChanged = false;
  FResultTableNo = 0;
  // With no parameters, the snapshot and its fingerprint stay as an earlier run left them.
  if (FSQLParams && FSQLParams->Count() > 0) {
    WriteParamValues(*FSQLParams, FParamsNow);
    // The bytes decide; the fingerprint is made only when asked for (ParamsHash), not at every run.
    const bool Same = FParamsNow == FParamsSnapshot;
    // The first run has nothing to compare with, so UpdateParams (and with it ParamsChanged) is
    // skipped until FNeverOpened is cleared.
    if (!FNeverOpened && !Same) UpdateParams();
    if (!Same) {
      // A swap, not a copy: the snapshot takes this run's bytes, and the old snapshot's buffer
      // becomes the next run's scratch. Both keep their capacity.
      std::swap(FParamsNow, FParamsSnapshot);
      // The fingerprint is now stale; ParamsHash makes it again on the next call.
      FParamsHashKnown = false;
    }
  }
  FRowsAffected = 0;
  return nullptr;
}

std::uint32_t TMdbSQLProcessor::ParamsHash() const {
  // The cache members are mutable, so this const getter can compute the fingerprint once per
  // change and return the stored value after that.
  if (!FParamsHashKnown) {
    FParamsHash = HashOfParamValues(FParamsSnapshot);
    FParamsHashKnown = true;
  }
  return FParamsHash;
}
