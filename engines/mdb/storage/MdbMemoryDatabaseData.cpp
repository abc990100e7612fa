/*
 * Database data for in-memory databases. Connecting gives each session an id taken from its
 * thread, table data objects are built and handed to the database's list, and table comments are
 * found by name. The views in FViewDefs are added to the table lists, infos and existence checks,
 * so a view and a table share one name space. Reads take FThreadSync with false and changes take
 * it with true. Views can be taken out while a table is replaced and put back afterwards, and a
 * delete of a table or view deals with the views that read it first.
 */
#include "engines/mdb/storage/MdbMemoryDatabaseData.h"

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"

TMdbMemoryDatabaseData::TMdbMemoryDatabaseData() {
  FTemporary = false;
  FInMemory = true;
  FPageManager = nullptr;
  FLockParams.RetryCount = 1000;
  FLockParams.Delay = 1;
  SetStoredFunctionsManager(MdbCreateStoredFunctionManager(this));
}

void TMdbMemoryDatabaseData::ConnectSession(TMdbBaseSession* Session) {
  if (Session == nullptr) throw EMdbException(EMdbNilPointer10269);
  // The base call comes first, so a session is listed before its id is set.
  TMdbDatabaseData::ConnectSession(Session);
  // Thread ids are positive; the sign bit is kept clear all the same, -1 means "no session".
  Session->SessionID = CurrentThreadID() & 0x7FFFFFFF;
}

TMdbTableData* TMdbMemoryDatabaseData::CreateTableData(TMdbCursor* Cursor) {
  if (Cursor == nullptr) throw EMdbException(EMdbNilPointer10269);
  // The unique_ptr frees the new table if naming it throws, until AddTableData takes it over.
  auto T = std::make_unique<TMdbMemoryTableData>(this, Cursor->FMemoryTableAllocBy);
  T->SetTableName(Cursor->FTableName);
  // The pointer is read before release; the database list owns the object from here on.
  TMdbTableData* Result = T.get();
  AddTableData(T.release());
  return Result;
}

TMdbTableData* TMdbMemoryDatabaseData::FindTableByName(const String& TableName) const {
  // The CRC only screens out candidates. The upper-cased comparison decides, so two names with
  // equal CRCs are never mixed up. No lock is taken here: both callers hold FThreadSync.
  const std::uint32_t Crc = NameCRC32Wide(TableName, true);
  const String Upper = UpperCaseWide(TableName);
  for (const auto& T : FTableDataList)
    if (T && T->TableNameCRC() == Crc && UpperCaseWide(T->TableName()) == Upper) return T.get();
  return nullptr;
}

String TMdbMemoryDatabaseData::GetTableComment(const String& TableName) {
  TMdbLockGuard G(FThreadSync, false);
  const TMdbTableData* T = FindTableByName(TableName);
  return T ? T->Description().Comment : String();
}

void TMdbMemoryDatabaseData::SetTableComment(const String& TableName, const String& Comment) {
  TMdbLockGuard G(FThreadSync, true);
  if (TMdbTableData* T = FindTableByName(TableName)) T->SetComment(Comment);
}

// ---- tables and views ------------------------------------------------------------------------------------

void TMdbMemoryDatabaseData::InternalGetTablesList(TMdbBaseSession* Session, TMdbWideStringList* List) {
  TMdbDatabaseData::InternalGetTablesList(Session, List);
  // A null list still goes to the base call but gets no view names.
  if (List == nullptr) return;
  for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) List->Add(FViewDefs.GetDef(i)->Name(), false);
}

TMdbTableInfoArray TMdbMemoryDatabaseData::GetTablesInfo(bool SortByTableName) {
  // The base infos are left unsorted (false) so that one sort, after the views are added, covers
  // tables and views together.
  TMdbTableInfoArray Infos = TMdbDatabaseData::GetTablesInfo(false);
  {
    TMdbLockGuard G(FThreadSync, false);
    for (std::int32_t i = 0; i < FViewDefs.Count(); ++i) {
      const TMdbViewDef* V = FViewDefs.GetDef(i);
      TMdbTableInfo I;
      I.TableName = V->Name();
      I.Comment = V->Comment;
      I.CreationDate = V->CreationDate;
      // A view has no change history, so its creation date also serves as its last modification
      // date.
      I.TableState.LastTableOperation = ltoCreateView;
      I.TableState.LastModificationDate = V->CreationDate;
      Infos.push_back(std::move(I));
    }
  }
  if (!Infos.empty() && SortByTableName) SortTableInfoArray(Infos);
  return Infos;
}

