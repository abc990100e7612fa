// RestructureTable: the table rebuilt to the restructure working copies (MdbTable.h).
//
// The rebuild is one step for every other session: the table is held to the component's session
// (TMdbTableKept) before the first step and until the last, and so are the tables its foreign keys
// reach (their keys change with it) and every table the rebuild makes or moves aside. What another
// session sees, step by step:
// - hold the table (N): sessions that have it open, or a transaction that lists it, are waited for
//   (bounded by the lock wait; then the rebuild fails and nothing changed). From now on their use of N
//   waits for the rebuild's end: a cursor, a statement, a save, a drop or a rename of N. They go on
//   only after the last step, on the table that then has the name, or are refused once the lock wait
//   passed, having changed nothing.
// - open N exclusively and hold the tables its keys reach (parents and children): the same for them.
//   A partner another session dropped before the hold came to it stays dropped: it is not held, its
//   name is free for a new table at once, and the rebuild goes on without it.
// - make the new table (TEMP_TABLE_...), open it, copy the rows, close both: the new table is held
//   privately, so other sessions neither list, open, write nor drop it.
// - the swap: N steps aside under a name held privately too (OLD_TABLE_...), the new table takes N,
//   the children's keys move over to it under their own names, and the old table goes. Throughout,
//   the name N is held: nobody else takes it, and whoever asks for N waits for the end of the swap.
// - release the holds: whoever waited finds the rebuilt table under N.
// Every step that changes something notes what puts it back; a failed step puts back everything done
// before it, newest first, while the holds still stand, so that a failed rebuild leaves the table as
// it was and nothing beside it.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr char16_t kOperationWord[] = u"restructure";
constexpr char16_t kStructureFailed[] =
    u"Error - %s table '%s' failed. Cannot create structure for new table due to error: \r\n%s\r\n";
constexpr char16_t kCreateFailed[] =
    u"Error - %s table '%s' failed. Cannot create temporary table '%s' due to error: \r\n%s\r\n";
constexpr char16_t kOpenTemporaryFailed[] =
    u"Error - %s table '%s' failed. Cannot open temporary table '%s' due to error: \r\n%s\r\n";
constexpr char16_t kOpenSourceFailed[] =
    u"Error - %s table '%s' failed. Cannot open source table due to error: \r\n%s\r\n";
constexpr char16_t kCopyFailed[] = u"Error - %s table '%s' failed. Cannot copy data due to error: \r\n%s\r\n";
// The error of kCopyFailed where the new structure refused a value or a row: the rebuild is refused
// whole, so no value went in, as NULL or otherwise.
constexpr char16_t kValueRefused[] =
    u"The restructure was refused and the table is as it was: row %d of the table does not fit column '%s' of the "
    u"new structure: %s";
constexpr char16_t kRowRefused[] =
    u"The restructure was refused and the table is as it was: the new structure does not take row %d of the table: "
    u"%s";
constexpr char16_t kCopyRaised[] =
    u"Error - %s table '%s' failed. Cannot copy records to temporary table due to error: \r\n%s\r\n";
constexpr char16_t kCloseTemporaryFailed[] =
    u"Error - %s table '%s' failed. Cannot close temporary table due to error: \r\n%s\r\n";
constexpr char16_t kForeignKeysFailed[] =
    u"Error - %s table '%s' failed. Cannot recreate foreign keys referencing this table due to error: \r\n%s\r\n";
constexpr char16_t kDeleteFailed[] = u"Error - %s table '%s' failed. Cannot delete table due to error: \r\n%s\r\n";
constexpr char16_t kInsideTransaction[] = u"Error - %s table '%s' failed. %s\r\n";
constexpr char16_t kRenameFailed[] =
    u"Error - %s table '%s' failed. Cannot rename temporary table '%s' due to error: \r\n%s\r\n";
constexpr char16_t kUndoFailed[] =
    u"Error - %s table '%s' failed, and what it had done could not be put back in full: \r\n%s\r\n";

