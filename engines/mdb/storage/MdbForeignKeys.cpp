// Foreign keys of the table data: linking a new table's keys to their parents, the definition check,
// the check of one record and of every existing record against a key, and the delete and update
// actions a parent's change sets off in its children (restrict, cascade, set null, set default).
//
// Every lookup in another table goes through a read-only local cursor of the caller's session, opened
// for the one step and closed in every case. A cascaded delete deletes the child records through the
// child's table data, which runs the child's own actions; those wait in a queue the outermost change
// works through, so chains and cycles of references never nest. A row two keys reach takes each key's
// action in turn, as the one before left it: cascades first, then SET NULL, then SET DEFAULT, whatever
// order the keys were declared in.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbTransaction.h"

namespace {


constexpr char16_t kTemporaryPrefix[] = u"MDBFKTNP_";
constexpr std::size_t kTemporaryPrefixLength = 9;

bool SameName(const String& A, const String& B) { return UpperNameCRC(A) == UpperNameCRC(B); }

// Closes (and so frees) a referenced-table cursor on every way out.
struct TReferencedCursor {
  std::unique_ptr<TMdbLocalCursor> C;
  ~TReferencedCursor() { TMdbTableData::CloseAndFreeReferencedTableCursor(C); }
  TMdbLocalCursor* operator->() const { return C.get(); }
  TMdbLocalCursor* get() const { return C.get(); }
};

// Cursors on other tables opened for one run, each once per table name; all closed at the end.
struct TCursorSet {
  std::vector<std::unique_ptr<TMdbLocalCursor>> Items;
  TMdbLocalCursor* Find(const String& TableName) const {
    for (const auto& C : Items)
      if (SameName(C->FTableName, TableName)) return C.get();
    return nullptr;
  }
  ~TCursorSet() {
    for (auto& C : Items) TMdbTableData::CloseAndFreeReferencedTableCursor(C);
  }
};

bool IsForeignKeyHalf(const TMdbConstraintDef* D) {
  return D->ConstraintType() == ctFK || D->ConstraintType() == ctFKAction;
}

// A change of the child records one parent row's change sets off: the child cursor's record bitmap
// holds the rows, Names and Values what an update sets in them.
struct TPendingAction {
  std::unique_ptr<TMdbLocalCursor> Children;
  bool Delete = false;
  bool SkipFKCheck = false;
  TMdbWideStringList Names;
  std::vector<std::unique_ptr<TMdbVariant>> Values;
  TPendingAction() = default;
  TPendingAction(const TPendingAction&) = delete;
  TPendingAction& operator=(const TPendingAction&) = delete;
  ~TPendingAction() { TMdbTableData::CloseAndFreeReferencedTableCursor(Children); }
  void Run() {
    // The rows were found when the parent changed; the actions run since may have deleted some, or
    // changed their key, and this action meets them as those left them.
    if (!Children->TableData()->KeepChildrenStillReferencing(Children.get())) return;
    if (Delete) {
      Children->DeleteVisibleRecords();
      return;
    }
    std::vector<TMdbVariant*> Plain;
    Plain.reserve(Values.size());
    for (const auto& V : Values) Plain.push_back(V.get());
    Children->UpdateVisibleRecords(&Names, Plain, SkipFKCheck);
  }
};

// The child changes a whole change has set off and not yet run, worked through by action: every
// cascade before any SET NULL, and those before any SET DEFAULT, each action in the order it was
// queued. Each change meets its rows as the ones before it left them (a deleted row is gone, a key
// changed away no longer references the parent), so a row two keys reach takes what the stronger
// action does, whichever key was declared first: a cascade's delete takes the row, and a SET DEFAULT
// never checks a row that is about to go. Only deletes set off deletes, so every delete has run
// before the first SET NULL or SET DEFAULT.
class TPendingActions {
 public:
  void Push(TMdbConstraintForeignKeyAction Action, std::unique_ptr<TPendingAction> Change) {
    FQueues[static_cast<std::size_t>(Action - cfkaCascade)].push_back(std::move(Change));
  }
  // The next change to run; null when none is left.
  std::unique_ptr<TPendingAction> Pop() {
    for (auto& Queue : FQueues)
      if (!Queue.empty()) {
        std::unique_ptr<TPendingAction> Next = std::move(Queue.front());
        Queue.pop_front();
        return Next;
      }
    return nullptr;
  }

 private:
  // By action: cascade, SET NULL, SET DEFAULT.
  std::array<std::deque<std::unique_ptr<TPendingAction>>, cfkaSetDefault - cfkaCascade + 1> FQueues;
};

// The old keys of the rows of one table a whole change deleted (or whose primary key it changed),
// kept for the restrict and NO ACTION checks when it ends: the records' bytes, RecordSize each. The
// table is found by its name again then, and must still be the one the keys were taken from.
struct TKeysGone {
  TMdbTableData* Table = nullptr;
  String TableName;
  TMdbBaseSession* Session = nullptr;
  bool InMemory = true;
  bool ToUpdate = false;
  std::size_t RecordSize = 0;
  std::vector<Byte> Records;
};

// Up to this many keys each look for their children on their own; more go through one pass over a
// child table that has no index to find them by.
constexpr std::size_t kKeysLookedUpOneByOne = 8;

TMdbTableData* TableDataOf(TMdbCursor* Cursor) {
  auto* L = dynamic_cast<TMdbLocalCursor*>(Cursor);
  if (L == nullptr || L->TableData() == nullptr) throw EMdbException(EMdbNilPointer11875);
  return L->TableData();
}

}  // namespace

// The notes of one whole change (a statement, or a record change whose actions reach other records),
// with every change run from inside it (a cascade, a stored function's statement) adding to them.
class TMdbForeignKeyNotes {
 public:
  // The child changes of the change, worked through in turn by the outermost foreign-key run inside
  // it: a change run from there queues what it sets off behind itself instead of carrying it out
  // inside itself, so a chain of references of any length, or a cycle, runs at one depth of the stack.
  TPendingActions* PendingActions = nullptr;
  // The keys the restrict and NO ACTION checks judge when the change ends.
  std::vector<TKeysGone> KeysGone;
};

