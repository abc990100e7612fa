// The structural part of the table operations that every kind of table data shares: delete and
// rename a table with the foreign keys that tie it to others, add a foreign key, delete a constraint,
// follow the rename of a referenced table, rename a field, add, delete and find indexes. The memory
// and temporary table data wrap these in their locks and in an apply or cancel of the page changes.
//
// Every structure change advances the metadata state and then names itself as the last operation.
// RenameField and AddForeignKey check everything before they change anything; DeleteConstraint
// checks its own table first and removes the partner in another table before its own constraint.
#include <memory>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"

namespace {


bool SameName(const String& A, const String& B) { return UpperNameCRC(A) == UpperNameCRC(B); }

bool IsForeignKeyType(const TMdbConstraintDef* D) {
  return D->ConstraintType() == ctFK || D->ConstraintType() == ctFKAction;
}

// The primary index is what the foreign keys of other tables look their keys up in: without it every
// insert into those tables and every delete here would fail. It goes only with its primary key
// constraint, whose delete (with Cascade) takes the referencing keys along.
void RefuseReferencedPrimaryDrop(const TMdbIndexDef* Index, TMdbBaseConstraintManager* Constraints, const String& Table) {
  if (Index == nullptr || !Index->FPrimary || Constraints == nullptr) return;
  TMdbConstraintDefs& Defs = Constraints->ConstraintDefs();
  if (!Defs.ForeignKeysActionsExists) return;
  String Name = Index->Name();
  for (std::int32_t i = 0; i < Defs.Count(); ++i)
    if (Defs.GetDef(i)->ConstraintType() == ctPK &&
        static_cast<TMdbConstraintDefUnique*>(Defs.GetDef(i))->IndexObjectID == Index->ObjectID())
      Name = Defs.GetDef(i)->Name();
  throw EMdbException(EMdbPrimaryReferenced, {Name, Table});
}

}  // namespace

// ---- tables --------------------------------------------------------------------------------------------

void TMdbTableData::DeleteTable(TMdbBaseSession* Session, bool Cascade, bool DesignMode) {
  if (!DesignMode && InUse()) throw EMdbException(EMdbCannotDeleteOpenTable20017, {FTableName});
  if (!FConstraintManager) return;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  if (!Defs.ForeignKeysExists && !Defs.ForeignKeysActionsExists) return;
  // A key of the table on itself (a tree's parent column) goes with the table: nothing else refers to
  // it, so it asks for no CASCADE.
  bool OnlyOwnKeys = true;
  for (std::int32_t i = 0; i < Defs.Count() && OnlyOwnKeys; ++i)
    if (IsForeignKeyType(Defs.GetDef(i)))
      OnlyOwnKeys = SameName(static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i))->ReferencedTableName,
                             FTableName);
  if (!Cascade && !OnlyOwnKeys) throw EMdbException(EMdbCannotDeleteReferencedTable, {FTableName});
  if (Session) {
    for (std::int32_t i = 0; i < Defs.Count(); ++i) {
      if (!IsForeignKeyType(Defs.GetDef(i))) continue;
      auto* D = static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
      if (SameName(D->ReferencedTableName, FTableName)) continue;
      std::unique_ptr<TMdbLocalCursor> Other = OpenReferencedTableCursorForSession(Session, D, FInMemory, true, false);
      try {
        Other->DeleteConstraint(D->ReferencedFKName, false, true);
      } catch (...) {
        TMdbTableData::CloseAndFreeReferencedTableCursor(Other);
        throw;
      }
      TMdbTableData::CloseAndFreeReferencedTableCursor(Other);
    }
  }
  Defs.ForeignKeysExists = false;
  Defs.ForeignKeysActionsExists = false;
}

std::vector<TMdbTableData::TKeyHalf> TMdbTableData::KeyPartnerHalves() const {
  std::vector<TKeyHalf> Halves;
  if (!FConstraintManager) return Halves;
  const TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (!IsForeignKeyType(Defs.GetDef(i))) continue;
    const auto* D = static_cast<const TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    if (!SameName(D->ReferencedTableName, FTableName)) Halves.push_back({D->ReferencedTableName, D->ReferencedFKName});
  }
  return Halves;
}

std::vector<String> TMdbTableData::KeyPartnerTables() const {
  std::vector<String> Names;
  for (TKeyHalf& H : KeyPartnerHalves())
    if (std::none_of(Names.begin(), Names.end(), [&](const String& N) { return SameName(N, H.Table); }))
      Names.push_back(std::move(H.Table));
  return Names;
}