String CurrentErrorText() {
  try {
    throw;
  } catch (const Exception& E) {
    return E.Message();
  } catch (...) {
    return u"Unknown error";
  }
}

// A table name no table of the component's database holds yet.
String FreshTableName(TMdbTable& Probe, const String& Prefix) {
  for (;;) {
    Probe.SetTableName(AnsiToString(MakeUniqueName(StringToAnsi(Prefix))));
    if (!Probe.Exists()) return Probe.TableName();
  }
}

bool SameTableName(const String& A, const String& B) { return UpperCaseWide(A) == UpperCaseWide(B); }

// The step failed: its message is in the log already.
struct TStepFailed {};

}  // namespace

// ---- TMdbTableKept ---------------------------------------------------------------------------------------

TMdbTableKept::TMdbTableKept(TMdbTable& Table, const String& Name, bool Private)
    : FTable(Table), FDatabase(Table.OpenDatabase()) {
  try {
    if (Session() != nullptr) {
      Session()->HoldTableName(Name, Private);
      FNames.push_back(Name);
    }
  } catch (...) {
    FTable.CloseDatabase(FDatabase);
    throw;
  }
}

TMdbTableKept::TMdbTableKept(TMdbTable& Table, const std::vector<String>& Names)
    : FTable(Table), FDatabase(Table.OpenDatabase()) {
  try {
    if (Session() != nullptr) FNames = Session()->HoldTableNames(Names, true);
  } catch (...) {
    FTable.CloseDatabase(FDatabase);
    throw;
  }
}

TMdbTableKept::~TMdbTableKept() {
  if (Session() != nullptr)
    for (const String& Name : FNames) Session()->ReleaseTableName(Name);
  try {
    FTable.CloseDatabase(FDatabase);
  } catch (...) {
  }
}

TMdbBaseSession* TMdbTableKept::Session() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

// ---- the rebuild -----------------------------------------------------------------------------------------

class TMdbTable::TRebuild {
 public:
  TRebuild(TMdbTable& Table, String& Log)
      : FTable(Table), FLog(Log), FName(Table.FTableName), FNew(nullptr), FOld(nullptr) {
    for (TMdbTable* C : {&FNew, &FOld}) {
      C->SetInMemory(Table.InMemory());
      C->SetTemporary(Table.Temporary());
      C->SetDatabaseName(Table.DatabaseName());
      C->SetSessionName(Table.SessionName());
      C->SetCaseInsensitive(Table.CaseInsensitive());
    }
    FOld.SetExclusive(true);
  }
  TRebuild(const TRebuild&) = delete;
  TRebuild& operator=(const TRebuild&) = delete;
  ~TRebuild() {
    CloseQuietly(FNew);
    CloseQuietly(FTable);
    // The holds go last, newest first: nobody else meets the tables before they are as they stay.
    while (!FHolds.empty()) FHolds.pop_back();
  }

  // True when the rebuilt table stands under the name; False with everything put back otherwise.
  bool Run() {
    try {
      Steps();
      return true;
    } catch (const TStepFailed&) {
    } catch (...) {
      // Only a bug of this code gets here.
      FLog += CurrentErrorText();
    }
    PutBack();
    return false;
  }

 private:
  using TStep = TRestructureStep;

