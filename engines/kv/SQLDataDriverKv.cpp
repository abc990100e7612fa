/*
 * Turns SQL command texts into runnable statements and writes cached record changes through them.
 * A command keeps its raw lines and forms a final text only when asked. In that text the special
 * filter and sort-order macros are substituted first, then the user macros. Changing the raw text,
 * a macro or the macro usages marks every final text obsolete through the driver. Parameter
 * commands read their parameter names from the final text again whenever it changes. Writes and
 * fetches of server-generated values try the connection provider, then the module's resolver, then
 * server-type operations; each step passes on when it reports the work unprocessed.
 */
#include "engines/kv/SQLDataDriverKv.h"

#include <algorithm>

#include "engines/kv/KvValues.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Init.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Module-wide state, one instance between InitializeDataDriverKv and FinalizeDataDriverKv. While
// it is absent the accessors below return nullptr, and the registering functions create it.
struct ModuleState {
  std::unique_ptr<TSQLDataDriverResolver> Resolver;
  std::unique_ptr<TServerSpecOperationsKv> DefaultOperations;
  // Keyed by the server type name exactly as written; each name has one factory, and a second
  // registration of the same name throws.
  std::map<String, TServerSpecOperationsFactoryKv> Registry;
};
ModuleState* gState = nullptr;

// "a, b ,c" → {"a", "b", "c"} (the platform's comma-text split, blanks trimmed).
std::vector<String> CommaList(const String& Text) {
  // Example: "ID, , NAME," gives {"ID", "NAME"}, because blank items are dropped. The loop runs
  // while start <= size, so the piece after the last comma is read too; for an empty text it runs
  // once and yields nothing.
  std::vector<String> out;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find(u',', start);
    if (end == String::npos) end = Text.size();
    String item = Trim(std::u16string_view(Text).substr(start, end - start));
    if (!item.empty()) out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

// No spaces are added: {"A", "B"} gives "A,B". Used to list the fields in the invalid-field error
// message.
String JoinComma(const std::vector<String>& Names) {
  String s;
  for (const String& n : Names) {
    if (!s.empty()) s += u",";
    s += n;
  }
  return s;
}

// Writes every name of all groups as one parenthesized list, with Prefix before each name. For
// example, {{ID}, {NAME}} with prefix ":" gives "  (:ID, :NAME)". Once the line passes 70
// characters it breaks before the group's next name, never between groups. The continuation line
// then starts "   , NAME", because the separator goes in front of the name.
void ColumnList(std::vector<String>& Lines, const std::vector<std::vector<String>>& Groups, const String& Prefix) {
  String line = u"  (";
  bool first = true;
  for (const auto& group : Groups)
    for (size_t i = 0; i < group.size(); ++i) {
      line += (first ? u"" : u", ") + Prefix + group[i];
      first = false;
      if (line.size() > 70 && i + 1 < group.size()) {
        Lines.push_back(line);
        line = u"   ";
      }
    }
  Lines.push_back(line + u")");
}

}  // namespace

// Scans the original Text left to right only, so a MacroValue that itself contains MacroName is
// not replaced again. The search is case-sensitive. A name directly followed by "%" is the escape:
// with name "&W" and value "where a=1", "x &W y" gives "x where a=1 y", while "x &W% y" gives "x
// &W y". An empty name returns Text unchanged, since an empty search would match at every
// position.
String SubstituteMacro(const String& Text, const String& MacroName, const String& MacroValue) {
  if (MacroName.empty()) return Text;
  String out;
  size_t at = 0;
  for (;;) {
    const size_t hit = Text.find(MacroName, at);
    if (hit == String::npos) break;
    out.append(Text, at, hit - at);
    const size_t after = hit + MacroName.size();
    if (after < Text.size() && Text[after] == u'%') {
      out += MacroName;  // escaped: the name stays, the extra "%" goes
      at = after + 1;
    } else {
      out += MacroValue;
      at = after;
    }
  }
  out.append(Text, at, String::npos);
  return out;
}

// ---- commands ------------------------------------------------------------------------------------------

TCustomSQLCommandKv::TCustomSQLCommandKv(TCustomSQLDataDriverKv* ADataDriver, TSQLCommandTypeKv AType)
    : FCommandText(std::make_unique<TStringList>()),
      FCommandType(AType),
      FDataDriver(ADataDriver),
      FFinalCommandText(std::make_unique<TStringList>()) {
  // Every change of the raw lines goes to TextChanged, which tells the driver and marks the final
  // text obsolete.
  FCommandText->OnChange = [this](TObject*) { TextChanged(); };
}

// Unhooked so the list, freed after this body runs, cannot call back into the command being
// destroyed.
TCustomSQLCommandKv::~TCustomSQLCommandKv() { FCommandText->OnChange = nullptr; }

void TCustomSQLCommandKv::SetCommandText(std::initializer_list<String> Lines) {
  SetCommandText(std::vector<String>(Lines));
}

void TCustomSQLCommandKv::SetCommandText(const std::vector<String>& Lines) {
  // Clear and adds are grouped in one update, so the change hook fires once for the new text
  // rather than once per line.
  FCommandText->BeginUpdate();
  FCommandText->Clear();
  for (const String& l : Lines) FCommandText->Add(l);
  FCommandText->EndUpdate();
  // An unchanged (empty) list reports no change; the text is formed again all the same.
  FFinalCommandTextObsolete = true;
}

// Each line is followed by "\n": lines "a" and "b" give "a\nb\n".
String TCustomSQLCommandKv::Text() const {
  String s;
  for (int i = 0; i < FCommandText->Count(); ++i) s += FCommandText->Get(i) + u"\n";
  return s;
}

void TCustomSQLCommandKv::TextChanged() {
  if (FDataDriver) FDataDriver->CommandTextChanged(this);
  FFinalCommandTextObsolete = true;
}

// The raw lines are copied through the list's Assign, so the change hook and driver notification
// fire as for any edit. The command type is copied as well; the driver link stays this command's
// own.
void TCustomSQLCommandKv::Assign(const TPersistent* Source) {
  if (const auto* c = dynamic_cast<const TCustomSQLCommandKv*>(Source)) {
    if (c == this) return;
    FCommandText->Assign(c->FCommandText.get());
    FCommandType = c->FCommandType;
    FFinalCommandTextObsolete = true;
    return;
  }
  TPersistent::Assign(Source);
}

// A command without a driver counts as a select query.
TSQLCommandTypeKv TCustomSQLCommandKv::GetDefaultCommandType() const {
  return FDataDriver ? FDataDriver->DefaultCommandType(this) : cthSelectQuery;
}

// Formed lazily. The returned reference lives as long as the command, but its lines change the
// next time the text is formed.
const TStrings& TCustomSQLCommandKv::FinalCommandText() {
  if (FFinalCommandTextObsolete) FormFinalCommandText();
  return *FFinalCommandText;
}

