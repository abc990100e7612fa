// RestructureTable: the table rebuilt to the restructure working copies (MdbTable.h).
#include <memory>
#include <optional>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/runtime/MdbExcept.h"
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

// The prefix other tables' foreign keys to the rebuilt table are recreated under.
constexpr char16_t kRecreatedKeyPrefix[] = u"MdbFKTNP_";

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

// The table's name kept to the session of Table's database while it lives (HoldTableName): the name
// the old table steps aside from is there for the rebuilt one, or for the old one again, and another
// session's CREATE, CREATE VIEW or rename of it is refused meanwhile as if the table stood.
class TNameKept {
 public:
  TNameKept(TMdbTable& Table, const String& Name) : FTable(Table), FDatabase(Table.OpenDatabase()), FName(Name) {
    try {
      if (Session() != nullptr) Session()->HoldTableName(FName);
    } catch (...) {
      FTable.CloseDatabase(FDatabase);
      throw;
    }
  }
  TNameKept(const TNameKept&) = delete;
  TNameKept& operator=(const TNameKept&) = delete;
  ~TNameKept() {
    if (Session() != nullptr) Session()->ReleaseTableName(FName);
    try {
      FTable.CloseDatabase(FDatabase);
    } catch (...) {
    }
  }

 private:
  TMdbBaseSession* Session() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

  TMdbTable& FTable;
  TMdbDatabase* FDatabase;
  String FName;
};

}  // namespace