TMdbTableData::TTakenConstraint TMdbTableData::TakeOutConstraint(const String& Name) {
  TTakenConstraint Taken;
  if (!FConstraintManager) return Taken;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  const std::int32_t n = Defs.GetDefNumberByName(Name);
  if (n < 0) return Taken;
  // The cursors of the table read its constraints afresh once its metadata state moved.
  ChangeTableMetaDataState(ltoDeleteConstraint);
  Taken.Def = Defs.TakeOut(n);
  Taken.Index = n;
  FConstraintManager->FEmpty = Defs.Count() == 0;
  return Taken;
}

void TMdbTableData::PutBackConstraint(TTakenConstraint& Taken) noexcept {
  if (!Taken.Def || !FConstraintManager) return;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  try {
    Defs.PutBack(Taken.Index, std::move(Taken.Def));
    FConstraintManager->FEmpty = false;
    ChangeTableMetaDataState(ltoAddForeignKey);
  } catch (...) {
    // Only a list that grew since and cannot grow again (out of memory) refuses it.
  }
}

void TMdbTableData::RenameTable(TMdbCursor* Cursor, const String& NewTableName) {
  if (InUse()) throw EMdbException(EMdbCannotRenameOpenTable, {FTableName});
  const String OldName = FTableName;
  const auto Follow = [&] {
    if (FConstraintManager && (FConstraintManager->ConstraintDefs().ForeignKeysExists ||
                               FConstraintManager->ConstraintDefs().ForeignKeysActionsExists))
      RenameTableInReferencingTables(Cursor, OldName, NewTableName);
    // A restructure's swap: the rebuilt table becomes the table of that name, sequences included.
    if (Cursor != nullptr && Cursor->KeepsViews() && FSequenceManager)
      FSequenceManager->RenameTableSequences(FieldDefs(), OldName, NewTableName);
  };
  // The new name is claimed before the keys of other tables follow it: a rename that another
  // session's CREATE or rename of that name beats leaves them as they were.
  if (FDatabaseData != nullptr) {
    FDatabaseData->RenameTableData(this, NewTableName, SessionIDOf(Cursor), Follow);
  } else {
    Follow();
    SetTableName(NewTableName);
  }
  ChangeTableMetaDataState(ltoCreateTable);
  SetLastTableOperation(ltoRename);
}

// ---- constraints -----------------------------------------------------------------------------------------

void TMdbTableData::AddForeignKey(TMdbCursor* Cursor, TMdbConstraintDefForeignKey* ConstraintDef) {
  if (ConstraintDef == nullptr || !FConstraintManager) throw EMdbException(EMdbNilPointer11875);
  const bool SameTable = SameName(ConstraintDef->ReferencedTableName, FTableName);
  std::unique_ptr<TMdbLocalCursor> Opened;
  if (!SameTable) Opened = OpenReferencedTableCursor(Cursor, ConstraintDef, true, false);
  struct TClose {
    std::unique_ptr<TMdbLocalCursor>& C;
    ~TClose() {
      if (C) TMdbTableData::CloseAndFreeReferencedTableCursor(C);
    }
  } Close{Opened};
  TMdbCursor* Referenced = SameTable ? Cursor : Opened.get();
  TMdbTableData* ReferencedData = SameTable ? this : Opened->TableData();
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  if (Defs.GetDefNumberByName(ConstraintDef->Name()) >= 0)
    throw EMdbException(EMdbConstraintExists, {ConstraintDef->Name(), FTableName});
  TMdbFieldDefs& Fields = FieldDefs();
  for (auto& C : ConstraintDef->Columns) {
    const TMdbFieldDef* F = Fields.GetFieldDefByName(C.ColumnName);
    if (F == nullptr) throw EMdbException(EMdbColumnMissing, {ConstraintDef->Name(), C.ColumnName, FTableName});
    C.ColumnObjectID = F->ObjectID();
  }
  CheckForeignKeyDefinition(ConstraintDef, Referenced, SameTable);
  CheckExistingRecordsForForeignKey(Cursor, Referenced, ConstraintDef);
  TMdbConstraintDefForeignKeyAction* A = ReferencedData->AddForeignKeyAction(Referenced, ConstraintDef, FTableName, -1);
  ConstraintDef->ReferencedFKName = A->Name();
  ConstraintDef->ReferencedFKObjectID = A->ObjectID();
  TMdbConstraintDefForeignKey* Mine = Defs.AddFK();
  Mine->Assign(ConstraintDef);
  FConstraintManager->FEmpty = false;
  ChangeTableMetaDataState(ltoCreateTable);
  SetLastTableOperation(ltoAddForeignKey);
}