void TCustomSQLCommandKv::FormFinalCommandText() {
  // Substituted over the whole text, so a macro may span what the lines split.
  String text;
  // Lines are joined with "\n" and no trailing one. Each later macro pass works on the previous
  // result, so a filter value holding a user macro's name gets that macro expanded too.
  for (int i = 0; i < FCommandText->Count(); ++i) text += (i ? u"\n" : u"") + FCommandText->Get(i);
  if (TCustomSQLDataDriverKv* d = FDataDriver) {
    const TMacroVarsKv& m = d->MacroVars();
    if (m.SpecMacrosUsages() & smuUseFilterMacroKv)
      text = SubstituteMacro(text, m.SpecMacros().FilterMacroName(), m.SpecMacros().FilterMacroValue());
    if (m.SpecMacrosUsages() & smuUseSortOrderMacroKv)
      text = SubstituteMacro(text, m.SpecMacros().SortOrderMacroName(), m.SpecMacros().SortOrderMacroValue());
    for (int i = 0; i < m.Macros().Count(); ++i) text = SubstituteMacro(text, m.Macros().Items(i).first, m.Macros().Items(i).second);
  }
  FFinalCommandText->BeginUpdate();
  FFinalCommandText->Clear();
  // Without raw lines the final text stays empty; splitting the empty string would otherwise give
  // one empty line. A macro value containing "\n" adds lines, so the final line count can differ
  // from the raw one.
  if (FCommandText->Count() > 0) {
    size_t start = 0;
    for (;;) {
      const size_t nl = text.find(u'\n', start);
      FFinalCommandText->Add(text.substr(start, nl == String::npos ? String::npos : nl - start));
      if (nl == String::npos) break;
      start = nl + 1;
    }
  }
  FFinalCommandText->EndUpdate();
  FFinalCommandTextObsolete = false;
}

// Same layout as Text (each line plus "\n"), but taken from the macro-substituted lines.
String TCustomSQLCommandKv::FinalText() {
  const TStrings& lines = FinalCommandText();
  String s;
  for (int i = 0; i < lines.Count(); ++i) s += lines.Get(i) + u"\n";
  return s;
}

// The outputs are reset first, so callers see nullptr/false when nothing runs. When FreeOnEof
// comes back true, the caller owns Cursor. A provider that leaves processed false passes the
// command on to the resolver, whose result is returned as it stands; -1 means neither could be
// reached.
int TCustomSQLCommandKv::Execute(TDataSet*& Cursor, bool& FreeOnEof) {
  Cursor = nullptr;
  FreeOnEof = false;
  if (FDataDriver)
    if (IConnectionProviderKv* p = FDataDriver->GetConnectionProvider()) {
      bool processed = false;
      const int r = p->ExecuteCommand(this, Cursor, FreeOnEof, processed);
      if (processed) return r;
    }
  if (TSQLDataDriverResolver* r = GetSQLDataDriverResolver()) {
    bool processed = false;
    return r->ExecuteCommand(FDataDriver, this, Cursor, FreeOnEof, processed);
  }
  return -1;
}

// ---- commands with parameters --------------------------------------------------------------------------

namespace {
// Letters, digits, "_", "$", "#" and any character at or above 0x80 continue a parameter name;
// anything else ends it.
bool IsParamNameChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$' ||
         c == u'#' || c >= 0x80;
}
}  // namespace

// Collects distinct parameter names in order of first appearance, compared case-insensitively; the
// first spelling is kept. Example: "a = :Id and b = 'x:y' and c::int = :ID and d = : e" yields
// only {"Id"}. The quoted ':y' is skipped, "::" is literal, the second :ID is a duplicate, and ":
// " has no name character.
std::vector<String> ParseSQLParamNames(const String& Text) {
  std::vector<String> names;
  const size_t n = Text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = Text[i];
    // Single- and double-quoted runs are both skipped; an unterminated quote swallows the rest of
    // the text.
    if (c == u'\'' || c == u'"') {
      // Quoted text (a doubled quote inside stays inside) holds no parameters.
      for (++i; i < n; ++i)
        if (Text[i] == c) {
          if (i + 1 < n && Text[i + 1] == c) ++i;
          else break;
        }
      continue;
    }
    if (c != u':') continue;
    if (i + 1 < n && Text[i + 1] == u':') {
      ++i;  // "::" is a literal colon
      continue;
    }
    size_t end = i + 1;
    while (end < n && IsParamNameChar(Text[end])) ++end;
    if (end == i + 1) continue;
    String name = Text.substr(i + 1, end - i - 1);
    if (std::none_of(names.begin(), names.end(), [&](const String& x) { return SameText(x, name); }))
      names.push_back(std::move(name));
    // Resumes at the name's last character; the loop's ++i then moves past it.
    i = end - 1;
  }
  return names;
}

// A raw text change makes the parameter list stale as well as the final text.
void TParamSQLCommandKv::TextChanged() {
  TCustomSQLCommandKv::TextChanged();
  FParamsObsolete = true;
}

// Also rebuilt when only the final text is stale, so a macro change alone reaches the parameters:
// names are read from the substituted text.
TParams* TParamSQLCommandKv::GetParams() {
  if (FParamsObsolete || FinalCommandTextObsolete()) RebuildParams();
  return &FParams;
}

// Parameters are recreated in text order as input parameters of unknown type. Each then takes the
// type (only if that was known), value and bound flag of the former parameter with the same name,
// case-insensitively. Names gone from the text are dropped along with their values.
void TParamSQLCommandKv::RebuildParams() {
  FinalCommandText();
  String text;
  for (int i = 0; i < FinalCommandText().Count(); ++i) text += FinalCommandText().Get(i) + u"\n";
  const std::vector<String> names = ParseSQLParamNames(text);
  // A parameter that stays keeps its type and value.
  struct Kept {
    String Name;
    TFieldType Type;
    Variant Value;
    bool Bound;
  };
  std::vector<Kept> kept;
  for (const auto& p : FParams) kept.push_back({p->Name(), p->DataType(), p->Value(), p->Bound()});
  FParams.Clear();
  for (const String& name : names) {
    TParam* p = FParams.CreateParam(ftUnknown, name, ptInput);
    for (const Kept& k : kept)
      if (SameText(k.Name, name)) {
        if (k.Type != ftUnknown) p->SetDataType(k.Type);
        p->SetValue(k.Value);
        p->SetBound(k.Bound);
        break;
      }
  }
  FParamsObsolete = false;
}

