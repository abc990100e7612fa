#include "engines/mdb/components/MdbQuery.h"

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "platform/rtl/SysUtils.h"

namespace {

bool IsNameChar(char16_t C) {
  return C == u'_' || C == u'@' || C >= 0x80 || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') ||
         (C >= u'a' && C <= u'z');
}

// Walks Text outside quoted texts and bracketed or back-quoted names, calling Visit(position) for each
// character there; Visit returns how many characters it consumed (0: the scanner's own step).
template <class F>
void ScanOutsideQuotes(std::u16string_view Text, F&& Visit) {
  std::size_t i = 0;
  while (i < Text.size()) {
    const char16_t C = Text[i];
    char16_t Close = 0;
    if (C == u'\'' || C == u'"' || C == u'`') Close = C;
    else if (C == u'[') Close = u']';
    if (Close != 0) {
      // A doubled closing character stands for itself.
      ++i;
      while (i < Text.size()) {
        if (Text[i] == Close) {
          if (i + 1 < Text.size() && Text[i + 1] == Close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      continue;
    }
    const std::size_t Used = Visit(i);
    i += Used == 0 ? 1 : Used;
  }
}

}  // namespace

std::vector<String> MdbParamNamesOfSQL(std::u16string_view SQL) {
  std::vector<String> Names;
  ScanOutsideQuotes(SQL, [&](std::size_t i) -> std::size_t {
    if (SQL[i] != u':') return 0;
    if (i + 1 < SQL.size() && SQL[i + 1] == u':') return 2;
    if (i > 0 && IsNameChar(SQL[i - 1])) return 0;
    std::size_t e = i + 1;
    String Name;
    if (e < SQL.size() && (SQL[e] == u'`' || SQL[e] == u'"' || SQL[e] == u'\'')) {
      const char16_t Q = SQL[e];
      for (++e; e < SQL.size(); ++e) {
        if (SQL[e] == Q) {
          if (e + 1 < SQL.size() && SQL[e + 1] == Q) {
            Name += Q;
            ++e;
            continue;
          }
          ++e;
          break;
        }
        Name += SQL[e];
      }
    } else {
      while (e < SQL.size() && IsNameChar(SQL[e])) Name += SQL[e++];
    }
    if (Name.empty()) return 1;
    bool Known = false;
    for (const String& N : Names) Known = Known || SameText(N, Name);
    if (!Known) Names.push_back(Name);
    return e - i;
  });
  return Names;
}

String MdbReplacePositionalMarkers(std::u16string_view SQL) {
  String R;
  std::size_t Copied = 0;
  std::int32_t n = 0;
  ScanOutsideQuotes(SQL, [&](std::size_t i) -> std::size_t {
    if (SQL[i] != u'?') return 0;
    R.append(SQL.substr(Copied, i - Copied));
    R += u":Mdb_MS_Param" + IntToStr(n++);
    Copied = i + 1;
    return 1;
  });
  if (n == 0) return String(SQL);
  R.append(SQL.substr(Copied));
  return R;
}

TMdbQuery::TMdbQuery(TComponent* AOwner) : TMdbDataSet(AOwner), FSQL(std::make_unique<TMdbWideStringList>(0, 10, 100)) {
  FIsTable = false;
  FSQL->FOnChange = [this](TMdbWideStringList*) { QueryChanged(); };
}

TMdbQuery::~TMdbQuery() {
  try {
    Close();
    UnPrepare();
  } catch (...) {
  }
  FSQL->FOnChange = nullptr;
  for (char16_t& C : FText) C = 0;
}

TMdbSQLProcessor* TMdbQuery::StmtHandle() const { return FStmtHandle.get(); }

void TMdbQuery::SetSQL(const String& Value) {
  // Compared as lists: the same lines are the same text whatever line breaks Value ends with.
  TMdbWideStringList Other(0, 10, 100);
  Other.SetText(Value);
  if (FSQL->Text() == Other.Text()) return;
  FSQL->SetText(Value);
}

void TMdbQuery::SetParams(const TParams& Value) {
  for (const auto& P : Value) {
    if (TParam* Mine = FParams.FindParam(P->Name())) Mine->Assign(P.get());
  }
}

void TMdbQuery::SetPrepared(bool Value) {
  if (Value) Prepare();
  else UnPrepare();
}

std::int32_t TMdbQuery::RowsAffected() const {
  if (FStmtHandle) {
    const Int64 n = FStmtHandle->RowsAffected();
    if (n < INT32_MIN || n > INT32_MAX) throw EMdbException(30143, u"Rows affected %d out of range", {n});
    return static_cast<std::int32_t>(n);
  }
  return FRowsAffected;
}

void TMdbQuery::Prepare() {
  SetDatabaseFlag(1, true);
  SetPrepare(true);
}

void TMdbQuery::UnPrepare() {
  SetPrepare(false);
  SetDatabaseFlag(1, false);
}

void TMdbQuery::CloseForDatabase() {
  Close();
  UnPrepare();
}

void TMdbQuery::SetDatabaseFlag(int Flag, bool Value) {
  if (!Value && DatabaseFlag(Flag) && (FDBFlags & ~(1u << Flag)) == 0) SetPrepare(false);
  TMdbDataSet::SetDatabaseFlag(Flag, Value);
}

void TMdbQuery::QueryChanged() {
  CloseForDatabase();
  if (!FDoNotCallFixParam) ReplaceMarkers();
  const String Text = FSQL->Text();
  if (FParamCheck) {
    // Values of parameters that keep their names survive a change of the text.
    TParams Fresh;
    for (const String& Name : MdbParamNamesOfSQL(Text)) {
      TParam* P = Fresh.CreateParam(ftUnknown, Name, ptInput);
      if (const TParam* Old = FParams.FindParam(Name)) P->Assign(Old);
    }
    FParams.Clear();
    FParams.Assign(&Fresh);
  }
  FText = Text;
  DispatchDataEvent(dePropertyChange, 0);
}

void TMdbQuery::ReplaceMarkers() {
  const String Text = FSQL->Text();
  if (Text.find(u'?') == String::npos) return;
  const String Rewritten = MdbReplacePositionalMarkers(Text);
  if (Rewritten == Text) return;
  FDoNotCallFixParam = true;
  try {
    FSQL->SetText(Rewritten);
  } catch (...) {
    FDoNotCallFixParam = false;
    throw;
  }
  FDoNotCallFixParam = false;
}

void TMdbQuery::FreeStatement() {
  FStmtHandle.reset();
  FExternalHandle = nullptr;
}

void TMdbQuery::SetPrepare(bool Value) {
  if (Value && FHandle != nullptr) throw EMdbException(30141, u"Cannot perform this operation on an open dataset");
  // A statement freed when a parameterless query closed is made again: Prepared alone does not mean
  // there is one.
  if (Value == FPrepared && (!Value || FStmtHandle)) return;
  if (Value) {
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    const String Text = FSQL->Text();
    if (Text.find_first_not_of(u" \t\r\n") == String::npos)
      throw EMdbException(30142, SMdbNoSQLStatement);
    PrepareSQL(Text);
  } else {
    if (FCheckRowsAffected && FStmtHandle) FRowsAffected = static_cast<std::int32_t>(FStmtHandle->RowsAffected());
    FreeStatement();
  }
  FPrepared = Value;
}

void TMdbQuery::PrepareSQL(const String& Text) {
  std::unique_ptr<TMdbLocalSQLProcessor> P = MdbCreateLocalSQLProcessor(this, CaseInsensitive());
  if (!P) DatabaseError(u"Error - SQL processor is switched off by compiler directives", this);
  P->FRequestLive = FRequestLive;
  P->FInMemory = InMemory();
  P->PrepareStatement(Text);
  FStmtHandle = std::move(P);
}

TMdbCursor* TMdbQuery::ExecuteStatement(bool Open) {
  if (FSQL->Count() == 0) throw EMdbException(20034, SMdbNoSQLStatement);
  FExecSQL = !Open;
  try {
    SetPrepare(true);
  } catch (...) {
    FExecSQL = false;
    throw;
  }
  FExecSQL = false;
  TMdbCursor* C = RunStatement(Open);
  if (C != nullptr) C->FIsDesignMode = false;
  FCheckRowsAffected = C == nullptr;
  return C;
}

TMdbCursor* TMdbQuery::RunStatement(bool Open) {
  TMdbSQLParams* SQLParams = FStmtHandle->SQLParams();
  if (FParams.Count() > 0) {
    SQLParams->Clear();
    for (const auto& P : FParams) {
      TMdbSQLParam* S = SQLParams->AddCreated();
      S->SetName(P->Name());
      if (P->IsNull()) {
        S->SetNull(bftUnknown);
        continue;
      }
      switch (P->DataType()) {
        case ftString:
          S->SetAsString(StringToAnsi(P->AsString()));
          break;
        case ftWideString:
          S->SetAsWideString(P->AsString());
          break;
        default:
          S->SetAsVariant(P->Value());
          break;
      }
    }
  }
  if (!Open) {
    FStmtHandle->ExecuteQuery();
    return nullptr;
  }
  TMdbCursor* C = FStmtHandle->OpenQuery(nullptr);
  SetReadOnly(FStmtHandle->FReadOnly);
  FIsProjectionSet = C != nullptr && C->FIsProjectionSet;
  return C;
}

void TMdbQuery::ExecSQL() {
  RequireInactive();
  SetDatabaseFlag(2, true);
  try {
    ExecuteStatement(false);
  } catch (...) {
    SetDatabaseFlag(2, false);
    throw;
  }
  SetDatabaseFlag(2, false);
}

void TMdbQuery::StartCursor(bool InfoQuery) {
  // The database is held (flag 0) before the statement runs; the result cursor is borrowed from the
  // statement, never owned.
  SetDatabaseFlag(0, true);
  try {
    TMdbCursor* C = ExecuteStatement(true);
    if (C == nullptr) throw EMdbException(20001, u"Error creating table handle");
    FExternalHandle = C;
    TMdbDataSet::StartCursor(InfoQuery);
  } catch (...) {
    FExternalHandle = nullptr;
    FHandle = nullptr;
    if (FStmtHandle && FParams.Count() == 0) FreeStatement();
    SetDatabaseFlag(0, false);
    throw;
  }
}

void TMdbQuery::StopCursor() {
  TMdbDataSet::StopCursor();
  FExternalHandle = nullptr;
  // Without parameters nothing is worth keeping: the next Open runs the text afresh.
  if (FStmtHandle && FParams.Count() == 0) {
    if (FCheckRowsAffected) FRowsAffected = static_cast<std::int32_t>(FStmtHandle->RowsAffected());
    FreeStatement();
  }
  SetDatabaseFlag(0, false);
}
