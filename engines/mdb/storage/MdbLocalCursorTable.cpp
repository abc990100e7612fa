// The local cursor's operations on a whole table: create, delete, empty and rename a table, rename a
// field, repair, foreign keys and constraints, the table stream, and the index definitions. Each
// holds the table data through a handle from the session's database data and calls the table data's
// operation of the same name, which does the work.
//
// Every table data object belongs to its database, which alone frees it: a delete or replacement
// does so through its drop claim (TMdbTableClaim), granted only while no other session holds the table.
#include <algorithm>
#include <cstring>
#include <random>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalBLOBStream.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Deleting, re-creating or emptying a table an open transaction still lists would leave its rollback
// without the records it must put back (or with a freed table): refused until the transaction ends.
void RefuseWhileHeldByTransaction(const TMdbTableData* T, std::int32_t Code) {
  const auto* A = dynamic_cast<const TMdbAdvancedTableData*>(T);
  if (A != nullptr && A->HeldByTransaction()) throw EMdbException(Code, SMdbInsideTransaction);
}

const char16_t* BoolWord(bool Value) { return Value ? u"True" : u"False"; }

// Step on the table data a whole-table operation found, then Release, whether Step raised or not.
template <class TStep, class TRelease>
void StepThenRelease(TStep&& Step, TRelease&& Release) {
  try {
    Step();
  } catch (...) {
    Release();
    throw;
  }
  Release();
}

}  // namespace

TMdbDatabaseData* TMdbLocalCursor::RequireDatabaseData(int Code) {
  FDatabaseData = SessionDatabaseData();
  if (FDatabaseData == nullptr) throw EMdbException(Code, SMdbNilPointer);
  return FDatabaseData;
}

void TMdbLocalCursor::CloseTableData() {
  TMdbTableHandle T = std::move(FTableData);
  T->CloseTable(this);
  if (TMdbDatabaseData* D = T.Database()) D->CloseTableHandle(T, CreatingTable());
}

// ---- create, delete, empty, rename ----------------------------------------------------------------------

void TMdbLocalCursor::CreateTable(TMdbFieldDefs* FieldDefs, TMdbIndexDefs* IndexDefs, TMdbConstraintDefs* ConstraintDefs) {
  CloseTable();
  RequireDatabaseData(10523);
  TMdbFieldDefs NoFields;
  TMdbIndexDefs NoIndexes;
  TMdbConstraintDefs NoConstraints;
  TMdbIndexDefs& Indexes = IndexDefs ? *IndexDefs : NoIndexes;
  for (std::int32_t i = 0; i < Indexes.Count(); ++i) Indexes.GetDef(i)->FRootPageNo = -1;
  // The new table is built beside the old one, which goes only once the new one stands: definitions
  // the checks refuse leave the old table and its records as they were.
  TMdbTableHandle Old = FDatabaseData->AcquireTableData(this);
  if (Old && CreatesNewOnly()) throw EMdbException(EMdbTableExists, {FTableName});
  // Refused (12623) when another session made a table of the name since: of two, one makes it.
  TMdbTableClaim New = FDatabaseData->CreateClaimedTableData(this);
  if (!New) throw EMdbException(EMdbNilPointer10523);
  try {
    New->CreateTable(this, FieldDefs ? *FieldDefs : NoFields, Indexes, ConstraintDefs ? *ConstraintDefs : NoConstraints);
    if (Old) {
      TMdbTableClaim Gone(std::move(Old));
      RefuseWhileHeldByTransaction(Gone.Table(), 10838);
      Gone->DeleteTable(FSession, false, false);
      Gone.Free();
    }
  } catch (...) {
    // A new table that does not take its place takes its keys' halves out of its parents again.
    New->UnlinkForeignKeys(FSession);
    DiscardTableData(New);
    throw;
  }
  FTableData = New.Keep();
  HoldTableData();
}

void TMdbLocalCursor::DiscardTableData(TMdbTableClaim& New) noexcept {
  try {
    New.Free();
  } catch (...) {
    // The database lock could not be had: the new table stays, as a table of its own.
  }
}

void TMdbLocalCursor::ReplaceTableData(TMdbTableHandle& Old, TMdbTableClaim& New, bool Cascade) {
  try {
    TMdbTableClaim Gone(std::move(Old));
    if (Gone->InUse()) throw EMdbException(EMdbTableInUse, {FTableName});
    RefuseWhileHeldByTransaction(Gone.Table(), 10838);
    Gone->DeleteTable(FSession, Cascade, false);
    Gone.Free();
  } catch (...) {
    DiscardTableData(New);
    throw;
  }
}