void TMdbForeignKeyNotesDeleter::operator()(TMdbForeignKeyNotes* Notes) const noexcept { delete Notes; }

std::unique_ptr<TMdbForeignKeyNotes, TMdbForeignKeyNotesDeleter> TMdbTableData::NewForeignKeyNotes() {
  return std::unique_ptr<TMdbForeignKeyNotes, TMdbForeignKeyNotesDeleter>(new TMdbForeignKeyNotes);
}

namespace {

// The notes of the whole change under way in Session, nil when none is.
TMdbForeignKeyNotes* NotesOf(TMdbBaseSession* Session) {
  auto* L = dynamic_cast<TMdbLocalSession*>(Session);
  return L != nullptr ? L->FChangeNotes : nullptr;
}

}  // namespace

// ---- cursors on other tables -------------------------------------------------------------------------------

std::unique_ptr<TMdbLocalCursor> TMdbTableData::OpenReferencedTableCursorForSession(
    TMdbBaseSession* Session, TMdbConstraintDefForeignKeyAction* ConstraintDef, bool InMemory, bool Exclusive,
    bool SkipTableExistsCheck) {
  return OpenTableReadCursorForSession(Session, ConstraintDef->ReferencedTableName, InMemory, Exclusive,
                                       SkipTableExistsCheck);
}

std::unique_ptr<TMdbLocalCursor> TMdbTableData::OpenTableReadCursorForSession(TMdbBaseSession* Session,
                                                                              const String& TableName, bool InMemory,
                                                                              bool Exclusive, bool SkipTableExistsCheck,
                                                                              bool DesignMode) {
  auto C = std::make_unique<TMdbLocalCursor>();
  C->FSession = Session;
  C->FInMemory = InMemory;
  C->SetDesignMode(DesignMode);
  C->FExclusive = Exclusive;
  C->FReadOnly = true;
  C->FSkipTableExistsCheck = SkipTableExistsCheck;
  C->FTableName = TableName;
  C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  C->InternalInitFieldDefs();
  C->InternalFirst();
  C->UseOwnRecordBuffer();
  return C;
}

std::unique_ptr<TMdbLocalCursor> TMdbTableData::OpenReferencedTableCursor(TMdbCursor* SourceCursor,
                                                                          TMdbConstraintDefForeignKeyAction* ConstraintDef,
                                                                          bool Exclusive, bool SkipTableExistsCheck) {
  return OpenTableReadCursor(SourceCursor, ConstraintDef->ReferencedTableName, Exclusive, SkipTableExistsCheck);
}

std::unique_ptr<TMdbLocalCursor> TMdbTableData::OpenTableReadCursor(TMdbCursor* SourceCursor, const String& TableName,
                                                                    bool Exclusive, bool SkipTableExistsCheck) {
  return OpenTableReadCursorForSession(SourceCursor->FSession, TableName, SourceCursor->FInMemory, Exclusive,
                                       SkipTableExistsCheck, SourceCursor->DesignMode());
}

void TMdbTableData::CloseReferencedTableCursor(TMdbLocalCursor* Cursor) {
  if (Cursor == nullptr) return;
  Cursor->CloseTable();
}

void TMdbTableData::CloseAndFreeReferencedTableCursor(std::unique_ptr<TMdbLocalCursor>& Cursor) noexcept {
  try {
    CloseReferencedTableCursor(Cursor.get());
  } catch (...) {
  }
  try {
    Cursor.reset();
  } catch (...) {
  }
}

// ---- definitions -------------------------------------------------------------------------------------------

TMdbConstraintDefForeignKeyAction* TMdbTableData::AddForeignKeyAction(TMdbCursor*, TMdbConstraintDefForeignKey* ConstraintDef,
                                                                      const String& ReferencedTableName,
                                                                      std::int32_t ReferencedTableObjectID) {
  TMdbConstraintDefForeignKeyAction* A =
      FConstraintManager ? FConstraintManager->AddForeignKeyAction(ConstraintDef, ReferencedTableName, ReferencedTableObjectID)
                         : nullptr;
  if (A == nullptr) throw EMdbException(EMdbNilPointer11875);
  ChangeTableMetaDataState(ltoAddForeignKey);
  return A;
}

void TMdbTableData::CheckForeignKeyDefinition(TMdbConstraintDefForeignKeyAction* ConstraintDef, TMdbCursor* ReferencedCursor,
                                              bool SameTable) {
  const String& Key = ConstraintDef->Name();
  const String& Referenced = ConstraintDef->ReferencedTableName;
  TMdbIndexDefs* Indexes = SameTable ? &FIndexManager->IndexDefs() : ReferencedCursor->GetIndexDefs();
  const TMdbIndexDef* Primary = Indexes ? Indexes->FindPrimaryIndex() : nullptr;
  if (Primary == nullptr) throw EMdbException(EMdbNoPrimaryKey, {Key, FTableName, Referenced});
  if (Primary->ColumnCount() != static_cast<std::int32_t>(ConstraintDef->Columns.size()))
    throw EMdbException(EMdbColumnCount, {Key, FTableName, Referenced});
  const TMdbFieldDefs& Own = FieldDefs();
  const TMdbFieldDefs& Theirs = SameTable ? Own : ReferencedCursor->FieldDefs();
  for (std::size_t i = 0; i < ConstraintDef->Columns.size(); ++i) {
    const TMdbFieldDef* F = Own.GetFieldDefByName(ConstraintDef->Columns[i].ColumnName);
    if (F == nullptr) throw EMdbException(EMdbFieldMissing11444, {Key, FTableName, ConstraintDef->Columns[i].ColumnName});
    const String& PrimaryName = Primary->GetIndexColumn(static_cast<std::int32_t>(i)).FieldName;
    const TMdbFieldDef* P = Theirs.GetFieldDefByName(PrimaryName);
    if (P == nullptr) throw EMdbException(EMdbPrimaryFieldMissing, {Key, FTableName, PrimaryName, Referenced});
    if (CommonBaseFieldType(F->FBaseFieldType, P->FBaseFieldType) == bftUnknown ||
        !IsScalarAdvancedType(F->FAdvancedFieldType) || !IsScalarAdvancedType(P->FAdvancedFieldType))
      throw EMdbException(EMdbTypesMismatch, {Key, FTableName, F->Name(), P->Name(), Referenced});
  }
}