void TMdbTableData::DeleteConstraint(TMdbCursor* Cursor, const String& Name, bool Cascade, bool FKPartialDelete) {
  if (!FConstraintManager) throw EMdbException(EMdbNoConstraint11482, {Name, FTableName});
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  TMdbConstraintDef* D = Defs.GetDefByName(Name);
  if (D == nullptr) throw EMdbException(EMdbNoConstraint11482, {Name, FTableName});
  if (D->ConstraintType() == ctPK) {
    if (Defs.ForeignKeysActionsExists) {
      if (!Cascade) throw EMdbException(EMdbPrimaryReferenced, {Name, FTableName});
      // Each deletion removes the action from the list: the walk goes on at the same position.
      for (std::int32_t i = 0; i < Defs.Count();) {
        if (Defs.GetDef(i)->ConstraintType() != ctFKAction) {
          ++i;
          continue;
        }
        const String ActionName = Defs.GetDef(i)->Name();
        DeleteConstraint(Cursor, ActionName, true, false);
      }
    }
    const std::int32_t IndexID = static_cast<TMdbConstraintDefUnique*>(Defs.GetDefByName(Name))->IndexObjectID;
    DeleteIndex(IndexID, Cursor);
    return;
  }
  if (IsForeignKeyType(D) && !FKPartialDelete) {
    auto* F = static_cast<TMdbConstraintDefForeignKeyAction*>(D);
    const String Partner = F->ReferencedFKName;
    if (UpperNameCRC(F->ReferencedTableName) == FTableNameCRC) {
      const std::int32_t p = Defs.GetDefNumberByName(Partner);
      if (p < 0) throw EMdbException(EMdbNoConstraint12364, {Partner, FTableName});
      Defs.Delete(p);
    } else {
      std::unique_ptr<TMdbLocalCursor> Other = OpenReferencedTableCursor(Cursor, F, true, false);
      try {
        Other->TableData()->DeleteConstraint(Other.get(), Partner, false, true);
      } catch (...) {
        TMdbTableData::CloseAndFreeReferencedTableCursor(Other);
        throw;
      }
      TMdbTableData::CloseAndFreeReferencedTableCursor(Other);
    }
  }
  const std::int32_t n = Defs.GetDefNumberByName(Name);
  if (n < 0) throw EMdbException(EMdbNoConstraint12172, {Name, FTableName});
  Defs.Delete(n);
  FConstraintManager->FEmpty = Defs.Count() == 0;
  ChangeTableMetaDataState(ltoCreateTable);
  SetLastTableOperation(ltoDeleteConstraint);
}

void TMdbTableData::RenameReferenceTableName(TMdbCursor*, const String& OldName, const String& NewName) {
  if (!FConstraintManager) return;
  TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (!IsForeignKeyType(Defs.GetDef(i))) continue;
    auto* D = static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    if (SameName(D->ReferencedTableName, OldName)) D->ReferencedTableName = NewName;
    RemoveFKTemporaryNamePrefixes(D);
  }
  ChangeTableMetaDataState(ltoCreateTable);
  SetLastTableOperation(ltoRenameReferencedTableName);
}

// ---- fields ----------------------------------------------------------------------------------------------

void TMdbTableData::RenameField(TMdbCursor*, const String& FieldName, const String& NewFieldName) {
  TMdbFieldDefs& Fields = FieldDefs();
  TMdbFieldDef* F = Fields.GetFieldDefByName(FieldName);
  if (F == nullptr) throw EMdbException(EMdbFieldNotFound30343, {FieldName});
  if (Fields.GetFieldDefByName(NewFieldName) != nullptr)
    throw EMdbException(EMdbCannotRenameField30344, {FieldName, NewFieldName});
  if (FIndexManager) {
    const TMdbIndexDefs& Indexes = FIndexManager->IndexDefs();
    for (std::int32_t i = 0; i < Indexes.Count(); ++i)
      for (const auto& C : Indexes.GetDef(i)->FIndexColumns)
        if (SameName(C.FieldName, F->Name()))
          throw EMdbException(EMdbFieldInIndex, {FieldName, FTableName, Indexes.GetDef(i)->Name()});
  }
  if (FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysExists) {
    TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
    for (std::int32_t i = 0; i < Defs.Count(); ++i) {
      if (!IsForeignKeyType(Defs.GetDef(i))) continue;
      for (const auto& C : static_cast<TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i))->Columns)
        if (C.ColumnObjectID == F->ObjectID())
          throw EMdbException(EMdbFieldInForeignKey, {FieldName, FTableName, Defs.GetDef(i)->Name()});
    }
  }
  F->SetName(NewFieldName);
  // NOT NULL and CHECK constraints name their column too: a table re-created from its definitions
  // (or from its exported script) links them by that name.
  if (FConstraintManager) {
    TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
    for (std::int32_t i = 0; i < Defs.Count(); ++i) {
      TMdbConstraintDef* D = Defs.GetDef(i);
      if (D->ConstraintType() == ctNotNull) {
        auto* N = static_cast<TMdbConstraintDefNotNull*>(D);
        if (N->ColumnObjectID == F->ObjectID()) N->ColumnName = NewFieldName;
      } else if (D->ConstraintType() == ctCheck) {
        auto* K = static_cast<TMdbConstraintDefCheck*>(D);
        if (K->ColumnObjectID == F->ObjectID()) K->ColumnName = NewFieldName;
      }
    }
  }
  ChangeTableMetaDataState(ltoCreateTable);
  SetLastTableOperation(ltoRenameField);
}