  void Steps() {
    Step(TStep::HoldTable, kOpenSourceFailed, false, [&] {
      // With the tables its keys reach as they stand and the parents it is to have, in one turn: kept
      // one by one, the table would be held while a writer whose transaction lists its parent waits for
      // it, and the rebuild waits for that transaction.
      std::vector<String> Names{FName};
      const TMdbForeignKeyDefs& Wanted = FTable.RestructureForeignKeyDefs();
      for (std::int32_t i = 0; i < Wanted.Count(); ++i) Names.push_back(Wanted.GetDef(i)->ReferencedTableName);
      FHolds.push_back(std::make_unique<TMdbTableKept>(FTable, Names));
    });
    // Taken before the table opens: opening fills the working copies with the structure it has.
    Step(TStep::Structure, kStructureFailed, false, [&] {
      FNew.SetComment(FTable.Comment());
      FNew.ClearDefinitions();
      FNew.AdvFieldDefs().Assign(FTable.RestructureFieldDefs());
      IndexDefsAssign(FTable.RestructureIndexDefs(), FNew.IndexDefs());
      FNew.ForeignKeyDefs().Assign(FTable.RestructureForeignKeyDefs());
      // Opening either table fills its definitions anew: the counters the new structure starts are
      // noted now.
      const TMdbAdvFieldDefs& Wanted = FTable.RestructureFieldDefs();
      for (std::int32_t i = 0; i < Wanted.Count(); ++i) {
        const TMdbAdvFieldDef& D = *Wanted.GetDef(i);
        if (D.AutoincRestart && IsAutoIncAdvancedType(D.DataType))
          FRestarts.push_back({D.Name, D.AutoincInitialValue});
      }
    });
    Step(TStep::OpenSource, kOpenSourceFailed, false, [&] {
      // Exclusive: this also refreshes the definitions and the constraint copy the keys are read from.
      FTable.Open();
    });
    Step(TStep::HoldReached, kForeignKeysFailed, false, [&] {
      // As partners of the table: one another session dropped meanwhile is not held, nor its name kept.
      std::vector<String> Names{FName};
      for (const String& Reached : ReachedTables()) Names.push_back(Reached);
      FHolds.push_back(std::make_unique<TMdbTableKept>(FTable, Names));
      FKeys = FTable.ReferencingKeys();
    });
    Step(TStep::CreateTemporary, kCreateFailed, true, [&] {
      FNewName = FreshTableName(FNew, u"TEMP_TABLE_" + FName + u"_");
      Hold(FNewName, true);
      // A key of the table on itself refers to the new table.
      RenameReferencedTable(FName, FNewName, FNew.ForeignKeyDefs());
      FNew.CreateTable();
      FUndo.push_back([&] {
        CloseQuietly(FNew);
        FNew.DeleteTable(true);
      });
    });
    Step(TStep::OpenTemporary, kOpenTemporaryFailed, true, [&] { FNew.Open(); });
    Step(TStep::Copy, kCopyRaised, false, [&] {
      // Any value or row the new structure refuses refuses the rebuild: the copy stops at the first,
      // and the log says which and why, not that the copy went on with a NULL in its place.
      String CopyLog;
      TMdbCopyRefusal Refusal;
      CopyTableRecords(&FTable, &FNew, true, tbopRestructure, true, nullptr, CopyLog, &Refusal);
      if (Refusal.Record != 0) {
        Note(kCopyFailed, false,
             Refusal.Column.empty() ? Format(kRowRefused, {Refusal.Record, Refusal.Reason})
                                    : Format(kValueRefused, {Refusal.Record, Refusal.Column, Refusal.Reason}));
        throw TStepFailed();
      }
      // The table could not be read on, or a progress handler aborted.
      if (!CopyLog.empty()) {
        Note(kCopyFailed, false, CopyLog);
        throw TStepFailed();
      }
      // The copy kept every counter where the table had it (TMdbSequenceDef); one whose INITIALVALUE the
      // new structure gives stands there, as in a table made new.
      for (const auto& [Name, Start] : FRestarts) FNew.SetLastAutoincValue(Start, FNew.FieldByName(Name)->Index());
    });
    Step(TStep::CloseTemporary, kCloseTemporaryFailed, false, [&] {
      FNew.Close();
      FTable.Close();
    });
    Step(TStep::StepAside, kDeleteFailed, false, [&] {
      const String Aside = FreshTableName(FOld, u"OLD_TABLE_" + FName + u"_");
      Hold(Aside, true);
      FOld.SetTableName(FName);
      FOld.RenameTable(Aside, true);
      FUndo.push_back([&] { FOld.RenameTable(FName, true); });
    });
    Step(TStep::TakeName, kRenameFailed, true, [&] {
      FNew.RenameTable(FName, true);
      FUndo.push_back([&] { FNew.RenameTable(FNewName, true); });
    });
    Step(TStep::ForeignKeys, kForeignKeysFailed, false, [&] {
      for (const TReferencingKey& K : FKeys) MoveKey(K, FName, FOld.TableName());
    });
    Step(TStep::DropOld, kDeleteFailed, false, [&] { FOld.DeleteTable(true); });
  }

