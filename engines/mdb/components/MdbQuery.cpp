#include "engines/mdb/components/MdbQuery.h"

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbSQLText.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "platform/classes/ComponentStreaming.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {

bool IsNameChar(char16_t C) {
  return C == u'_' || C == u'@' || C >= 0x80 || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') ||
         (C >= u'a' && C <= u'z');
}

// Walks Text outside comments, quoted texts and bracketed or back-quoted names (MdbSQLText.h), calling
// Visit(position) for each character there; Visit returns how many characters it consumed (0: the
// scanner's own step).
template <class F>
void ScanOutsideQuotes(std::u16string_view Text, F&& Visit) {
  MdbSQLScan(Text, [&](std::size_t i) { return MdbSQLQuotedEnd(Text, i); }, std::forward<F>(Visit));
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
      e = MdbSQLQuotedEnd(SQL, e, &Name);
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

TMdbQuery::TMdbQuery(TComponent* AOwner)
    : TMdbDataSet(AOwner),
      FSQL(std::make_unique<TMdbWideStringList>(0, 10, 100)),
      FDataLink(std::make_unique<TMdbQueryDataLink>(this)) {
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

void TMdbQuery::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) const {
  if (FStmtHandle) FStmtHandle->GetTableNames(Session, TableNames);
}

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
    if (n < INT32_MIN || n > INT32_MAX) throw EMdbException(EMdbRowsAffectedOutOfRange, {n});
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
  if (Value && FHandle != nullptr) throw EMdbException(EMdbDataSetIsOpen);
  // A statement freed when a parameterless query closed is made again: Prepared alone does not mean
  // there is one.
  if (Value == FPrepared && (!Value || FStmtHandle)) return;
  if (Value) {
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    const String Text = FSQL->Text();
    if (Text.find_first_not_of(u" \t\r\n") == String::npos)
      throw EMdbException(EMdbNoSQLStatement30142);
    PrepareSQL(Text);
  } else {
    if (FCheckRowsAffected && FStmtHandle) FRowsAffected = static_cast<std::int32_t>(FStmtHandle->RowsAffected());
    FreeStatement();
  }
  FPrepared = Value;
}

void TMdbQuery::PrepareSQL(const String& Text) {
  std::unique_ptr<TMdbInstalledSQLProcessor> P = MdbCreateLocalSQLProcessor(this, CaseInsensitive());
  if (!P) DatabaseError(u"Error - SQL processor is switched off by compiler directives", this);
  P->FRequestLive = FRequestLive;
  P->FInMemory = InMemory();
  P->PrepareStatement(Text);
  FStmtHandle = std::move(P);
  ++FStatementNo;
}

TMdbCursor* TMdbQuery::ExecuteStatement(bool Open) {
  // A prepared statement stands for text that was there (a change of the text frees it): the list,
  // which counts under its lock, is asked only before a first run.
  if (!FStmtHandle && FSQL->Count() == 0) throw EMdbException(EMdbNoSQLStatement20034);
  if (FDatabase != nullptr) {
    bool Abort = false;
    FDatabase->DoBeforeExecuteSQL(this, Abort);
    if (Abort) DatabaseError(u"Execute SQL script is blocked by database event", this);
  }
  FExecSQL = !Open;
  try {
    SetPrepare(true);
  } catch (...) {
    FExecSQL = false;
    throw;
  }
  FExecSQL = false;
  if (FDataLink->DataSource() != nullptr) SetParamsFromMaster();
  TMdbCursor* C = RunStatement(Open);
  if (C != nullptr) C->SetDesignMode(false);
  if (FDatabase != nullptr) FDatabase->DoAfterExecuteSQL(this);
  FCheckRowsAffected = C == nullptr;
  return C;
}

// ---- ParamData ------------------------------------------------------------------------------------------
//
// The parameters stream as a collection: vaCollection, then per parameter vaList, its properties (a name
// as WriteStr, then the value) and vaNull, then vaNull. Properties: Name (text), DataType (ident, the
// framework's type name), ParamType (ident), Size (integer, when not 0), Value (variant, when not NULL).
// A reader skips a property it does not know.