// ---- indexes ---------------------------------------------------------------------------------------------

namespace {

// Every open cursor of the table takes the index definitions as they are now.
void RefreshCursorIndexes(const std::vector<TMdbCursor*>& Cursors, TMdbBaseIndexManager* Indexes) {
  for (TMdbCursor* C : Cursors) {
    if (TMdbIndexDefs* D = C->GetIndexDefs()) Indexes->CopyIndexDefs(*D);
    C->UpdateIndexDefinitions();
  }
}

}  // namespace

void TMdbTableData::AddIndex(TMdbIndexDef* IndexDef, TMdbCursor* Cursor) {
  if (Cursor == nullptr || IndexDef == nullptr || !FIndexManager) throw EMdbException(EMdbNilPointer11888);
  const TMdbSavedPosition Saved(*Cursor);
  FIndexManager->CreateIndex(Cursor, IndexDef);
  if (!IndexDef->FTemporary && !Cursor->FTemporary && FConstraintManager) FConstraintManager->AddConstraintFromIndex(IndexDef);
  RefreshCursorIndexes(FCursorList, FIndexManager.get());
  ChangeTableMetaDataState(ltoCreateTable);
  ChangeTableState(ltoAddIndex);
}

void TMdbTableData::DeleteIndex(std::int32_t IndexID, TMdbCursor* Cursor) {
  if (Cursor == nullptr) throw EMdbException(EMdbNilPointer11888);
  if (!FIndexManager) throw EMdbException(EMdbNilPointer11888);
  // An unknown id is refused by the drop (20018) before anything changes.
  const TMdbIndexDef* D = FIndexManager->IndexDefs().GetDefByObjectId(IndexID);
  RefuseReferencedPrimaryDrop(D, FConstraintManager.get(), FTableName);
  if (D != nullptr && !D->FTemporary && !Cursor->FTemporary && FConstraintManager)
    FConstraintManager->DeleteConstraintForIndexID(IndexID);
  FIndexManager->DropIndex(SessionIDOf(Cursor), IndexID);
  RefreshCursorIndexes(FCursorList, FIndexManager.get());
  ChangeTableMetaDataState(ltoCreateTable);
  ChangeTableState(ltoDeleteIndex);
}

void TMdbTableData::DeleteAllIndexes(TMdbCursor* Cursor) {
  if (!FIndexManager) return;
  // Refused before the first index goes.
  for (std::int32_t i = 0; i < FIndexManager->IndexDefs().Count(); ++i)
    RefuseReferencedPrimaryDrop(FIndexManager->IndexDefs().GetDef(i), FConstraintManager.get(), FTableName);
  while (FIndexManager->IndexDefs().Count() > 0) DeleteIndex(FIndexManager->IndexDefs().GetDef(0)->ObjectID(), Cursor);
}

String TMdbTableData::FindIndex(TMdbCursor*, TMdbWideStringList* FieldNamesList, TMdbWideStringList* AscDescList,
                                TMdbWideStringList* CaseSensitivityList) {
  if (!FIndexManager) return String();
  const std::int32_t Id = FIndexManager->FindIndex(FieldNamesList, AscDescList, CaseSensitivityList);
  if (Id == -1) return String();
  const TMdbIndexDef* D = FIndexManager->IndexDefs().GetDefByObjectId(Id);
  if (D == nullptr) throw EMdbException(EMdbCannotFindIndexByID11384, {Id});
  return D->Name();
}