void TMdbTableData::LinkForeignKeys(TMdbCursor* Cursor) {
  TCursorSet Opened;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  struct TLink {
    TMdbConstraintDefForeignKey* Key;
    TMdbCursor* Referenced;
    TMdbTableData* ReferencedData;
  };
  std::vector<TLink> Links;
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (Defs.GetDef(i)->ConstraintType() != ctFK) continue;
    auto* FK = static_cast<TMdbConstraintDefForeignKey*>(Defs.GetDef(i));
    const bool SameTable = SameName(FK->ReferencedTableName, FTableName);
    TLink L{FK, Cursor, this};
    if (!SameTable) {
      TMdbLocalCursor* C = Opened.Find(FK->ReferencedTableName);
      if (C == nullptr) {
        Opened.Items.push_back(OpenReferencedTableCursor(Cursor, FK, true, false));
        C = Opened.Items.back().get();
      }
      L.Referenced = C;
      L.ReferencedData = C->TableData();
    }
    CheckForeignKeyDefinition(FK, L.Referenced, SameTable);
    Links.push_back(L);
  }
  // Every key stands: now the parents learn of them. Should one refuse, the halves added so far go.
  std::size_t Added = 0;
  try {
    for (; Added < Links.size(); ++Added) {
      TLink& L = Links[Added];
      TMdbConstraintDefForeignKeyAction* A = L.ReferencedData->AddForeignKeyAction(L.Referenced, L.Key, FTableName, -1);
      L.Key->ReferencedFKName = A->Name();
      L.Key->ReferencedFKObjectID = A->ObjectID();
    }
  } catch (...) {
    for (std::size_t k = 0; k < Added; ++k) {
      TMdbConstraintDefs& Theirs = Links[k].ReferencedData->FConstraintManager->ConstraintDefs();
      const std::int32_t n = Theirs.GetDefNumberByName(Links[k].Key->ReferencedFKName);
      if (n >= 0) Theirs.Delete(n);
      Links[k].Key->ReferencedFKName.clear();
    }
    throw;
  }
  for (const auto& C : Opened.Items) {
    TMdbTableData* T = C->TableData();
    const std::int32_t Sid = C->FSession ? C->FSession->SessionID : -1;
    T->BeforeApplyChanges(Sid);
    T->ChangeTableMetaDataState(ltoAddForeignKey);
    const TMdbTableState S = T->GetTableState();
    T->ApplyChanges(S.TableState, dbstTableMetaData, S.TableMetaDataState);
  }
}

void TMdbTableData::SettleLoadedForeignKeys(TMdbCursor* Cursor) {
  if (!FConstraintManager) return;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  if (!Defs.ForeignKeysExists && !Defs.ForeignKeysActionsExists) return;
  TCursorSet Opened;
  std::unique_ptr<TMdbLocalCursor> Rows;  // this table, for the check of a key linked again
  struct TCloseRows {
    std::unique_ptr<TMdbLocalCursor>& C;
    ~TCloseRows() {
      if (C) CloseAndFreeReferencedTableCursor(C);
    }
  } CloseRows{Rows};
  std::vector<TMdbTableData*> Linked;
  bool Dropped = false;
  for (std::int32_t i = Defs.Count(); i-- > 0;) {
    if (!IsForeignKeyHalf(Defs.GetDef(i))) continue;
    auto* D = static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    // A key of the table on itself came whole with the stream.
    if (SameName(D->ReferencedTableName, FTableName)) continue;
    TMdbLocalCursor* Other = Opened.Find(D->ReferencedTableName);
    if (Other == nullptr) {
      try {
        Opened.Items.push_back(OpenTableReadCursor(Cursor, D->ReferencedTableName, true, false));
        Other = Opened.Items.back().get();
      } catch (const Exception&) {
        // No such table (or none to be had now): nothing answers for this half.
      }
    }
    const bool OwnKey = D->ConstraintType() == ctFK;
    // Without its parent the table's own key stays, refusing every key but NULL until there is one.
    bool Keep = Other == nullptr && OwnKey;
    if (Other != nullptr && Other->TableData()->FConstraintManager) {
      const TMdbConstraintDef* P = Other->TableData()->FConstraintManager->ConstraintDefs().GetDefByName(D->ReferencedFKName);
      if (P != nullptr && P->ConstraintType() == (OwnKey ? ctFKAction : ctFK)) {
        const auto* Partner = static_cast<const TMdbConstraintDefForeignKeyAction*>(P);
        Keep = SameName(Partner->ReferencedTableName, FTableName) && SameName(Partner->ReferencedFKName, D->Name());
      }
      if (!Keep && OwnKey) {
        // The table's own key stands again, as a new table's would, when its parent holds every row's key.
        auto* K = static_cast<TMdbConstraintDefForeignKey*>(D);
        try {
          CheckForeignKeyDefinition(K, Other, false);
          if (!Rows) Rows = OpenTableReadCursor(Cursor, FTableName, false, false);
          CheckExistingRecordsForForeignKey(Rows.get(), Other, K);
          TMdbConstraintDefForeignKeyAction* A = Other->TableData()->AddForeignKeyAction(Other, K, FTableName, -1);
          K->ReferencedFKName = A->Name();
          K->ReferencedFKObjectID = A->ObjectID();
          if (std::find(Linked.begin(), Linked.end(), Other->TableData()) == Linked.end())
            Linked.push_back(Other->TableData());
          Keep = true;
        } catch (const Exception&) {
        }
      }
    }
    if (!Keep) {
      Defs.Delete(i);
      Dropped = true;
    }
  }
  if (Dropped) {
    FConstraintManager->FEmpty = Defs.Count() == 0;
    ChangeTableMetaDataState(ltoDeleteConstraint);
  }
  for (const auto& C : Opened.Items) {
    TMdbTableData* T = C->TableData();
    if (std::find(Linked.begin(), Linked.end(), T) == Linked.end()) continue;
    const std::int32_t Sid = C->FSession ? C->FSession->SessionID : -1;
    T->BeforeApplyChanges(Sid);
    T->ChangeTableMetaDataState(ltoAddForeignKey);
    const TMdbTableState S = T->GetTableState();
    T->ApplyChanges(S.TableState, dbstTableMetaData, S.TableMetaDataState);
  }
}