bool TMdbTable::RestructureTable(String& Log) {
  RequireInactive();
  // The rebuilt table takes the place of one the session's transaction may list, whose rollback then
  // has nothing to put its records back into: refused before anything is built.
  if (InsideTransaction()) {
    Log += Format(kInsideTransaction, {String(kOperationWord), FTableName, String(SMdbInsideTransaction)});
    return false;
  }
  const bool WasExclusive = FExclusive;
  FExclusive = true;
  const std::size_t LogAtEntry = Log.size();
  const String Name = FTableName;
  FRepair = false;

  auto T = std::make_unique<TMdbTable>(nullptr);
  const auto Note = [&](const char16_t* Text, bool NamesTemporary, const String& Error) {
    if (NamesTemporary) Log += Format(Text, {String(kOperationWord), Name, T->TableName(), Error});
    else Log += Format(Text, {String(kOperationWord), Name, Error});
  };
  const auto CloseQuietly = [](TMdbTable& Table) {
    try {
      if (Table.Active()) Table.Close();
    } catch (...) {
    }
  };
  const auto DropQuietly = [&](TMdbTable& Table) {
    CloseQuietly(Table);
    try {
      Table.DeleteTable(true);
    } catch (...) {
    }
  };
  // Every stop drops what was built beside the table and leaves the table itself as it was.
  const auto Abandon = [&] {
    CloseQuietly(*this);
    DropQuietly(*T);
  };

  bool Result = false;
  std::optional<TNameKept> Kept;
  try {
    Kept.emplace(*this, Name);
    T->SetInMemory(InMemory());
    T->SetTemporary(Temporary());
    T->SetDatabaseName(DatabaseName());
    T->SetSessionName(SessionName());
    T->SetCaseInsensitive(CaseInsensitive());
    FreshTableName(*T, u"TEMP_TABLE_" + Name + u"_");
    T->SetComment(FComment);
    T->ClearDefinitions();

    bool Stop = false;
    try {
      T->AdvFieldDefs().Assign(RestructureFieldDefs());
      IndexDefsAssign(RestructureIndexDefs(), T->IndexDefs());
      T->ForeignKeyDefs().Assign(RestructureForeignKeyDefs());
      // A key of the table on itself refers to the new table.
      RenameReferencedTable(Name, T->TableName(), T->ForeignKeyDefs());
    } catch (...) {
      Note(kStructureFailed, false, CurrentErrorText());
      Stop = true;
    }
    if (!Stop) {
      try {
        T->CreateTable();
      } catch (...) {
        Note(kCreateFailed, true, CurrentErrorText());
        Stop = true;
      }
    }
    if (!Stop) {
      try {
        T->Open();
      } catch (...) {
        Note(kOpenTemporaryFailed, true, CurrentErrorText());
        DropQuietly(*T);
        Stop = true;
      }
    }
    if (!Stop) {
      try {
        Open();
      } catch (...) {
        Note(kOpenSourceFailed, false, CurrentErrorText());
        Abandon();
        Stop = true;
      }
    }
    if (!Stop && Log.size() == LogAtEntry) {
      try {
        String CopyLog;
        CopyTableRecords(this, T.get(), true, tbopRestructure, true, nullptr, CopyLog);
        if (!CopyLog.empty()) Note(kCopyFailed, false, CopyLog);
      } catch (...) {
        Note(kCopyRaised, false, CurrentErrorText());
        Abandon();
        Stop = true;
      }
    }
    if (!Stop && Log.size() != LogAtEntry) {
      Abandon();
      Stop = true;
    }
    if (!Stop) {
      try {
        T->Close();
      } catch (...) {
        Note(kCloseTemporaryFailed, false, CurrentErrorText());
        Abandon();
        Stop = true;
      }
    }
    // Other tables' keys on this one are made again on the new table once it holds the name: made
    // before, they would stand beside the old keys on the same columns until the old table went.
    std::vector<TReferencingKey> Keys;
    if (!Stop) {
      try {
        Keys = ReferencingKeys();
      } catch (...) {
        Note(kForeignKeysFailed, false, CurrentErrorText());
        Abandon();
        Stop = true;
      }
    }
    if (!Stop) {
      CloseQuietly(*this);
      Stop = !SwapIn(*T, Log, LogAtEntry);
    }
    if (!Stop) {
      try {
        RecreateReferencingKeys(Keys);
      } catch (...) {
        Note(kForeignKeysFailed, false, CurrentErrorText());
        Stop = true;
      }
    }
    Result = !Stop && Log.size() == LogAtEntry;
  } catch (...) {
    // Only a bug of this code gets here; the table is left as the steps above left it.
    Log += CurrentErrorText();
    Result = false;
  }
  FRepair = false;
  FExclusive = WasExclusive;
  CloseQuietly(*this);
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

void TMdbTable::RecreateReferencingKeys(const std::vector<TReferencingKey>& Keys) {
  if (Keys.empty()) return;
  TMdbTable W(nullptr);
  W.SetDatabaseName(DatabaseName());
  W.SetInMemory(InMemory());
  W.SetSessionName(SessionName());
  W.SetExclusive(true);
  for (const TReferencingKey& K : Keys) {
    TMdbForeignKeyDef F;
    F.Columns = K.Columns;
    F.Name = kRecreatedKeyPrefix + K.Name;
    F.ReferencedTableName = FTableName;
    F.MatchType = K.Match;
    F.DeleteAction = K.OnDelete;
    F.UpdateAction = K.OnUpdate;
    W.SetTableName(K.Table);
    W.AddForeignKey(&F);
  }
}

bool TMdbTable::SwapIn(TMdbTable& Built, String& Log, std::size_t LogAtEntry) {
  // The old table steps aside under a name of its own before the new one takes its name, and is dropped
  // only once the new one holds it: a swap that fails half-way puts the old table back, so no
  // restructure ever leaves the name empty or loses the rows.
  const String Name = FTableName;
  TMdbTable Old(nullptr);
  Old.SetInMemory(InMemory());
  Old.SetTemporary(Temporary());
  Old.SetDatabaseName(DatabaseName());
  Old.SetSessionName(SessionName());
  Old.SetExclusive(true);
  const auto Drop = [](TMdbTable& Table) {
    try {
      Table.DeleteTable(true);
    } catch (...) {
    }
  };
  try {
    const String Aside = FreshTableName(Old, u"OLD_TABLE_" + Name + u"_");
    Old.SetTableName(Name);
    Old.RenameTable(Aside, true);
  } catch (...) {
    Log += Format(kDeleteFailed, {String(kOperationWord), Name, CurrentErrorText()});
    Drop(Built);
    return false;
  }
  try {
    Built.RenameTable(Name, true);
  } catch (...) {
    Log += Format(kRenameFailed, {String(kOperationWord), Name, Built.TableName(), CurrentErrorText()});
    try {
      Old.RenameTable(Name, true);
    } catch (...) {
      Log += Format(kRenameFailed, {String(kOperationWord), Name, Old.TableName(), CurrentErrorText()});
      return false;
    }
    Drop(Built);
    return false;
  }
  try {
    Old.DeleteTable(true);
  } catch (...) {
    // The new table is in place; the old one stays aside under its own name, which the log gives.
    Log += Format(kDeleteFailed, {String(kOperationWord), Old.TableName(), CurrentErrorText()});
  }
  return Log.size() == LogAtEntry;
}