bool TMdbMemoryDatabaseData::TableExists(TMdbBaseSession* Session, const String& TableName) {
  if (TMdbDatabaseData::TableExists(Session, TableName)) return true;
  // An empty name is never a view, and the lock is skipped for it.
  if (TableName.empty()) return false;
  TMdbLockGuard G(FThreadSync, false);
  return ViewExists(TableName);
}

std::int32_t TMdbMemoryDatabaseData::ViewCount() {
  TMdbLockGuard G(FThreadSync, false);
  return FViewDefs.Count();
}

void TMdbMemoryDatabaseData::CreateView(TMdbBaseSession* Session, const String& ViewName,
                                        std::unique_ptr<TMdbViewDef> ViewDef) {
  if (!ViewDef) throw EMdbException(EMdbNilPointer12623);
  TMdbLockGuard G(FThreadSync, true);
  // Checked under the same hold as the append, by the rule a new table's name and a rename's meet: of
  // two sessions giving one name to a view or a table, one gets it.
  if (NameTakenLocked(ViewName, Session != nullptr ? Session->SessionID : -1))
    throw EMdbException(EMdbTableExists, {ViewName});
  FViewDefs.Add(std::move(ViewDef));
}

void TMdbMemoryDatabaseData::DropView(TMdbBaseSession* Session, const String& ViewName, bool bCascade) {
  TMdbLockGuard G(FThreadSync, true);
  // This is also true when only a table has that name. In that case the lookup below finds no view
  // and nothing is deleted.
  if (!TableExists(Session, ViewName)) throw EMdbException(EMdbTableDoesNotExist12624, {ViewName});
  // With cascade, the views reading the name go before the view itself.
  if (bCascade)
    FViewDefs.DeleteChildren(ViewName);
  else if (FViewDefs.FindChildren(ViewName))
    throw EMdbException(EMdbViewReferenced12625, {ViewName});
  const std::int32_t i = FViewDefs.GetDefNumberByName(ViewName);
  if (i >= 0) FViewDefs.Delete(i);
}

std::unique_ptr<TMdbViewDef> TMdbMemoryDatabaseData::FindView(TMdbBaseSession*, const String& ViewName) {
  TMdbLockGuard G(FThreadSync, false);
  const TMdbViewDef* V = FViewDefs.GetDefByName(ViewName);
  if (V == nullptr) return nullptr;
  // The caller gets a copy it owns and can use after the lock is released.
  auto Copy = std::make_unique<TMdbViewDef>();
  Copy->Assign(V);
  Copy->CreationDate = V->CreationDate;
  return Copy;
}

TMdbDatabaseData::TTakenViews TMdbMemoryDatabaseData::TakeOutViewsReading(const String& Name) {
  TMdbLockGuard G(FThreadSync, true);
  // Each taken view keeps its index so that PutBackViews can return it to its old place.
  return FViewDefs.TakeOutChildren(Name);
}

void TMdbMemoryDatabaseData::PutBackViews(TTakenViews& Taken) noexcept {
  try {
    TMdbLockGuard G(FThreadSync, true);
    // The list held them before and others' new views came after them: no allocation in the usual case.
    for (auto& [Index, View] : Taken)
      if (View) FViewDefs.PutBack(Index, std::move(View));
  } catch (...) {
    // Only a lock-order check refuses the database lock here (the caller holds no lock), and the list
    // grows past what it held only when other sessions made views meanwhile and memory runs out.
  }
  // Views that could not be put back are dropped with the clear.
  Taken.clear();
}

bool TMdbMemoryDatabaseData::ViewReads(const String& Name) {
  TMdbLockGuard G(FThreadSync, false);
  return FViewDefs.FindChildren(Name);
}

bool TMdbMemoryDatabaseData::CheckDeleteTableOrView(const String& Name, bool Cascade) {
  TMdbLockGuard G(FThreadSync, true);
  // The readers are handled before the name itself. Without Cascade, one reading view refuses the
  // whole delete and nothing changes.
  if (Cascade)
    FViewDefs.DeleteChildren(Name);
  else if (FViewDefs.FindChildren(Name))
    throw EMdbException(EMdbViewReferenced12626, {Name});
  const std::int32_t i = FViewDefs.GetDefNumberByName(Name);
  // False means Name is no view, so the caller goes on deleting its table. For example,
  // DeleteTable without Cascade on a view named T gets true and returns at once.
  if (i < 0) return false;
  FViewDefs.Delete(i);
  return true;
}