void TMdbLocalCursor::DeleteTable(bool Cascade) {
  CloseTable();
  RequireDatabaseData(10027);
  if (TMdbTableHandle T = FDatabaseData->AcquireTableData(this)) {
    TMdbTableClaim Gone(std::move(T));
    RefuseWhileHeldByTransaction(Gone.Table(), 10838);
    Gone->DeleteTable(FSession, Cascade, false);
    Gone.Free();
    return;
  }
  if (FDatabaseData->FInMemory) {
    FDatabaseData->DropView(FSession, FTableName, Cascade);
    return;
  }
  throw EMdbException(EMdbTableNotFound10027, {FTableName});
}

void TMdbLocalCursor::EmptyTable() {
  CloseTable();
  RequireDatabaseData(10073);
  TMdbTableHandle T = FDatabaseData->AcquireTableData(this);
  if (!T) throw EMdbException(EMdbTableNotFound10073, {FTableName});
  // Open cursors refuse it at once; another session's save or table operation is waited for.
  if (T->InUse()) throw EMdbException(EMdbCannotDeleteOpenTable10072, {FTableName});
  TMdbTableClaim Claim(std::move(T));
  RefuseWhileHeldByTransaction(Claim.Table(), 10072);
  Claim->EmptyTable(this, false);
}

void TMdbLocalCursor::PrepareForRows(Int64 Rows, Int64 BlobBytes) {
  CloseTable();
  RequireDatabaseData(10073);
  TMdbTableHandle T = FDatabaseData->AcquireTableData(this);
  if (!T) throw EMdbException(EMdbTableNotFound10073, {FTableName});
  T->PrepareForRows(Rows, BlobBytes);
}

void TMdbLocalCursor::RenameTable(const String& NewTableName) {
  CloseTable();
  RequireDatabaseData(10151);
  TMdbTableHandle T = FDatabaseData->AcquireTableData(this);
  if (!T) throw EMdbException(EMdbTableNotFound10151, {FTableName});
  // Open cursors refuse it at once; another session's save, which writes the name, is waited for.
  if (T->InUse()) throw EMdbException(EMdbCannotRenameOpenTable, {FTableName});
  TMdbTableClaim Claim(std::move(T));
  Claim->RenameTable(this, NewTableName);
  FTableName = NewTableName;
}

void TMdbLocalCursor::RenameField(const String& FieldName, const String& NewFieldName) {
  CloseTable();
  RequireDatabaseData(11166);
  FTableData = FDatabaseData->AcquireTableData(this);
  if (!FTableData) throw EMdbException(EMdbTableNotFound11166, {FTableName});
  try {
    FTableData->OpenTable(this);
    StepThenRelease([&] { FTableData->RenameField(this, FieldName, NewFieldName); }, [&] { CloseTableData(); });
  } catch (...) {
    FIsOpen = false;
    FTableData.Reset();
    throw;
  }
  FIsOpen = false;
}

// ---- constraints -----------------------------------------------------------------------------------------

void TMdbLocalCursor::AddForeignKey(TMdbConstraintDefForeignKey* ConstraintDef) {
  RequireTableData(EMdbTableNotFound11582.Code);
  if (!FExclusive) throw EMdbException(EMdbNotExclusive11583, {FTableName});
  FTableData->AddForeignKey(this, ConstraintDef);
}

void TMdbLocalCursor::DeleteConstraint(const String& Name, bool Cascade, bool FKPartialDelete) {
  RequireTableData(EMdbTableNotFound11484.Code);
  if (!FExclusive) throw EMdbException(EMdbNotExclusive11486, {FTableName});
  FTableData->DeleteConstraint(this, Name, Cascade, FKPartialDelete);
}

// ---- table stream ----------------------------------------------------------------------------------------