void TMdbTableData::UnlinkForeignKeys(TMdbBaseSession* Session) noexcept {
  if (!FConstraintManager) return;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (Defs.GetDef(i)->ConstraintType() != ctFK) continue;
    auto* FK = static_cast<TMdbConstraintDefForeignKey*>(Defs.GetDef(i));
    if (FK->ReferencedFKName.empty()) continue;
    // The partner is found by its own name: a parent referenced by an older table of this name keeps
    // that table's half.
    const String Partner = FK->ReferencedFKName;
    FK->ReferencedFKName.clear();
    if (SameName(FK->ReferencedTableName, FTableName)) continue;  // the half is this table's own
    std::unique_ptr<TMdbLocalCursor> Parent;
    try {
      Parent = OpenReferencedTableCursorForSession(Session, FK, FInMemory, true, false);
      Parent->TableData()->DeleteConstraint(Parent.get(), Partner, false, true);
    } catch (...) {
    }
    if (Parent) CloseAndFreeReferencedTableCursor(Parent);
  }
}

// ---- one record against a key ----------------------------------------------------------------------------

bool TMdbTableData::IsForeignKeyNull(TMdbCursor* Cursor, TMdbConstraintDefForeignKeyAction* ConstraintDef, bool& Mixed) {
  Mixed = false;
  TMdbFieldDefs& Fields = FieldDefs();
  auto IsNull = [&](std::size_t i) {
    const TMdbConstraintColumn& C = ConstraintDef->Columns[i];
    const std::int32_t n = Fields.GetDefNumberByObjectId(C.ColumnObjectID);
    if (n < 0)
      throw EMdbException(EMdbInvalidColumn, {ConstraintDef->Name(), FTableName, int(i), C.ColumnObjectID});
    return IsRecordFieldNull(Cursor->CurrentRecordBuffer(), n);
  };
  const std::size_t N = ConstraintDef->Columns.size();
  switch (ConstraintDef->MatchType) {
    case cfkmtDefault:
      for (std::size_t i = 0; i < N; ++i)
        if (IsNull(i)) return true;
      return false;
    case cfkmtFull: {
      std::size_t Nulls = 0;
      for (std::size_t i = 0; i < N; ++i) Nulls += IsNull(i) ? 1 : 0;
      Mixed = Nulls != 0 && Nulls != N;
      return Nulls == N;
    }
    case cfkmtPartial:
      for (std::size_t i = 0; i < N; ++i)
        if (!IsNull(i)) return false;
      return true;
  }
  throw EMdbException(EMdbInvalidMatchType, {ConstraintDef->Name(), FTableName, int(ConstraintDef->MatchType)});
}

namespace {

// The expression matching the referenced records whose primary key equals the key of Cursor's record.
std::unique_ptr<TMdbExpression> ForeignKeyCheckExpression(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor,
                                                          TMdbConstraintDefForeignKeyAction* Def, const String& TableName) {
  TMdbIndexDefs* Indexes = ReferencedCursor->GetIndexDefs();
  TMdbIndexDef* Primary = Indexes ? Indexes->FindPrimaryIndex() : nullptr;
  if (Primary == nullptr) throw EMdbException(EMdbPrimaryNotFound11424, {Def->Name(), TableName, Def->ReferencedTableName});
  if (Primary->ColumnCount() < static_cast<std::int32_t>(Def->Columns.size()))
    throw EMdbException(EMdbPrimaryColumns11425, {Def->Name(), TableName, Primary->Name(), Def->ReferencedTableName});
  auto E = MdbCreateExpression(Cursor->Session(), nullptr);
  E->PrepareForeignKeyCheck(ReferencedCursor, Cursor, Primary, Def);
  return E;
}

bool ReferencedRecordExists(TMdbCursor* ReferencedCursor, TMdbExpression* Expression) {
  TMdbRecordID Found;
  return TableDataOf(ReferencedCursor)->FindRecord(ReferencedCursor, Expression, nullptr, true, true, Found, nullptr,
                                                   false, true);
}

// Does the record in Cursor's buffer name itself: a key onto its own table whose columns hold the
// record's own primary key? Such a row is its own parent, and it is not in the table before it is
// stored (on update, the table still holds its old key), so a lookup there would refuse it. The
// key's own comparison decides, as it does for any other parent.
bool IsOwnParent(TMdbCursor* Cursor, TMdbConstraintDefForeignKeyAction* Def, const String& TableName) {
  if (!SameName(Def->ReferencedTableName, TableName)) return false;
  auto Expression = ForeignKeyCheckExpression(Cursor, Cursor, Def, TableName);
  Expression->AssignCursorBuffer(Cursor->CurrentRecordBuffer());
  return Expression->GetResult();
}

}  // namespace