  // Runs one step: a raise notes Text (naming the new table when NamesNew) and fails the rebuild.
  template <class F>
  void Step(TStep Which, const char16_t* Text, bool NamesNew, F&& Body) {
    try {
      if (FTable.OnRestructureStep) FTable.OnRestructureStep(Which);
      Body();
    } catch (const TStepFailed&) {
      throw;
    } catch (...) {
      Note(Text, NamesNew, CurrentErrorText());
      throw TStepFailed();
    }
  }

  void Note(const char16_t* Text, bool NamesNew, const String& Error) {
    if (NamesNew) FLog += Format(Text, {String(kOperationWord), FName, FNew.TableName(), Error});
    else FLog += Format(Text, {String(kOperationWord), FName, Error});
  }

  void Hold(const String& Name, bool Private) { FHolds.push_back(std::make_unique<TMdbTableKept>(FTable, Name, Private)); }

  // The other tables the table's keys reach, as they stand and as they are to be: their halves of the
  // keys change with the rebuild. In one order, so that two rebuilds take them alike.
  std::vector<String> ReachedTables() {
    std::vector<String> Names;
    const auto Add = [&](const String& Name) {
      if (Name.empty() || SameTableName(Name, FName)) return;
      if (std::none_of(Names.begin(), Names.end(), [&](const String& N) { return SameTableName(N, Name); }))
        Names.push_back(Name);
    };
    if (FTable.FHandle != nullptr) {
      const TMdbConstraintDefs& Defs = FTable.FHandle->ConstraintDefs();
      for (std::int32_t i = 0; i < Defs.Count(); ++i) {
        const TMdbConstraintType Type = Defs.GetDef(i)->ConstraintType();
        if (Type == ctFK || Type == ctFKAction)
          Add(static_cast<const TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i))->ReferencedTableName);
      }
    }
    const TMdbForeignKeyDefs& Wanted = FNew.ForeignKeyDefs();
    for (std::int32_t i = 0; i < Wanted.Count(); ++i) Add(Wanted.GetDef(i)->ReferencedTableName);
    std::sort(Names.begin(), Names.end(), [](const String& A, const String& B) { return UpperCaseWide(A) < UpperCaseWide(B); });
    return Names;
  }

  // A component on another table of the database, for its keys.
  std::unique_ptr<TMdbTable> Other(const String& Name) const {
    auto W = std::make_unique<TMdbTable>(nullptr);
    W->SetDatabaseName(FTable.DatabaseName());
    W->SetInMemory(FTable.InMemory());
    W->SetSessionName(FTable.SessionName());
    W->SetExclusive(true);
    W->SetTableName(Name);
    return W;
  }

  // A child's key on the table moves from the table named From to the one named To, under its own
  // name: the key goes (taking its half in From along) and comes back on To, which checks the child's
  // rows. What puts it back moves it the other way.
  void MoveKey(const TReferencingKey& K, const String& To, const String& From) {
    std::unique_ptr<TMdbTable> W = Other(K.Table);
    W->DeleteConstraint(K.Name, false);
    FUndo.push_back([this, &K, From] {
      std::unique_ptr<TMdbTable> Back = Other(K.Table);
      // The key may not have come back on the new table: then only its old form is made again.
      try {
        Back->DeleteConstraint(K.Name, false);
      } catch (...) {
      }
      AddKey(*Back, K, From);
    });
    AddKey(*W, K, To);
  }

  static void AddKey(TMdbTable& Child, const TReferencingKey& K, const String& Parent) {
    TMdbForeignKeyDef F;
    F.Name = K.Name;
    F.Columns = K.Columns;
    F.ReferencedTableName = Parent;
    F.MatchType = K.Match;
    F.DeleteAction = K.OnDelete;
    F.UpdateAction = K.OnUpdate;
    Child.AddForeignKey(&F);
  }

  // Everything done so far put back, newest first, while the holds stand.
  void PutBack() {
    CloseQuietly(FNew);
    CloseQuietly(FTable);
    while (!FUndo.empty()) {
      const std::function<void()> Undo = std::move(FUndo.back());
      FUndo.pop_back();
      try {
        Undo();
      } catch (...) {
        FLog += Format(kUndoFailed, {String(kOperationWord), FName, CurrentErrorText()});
      }
    }
  }

  static void CloseQuietly(TMdbTable& Table) {
    try {
      if (Table.Active()) Table.Close();
    } catch (...) {
    }
  }

  TMdbTable& FTable;
  String& FLog;
  const String FName;
  TMdbTable FNew;  // the table being made
  TMdbTable FOld;  // the old table once it stepped aside
  String FNewName;
  std::vector<TReferencingKey> FKeys;
  // The counters the new structure starts anew, by column name, and where.
  std::vector<std::pair<String, Int64>> FRestarts;
  std::vector<std::unique_ptr<TMdbTableKept>> FHolds;
  std::vector<std::function<void()>> FUndo;
};