void TMdbLocalCursor::LoadTableFromStream(TStream* Stream) {
  struct TStarted {
    bool& Flag;
    explicit TStarted(bool& F) : Flag(F) { Flag = true; }
    ~TStarted() { Flag = false; }
  } Started(FCreateTableStarted);
  CloseTable();
  RequireDatabaseData(10154);
  if (!FTemporary) {
    const String Name = PeekTableNameFromStream(Stream);
    // A stream that names no table cannot replace one: the table's own load reports what is wrong.
    if (!Name.empty()) FTableName = Name;
  }
  // The stream is loaded into a new table data object; the table of that name is replaced only once
  // the whole stream was read, so a bad stream loses nothing.
  TMdbTableHandle Old = FDatabaseData->AcquireTableData(this);
  if (Old && Old->InUse()) throw EMdbException(EMdbTableInUse, {FTableName});
  // The old table goes once the stream stands: a transaction that lists it would reach it at its end.
  if (Old) RefuseWhileHeldByTransaction(Old.get(), 10838);
  const String Requested = FTableName;
  TMdbTableClaim New = FDatabaseData->CreateClaimedTableData(this);
  if (!New) throw EMdbException(EMdbTableNotFound10154, {FTableName});
  try {
    New->LoadTableFromStream(this, Stream);
  } catch (...) {
    DiscardTableData(New);
    throw;
  }
  // The stream names the table it was saved from; a temporary cursor's table keeps the cursor's name
  // instead (the temporary engine names its tables itself).
  if (FTemporary && !New->FTemporary && New->TableName() != Requested) New->SetTableName(Requested);
  if (Old) ReplaceTableData(Old, New, true);
  // The old table went with cascade, taking other tables' keys on it along; the loaded one keeps
  // only the keys both sides hold.
  if (!FTemporary) New->SettleLoadedForeignKeys(this);
  FTableName = New->TableName();
  New.Keep();
}

void TMdbLocalCursor::SaveTableToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm,
                                        Byte CompressionMode, std::int32_t BlockSize, bool SkipCheckIsTableOpened,
                                        bool DoNotCloseTable) {
  if (FSession == nullptr) throw EMdbException(EMdbNilPointer11762);
  FDatabaseData = SessionDatabaseData();
  if (FDatabaseData == nullptr) {
    throw EMdbException(EMdbDatabaseDataNotFound,
                        {AnsiToString(FSession->FDatabaseName), AnsiToString(FSession->FDatabaseFileName),
                         FSession->FDatabaseFileNameUnicode, String(BoolWord(FSession->InMemory)),
                         String(BoolWord(FSession->Temporary))});
  }
  // The save holds the table for its whole run: another session's drop, replacement, empty or rename
  // waits for it to end.
  TMdbTableHandle T = FDatabaseData->AcquireTableData(this);
  if (!T) throw EMdbException(EMdbTableNotFound10154, {FTableName});
  const bool WasOpen = FIsOpen && FTableData.get() == T.get();
  {
    // Writers of other sessions wait while the records are read, and a transaction that writes the
    // table is waited for: a save never meets a change half made (see TMdbTableSaveLock).
    TMdbTableSaveLock Lock(*T.get(), FSession, EMdbCannotLockTable11892);
    T->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, SkipCheckIsTableOpened);
  }
  // An open cursor keeps the table it has open; a closed one keeps the saved table when asked to.
  if (DoNotCloseTable && !WasOpen) {
    FTableData = std::move(T);
    HoldTableData();
  }
}

// ---- definitions -----------------------------------------------------------------------------------------

void TMdbLocalCursor::UpdateTableDefinitions() {
  if (!FIsOpen || FTableData == nullptr) return;
  ReloadDefinitionCopies();
  InternalInitFieldDefs();
}

TMdbIndexDefs* TMdbLocalCursor::GetIndexDefs() {
  if (FTableData && FTableData->IndexManager()) FTableData->IndexManager()->CopyIndexDefs(FIndexDefs);
  return &FIndexDefs;
}

void TMdbLocalCursor::ReloadDefinitionCopies() {
  FIndexDefs.Clear();
  if (FTableData->IndexManager()) FTableData->IndexManager()->CopyIndexDefs(FIndexDefs);
  TakeTableConstraintDefs(TableConstraintDefs());
}

const TMdbConstraintDefs* TMdbLocalCursor::TableConstraintDefs() const {
  return FTableData->ConstraintManager() ? &FTableData->ConstraintManager()->ConstraintDefs() : nullptr;
}

// The index and key operations work on the table the cursor has open; a closed cursor may still hold
// the definition copies of its last opening. A view is no table: the rows its cursor stands on are its
// table's (a change there would change that table under the view's name) or a copy (where it would be
// lost with the copy, reported as done).
void TMdbLocalCursor::RequireTableData(int Code) const {
  if (FTableData == nullptr || IsView()) throw EMdbException(Code, SMdbTableNotFound, {FTableName});
}