bool TMdbTableData::IsForeignKeyConstraintFailed(TMdbCursor* Cursor, TMdbConstraintDefForeignKey* ConstraintDef) {
  // A foreign-key action sets one key of the rows it changes and leaves their other keys as they were,
  // though the parent of one may be going in the same change: that key's own action, or the check at
  // the end of the change, answers for it. Such a change looks up only the keys it sets.
  if (!ActionSetsKey(Cursor, ConstraintDef)) return false;
  bool Mixed = false;
  const bool Null = IsForeignKeyNull(Cursor, ConstraintDef, Mixed);
  if (Mixed) return true;
  if (Null || IsOwnParent(Cursor, ConstraintDef, FTableName)) return false;
  TReferencedCursor Referenced;
  try {
    Referenced.C = OpenReferencedTableCursor(Cursor, ConstraintDef, false, true);
  } catch (const Exception& E) {
    throw EMdbException(EMdbCannotOpenReferenced, {ConstraintDef->Name(), FTableName, E.Message()});
  }
  auto Expression = ForeignKeyCheckExpression(Referenced.get(), Cursor, ConstraintDef, FTableName);
  return !ReferencedRecordExists(Referenced.get(), Expression.get());
}

void TMdbTableData::CheckExistingRecordsForForeignKey(TMdbCursor* Cursor, TMdbCursor* ReferencedCursor,
                                                      TMdbConstraintDefForeignKey* ConstraintDef) {
  const TMdbSavedPosition Saved(*Cursor);
  TMdbMemBlock Fresh(Cursor->Layout().RecordBufferSize > 0 ? Cursor->Layout().RecordBufferSize : CalcRecordSize(), true);
  const TMdbRecordBufferLoan Loan(*Cursor, Fresh.Get());
  Cursor->InternalFirst();
  std::unique_ptr<TMdbExpression> Expression;
  while (Cursor->GetRecordBuffer(grmNext) == grrOK) {
    bool Mixed = false;
    const bool Null = IsForeignKeyNull(Cursor, ConstraintDef, Mixed);
    bool Failed = Mixed;
    if (!Mixed && !Null) {
      // The expression takes the key of the record at hand when it is prepared.
      Expression = ForeignKeyCheckExpression(ReferencedCursor, Cursor, ConstraintDef, FTableName);
      Failed = !ReferencedRecordExists(ReferencedCursor, Expression.get());
    }
    if (Failed) throw EMdbException(EMdbFKViolated11586, {ConstraintDef->Name(), FTableName});
  }
}

bool TMdbTableData::ActionSetsKey(const TMdbCursor* Cursor, TMdbConstraintDefForeignKeyAction* ConstraintDef) {
  const TMdbWideStringList* Set = Cursor->FForeignKeyActionColumns;
  if (Set == nullptr) return true;
  TMdbFieldDefs& Fields = FieldDefs();
  for (const TMdbConstraintColumn& C : ConstraintDef->Columns) {
    const std::int32_t n = Fields.GetDefNumberByObjectId(C.ColumnObjectID);
    if (n < 0) return true;  // the lookup reports the column
    for (std::int32_t i = 0; i < Set->Count(); ++i)
      if (Fields.GetDefNumberByName(Set->Strings(i)) == n) return true;
  }
  return false;
}

bool TMdbTableData::IsPrimaryKeyUpdated(TMdbCursor* Cursor) {
  if (!FIndexManager) return false;
  const TMdbIndexDef* Primary = FIndexManager->IndexDefs().FindPrimaryIndex();
  if (Primary == nullptr) return false;
  return FIndexManager->CompareRecordBuffersByIndex(Primary->ObjectID(), Cursor->CurrentRecordBuffer(),
                                                    Cursor->EditRecordBuffer(), 0) != 0;
}

// ---- actions on the children ---------------------------------------------------------------------------------

void TMdbTableData::ExecuteForeignKeyActions(TMdbCursor* Cursor, bool ToUpdate) {
  RunForeignKeyActions(Cursor, ToUpdate, TForeignKeyActions::All);
}

bool TMdbTableData::ForeignKeyActionsRunning(TMdbBaseSession* Session) {
  const TMdbForeignKeyNotes* Notes = NotesOf(Session);
  return Notes != nullptr && Notes->PendingActions != nullptr;
}

bool TMdbTableData::KeepChildrenStillReferencing(TMdbCursor* ChildCursor) {
  // The rows are read as the bitmap was built, under the child's read lock (taken under the parent's,
  // parent before child), so that no writer of another session changes them meanwhile.
  const TMdbTableReadLock Lock(*this, ChildCursor->Session(), EMdbCannotLockTable11894);
  TMdbRecordBitmap& Bitmap = *ChildCursor->FRecordBitmap;
  TMdbRecordIDArray& Ids = Bitmap.ReorderRecords(Bitmap.VisibleRecords().FSorted);
  const std::int32_t Sid = SessionIDOf(ChildCursor);
  TMdbMemBlock Scratch(std::max(ChildCursor->Layout().RecordBufferSize, CalcRecordSize()), true);
  const TMdbRecordBufferLoan Loan(*ChildCursor, Scratch.Get());
  TMdbNavigationInfo N;
  N.IndexID = -1;
  N.GetRecordMode = grmCurrent;
  N.RecordBuffer = Scratch.Get();
  std::int32_t Kept = 0;
  for (std::int32_t i = 0; i < Ids.ItemCount; ++i) {
    N.RecordID = Ids.Items[static_cast<std::size_t>(i)];
    if (!FRecordManager->IsRecordExists(N.RecordID, Sid)) continue;
    InternalGetRecordBuffer(Sid, N);
    // The filter holds the parent's key: a row whose key an earlier action changed fails it.
    if (N.GetRecordResult != grrOK || !IsRecordVisible(ChildCursor)) continue;
    Ids.Items[static_cast<std::size_t>(Kept++)] = N.RecordID;
  }
  Ids.SetSize(Kept);
  return Kept > 0;
}

// ---- restrict and NO ACTION at the end of a whole change ------------------------------------------------------