namespace {

const char16_t* const kParamTypeNames[] = {u"ptUnknown", u"ptInput", u"ptOutput", u"ptInputOutput", u"ptResult"};

bool SameParams(const TParams& A, const TParams& B) {
  if (A.Count() != B.Count()) return false;
  for (int i = 0; i < A.Count(); ++i) {
    const TParam* X = A[i];
    const TParam* Y = B[i];
    if (X->Name() != Y->Name() || X->DataType() != Y->DataType() || X->ParamType() != Y->ParamType() ||
        X->IsNull() != Y->IsNull() || (!X->IsNull() && X->Value() != Y->Value()))
      return false;
  }
  return true;
}

}  // namespace

void TMdbQuery::DefineProperties(TFiler* Filer) {
  TMdbDataSet::DefineProperties(Filer);
  const auto* Ancestor = dynamic_cast<const TMdbQuery*>(Filer->Ancestor());
  const bool HasData = Ancestor != nullptr ? !SameParams(FParams, Ancestor->FParams) : FParams.Count() > 0;
  Filer->DefineProperty(
      u"ParamData", [this](TReader* Reader) { ReadParamData(Reader); },
      [this](TWriter* Writer) { WriteParamData(Writer); }, HasData);
}

void TMdbQuery::WriteParamData(TWriter* Writer) const {
  Writer->WriteValue(vaCollection);
  for (const auto& P : FParams) {
    Writer->WriteListBegin();
    Writer->WriteStr(u"Name");
    Writer->WriteString(P->Name());
    Writer->WriteStr(u"DataType");
    Writer->WriteIdent(FieldTypeName(P->DataType()));
    Writer->WriteStr(u"ParamType");
    Writer->WriteIdent(kParamTypeNames[P->ParamType()]);
    if (P->Size() != 0) {
      Writer->WriteStr(u"Size");
      Writer->WriteInteger(P->Size());
    }
    if (!P->IsNull()) {
      Writer->WriteStr(u"Value");
      Writer->WriteVariant(P->Value());
    }
    Writer->WriteListEnd();
  }
  Writer->WriteListEnd();
}

void TMdbQuery::ReadParamData(TReader* Reader) {
  // Read aside: a damaged list leaves the parameters as they were.
  TParams Read;
  Reader->CheckValue(vaCollection);
  while (!Reader->EndOfList()) {
    Reader->ReadListBegin();
    TParam* P = Read.AddParam();
    while (!Reader->EndOfList()) {
      const String Prop = Reader->ReadStr();
      if (SameText(Prop, u"Name")) {
        P->SetName(Reader->ReadString());
      } else if (SameText(Prop, u"DataType")) {
        const String Name = Reader->ReadIdent();
        const TFieldType T = FieldTypeFromName(Name);
        if (T == ftUnknown && !SameText(Name, FieldTypeName(ftUnknown))) throw EReadError(msg::SInvalidPropertyValue);
        P->SetDataType(T);
      } else if (SameText(Prop, u"ParamType")) {
        const String Name = Reader->ReadIdent();
        int Found = -1;
        for (int i = 0; i < static_cast<int>(std::size(kParamTypeNames)); ++i)
          if (SameText(Name, kParamTypeNames[i])) Found = i;
        if (Found < 0) throw EReadError(msg::SInvalidPropertyValue);
        P->SetParamType(static_cast<TParamType>(Found));
      } else if (SameText(Prop, u"Size")) {
        P->SetSize(Reader->ReadInteger());
      } else if (SameText(Prop, u"Value")) {
        P->SetValue(Reader->ReadVariant());
      } else {
        Reader->SkipValue();
      }
    }
    Reader->ReadListEnd();
  }
  Reader->ReadListEnd();
  FParams.Assign(&Read);
}

// ---- master / detail -----------------------------------------------------------------------------------

void TMdbQuery::SetDataSource(TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(u"Circular datalinks are not allowed", this);
  FDataLink->SetDataSource(Value);
}

TDataSource* TMdbQuery::GetDataSource() const { return FDataLink->DataSource(); }

void TMdbQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* Master = FDataLink->DataSource() != nullptr ? FDataLink->DataSource()->DataSet() : nullptr;
  if (Master == nullptr) return;
  for (const auto& P : FParams) {
    TField* M = Master->FindField(P->Name());
    if (M == nullptr) continue;
    MasterFields.push_back(M);
    if (TField* D = FindField(P->Name())) DetailFields.push_back(D);
  }
}

void TMdbQuery::SetParamsFromMaster() {
  TDataSet* Master = FDataLink->DataSet();
  if (Master == nullptr) return;
  Master->FieldDefs().Update();
  for (const auto& P : FParams) {
    if (P->Bound()) continue;
    P->AssignField(*Master->FieldByName(P->Name()));
    P->SetBound(false);
  }
}

void TMdbQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* Master = FDataLink->DataSet();
    if (Master != nullptr && Master->Active() && Master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TMdbQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TMdbQueryDataLink::RecordChanged(TField* Field) {
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TMdbQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

namespace {

// The type a value takes in a statement parameter of no type yet, as RunStatement hands it
// (TMdbVariant::SetAsVariant for what is not text); bftUnknown where that is not settled here.
TMdbBaseFieldType HandedType(const TParam& P) {
  switch (P.DataType()) {
    case ftString:
    case ftMemo: return bftVarchar;
    case ftWideString:
    case ftWideMemo: return bftWideVarchar;
    case ftDate: return bftDate;
    case ftTime: return bftTime;
    case ftBlob:
    case ftGraphic: return bftBlob;
    default: break;
  }
  switch (P.Value().VType()) {
    case varSmallint: return bftSignedInt16;
    case varInteger: return bftSignedInt32;
    case varShortInt: return bftSignedInt8;
    case varByte: return bftUnsignedInt8;
    case varWord: return bftUnsignedInt16;
    case varLongWord: return bftUnsignedInt32;
    case varInt64: return bftSignedInt64;
    case varSingle: return bftSingle;
    case varDouble: return bftDouble;
    case varCurrency: return bftCurrency;
    case varDate: return bftDateTime;
    case varOleStr:
    case varUString: return bftWideVarchar;
    case varBoolean: return bftLogical;
    case varString: return bftVarchar;
    default: return bftUnknown;
  }
}

}  // namespace

TMdbCursor* TMdbQuery::RunStatement(bool Open) {
  TMdbSQLParams* SQLParams = FStmtHandle->SQLParams();
  if (FParams.Count() > 0) {
    // The statement's list keeps the names of the last run; only the values are new (a name costs
    // its hash). A NULL is handed as a new parameter of no type, as on the first run.
    bool SameNames = SQLParams->Count() == FParams.Count();
    if (SameNames) {
      std::int32_t i = 0;
      for (const auto& P : FParams)
        if (SQLParams->GetValue(i++)->Name() != P->Name() || P->IsNull()) {
          SameNames = false;
          break;
        }
    }
    if (!SameNames) {
      SQLParams->Clear();
      for (const auto& P : FParams) SQLParams->AddCreated()->SetName(P->Name());
    }
    std::int32_t i = 0;
    for (const auto& P : FParams) {
      TMdbSQLParam* S = SQLParams->GetValue(i++);
      if (P->IsNull()) {
        S->SetNull(bftUnknown);
        continue;
      }
      // A typed value keeps its type whatever is written into it: a value of another type than the
      // last run's would be converted to that type (2.5 to 2, a text to a number). It takes its own
      // type, as a new parameter does on the first run.
      if (S->DataType() != HandedType(*P)) S->Clear(bftUnknown);
      switch (P->DataType()) {
        case ftString: {
          // Converted into a buffer kept from run to run; a text as long as the last run's is
          // written over it, as SetAsString would leave it.
          const Variant& V = P->Value();
          if (V.VType() == varUString || V.VType() == varOleStr) sys::Utf16ToAnsi(V.VUString(), FAnsiScratch);
          else FAnsiScratch = StringToAnsi(P->AsString());
          if (S->DataType() != bftVarchar || !S->OverwriteText(FAnsiScratch)) S->SetAsString(FAnsiScratch);
          break;
        }
        case ftWideString:
        case ftWideMemo:
          S->SetAsWideString(P->AsString());
          break;
        case ftMemo:
          S->SetAsString(StringToAnsi(P->AsString()));
          break;
        // A date or a time alone keeps its kind: as a date-time a time would be a day number in a
        // number column and a date-time's text in a text one. A TDateTime enters the engine through
        // CalendarMoment, which refuses one no date holds here, as a date field's setter does,
        // before any statement runs with it.
        case ftDate:
          S->SetAsMdbDate(CalendarMoment(P->AsDateTime(), bftDate, bftDateTime).Date);
          break;
        case ftTime:
          S->SetAsMdbTime(CalendarMoment(P->AsDateTime(), bftTime, bftDateTime).Time);
          break;
        case ftBlob:
        case ftGraphic:
          // A binary parameter goes where a BLOB column's value goes (its text into a text column).
          S->SetAsVariant(P->Value());
          S->BytesToBlob();
          break;
        default: {
          const Variant& V = P->Value();
          if (V.VType() == varDate || VarIsSQLTimeStamp(V)) {
            const TDateTime Moment = V.VType() == varDate ? V.VDate() : SQLTimeStampToDateTime(V.AsSQLTimeStamp());
            S->SetAsMdbDateTime(CalendarMoment(Moment, bftDateTime, bftDateTime));
          } else {
            S->SetAsVariant(V);
          }
          break;
        }
      }
    }
  }
  if (!Open) {
    FStmtHandle->ExecuteQuery();
    return nullptr;
  }
  TMdbCursor* C = FStmtHandle->OpenQuery(nullptr);
  SetReadOnly(FStmtHandle->FReadOnly);
  FIsProjectionSet = C != nullptr && C->IsProjected();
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
  // Reopened on its own cursor by ApplyProjection: the statement is not run again.
  if (FExternalHandle != nullptr && FExternalHandle->ReopeningForProjection()) {
    FReuseDefinitions = false;
    FCursorShapeKept = false;
    FDefinitionsStatementNo = 0;
    FDefinitionsCursor = nullptr;
    FDefinitionsTableNo = 0;
    TMdbDataSet::StartCursor(InfoQuery);
    return;
  }
  // The database is held (flag 0) before the statement runs; the result cursor is borrowed from the
  // statement, never owned.
  SetDatabaseFlag(0, true);
  try {
    TMdbCursor* C = ExecuteStatement(true);
    if (C == nullptr) throw EMdbException(EMdbCannotCreateTableHandle);
    FExternalHandle = C;
    // The same statement run again gives a result of the same shape: what was read at its last
    // open serves again (the fields are compared first, unless the statement refilled the very cursor
    // they were read from).
    FReuseDefinitions = FDefinitionsStatementNo == FStatementNo;
    // The statement refilled the very cursor the kept definitions describe.
    const std::uint64_t TableNo = FStmtHandle->FResultTableNo;
    FCursorShapeKept = FReuseDefinitions && TableNo != 0 && TableNo == FDefinitionsTableNo && C == FDefinitionsCursor;
    TMdbDataSet::StartCursor(InfoQuery);
    FCursorShapeKept = false;
    FDefinitionsStatementNo = FStatementNo;
    FDefinitionsCursor = C;
    FDefinitionsTableNo = TableNo;
  } catch (...) {
    FReuseDefinitions = false;
    FCursorShapeKept = false;
    FDefinitionsStatementNo = 0;
    FDefinitionsCursor = nullptr;
    FDefinitionsTableNo = 0;
    FExternalHandle = nullptr;
    FHandle = nullptr;
    if (FStmtHandle && FParams.Count() == 0) FreeStatement();
    SetDatabaseFlag(0, false);
    throw;
  }
}

bool TMdbQuery::CursorRowsFixed() const {
  // A named result is a table others may write, and a filter or range set since the open reads
  // other rows.
  return FDefinitionsTableNo != 0 && FHandle == FDefinitionsCursor && !FHandle->IsViewRestricted() &&
         FHandle->IsTemporaryTable();
}

void TMdbQuery::StopCursor() {
  // ApplyProjection closes the query only to open it again on the same cursor, which the statement
  // owns: statement, cursor and database stay.
  const bool Projecting = FHandle != nullptr && FHandle->ReopeningForProjection();
  // Definitions are kept only for a statement that stays for the next open.
  FReuseDefinitions = !Projecting && !FIsProjectionSet && FStmtHandle && FParams.Count() > 0 &&
                      FDefinitionsStatementNo == FStatementNo;
  if (!FReuseDefinitions) FDefinitionsStatementNo = 0;
  TMdbDataSet::StopCursor();
  if (Projecting) return;
  FExternalHandle = nullptr;
  // Without parameters nothing is worth keeping: the next Open runs the text afresh. A statement kept
  // for the next Open holds nothing open meanwhile.
  if (FStmtHandle && FParams.Count() == 0) {
    if (FCheckRowsAffected) FRowsAffected = static_cast<std::int32_t>(FStmtHandle->RowsAffected());
    FreeStatement();
  } else if (FStmtHandle) {
    FStmtHandle->CloseResult();
  }
  SetDatabaseFlag(0, false);
}