void TMdbLocalCursor::AddIndex(TMdbIndexDef* IndexDef) {
  RequireTableData(12141);
  if (FIndexDefs.GetIndexDefByName(IndexDef->Name()) != nullptr) throw EMdbException(EMdbIndexExists, {IndexDef->Name()});
  FTableData->AddIndex(IndexDef, this);
  ReloadDefinitionCopies();
}

void TMdbLocalCursor::DeleteIndex(const String& Name) {
  RequireTableData(12142);
  const TMdbIndexDef* D = FIndexDefs.GetIndexDefByName(Name);
  if (D == nullptr) throw EMdbException(EMdbCannotDeleteMissingIndex, {Name});
  FTableData->DeleteIndex(D->ObjectID(), this);
  ReloadDefinitionCopies();
}

void TMdbLocalCursor::DeleteAllIndexes() {
  RequireTableData(12143);
  FTableData->DeleteAllIndexes(this);
  ReloadDefinitionCopies();
}

String TMdbLocalCursor::FindIndex(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AscDescList,
                                  TMdbWideStringList* CaseSensitivityList) {
  if (FTableData == nullptr) return String();
  return FTableData->FindIndex(this, FieldNamesList, AscDescList, CaseSensitivityList);
}

// ---- repair ----------------------------------------------------------------------------------------------

bool TMdbLocalCursor::RepairTable(AnsiString& Log, TMdbBaseSession* NewSession, TMdbConstraintDefs* ConstraintDefs) {
  FDatabaseData = SessionDatabaseData();
  // A table held in memory (every table of the memory and temporary databases) has nothing to repair.
  if (FInMemory || FTemporary || (FDatabaseData && (FDatabaseData->FInMemory || FDatabaseData->FTemporary))) return true;
  if (!FExclusive) throw EMdbException(EMdbNotExclusive11165, {FTableName});
  try {
    OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    InternalInitFieldDefs();
  } catch (const Exception&) {
    return false;
  }
  auto Target = std::make_unique<TMdbLocalCursor>();
  Target->SetKeepAutoIncValues(true);
  Target->FExclusive = true;
  Target->FSession = NewSession ? NewSession : FSession;
  std::mt19937 Random(std::random_device{}());
  do {
    const auto R = static_cast<std::uint32_t>(Random() & 0x7FFFFFFF) ^ static_cast<std::uint32_t>(CurrentTickCount()) ^
                   static_cast<std::uint32_t>(Random() & 0x7FFFFFFF);
    Target->FTableName = FTableName + u"_REPAIRED_" + AnsiToString(std::to_string(R)) + u"_" +
                         AnsiToString(std::to_string(CurrentThreadID()));
  } while (Target->FSession->TableExists(Target->FTableName));
  try {
    TMdbFieldDefs Fields;
    Fields.Assign(FFieldDefs);
    TMdbIndexDefs Indexes;
    Indexes.Assign(*GetIndexDefs());
    TMdbConstraintDefs Constraints;
    Constraints.Assign(FConstraintDefs);
    if (ConstraintDefs) Constraints.ExtractForeignKeys(ConstraintDefs);
    Target->CreateTable(&Fields, &Indexes, &Constraints);
    Target->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    Target->InternalInitFieldDefs();
  } catch (const Exception&) {
    Log += "Error - repair table failed. Cannot create new table: " + StringToAnsi(Target->FTableName) + "\r\n";
    return false;
  }
  try {
    CopyRecordsForRepair(Target.get(), Log);
  } catch (...) {
  }
  const String Name = FTableName;
  Target->CloseTable();
  CloseTable();
  if (NewSession == nullptr) DeleteTable(false);
  Target->RenameTable(Name);
  return true;
}