void TMdbTableData::RunKeyChecksAtEnd(TMdbForeignKeyNotes& Notes) {
  // The lookups below change nothing, so they note nothing; the notes are theirs to go through.
  const std::vector<TKeysGone> Tables = std::move(Notes.KeysGone);
  Notes.KeysGone.clear();
  for (const TKeysGone& G : Tables) {
    TReferencedCursor Parent;
    try {
      Parent.C = OpenTableReadCursorForSession(G.Session, G.TableName, G.InMemory, false, false);
    } catch (const Exception&) {
      continue;  // the table went, and its children's keys with it
    }
    TMdbTableData* T = Parent->TableData();
    if (T != G.Table || static_cast<std::size_t>(T->CalcRecordSize()) != G.RecordSize) continue;
    T->CheckKeysGone(Parent.get(), G.ToUpdate, G.Records, G.RecordSize);
  }
}

void TMdbTableData::NoteKeyGone(TMdbForeignKeyNotes& Notes, TMdbCursor* Cursor, bool ToUpdate) {
  const Byte* Old = ToUpdate ? Cursor->EditRecordBuffer() : Cursor->CurrentRecordBuffer();
  TKeysGone* G = nullptr;
  for (TKeysGone& Each : Notes.KeysGone)
    if (Each.Table == this && Each.ToUpdate == ToUpdate) G = &Each;
  if (G == nullptr) {
    G = &Notes.KeysGone.emplace_back();
    G->Table = this;
    G->TableName = FTableName;
    G->Session = Cursor->Session();
    G->InMemory = Cursor->FInMemory;
    G->ToUpdate = ToUpdate;
    G->RecordSize = static_cast<std::size_t>(CalcRecordSize());
  }
  G->Records.insert(G->Records.end(), Old, Old + G->RecordSize);
}

void TMdbTableData::CheckKeysGone(TMdbLocalCursor* Parent, bool ToUpdate, const std::vector<Byte>& Records,
                                  std::size_t RecordSize) {
  TMdbIndexDef* Primary = FIndexManager ? FIndexManager->IndexDefs().FindPrimaryIndex() : nullptr;
  if (Primary == nullptr || !FConstraintManager) return;
  // A key some row holds again (a row that took it over, or one a failed inner change put back)
  // leaves its children a parent.
  TMdbIndex* Keys = FIndexManager->OpenIndex(Primary->ObjectID());
  const std::int32_t Sid = SessionIDOf(Parent);
  std::vector<const Byte*> Gone;
  for (std::size_t At = 0; At < Records.size(); At += RecordSize)
    if (Keys->CanInsertRecord(Sid, Records.data() + At)) Gone.push_back(Records.data() + At);
  if (Gone.empty()) return;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (Defs.GetDef(i)->ConstraintType() != ctFKAction) continue;
    auto* A = static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    const TMdbConstraintForeignKeyAction Action = ToUpdate ? A->UpdateAction : A->DeleteAction;
    if (Action != cfkaDefault && Action != cfkaNoAction) continue;
    TReferencedCursor Child;
    Child.C = OpenReferencedTableCursor(Parent, A, false, false);
    if (Child->GetRecordCount() == 0) continue;
    if (ReferencesAnyKey(Child.get(), Parent, A, Primary, Gone))
      throw EMdbException(ToUpdate ? 11454 : 11455, ToUpdate ? SMdbCannotUpdate : SMdbCannotDelete,
                          {FTableName, A->ReferencedFKName, A->ReferencedTableName});
  }
}

bool TMdbTableData::ReferencesAnyKey(TMdbLocalCursor* Child, TMdbLocalCursor* Parent,
                                     TMdbConstraintDefForeignKeyAction* ActionDef, TMdbIndexDef* Primary,
                                     std::vector<const Byte*>& Gone) {
  const auto RecordSize = static_cast<std::size_t>(CalcRecordSize());
  std::vector<Byte> Key(std::max<std::size_t>(RecordSize, static_cast<std::size_t>(Parent->Layout().RecordBufferSize)));
  const TMdbRecordBufferLoan KeyLoan(*Parent, Key.data());
  // The filter of the children of one key, as the actions select them.
  const auto ChildrenOf = [&](const Byte* Record) {
    std::memcpy(Key.data(), Record, RecordSize);
    auto E = MdbCreateExpression(Child->Session(), nullptr);
    E->PrepareForeignKeyActionFilter(Child, Parent, Primary, ActionDef);
    return E;
  };
  // A child found through an index by its key, or a few keys: one search each.
  bool Indexed = false;
  if (TMdbIndexDefs* ChildIndexes = Child->GetIndexDefs(); ChildIndexes != nullptr && !ActionDef->Columns.empty())
    for (std::int32_t i = 0; i < ChildIndexes->Count() && !Indexed; ++i) {
      const TMdbIndexDef* I = ChildIndexes->GetDef(i);
      Indexed = I->ColumnCount() > 0 && SameName(I->GetIndexColumn(0).FieldName, ActionDef->Columns[0].ColumnName);
    }
  if (Indexed || Gone.size() <= kKeysLookedUpOneByOne) {
    for (const Byte* Record : Gone)
      if (ReferencedRecordExists(Child, ChildrenOf(Record).get())) return true;
    return false;
  }
  // Many keys and no index: one pass over the children, each child's key set into a record of this
  // table and sought among the keys sorted by the primary index; a match the index's order finds is
  // confirmed by the filter itself.
  const std::int32_t PrimaryID = Primary->ObjectID();
  std::sort(Gone.begin(), Gone.end(), [&](const Byte* A, const Byte* B) {
    return FIndexManager->CompareRecordBuffersByIndex(PrimaryID, A, B, 0) < 0;
  });
  struct TColumn {
    std::int32_t ChildNo, ParentNo;
  };
  std::vector<TColumn> Columns;
  for (std::size_t i = 0; i < ActionDef->Columns.size(); ++i) {
    const String& Name = ActionDef->Columns[i].ColumnName;
    const String& PrimaryName = Primary->GetIndexColumn(static_cast<std::int32_t>(i)).FieldName;
    const TColumn C{Child->FieldDefs().GetDefNumberByName(Name), Parent->FieldDefs().GetDefNumberByName(PrimaryName)};
    if (C.ChildNo < 0) throw EMdbException(EMdbFieldMissing11458, {ActionDef->Name(), FTableName, Name});
    if (C.ParentNo < 0) throw EMdbException(EMdbFieldMissing11461, {ActionDef->Name(), FTableName, PrimaryName});
    Columns.push_back(C);
  }
  std::vector<Byte> Probe(Key.size());
  std::vector<Byte> Row(std::max<std::size_t>(static_cast<std::size_t>(Child->TableData()->CalcRecordSize()),
                                              static_cast<std::size_t>(Child->Layout().RecordBufferSize)));
  const TMdbRecordBufferLoan RowLoan(*Child, Row.data());
  TMdbVariant V(bftUnknown);
  Child->InternalFirst();
  while (Child->GetRecordBuffer(grmNext) == grrOK) {
    // A NULL in the key references nothing.
    if (std::any_of(Columns.begin(), Columns.end(), [&](const TColumn& C) { return IsRecordFieldNull(Row.data(), C.ChildNo); }))
      continue;
    try {
      for (const TColumn& C : Columns) {
        Child->GetFieldValue(&V, C.ChildNo, true, true);
        Parent->SetFieldValue(&V, C.ParentNo, true, Probe.data());
      }
    } catch (const Exception&) {
      continue;  // a key this table's columns cannot hold is none of its keys
    }
    const auto Less = [&](const Byte* A, const Byte* B) {
      return FIndexManager->CompareRecordBuffersByIndex(PrimaryID, A, B, 0) < 0;
    };
    const auto Range = std::equal_range(Gone.begin(), Gone.end(), static_cast<const Byte*>(Probe.data()), Less);
    for (auto It = Range.first; It != Range.second; ++It) {
      auto E = ChildrenOf(*It);
      E->AssignCursorBuffer(Row.data());
      if (E->GetResult()) return true;
    }
  }
  return false;
}