bool TMdbTable::RestructureTable(String& Log) {
  RequireInactive();
  // The rebuilt table takes the place of one the session's transaction may list, whose rollback then
  // has nothing to put its records back into: refused before anything is built.
  if (InsideTransaction()) {
    Log += Format(kInsideTransaction, {String(kOperationWord), FTableName, String(SMdbInsideTransaction)});
    return false;
  }
  const bool WasExclusive = FExclusive;
  const std::size_t LogAtEntry = Log.size();
  FExclusive = true;
  FRepair = false;
  bool Result = false;
  try {
    TRebuild Rebuild(*this, Log);
    Result = Rebuild.Run() && Log.size() == LogAtEntry;
  } catch (...) {
    // Only a bug of this code gets here.
    Log += CurrentErrorText();
  }
  FRepair = false;
  FExclusive = WasExclusive;
  try {
    if (Active()) Close();
  } catch (...) {
  }
  return Result;
}

bool TMdbTable::InsideTransaction() {
  TMdbDatabase* D = OpenDatabase();
  const bool Inside = D != nullptr && D->Handle() != nullptr && D->Handle()->GetInTransaction();
  if (D != nullptr) CloseDatabase(D);
  return Inside;
}

std::vector<TMdbTable::TReferencingKey> TMdbTable::ReferencingKeys() {
  // The keys other tables hold on this one, as this table's constraint copy records them.
  std::vector<TReferencingKey> Keys;
  // The open cursor's copy holds every constraint of the table, those other tables' keys left here too.
  if (FHandle == nullptr) return Keys;
  const TMdbConstraintDefs& Defs = FHandle->ConstraintDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (Defs.GetDef(i)->ConstraintType() != ctFKAction) continue;
    const auto* D = static_cast<const TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    // A key of the table on itself was carried over with its definitions.
    if (UpperCaseWide(D->ReferencedTableName) == UpperCaseWide(FTableName)) continue;
    Keys.push_back({D->ReferencedTableName, D->ReferencedFKName, String(), static_cast<TMdbForeignKeyMatchType>(D->MatchType),
                    static_cast<TMdbForeignKeyAction>(D->DeleteAction),
                    static_cast<TMdbForeignKeyAction>(D->UpdateAction)});
  }
  // Their columns, read while the keys still stand.
  TMdbTable W(nullptr);
  W.SetDatabaseName(DatabaseName());
  W.SetInMemory(InMemory());
  W.SetSessionName(SessionName());
  for (TReferencingKey& K : Keys) {
    W.SetTableName(K.Table);
    W.Open();
    const TMdbForeignKeyDef* Old = W.ForeignKeyDefs().Find(K.Name);
    if (Old != nullptr) K.Columns = Old->Columns;
    W.Close();
    if (Old == nullptr) throw EMdbException(EMdbCannotFindForeignKey, {K.Name});
  }
  return Keys;
}