// Example: parameter "OLD_ID", with no field literally named OLD_ID, reads field ID's old value. A
// record without old data gives its current value instead. "NAME" reads field NAME at
// DataValueVersion. Parameters matching no field keep their values, and a field's type is applied
// only while the parameter's type is unknown.
void TParamSQLCommandKv::RefreshParams(TMemoryRecordKv* MemRecord, TDataValueVersionKv DataValueVersion) {
  TParams* params = GetParams();
  // GetParams runs first, so the list is up to date even when no record is given.
  if (!MemRecord || params->Count() == 0) return;
  const TMTDataStructKv* s = MemRecord->RecordsList()->DataStruct();
  for (const auto& p : *params) {
    const String& name = p->Name();
    int i = s->FieldIndex(name);
    TDataValueVersionKv version = DataValueVersion;
    if (i < 0 && name.size() > 4 && SameText(name.substr(0, 4), u"OLD_")) {
      i = s->FieldIndex(std::u16string_view(name).substr(4));
      // A record without old values (a new one) has only its current ones.
      version = MemRecord->HasOldData() ? dvvOldValueKv : dvvValueKv;
    }
    if (i < 0) continue;
    if (p->DataType() == ftUnknown) p->SetDataType(s->DataFields(i)->DataType());
    p->SetValue(MemRecord->GetDataValue(i, version));
  }
}

// Copies by name into this command's own parameters: type when known, value and bound flag. Names
// the command does not have are ignored and no parameter is added. Passing the command's own list
// does nothing.
void TParamSQLCommandKv::SetParams(TParams* AParams) {
  TParams* own = GetParams();
  if (!AParams || AParams == own) return;
  for (const auto& p : *AParams)
    if (TParam* q = own->FindParam(p->Name())) {
      if (p->DataType() != ftUnknown) q->SetDataType(p->DataType());
      q->SetValue(p->Value());
      q->SetBound(p->Bound());
    }
}

// ---- dynamic-SQL parameters and macros -----------------------------------------------------------------

void TDynaSQLParamsKv::Assign(const TPersistent* Source) {
  // All six dynamic-SQL settings are copied together.
  if (const auto* p = dynamic_cast<const TDynaSQLParamsKv*>(Source)) {
    FUpdateTable = p->FUpdateTable;
    FUpdateFields = p->FUpdateFields;
    FKeyFields = p->FKeyFields;
    FSkipUnchangedFields = p->FSkipUnchangedFields;
    FOptions = p->FOptions;
    FUpdateFieldListSource = p->FUpdateFieldListSource;
    return;
  }
  TPersistent::Assign(Source);
}

void TSpecMacrosKv::Changed() {
  if (FMacroVars) FMacroVars->MacrosChanged();
}

// Name setters notify only on a real change. The value setters below always notify, so each filter
// or sort text applied marks the final texts obsolete.
void TSpecMacrosKv::SetFilterMacroName(const String& Value) {
  if (Value == FFilterMacroName) return;
  FFilterMacroName = Value;
  Changed();
}

void TSpecMacrosKv::SetSortOrderMacroName(const String& Value) {
  if (Value == FSortOrderMacroName) return;
  FSortOrderMacroName = Value;
  Changed();
}

void TSpecMacrosKv::SetFilterMacroValue(const String& Value) {
  FFilterMacroValue = Value;
  Changed();
}

void TSpecMacrosKv::SetSortOrderMacroValue(const String& Value) {
  FSortOrderMacroValue = Value;
  Changed();
}