void TMdbTableData::RunForeignKeyActions(TMdbCursor* Cursor, bool ToUpdate, TForeignKeyActions Which) {
  if (!FConstraintManager) return;
  // Without a whole change (a session that keeps no notes) the run queues into a list of its own.
  TMdbForeignKeyNotes* Notes = NotesOf(Cursor->Session());
  TMdbForeignKeyNotes Own;
  TMdbForeignKeyNotes& Queueing = Notes != nullptr ? *Notes : Own;
  TPendingActions Queue;
  const bool Outermost = Queueing.PendingActions == nullptr;
  if (Outermost) Queueing.PendingActions = &Queue;
  struct TRelease {
    TMdbForeignKeyNotes& Queueing;
    bool Outermost;
    ~TRelease() {
      if (Outermost) Queueing.PendingActions = nullptr;
    }
  } Release{Queueing, Outermost};
  TPendingActions* const PendingActions = Queueing.PendingActions;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  // Restrict and NO ACTION both refuse to leave a child without its parent; while the checks wait for
  // the end of the change, the row's old key is noted for them once.
  const auto Restricts = [&](const TMdbConstraintDefForeignKeyAction* A) {
    const TMdbConstraintForeignKeyAction Action = ToUpdate ? A->UpdateAction : A->DeleteAction;
    return Action == cfkaDefault || Action == cfkaNoAction;
  };
  const bool AtEnd = Notes != nullptr;
  if (AtEnd && Which != TForeignKeyActions::AllButRestrict && (!ToUpdate || IsPrimaryKeyUpdated(Cursor)))
    for (std::int32_t i = 0; i < Defs.Count(); ++i)
      if (Defs.GetDef(i)->ConstraintType() == ctFKAction &&
          Restricts(static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i)))) {
        NoteKeyGone(*Notes, Cursor, ToUpdate);
        break;
      }
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (Defs.GetDef(i)->ConstraintType() != ctFKAction) continue;
    auto* A = static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    const TMdbConstraintForeignKeyAction Action = ToUpdate ? A->UpdateAction : A->DeleteAction;
    const bool Restrict = Restricts(A);
    if ((Which == TForeignKeyActions::RestrictOnly && !Restrict) || (Which == TForeignKeyActions::AllButRestrict && Restrict))
      continue;
    if (Restrict && AtEnd) continue;
    if (ToUpdate && !IsPrimaryKeyUpdated(Cursor)) continue;
    TReferencedCursor Child;
    Child.C = OpenReferencedTableCursor(Cursor, A, false, false);
    if (PrepareForeignKeyActionCursor(Child.get(), Cursor, A, ToUpdate)) continue;
    // A row that is its own parent does not hold itself back from going, nor from changing its key
    // when its reference moves along; only other rows restrict.
    if (Restrict && Child->TableData() == this && Child->FRecordBitmap->GetRecordCount() == 1 &&
        Child->FRecordBitmap->IsRecordVisible(Cursor->CurrentRecordID()) &&
        (!ToUpdate || IsOwnParent(Cursor, A, FTableName)))
      continue;
    if (Restrict) {
      throw EMdbException(ToUpdate ? 11454 : 11455, ToUpdate ? SMdbCannotUpdate : SMdbCannotDelete,
                          {FTableName, A->ReferencedFKName, A->ReferencedTableName});
    }
    if (Action > cfkaSetDefault)
      throw EMdbException(EMdbInvalidAction11456, {int(Action), FTableName, A->ReferencedFKName, A->ReferencedTableName});
    auto Pending = std::make_unique<TPendingAction>();
    Pending->Delete = !ToUpdate && Action == cfkaCascade;
    if (!Pending->Delete) {
      ForeignKeyUpdateValues(Child.get(), Cursor, A, Action, Pending->Names, Pending->Values);
      Pending->SkipFKCheck = Action == cfkaCascade;
      Child->FForeignKeyActionColumns = &Pending->Names;
    }
    Pending->Children = std::move(Child.C);
    PendingActions->Push(Action, std::move(Pending));
  }
  if (!Outermost) return;
  while (const std::unique_ptr<TPendingAction> Next = Queue.Pop()) Next->Run();
}