void TMdbLocalCursor::CopyRecordsForRepair(TMdbLocalCursor* Target, AnsiString& Log) {
  const AnsiString Table = StringToAnsi(FTableName);
  TMdbRecordBuffer Source = AllocateRecordBuffer();
  TMdbRecordBuffer Copy = Target->AllocateRecordBuffer();
  FCurrentRecordBuffer = Source.get();
  Target->SetCurrentRecordBuffer(Copy.get());
  std::vector<std::int32_t> AutoFields;
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i)
    if (FFieldDefs.GetDef(i)->IsAutoInc() && !FFieldDefs.GetDef(i)->FAutoincCycled) AutoFields.push_back(i);
  std::vector<Int64> Kept(AutoFields.size(), 0);
  bool First = true;
  bool Copied = false;
  auto CopyOne = [&] {
    String Field;
    try {
      std::memcpy(Target->CurrentRecordBuffer(), FCurrentRecordBuffer, static_cast<std::size_t>(FLayout.RecordBufferSize));
      Target->InternalInsert();
      for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TMdbFieldDef& F = *FFieldDefs.GetDef(i);
        if (!F.IsBlob()) continue;
        Field = F.Name();
        TMdbStream* W = Target->InternalCreateBlobStream(true, i, bomWrite);
        try {
          std::unique_ptr<TMdbStream> R(FTableData->InternalCreateBlobStream(this, false, i, bomRead));
          R->SetPosition(0);
          W->CopyFrom(R.get(), R->Size());
        } catch (const Exception& E) {
          W->SetSize(0);
          Log += "Error during table repairing. Cannot read BLOB values, field: " + StringToAnsi(F.Name()) + "." + Table +
                 "\r\n" + StringToAnsi(E.Message()) + "\r\n";
        }
        W->SetModified(true);
        Target->InternalCloseBLOB(i);
      }
      try {
        Target->InternalPost(true);
      } catch (const EMdbRecordRefused&) {
        return;  // a record the rebuilt table refuses is left out
      }
      Copied = true;
      for (std::size_t k = 0; k < AutoFields.size(); ++k) {
        TMdbVariant V;
        Target->GetFieldValue(&V, AutoFields[k], true, true);
        const Int64 Value = V.IsNull() ? 0 : V.AsInt64();
        const bool Up = FFieldDefs.GetDef(AutoFields[k])->FAutoincIncrement >= 0;
        if (First || (Up ? Value > Kept[k] : Value < Kept[k])) Kept[k] = Value;
      }
      First = false;
    } catch (const Exception& E) {
      Log += "Error during table repairing. Cannot insert recird, field :" + StringToAnsi(Field) + "." + Table + "\r\n" +
             StringToAnsi(E.Message()) + "\r\n";
    }
  };
  auto Release = [&] {
    FCurrentRecordBuffer = nullptr;
    Target->SetCurrentRecordBuffer(nullptr);
    Source.reset();
    Copy.reset();
  };
  TMdbRecordID FailedAt;
  bool FailedAtStart = true;
  try {
    FFirstPosition = true;
    FLastPosition = false;
    for (;;) {
      const TMdbGetRecordResult R = GetRecordBuffer(grmNext);
      if (R == grrEOF) break;
      if (R == grrError) {
        throw EMdbException(11167, String(SMdbCannotGetRecord) + u"%s",
                            {FCurrentRecordID.PageNo, int(FCurrentRecordID.PageItemNo), FTableName});
      }
      FailedAt = FCurrentRecordID;
      FailedAtStart = false;
      CopyOne();
    }
  } catch (const Exception& E) {
    Log += "Error during table repairing. Cannot get records from first, table: " + Table + "\r\n" +
           StringToAnsi(E.Message()) + "\r\n";
    try {
      FFirstPosition = false;
      FLastPosition = true;
      for (;;) {
        const TMdbGetRecordResult R = GetRecordBuffer(grmPrior);
        if (R == grrBOF) break;
        if (R == grrError) {
          throw EMdbException(11168, String(SMdbCannotGetRecord) + u"%s",
                              {FCurrentRecordID.PageNo, int(FCurrentRecordID.PageItemNo), FTableName});
        }
        if (!FailedAtStart && FCurrentRecordID.PageNo == FailedAt.PageNo && FCurrentRecordID.PageItemNo == FailedAt.PageItemNo)
          break;
        CopyOne();
      }
    } catch (const Exception& E2) {
      Log += "Error during table repairing. Cannot get records from last, table: " + Table + "\r\n" +
             StringToAnsi(E2.Message()) + "\r\n";
    }
  }
  try {
    if (Copied)
      for (std::size_t k = 0; k < AutoFields.size(); ++k) Target->SetLastAutoincValue(Kept[k], AutoFields[k]);
  } catch (...) {
    Release();
    throw;
  }
  Release();
}