// Only the macro names are copied; the values, which ApplyFilterText and ApplyOrderByText set per
// query, stay as they were.
void TSpecMacrosKv::Assign(const TPersistent* Source) {
  if (const auto* m = dynamic_cast<const TSpecMacrosKv*>(Source)) {
    FFilterMacroName = m->FFilterMacroName;
    FSortOrderMacroName = m->FSortOrderMacroName;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

TMacroVarsKv::TMacroVarsKv(TCustomSQLDataDriverKv* ADataDriver) : FDataDriver(ADataDriver), FSpecMacros(this) {
  // Changes to the user macro list take the same path as special macro changes: the driver marks
  // every command's final text obsolete.
  FMacros.OnChange = [this] { MacrosChanged(); };
}

void TMacroVarsKv::SetSpecMacrosUsages(unsigned Value) {
  if (Value == FSpecMacrosUsages) return;
  FSpecMacrosUsages = Value;
  MacrosChanged();
}

void TMacroVarsKv::Assign(const TPersistent* Source) {
  if (const auto* m = dynamic_cast<const TMacroVarsKv*>(Source)) {
    if (m == this) return;
    FSpecMacros.Assign(&m->FSpecMacros);
    // Usages are assigned directly, bypassing the setter, so the MacrosChanged below supplies the
    // notification.
    FSpecMacrosUsages = m->FSpecMacrosUsages;
    FMacros.Assign(m->FMacros);
    MacrosChanged();
    return;
  }
  TPersistent::Assign(Source);
}

void TMacroVarsKv::MacrosChanged() {
  if (FDataDriver) FDataDriver->CommandTextsObsolete();
}

// ---- module state, registry, resolver ------------------------------------------------------------------

void InitializeDataDriverKv() {
  // Repeated calls do nothing. gState is assigned before the registrations because
  // RegisterServerSpecOperations initializes when gState is null, and it would otherwise recurse.
  // A ServerTypeName shared by two of these classes would throw at the second registration.
  if (gState) return;
  gState = new ModuleState;
  gState->Resolver = std::make_unique<TSQLDataDriverResolver>();
  gState->DefaultOperations = std::make_unique<TServerSpecOperationsKv>();
  RegisterServerSpecOperations(TServerSpecOperationsKv::ServerTypeName(), [] { return std::make_unique<TServerSpecOperationsKv>(); });
  RegisterServerSpecOperations(TOracleSpecOperationsKv::ServerTypeName(), [] { return std::make_unique<TOracleSpecOperationsKv>(); });
  RegisterServerSpecOperations(TMSSQLSpecOperationsKv::ServerTypeName(), [] { return std::make_unique<TMSSQLSpecOperationsKv>(); });
  RegisterServerSpecOperations(TInterbaseSpecOperationsKv::ServerTypeName(),
                               [] { return std::make_unique<TInterbaseSpecOperationsKv>(); });
  RegisterServerSpecOperations(TInfromixSpecOperationsKv::ServerTypeName(),
                               [] { return std::make_unique<TInfromixSpecOperationsKv>(); });
  RegisterServerSpecOperations(TDB2SpecOperationsKv::ServerTypeName(), [] { return std::make_unique<TDB2SpecOperationsKv>(); });
  RegisterServerSpecOperations(TSybaseSpecOperationsKv::ServerTypeName(), [] { return std::make_unique<TSybaseSpecOperationsKv>(); });
  RegisterServerSpecOperations(TMSAccessSpecOperationsKv::ServerTypeName(),
                               [] { return std::make_unique<TMSAccessSpecOperationsKv>(); });
}

// Frees the resolver, default operations and registry, so pointers obtained from the accessors
// dangle afterwards. A later registration or resolver change sets up fresh state with the built-in
// factories again.
void FinalizeDataDriverKv() {
  delete gState;
  gState = nullptr;
}

void RegisterDataDriverKvUnit(TUnitList& Units) {
  Units.Add({"DataDriverKv", &InitializeDataDriverKv, &FinalizeDataDriverKv});
}

TSQLDataDriverResolver* GetSQLDataDriverResolver() { return gState ? gState->Resolver.get() : nullptr; }

// Swaps in the new resolver and hands the previous one to the caller, who then owns it. Passing
// nullptr removes the resolver, so every resolver step below is skipped.
std::unique_ptr<TSQLDataDriverResolver> SetSQLDataDriverResolver(std::unique_ptr<TSQLDataDriverResolver> Value) {
  if (!gState) InitializeDataDriverKv();
  std::swap(gState->Resolver, Value);
  return Value;
}

TServerSpecOperationsKv* DefaultServerSpecOperations() { return gState ? gState->DefaultOperations.get() : nullptr; }

void RegisterServerSpecOperations(const String& ServerTypeName, TServerSpecOperationsFactoryKv Factory) {
  if (!gState) InitializeDataDriverKv();
  // On a duplicate name the first factory stays and SServerTypeRegistered is raised.
  if (!gState->Registry.emplace(ServerTypeName, std::move(Factory)).second)
    throw Exception(Format(kvmsg::SServerTypeRegistered, {ServerTypeName}));
}

// Each call makes a new instance the caller owns. Returns nullptr for an unknown name or before
// the module is initialized.
std::unique_ptr<TServerSpecOperationsKv> CreateServerSpecOperations(const String& ServerTypeName) {
  if (!gState) return nullptr;
  auto it = gState->Registry.find(ServerTypeName);
  return it == gState->Registry.end() ? nullptr : it->second();
}

int TSQLDataDriverResolver::ExecuteCommand(TCustomSQLDataDriverKv* Driver, TCustomSQLCommandKv* Command, TDataSet*& Cursor,
                                           bool& FreeOnEof, bool& Processed) {
  Processed = false;
  // Without a handler the result is -1 with Processed false, so callers fall back to their next
  // step.
  if (OnExecuteCommand) return OnExecuteCommand(Driver, Command, Cursor, FreeOnEof, Processed);
  return -1;
}

TServerSpecOperationsKv* TSQLDataDriverResolver::GetServerSpecOperations() {
  // The handler claims the choice by setting processed, and may even supply nullptr; otherwise the
  // resolver's own ServerSpecOperations member is used.
  if (OnGetServerSpecOperations) {
    bool processed = false;
    TServerSpecOperationsKv* ops = nullptr;
    OnGetServerSpecOperations(processed, ops);
    if (processed) return ops;
  }
  return ServerSpecOperations;
}

int TSQLDataDriverResolver::UpdateRecord(TCustomSQLDataDriverKv* Driver, TMemTableDataKv* Data, TMemoryRecordKv* MemRec,
                                         bool& Processed) {
  Processed = false;
  // A handler that sets Processed counts as success (0). Otherwise the default runs, which always
  // sets Processed, so this method reports processed on both paths.
  if (OnUpdateRecord) {
    OnUpdateRecord(Driver, Data, MemRec, Processed);
    if (Processed) return 0;
  }
  return DefaultUpdateRecord(Driver, Data, MemRec, Processed);
}

int TSQLDataDriverResolver::DefaultUpdateRecord(TCustomSQLDataDriverKv* Driver, TMemTableDataKv* Data, TMemoryRecordKv* MemRec,
                                                bool& Processed) {
  // Uses the resolver's operations, then the driver's, then the driver's own DoUpdateRecord.
  Processed = true;
  if (TServerSpecOperationsKv* ops = GetServerSpecOperations()) return ops->UpdateRecord(Driver, Data, MemRec);
  if (TServerSpecOperationsKv* ops = Driver->ServerSpecOperations()) return ops->UpdateRecord(Driver, Data, MemRec);
  return Driver->DoUpdateRecord(Data, MemRec);
}

void TSQLDataDriverResolver::GetBackUpdatedValues(TCustomSQLDataDriverKv* Driver, TMemoryRecordKv* MemRec,
                                                  TCustomSQLCommandKv* Command, TDataSet* ResDataSet, bool& Processed) {
  Processed = false;
  if (OnGetBackUpdatedValues) OnGetBackUpdatedValues(Driver, MemRec, Command, ResDataSet, Processed);
  if (!Processed) DefaultGetUpdatedServerValues(Driver, MemRec, Command, ResDataSet, Processed);
}

void TSQLDataDriverResolver::DefaultGetUpdatedServerValues(TCustomSQLDataDriverKv* Driver, TMemoryRecordKv* MemRec,
                                                           TCustomSQLCommandKv* Command, TDataSet* ResDataSet,
                                                           bool& Processed) {
  // Processed is true whenever some operations object exists, even though the base class's
  // GetBackUpdatedValues does nothing.
  TServerSpecOperationsKv* ops = GetServerSpecOperations();
  if (!ops) ops = Driver->ServerSpecOperations();
  Processed = ops != nullptr;
  if (ops) ops->GetBackUpdatedValues(Driver, MemRec, Command, ResDataSet);
}

// ---- server operations ---------------------------------------------------------------------------------

void TServerSpecOperationsKv::AddWhereClause(const std::vector<String>& KeyFields, std::vector<String>& Lines) {
  // Example: keys {ID, SUB} give "where", " ID = :OLD_ID and", " SUB = :OLD_SUB". RefreshParams
  // fills the OLD_ parameters from the record's old values.
  if (KeyFields.empty()) return;
  Lines.push_back(u"where");
  for (size_t i = 0; i < KeyFields.size(); ++i) {
    String line = u" " + KeyFields[i] + u" = :OLD_" + KeyFields[i];
    if (i + 1 < KeyFields.size()) line += u" and";
    Lines.push_back(line);
  }
}

// Appends to Changed without clearing it. An unknown field throws with its name and the whole
// list. A record without old data counts every field as changed; otherwise current and old values
// are compared with KvVarEquals.
void TServerSpecOperationsKv::GetChangedFields(TCustomSQLDataDriverKv* Driver, TMemoryRecordKv* MemRec,
                                               const std::vector<String>& Fields, std::vector<String>& Changed) {
  (void)Driver;
  const TMTDataStructKv* s = MemRec->RecordsList()->DataStruct();
  for (const String& name : Fields) {
    const int i = s->FieldIndex(name);
    if (i < 0) throw Exception(Format(kvmsg::SInvalidFieldName, {name, JoinComma(Fields)}));
    if (!MemRec->HasOldData() || !KvVarEquals(MemRec->GetDataValue(i, dvvValueKv), MemRec->GetDataValue(i, dvvOldValueKv)))
      Changed.push_back(name);
  }
}

void TServerSpecOperationsKv::GenerateDynaSQLCommand(TCustomSQLDataDriverKv* Driver, TMemoryRecordKv* MemRec,
                                                     TCustomSQLCommandKv* Command) {
  // Builds one statement for the record's update status into Command, replacing its whole text, so
  // nothing from a previous record remains.
  Command->SetCommandType(cthUpdateQuery);
  const TDynaSQLParamsKv& p = Driver->DynaSQLParams();
  const TUpdateStatus kind = MemRec->UpdateStatus();
  const std::vector<String> keys = CommaList(p.KeyFields());
  auto isKey = [&](const String& n) {
    return std::any_of(keys.begin(), keys.end(), [&](const String& k) { return SameText(k, n); });
  };
  std::vector<String> update;
  // The update columns come either from the UpdateFields property or from the provider's schema.
  // Without a provider, or when the schema lookup fails, the list stays empty.
  if (p.UpdateFieldListSource() == tflsListPropertyKv) {
    update = CommaList(p.UpdateFields());
  } else if (IConnectionProviderKv* provider = Driver->GetConnectionProvider()) {
    // The table's columns as the schema lists them, in the record's field order, keys left out.
    std::vector<String> columns;
    if (provider->GetTableFieldNames(p.UpdateTable(), columns)) {
      const TMTDataStructKv* s = MemRec->RecordsList()->DataStruct();
      for (int i = 0; i < s->Count(); ++i) {
        const TMTDataFieldKv* f = s->DataFields(i);
        if (f->Calculated() || isKey(f->FieldName())) continue;
        if (std::any_of(columns.begin(), columns.end(), [&](const String& c) { return SameText(c, f->FieldName()); }))
          update.push_back(f->FieldName());
      }
    }
  }
  // Narrowed to changed fields only for modified records; inserts keep every update field.
  if (p.SkipUnchangedFields() && kind == usModified) {
    std::vector<String> changed;
    GetChangedFields(Driver, MemRec, update, changed);
    update = std::move(changed);
  }
  std::vector<String> lines;
  switch (kind) {
    case usInserted: {
      // Example: table T, keys "ID", update fields "NAME" give "insert into T", "  (ID, NAME)",
      // "values", "  (:ID, :NAME)". Key columns come first, unless they are already update fields.
      // FieldUsedInDynaSQL drops the auto-increment field from both groups.
      std::vector<String> k, u;
      for (const String& n : keys)
        if (std::none_of(update.begin(), update.end(), [&](const String& x) { return SameText(x, n); }) &&
            Driver->FieldUsedInDynaSQL(n, kind))
          k.push_back(n);
      for (const String& n : update)
        if (Driver->FieldUsedInDynaSQL(n, kind)) u.push_back(n);
      lines.push_back(u"insert into " + p.UpdateTable());
      ColumnList(lines, {k, u}, String());
      lines.push_back(u"values");
      ColumnList(lines, {k, u}, u":");
      break;
    }
    case usModified:
      // An empty update list leaves the text empty, which DoUpdateRecord takes as nothing to
      // write.
      if (update.empty()) break;
      // Without a key the statement would change every row of the table.
      if (keys.empty()) throw Exception(Format(kvmsg::SNoKeyFields, {Str("UPDATE")}));
      lines.push_back(u"update " + p.UpdateTable());
      lines.push_back(u"set");
      for (size_t i = 0; i < update.size(); ++i)
        lines.push_back(u" " + update[i] + u" = :" + update[i] + (i + 1 < update.size() ? u"," : u""));
      AddWhereClause(keys, lines);
      break;
    case usDeleted:
      if (keys.empty()) throw Exception(Format(kvmsg::SNoKeyFields, {Str("DELETE")}));
      lines.push_back(u"delete from " + p.UpdateTable());
      AddWhereClause(keys, lines);
      break;
    // Other statuses, such as unmodified, leave the command text empty.
    default: break;
  }
  Command->SetCommandText(std::move(lines));
}

int TServerSpecOperationsKv::UpdateRecord(TCustomSQLDataDriverKv* Driver, TMemTableDataKv* Data, TMemoryRecordKv* MemRec) {
  // The base operations add nothing: the driver runs its own command path, and the base
  // GetBackUpdatedValues below fetches nothing.
  return Driver->DoUpdateRecord(Data, MemRec);
}

void TServerSpecOperationsKv::GetBackUpdatedValues(TCustomSQLDataDriverKv*, TMemoryRecordKv*, TCustomSQLCommandKv*, TDataSet*) {}

// Runs Query through the driver's service command, replacing that command's text. Only the first
// column of the first row is stored into FieldName as the current value.
void TServerSpecOperationsKv::QueryIntoField(TCustomSQLDataDriverKv* Driver, const String& Query, TMemoryRecordKv* MemRec,
                                             const String& FieldName) {
  TCustomSQLCommandKv* c = Driver->ServiceCommand();
  c->SetCommandText({Query});
  c->SetCommandType(cthSelectQuery);
  if (TParams* params = c->GetParams()) {
    params->Clear();
    c->SetParams(params);
  }
  TDataSet* cursor = nullptr;
  bool freeOnEof = false;
  Driver->ExecuteCommand(c, cursor, freeOnEof);
  if (!cursor) return;
  // Owns the cursor when the driver hands it over, so it is freed on every return below.
  std::unique_ptr<TDataSet> owned(freeOnEof ? cursor : nullptr);
  if (!cursor->Active()) cursor->Open();
  if (cursor->FieldCount() == 0 || cursor->IsEmpty()) return;
  const Variant v = cursor->Fields()[0]->AsVariant();
  const int i = MemRec->RecordsList()->DataStruct()->FieldIndex(FieldName);
  // An unknown FieldName, or a null or empty result, leaves the record unchanged.
  if (i >= 0 && !v.IsNull() && !v.IsEmpty()) MemRec->SetDataValue(i, dvvValueKv, v);
}

int TOracleSpecOperationsKv::UpdateRecord(TCustomSQLDataDriverKv* Driver, TMemTableDataKv* Data, TMemoryRecordKv* MemRec) {
  // The sequence's next value is fetched before the insert, so the row goes in with its key.
  const String seq = Driver->SpecParams().Values(u"SEQUENCE");
  // Only for inserted records with a SEQUENCE spec parameter. The fetched value goes into the
  // field named by SEQUENCE_FIELD, so the insert's parameters read it.
  if (MemRec->UpdateStatus() == usInserted && !seq.empty())
    QueryIntoField(Driver, Format(u"SELECT %s.nextval FROM dual", {seq}), MemRec, Driver->SpecParams().Values(u"SEQUENCE_FIELD"));
  return TServerSpecOperationsKv::UpdateRecord(Driver, Data, MemRec);
}

void TMSSQLSpecOperationsKv::GetBackUpdatedValues(TCustomSQLDataDriverKv* Driver, TMemoryRecordKv* MemRec,
                                                  TCustomSQLCommandKv*, TDataSet*) {
  // After an insert, reads the identity value the server last generated into the field named by
  // AUTO_INCREMENT_FIELD.
  const String field = Driver->SpecParams().Values(u"AUTO_INCREMENT_FIELD");
  if (MemRec->UpdateStatus() == usInserted && !field.empty()) QueryIntoField(Driver, u"SELECT @@IDENTITY", MemRec, field);
}

int TInterbaseSpecOperationsKv::UpdateRecord(TCustomSQLDataDriverKv* Driver, TMemTableDataKv* Data, TMemoryRecordKv* MemRec) {
  const String gen = Driver->SpecParams().Values(u"GENERATOR");
  // Step 1 advances the generator and stores the new value before the insert, so the row is
  // written with it.
  if (MemRec->UpdateStatus() == usInserted && !gen.empty())
    QueryIntoField(Driver, Format(u"SELECT GEN_ID(%s, %d) FROM RDB$DATABASE", {gen, 1}), MemRec,
                   Driver->SpecParams().Values(u"GENERATOR_FIELD"));
  return TServerSpecOperationsKv::UpdateRecord(Driver, Data, MemRec);
}

void TInterbaseSpecOperationsKv::GetBackUpdatedValues(TCustomSQLDataDriverKv* Driver, TMemoryRecordKv* MemRec,
                                                      TCustomSQLCommandKv*, TDataSet*) {
  // Step 0 reads the generator without advancing it. Example: at 41, UpdateRecord stores 42 and
  // leaves the generator at 42; this query then reads 42 back into the same field. It runs only
  // when that field exists in the structure.
  const String gen = Driver->SpecParams().Values(u"GENERATOR");
  const String field = Driver->SpecParams().Values(u"GENERATOR_FIELD");
  if (MemRec->UpdateStatus() == usInserted && !gen.empty() && MemRec->RecordsList()->DataStruct()->FieldIndex(field) >= 0)
    QueryIntoField(Driver, Format(u"SELECT GEN_ID(%s, %d) FROM RDB$DATABASE", {gen, 0}), MemRec, field);
}

void TInfromixSpecOperationsKv::GetBackUpdatedValues(TCustomSQLDataDriverKv* Driver, TMemoryRecordKv* MemRec,
                                                     TCustomSQLCommandKv*, TDataSet*) {
  // After an insert, reads the server's last generated serial value into the field named by
  // AUTO_INCREMENT_FIELD.
  const String field = Driver->SpecParams().Values(u"AUTO_INCREMENT_FIELD");
  if (MemRec->UpdateStatus() == usInserted && !field.empty())
    QueryIntoField(Driver, u"select DBINFO(\"sqlca.sqlerrd1\") from systables where tabid=1", MemRec, field);
}

// ---- the driver ----------------------------------------------------------------------------------------

TCustomSQLDataDriverKv::TCustomSQLDataDriverKv(TComponent* AOwner)
    : TDataDriverKv(AOwner), FDynaSQLParams(this), FMacroVars(this) {
  // Virtual calls made from a constructor reach this class's factories, not a derived class's
  // overrides. With ResolveToDataSet off, records are written through the SQL commands.
  RecreateCommands();
  SetResolveToDataSet(false);
}

TCustomSQLDataDriverKv::~TCustomSQLDataDriverKv() {
  // Stops the design database from notifying a driver that no longer exists.
  if (FDesignDataBase) FDesignDataBase->RemoveFreeNotification(this);
}

std::unique_ptr<TCustomSQLCommandKv> TCustomSQLDataDriverKv::NewDriverCommand() {
  return std::make_unique<TCustomSQLCommandKv>(this, cthSelectQuery);
}

// For each of the six slots, its factory makes a new command that takes over the old one's text
// and type and replaces it. The old command is freed when c leaves scope at the end of the
// iteration.
void TCustomSQLDataDriverKv::RecreateCommands() {
  using TFactory = std::unique_ptr<TCustomSQLCommandKv> (TCustomSQLDataDriverKv::*)();
  const std::pair<std::unique_ptr<TCustomSQLCommandKv>*, TFactory> slots[] = {
      {&FSelectCommand, &TCustomSQLDataDriverKv::CreateSelectCommand},
      {&FUpdateCommand, &TCustomSQLDataDriverKv::CreateUpdateCommand},
      {&FInsertCommand, &TCustomSQLDataDriverKv::CreateInsertCommand},
      {&FDeleteCommand, &TCustomSQLDataDriverKv::CreateDeleteCommand},
      {&FGetrecCommand, &TCustomSQLDataDriverKv::CreateGetrecCommand},
      {&FServiceCommand, &TCustomSQLDataDriverKv::NewDriverCommand}};
  for (auto [slot, factory] : slots) {
    std::unique_ptr<TCustomSQLCommandKv> c = (this->*factory)();
    if (*slot) c->Assign(slot->get());
    std::swap(*slot, c);
    // The type is set only when the slot was empty, and only after the swap, so DefaultCommandType
    // compares against the command now in the slot.
    if (!c) (*slot)->SetCommandType(DefaultCommandType(slot->get()));
  }
}

TSQLCommandTypeKv TCustomSQLDataDriverKv::DefaultCommandType(const TCustomSQLCommandKv* Command) const {
  // Select and get-record commands are select queries; every other slot, the service command
  // included, is an update query.
  return Command && (Command == FSelectCommand.get() || Command == FGetrecCommand.get()) ? cthSelectQuery : cthUpdateQuery;
}

void TCustomSQLDataDriverKv::SetDesignDataBase(TComponent* Value) {
  if (Value == FDesignDataBase) return;
  if (FDesignDataBase) FDesignDataBase->RemoveFreeNotification(this);
  FDesignDataBase = Value;
  // The free notification lets Notification clear the pointer when that component is removed.
  if (Value) Value->FreeNotification(this);
}

TComponent* TCustomSQLDataDriverKv::GetDesignDataBase() const {
  // A design database from the connection provider takes precedence over the one set here.
  if (IConnectionProviderKv* p = GetConnectionProvider())
    if (TComponent* db = p->GetDesignDataBase()) return db;
  return FDesignDataBase;
}

void TCustomSQLDataDriverKv::Notification(TComponent* AComponent, TOperation Operation) {
  TDataDriverKv::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FDesignDataBase) FDesignDataBase = nullptr;
}

std::unique_ptr<TCustomSQLDataDriverKv> TCustomSQLDataDriverKv::CreateDesignCopy() {
  // The copy has no owner; the caller owns it.
  auto copy = std::make_unique<TCustomSQLDataDriverKv>(nullptr);
  copy->AssignFromDesignDriver(this);
  return copy;
}

void TCustomSQLDataDriverKv::AssignFromDesignDriver(TCustomSQLDataDriverKv* DesignDriver) {
  // The service command and the design database are not copied.
  if (!DesignDriver || DesignDriver == this) return;
  FSelectCommand->Assign(DesignDriver->FSelectCommand.get());
  FUpdateCommand->Assign(DesignDriver->FUpdateCommand.get());
  FInsertCommand->Assign(DesignDriver->FInsertCommand.get());
  FDeleteCommand->Assign(DesignDriver->FDeleteCommand.get());
  FGetrecCommand->Assign(DesignDriver->FGetrecCommand.get());
  FSpecParams.Assign(&DesignDriver->FSpecParams);
  FDynaSQLParams.Assign(&DesignDriver->FDynaSQLParams);
  FMacroVars.Assign(&DesignDriver->FMacroVars);
}

void TCustomSQLDataDriverKv::CommandTextsObsolete() {
  // Slots are checked because a macro change can arrive before RecreateCommands has filled them.
  for (auto* c : {FSelectCommand.get(), FUpdateCommand.get(), FInsertCommand.get(), FDeleteCommand.get(), FGetrecCommand.get(),
                  FServiceCommand.get()})
    if (c) c->SetObsolete();
}

void TCustomSQLDataDriverKv::CommandTextChanged(TCustomSQLCommandKv* Command) {
  // Only the select command's text shapes the data structure, so only its change tells consumers
  // the structure changed.
  if (Command && Command == FSelectCommand.get()) NotifyConsumerStructChanged();
}

void TCustomSQLDataDriverKv::ApplyFilterText(const String& FilterText) {
  TSpecMacrosKv& m = FMacroVars.SpecMacros();
  // Example: "A=1" gives "WHERE A=1" with smuFilterAsWhereClauseKv, or "AND (A=1)" with only
  // smuFilterWithANDPrecedingKv; the where-clause usage wins when both are set. Without either
  // flag the value is left as it was. Empty text always clears it.
  if (FilterText.empty()) m.SetFilterMacroValue(String());
  else if (SpecMacrosUsages() & smuFilterAsWhereClauseKv) m.SetFilterMacroValue(u"WHERE " + FilterText);
  else if (SpecMacrosUsages() & smuFilterWithANDPrecedingKv) m.SetFilterMacroValue(u"AND (" + FilterText + u")");
}

void TCustomSQLDataDriverKv::ApplyOrderByText(const String& OrderByText) {
  TSpecMacrosKv& m = FMacroVars.SpecMacros();
  // As for the filter: "N" gives "ORDER BY N", or ", N" with only the comma usage; empty text
  // clears the value.
  if (OrderByText.empty()) m.SetSortOrderMacroValue(String());
  else if (SpecMacrosUsages() & smuSortOrderAsOrderByClauseKv) m.SetSortOrderMacroValue(u"ORDER BY " + OrderByText);
  else if (SpecMacrosUsages() & smuSortOrderWithCommaPrecedingKv) m.SetSortOrderMacroValue(u", " + OrderByText);
}

int TCustomSQLDataDriverKv::ExecuteCommand(TCustomSQLCommandKv* Command, TDataSet*& Cursor, bool& FreeOnEof) {
  // A handler replaces the whole default path.
  if (OnExecuteCommand) return OnExecuteCommand(this, Command, Cursor, FreeOnEof);
  return DefaultExecuteCommand(Command, Cursor, FreeOnEof);
}

int TCustomSQLDataDriverKv::DefaultExecuteCommand(TCustomSQLCommandKv* Command, TDataSet*& Cursor, bool& FreeOnEof) {
  // With a connection the command runs itself, which means provider then resolver. Without one,
  // the resolver is asked first and the command's own path is the last resort, returning -1 when
  // nothing handles it.
  if (HaveDataConnection()) return Command->Execute(Cursor, FreeOnEof);
  if (TSQLDataDriverResolver* r = GetSQLDataDriverResolver()) {
    bool processed = false;
    const int result = r->ExecuteCommand(this, Command, Cursor, FreeOnEof, processed);
    if (processed) return result;
  }
  return Command->Execute(Cursor, FreeOnEof);
}

bool TCustomSQLDataDriverKv::ConnectionIsPostponed() const {
  IConnectionProviderKv* p = GetConnectionProvider();
  return p && p->ConnectionIsPostponed();
}

void TCustomSQLDataDriverKv::AddPostponedActivationDataSet(TDataSet* ADataSet) {
  if (IConnectionProviderKv* p = GetConnectionProvider()) p->AddPostponedActivationDataSet(ADataSet);
}

bool TCustomSQLDataDriverKv::FieldUsedInDynaSQL(const String& FieldName, TUpdateStatus Kind) const {
  // Only the AUTO_INCREMENT_FIELD spec field, and only in inserts, is left out so the server fills
  // it; updates and deletes use every field.
  return !(Kind == usInserted && SameText(FieldName, FSpecParams.Values(u"AUTO_INCREMENT_FIELD")));
}

void TCustomSQLDataDriverKv::StructBuilt(TMTDataStructKv* DataStruct) {
  TDataDriverKv::StructBuilt(DataStruct);
  const String name = FSpecParams.Values(u"AUTO_INCREMENT_FIELD");
  if (name.empty()) return;
  TMTDataFieldKv* f = DataStruct->FindField(name);
  if (!f) return;
  // Numeric types only; a field of any other type, or an absent one, is left as it was.
  switch (f->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord: case ftShortint:
    case ftByte: case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle:
      f->SetAutoIncrement(true);
      break;
    default: break;
  }
}

void TCustomSQLDataDriverKv::GenerateDynamicSQLCommand(TMemoryRecordKv* MemRec, TCustomSQLCommandKv* Command) {
  // Operations are chosen from the driver's own, then the resolver's, then the module default,
  // then a local base instance.
  TServerSpecOperationsKv* ops = ServerSpecOperations();
  if (!ops && GetSQLDataDriverResolver()) ops = GetSQLDataDriverResolver()->GetServerSpecOperations();
  if (!ops) ops = DefaultServerSpecOperations();
  TServerSpecOperationsKv fallback;  // the module's state was never set up
  (ops ? ops : &fallback)->GenerateDynaSQLCommand(this, MemRec, Command);
}

void TCustomSQLDataDriverKv::GetBackUpdatedValues(TMemoryRecordKv* MemRec, TCustomSQLCommandKv* Command, TDataSet* ResDataSet) {
  // A handler replaces the default fetch entirely.
  if (OnGetBackUpdatedValues) OnGetBackUpdatedValues(this, MemRec, Command, ResDataSet);
  else DefaultGetUpdatedServerValues(MemRec, Command, ResDataSet);
}

void TCustomSQLDataDriverKv::DefaultGetUpdatedServerValues(TMemoryRecordKv* MemRec, TCustomSQLCommandKv* Command,
                                                           TDataSet* ResDataSet) {
  bool processed = false;
  // Each later step runs only if no earlier one reported the fetch processed.
  if (IConnectionProviderKv* p = GetConnectionProvider()) p->GetBackUpdatedValues(this, MemRec, Command, ResDataSet, processed);
  if (!processed)
    if (TSQLDataDriverResolver* r = GetSQLDataDriverResolver()) r->GetBackUpdatedValues(this, MemRec, Command, ResDataSet, processed);
  if (!processed)
    if (TServerSpecOperationsKv* ops = ServerSpecOperations()) ops->GetBackUpdatedValues(this, MemRec, Command, ResDataSet);
}

int TCustomSQLDataDriverKv::DoUpdateRecord(TMemTableDataKv* Data, TMemoryRecordKv* MemRec) {
  // In dataset mode the base dataset path writes the record, and its bool becomes 0 or -1.
  if (ResolveToDataSet()) return TDataDriverKv::DefaultUpdateRecord(Data, MemRec) ? 0 : -1;
  const TUpdateStatus kind = MemRec->UpdateStatus();
  const unsigned o = FDynaSQLParams.Options();
  TCustomSQLCommandKv* command = nullptr;
  // Dynamic SQL is used per update status, as chosen by the option flags, and is generated into
  // the service command.
  if ((kind == usModified && (o & dsoDynamicSQLUpdateKv)) || (kind == usInserted && (o & dsoDynamicSQLInsertKv)) ||
      (kind == usDeleted && (o & dsoDynamicSQLDeleteKv))) {
    GenerateDynamicSQLCommand(MemRec, FServiceCommand.get());
    // Nothing left to write (every update field unchanged): done without a statement.
    if (FServiceCommand->CommandText().Count() == 0) return 0;
    command = FServiceCommand.get();
  } else {
    // Statuses other than inserted and deleted, unmodified included, use the update command.
    command = kind == usInserted ? FInsertCommand.get() : (kind == usDeleted ? FDeleteCommand.get() : FUpdateCommand.get());
  }
  // Plain parameters take current values; OLD_ parameters take old values inside RefreshParams.
  command->RefreshParams(MemRec, dvvValueKv);
  TDataSet* cursor = nullptr;
  bool freeOnEof = false;
  const int result = ExecuteCommand(command, cursor, freeOnEof);
  // The cursor returned is freed here when FreeOnEof handed it over; the fetch below may still
  // read it.
  std::unique_ptr<TDataSet> owned(cursor && freeOnEof ? cursor : nullptr);
  // Values the server generated are fetched only for a statement that ran.
  if (result >= 0) GetBackUpdatedValues(MemRec, command, cursor);
  return result;
}

bool TCustomSQLDataDriverKv::DefaultUpdateRecord(TMemTableDataKv* MemTableData, TMemoryRecordKv* MemRec) {
  int result = -1;
  bool processed = false;
  // Provider, then resolver, then server operations, then the driver's own path; the first one
  // that processes the record decides. A result of 0 or more counts as applied.
  if (IConnectionProviderKv* p = GetConnectionProvider()) {
    result = p->UpdateRecord(this, MemTableData, MemRec, processed);
    if (processed) return result >= 0;
  }
  if (TSQLDataDriverResolver* r = GetSQLDataDriverResolver()) {
    result = r->UpdateRecord(this, MemTableData, MemRec, processed);
    if (processed) return result >= 0;
  }
  TServerSpecOperationsKv* ops = ServerSpecOperations();
  result = ops ? ops->UpdateRecord(this, MemTableData, MemRec) : DoUpdateRecord(MemTableData, MemRec);
  // A command that nothing executed did not apply the record.
  return result >= 0;
}

void TCustomSQLDataDriverKv::DefaultProduceDataReader(TDataSet*& DataReader, bool& FreeOnEof) {
  if (ProviderDataSet()) {
    TDataDriverKv::DefaultProduceDataReader(DataReader, FreeOnEof);
    return;
  }
  // The caller receives the reader together with FreeOnEof and owns it when that is true. The
  // reader is opened here if the command left it closed.
  ExecuteCommand(FSelectCommand.get(), DataReader, FreeOnEof);
  if (DataReader && !DataReader->Active()) DataReader->Open();
}

void TCustomSQLDataDriverKv::DefaultBuildDataStruct(TMTDataStructKv* DataStruct) {
  if (ProviderDataSet() || ReaderDataSet()) {
    TDataDriverKv::DefaultBuildDataStruct(DataStruct);
    return;
  }
  TDataSet* cursor = nullptr;
  bool freeOnEof = false;
  // The select is run only to read its field definitions; the cursor is closed again, and owned
  // frees it when the driver handed it over. StructBuilt then marks the auto-increment field.
  ExecuteCommand(FSelectCommand.get(), cursor, freeOnEof);
  if (!cursor) throw Exception(String(kvmsg::SSelectNoDataSet));
  std::unique_ptr<TDataSet> owned(freeOnEof ? cursor : nullptr);
  cursor->Open();
  cursor->FieldDefs().Update();
  DataStruct->BuildStructFromFieldDefs(cursor->FieldDefs());
  cursor->Close();
  StructBuilt(DataStruct);
}

bool TCustomSQLDataDriverKv::RefreshReaderParamsFromCursor(TDataSet* DataSet) {
  // True when any select parameter's value differs from the same-named field of DataSet, meaning
  // the reader must run again. Parameters without such a field are ignored; there is no change
  // without parameters or a dataset.
  if (ProviderDataSet()) return TDataDriverKv::RefreshReaderParamsFromCursor(DataSet);
  TParams* params = FSelectCommand->GetParams();
  if (!params || !DataSet) return false;
  for (const auto& p : *params)
    if (TField* f = DataSet->FindField(p->Name()))
      if (!KvVarEquals(p->Value(), f->AsVariant())) return true;
  return false;
}

void TCustomSQLDataDriverKv::SetReaderParamsFromCursor(TDataSet* DataSet) {
  if (ProviderDataSet()) {
    TDataDriverKv::SetReaderParamsFromCursor(DataSet);
    return;
  }
  TParams* params = FSelectCommand->GetParams();
  if (!params || !DataSet) return;
  DataSet->FieldDefs().Update();
  // Every select parameter takes type and value from DataSet's field of the same name and is left
  // unbound.
  for (const auto& p : *params) {
    TField* f = DataSet->FieldByName(p->Name());
    p->SetDataType(f->DataType());
    p->SetValue(f->AsVariant());
    p->SetBound(false);
  }
  FSelectCommand->SetParams(params);
}

void TCustomSQLDataDriverKv::DefaultRefreshRecord(TMemTableDataKv* MemTableData, TMemoryRecordKv* MemRec) {
  if (ResolveToDataSet()) {
    TDataDriverKv::DefaultRefreshRecord(MemTableData, MemRec);
    return;
  }
  // Oldest values are used so the key matches the row as the server holds it, even after local
  // edits.
  FGetrecCommand->RefreshParams(MemRec, dvvOldestValue);
  TDataSet* cursor = nullptr;
  bool freeOnEof = false;
  ExecuteCommand(FGetrecCommand.get(), cursor, freeOnEof);
  std::unique_ptr<TDataSet> owned(cursor && freeOnEof ? cursor : nullptr);
  if (cursor && !cursor->Active()) cursor->Open();
  // A missing cursor or an empty result raises SNoFreshRecord before the record enters edit state.
  if (!cursor || cursor->IsEmpty()) throw Exception(String(kvmsg::SNoFreshRecord));
  MemRec->EditForRefresh();
  try {
    for (int i = 0; i < MemRec->ValueCount(); ++i) AssignFieldValue(MemTableData, MemRec, i, dvvValueKv, cursor);
  } catch (...) {
    MemRec->Post();
    throw;
  }
  MemRec->Post();
}