bool TMdbTableData::PrepareForeignKeyActionCursor(TMdbCursor* ChildCursor, TMdbCursor* ParentCursor,
                                                  TMdbConstraintDefForeignKeyAction* ActionDef, bool ToUpdate) {
  TMdbIndexDef* Primary = FIndexManager ? FIndexManager->IndexDefs().FindPrimaryIndex() : nullptr;
  if (Primary == nullptr)
    throw EMdbException(EMdbPrimaryNotFound11457, {ActionDef->ReferencedFKName, ActionDef->ReferencedTableName, FTableName});
  if (Primary->ColumnCount() < static_cast<std::int32_t>(ActionDef->Columns.size()))
    throw EMdbException(EMdbPrimaryColumns11458,
                        {ActionDef->ReferencedFKName, ActionDef->ReferencedTableName, Primary->Name(), FTableName});
  // On update the children still hold the key the record had before the change.
  const TMdbRecordBufferLoan Loan(*ParentCursor,
                                  ToUpdate ? ParentCursor->EditRecordBuffer() : ParentCursor->CurrentRecordBuffer());
  auto E = MdbCreateExpression(ChildCursor->FSession, nullptr);
  E->PrepareForeignKeyActionFilter(ChildCursor, ParentCursor, Primary, ActionDef);
  ChildCursor->SetSQLFilter(std::move(E));
  TMdbTableData* Child = TableDataOf(ChildCursor);
  {
    // The bitmap is built as an internal search, which takes no lock: the child's read lock is taken
    // here, under the parent's (parent before child), so that its writers wait while its rows are read.
    const TMdbTableReadLock Lock(*Child, ChildCursor->Session(), EMdbCannotLockTable11894);
    Child->BuildRecordBitmap(ChildCursor);
  }
  return ChildCursor->FRecordBitmap->GetRecordCount() == 0;
}

void TMdbTableData::ForeignKeyUpdateValues(TMdbCursor* ChildCursor, TMdbCursor* ParentCursor,
                                           TMdbConstraintDefForeignKeyAction* ActionDef,
                                           TMdbConstraintForeignKeyAction Action, TMdbWideStringList& Names,
                                           std::vector<std::unique_ptr<TMdbVariant>>& Values) {
  const TMdbIndexDef* Primary = nullptr;
  if (Action == cfkaCascade) {
    Primary = FIndexManager ? FIndexManager->IndexDefs().FindPrimaryIndex() : nullptr;
    if (Primary == nullptr)
      throw EMdbException(EMdbPrimaryNotFound11460, {ActionDef->ReferencedFKName, ActionDef->ReferencedTableName, FTableName});
  }
  for (std::size_t i = 0; i < ActionDef->Columns.size(); ++i) {
    const String& Column = ActionDef->Columns[i].ColumnName;
    const TMdbFieldDef* F = ChildCursor->FieldDefs().GetFieldDefByName(Column);
    if (F == nullptr) throw EMdbException(EMdbFieldMissing11458, {ActionDef->Name(), FTableName, Column});
    Names.Add(F->Name(), false);
    auto V = std::make_unique<TMdbVariant>(F->FBaseFieldType);
    switch (Action) {
      case cfkaSetNull: V->SetNull(F->FBaseFieldType); break;
      case cfkaSetDefault:
        if (F->FDefaultValue) V->Assign(F->FDefaultValue.get(), true, false);
        else V->SetNull(F->FBaseFieldType);
        break;
      case cfkaCascade: {
        const String& PrimaryName = Primary->GetIndexColumn(static_cast<std::int32_t>(i)).FieldName;
        const std::int32_t n = ParentCursor->FieldDefs().GetDefNumberByName(PrimaryName);
        if (n < 0) throw EMdbException(EMdbFieldMissing11461, {ActionDef->Name(), FTableName, PrimaryName});
        ParentCursor->GetFieldValue(V.get(), n, true, true);
        break;
      }
      default:
        throw EMdbException(EMdbInvalidAction11462,
                            {int(Action), FTableName, ActionDef->ReferencedFKName, ActionDef->ReferencedTableName});
    }
    Values.push_back(std::move(V));
  }
}

// ---- renames -------------------------------------------------------------------------------------------------

String TMdbTableData::RemoveFKTemporaryNamePrefix(const String& Name) {
  if (Name.size() < kTemporaryPrefixLength) return Name;
  if (UpperCaseWide(std::u16string_view(Name).substr(0, kTemporaryPrefixLength)) != kTemporaryPrefix) return Name;
  if (Name.size() == kTemporaryPrefixLength) throw EMdbException(EMdbTemporaryName, {Name});
  return Name.substr(kTemporaryPrefixLength);
}

void TMdbTableData::RemoveFKTemporaryNamePrefixes(TMdbConstraintDefForeignKeyAction* ConstraintDef) {
  ConstraintDef->SetName(RemoveFKTemporaryNamePrefix(ConstraintDef->Name()));
  ConstraintDef->ReferencedFKName = RemoveFKTemporaryNamePrefix(ConstraintDef->ReferencedFKName);
}

void TMdbTableData::RenameTableInReferencingTables(TMdbCursor* Cursor, const String& OldName, const String& NewName) {
  TCursorSet Opened;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    const TMdbConstraintType Type = Defs.GetDef(i)->ConstraintType();
    if (Type != ctFK && Type != ctFKAction) continue;
    auto* D = static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    if (SameName(D->ReferencedTableName, OldName) || Opened.Find(D->ReferencedTableName)) continue;
    Opened.Items.push_back(OpenReferencedTableCursor(Cursor, D, true, false));
  }
  for (const auto& C : Opened.Items) C->TableData()->RenameReferenceTableName(C.get(), OldName, NewName);
  RenameReferenceTableName(Cursor, OldName, NewName);
}
