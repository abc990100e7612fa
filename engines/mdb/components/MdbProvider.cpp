// Provider support of the dataset, query and table components: what a data provider asks of them to
// run statements, find the table and order of a result and feed parameters.

#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/runtime/MdbSQLText.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "platform/rtl/SysUtils.h"

namespace {

// One word of an SQL text as the provider helpers read it: a name (plain or quoted, quotes taken off),
// a quoted literal, a number, or one punctuation character.
struct TSQLWord {
  String Text;
  bool Name = false;     // an identifier or keyword (quoted or not)
  bool Quoted = false;   // written in quotes: never a keyword
};

bool IsWordChar(char16_t C) {
  return C == u'_' || C == u'@' || C == u'$' || C >= 0x80 || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') ||
         (C >= u'a' && C <= u'z');
}

// The words of SQL, comments skipped (the lexer's rules for comments and quotes, MdbSQLText.h).
std::vector<TSQLWord> SQLWords(std::u16string_view SQL) {
  std::vector<TSQLWord> Words;
  const auto Quoted = [&](std::size_t i) {
    TSQLWord W;
    W.Name = SQL[i] != u'\'';
    W.Quoted = true;
    i = MdbSQLQuotedEnd(SQL, i, &W.Text);
    Words.push_back(std::move(W));
    return i;
  };
  MdbSQLScan(SQL, Quoted, [&](std::size_t i) -> std::size_t {
    const char16_t C = SQL[i];
    if (C == u' ' || C == u'\t' || C == u'\r' || C == u'\n') return 1;
    if (!IsWordChar(C)) {
      Words.push_back({String(1, C), false, false});
      return 1;
    }
    TSQLWord W;
    const std::size_t Start = i;
    while (i < SQL.size() && IsWordChar(SQL[i])) W.Text += SQL[i++];
    W.Name = !(W.Text[0] >= u'0' && W.Text[0] <= u'9');
    Words.push_back(std::move(W));
    return i - Start;
  });
  return Words;
}

bool IsKeyword(const TSQLWord& W, std::u16string_view Keyword) { return W.Name && !W.Quoted && SameText(W.Text, Keyword); }
bool IsPunct(const TSQLWord& W, char16_t C) { return !W.Name && !W.Quoted && W.Text.size() == 1 && W.Text[0] == C; }

// A name with its qualifiers ("db.t", "t.c") read from Words at i; the last part is returned and i moves
// past it. Empty when no name stands at i.
String ReadQualifiedName(const std::vector<TSQLWord>& Words, std::size_t& i) {
  if (i >= Words.size() || !Words[i].Name) return String();
  String Name = Words[i++].Text;
  while (i + 1 < Words.size() && IsPunct(Words[i], u'.') && Words[i + 1].Name) {
    Name = Words[i + 1].Text;
    i += 2;
  }
  return Name;
}

void AppendListItem(String& List, const String& Item) {
  if (!List.empty()) List += u';';
  List += Item;
}

}  // namespace

String MdbTableNameOfSQL(std::u16string_view SQL) {
  const std::vector<TSQLWord> Words = SQLWords(SQL);
  for (std::size_t i = 0; i < Words.size(); ++i) {
    if (!IsKeyword(Words[i], u"FROM")) continue;
    std::size_t At = i + 1;
    return ReadQualifiedName(Words, At);
  }
  return String();
}

std::unique_ptr<TIndexDef> MdbIndexDefOfOrderBy(std::u16string_view SQL) {
  const std::vector<TSQLWord> Words = SQLWords(SQL);
  // The ORDER BY of the outermost statement: the last one outside parentheses.
  std::size_t Start = Words.size();
  int Depth = 0;
  for (std::size_t i = 0; i + 1 < Words.size(); ++i) {
    if (IsPunct(Words[i], u'(')) ++Depth;
    else if (IsPunct(Words[i], u')')) --Depth;
    else if (Depth == 0 && IsKeyword(Words[i], u"ORDER") && IsKeyword(Words[i + 1], u"BY")) Start = i + 2;
  }
  if (Start >= Words.size()) return nullptr;
  String Fields, DescFields, CaseInsFields;
  std::size_t i = Start;
  while (true) {
    const String Name = ReadQualifiedName(Words, i);
    if (Name.empty()) return nullptr;
    AppendListItem(Fields, Name);
    for (; i < Words.size() && Words[i].Name && !Words[i].Quoted; ++i) {
      if (SameText(Words[i].Text, u"DESC")) AppendListItem(DescFields, Name);
      else if (SameText(Words[i].Text, u"NOCASE")) AppendListItem(CaseInsFields, Name);
      else if (!SameText(Words[i].Text, u"ASC")) return nullptr;
    }
    if (i < Words.size() && IsPunct(Words[i], u',')) {
      ++i;
      continue;
    }
    if (i < Words.size() && !IsPunct(Words[i], u';')) return nullptr;
    break;
  }
  auto Def = std::make_unique<TIndexDef>(nullptr, String(), Fields, TIndexOptions{});
  Def->SetDescFields(DescFields);
  Def->SetCaseInsFields(CaseInsFields);
  return Def;
}

// ---- dataset component ---------------------------------------------------------------------------------

int TMdbDataSet::PSRunStatement(const String& ASQL, const TParams* AParams, std::unique_ptr<TDataSet>* ResultSet) {
  const bool WasHeld = DatabaseFlag(kMdbProviderFlag);
  SetDatabaseFlag(kMdbProviderFlag, true);
  try {
    // Owned from the start: a statement that fails to parse or run frees its query on the way out.
    auto Query = std::make_unique<TMdbQuery>(nullptr);
    Query->SetInMemory(InMemory());
    Query->SetDatabaseName(DatabaseName());
    Query->SetSessionName(SessionName());
    Query->SetSQL(TMdbQuery::ProviderSQLToSQL(ASQL));
    if (AParams != nullptr) {
      TParams& Mine = Query->Params();
      if (Mine.Count() == 0) {
        Mine.Assign(AParams);
      } else {
        // Positional: the provider's values go to the text's parameters in order, under the text's names.
        for (int i = 0; i < AParams->Count(); ++i) {
          if (i < Mine.Count()) {
            const String Name = Mine[i]->Name();
            Mine[i]->Assign((*AParams)[i]);
            Mine[i]->SetName(Name);
          } else {
            Mine.AddParam()->Assign((*AParams)[i]);
          }
        }
      }
    }
    Query->ExecSQL();
    const int Rows = Query->RowsAffected();
    if (ResultSet != nullptr) *ResultSet = std::move(Query);
    if (!WasHeld) SetDatabaseFlag(kMdbProviderFlag, false);
    return Rows;
  } catch (...) {
    if (!WasHeld) SetDatabaseFlag(kMdbProviderFlag, false);
    throw;
  }
}

void TMdbDataSet::PSFinishTransaction(bool Commit) {
  (void)Commit;
  SetDatabaseFlag(kMdbProviderFlag, false);
}

bool TMdbDataSet::PSApplyRecordUpdate(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!OnUpdateRecord || Delta == nullptr) return false;
  TUpdateAction Action = uaFail;
  OnUpdateRecord(*Delta, UpdateKind, Action);
  return Action == uaApplied;
}

// ---- query component -----------------------------------------------------------------------------------

String TMdbQuery::ProviderSQLToSQL(const String& Text) { return ::ProviderSQLToSQL(Text); }

String TMdbQuery::PSGetUpdateTableName() { return MdbTableNameOfSQL(FSQL->Text()); }

void TMdbQuery::PSAssignCommandText(const String& Text) {
  if (!Text.empty()) SetSQL(Text);
}

void TMdbQuery::PSAssignParams(const TParams& AParams) {
  if (AParams.Count() > 0) FParams.Assign(&AParams);
  Close();
}

std::unique_ptr<TIndexDef> TMdbQuery::PSGetOrderIndexDef() {
  if (auto Def = TMdbDataSet::PSGetOrderIndexDef()) return Def;
  return MdbIndexDefOfOrderBy(FSQL->Text());
}

// ---- table component -----------------------------------------------------------------------------------

void TMdbTable::PSAssignCommandText(const String& Text) {
  if (!Text.empty()) SetTableName(Text);
}

bool TMdbTable::IndexFieldsExist(const TIndexDef& Def) const {
  // Without field objects nothing can be checked: the definition stands.
  if (FieldCount() == 0) return true;
  std::vector<String> Names;
  SplitFieldList(Names, Def.Fields());
  for (const String& N : Names)
    if (FindField(N) == nullptr) return false;
  return true;
}

std::unique_ptr<TIndexDef> TMdbTable::PSGetOrderIndexDef() {
  IndexDefs().Update();
  const TIndexDef* Chosen = nullptr;
  try {
    if (!IndexName().empty()) Chosen = IndexDefs().Find(IndexName());
    else if (!IndexFieldNames().empty()) Chosen = IndexDefs().FindIndexForFields(IndexFieldNames());
  } catch (const Exception&) {
    Chosen = nullptr;  // a stale name gives no order rather than an error
  }
  if (Chosen != nullptr && !IndexFieldsExist(*Chosen)) Chosen = nullptr;
  for (const TIndexOptions Option : {TIndexOptions(ixPrimary), TIndexOptions(ixUnique)}) {
    for (int i = 0; Chosen == nullptr && i < IndexDefs().Count(); ++i) {
      const TIndexDef* D = IndexDefs().Items(i);
      if ((D->Options() & Option) != 0 && IndexFieldsExist(*D)) Chosen = D;
    }
  }
  if (Chosen == nullptr) return nullptr;
  auto Def = std::make_unique<TIndexDef>(nullptr, String(), String(), TIndexOptions{});
  Def->Assign(Chosen);
  return Def;
}

void TMdbTable::PSAssignParams(const TParams& AParams) {
  if (AParams.Count() > 0) {
    Open();
    const auto AssignAll = [&]() {
      for (int i = 0; i < AParams.Count(); ++i) {
        const TParam* P = AParams[i];
        TField* Target = P->Name().empty() ? GetIndexField(i) : FieldByName(P->Name());
        P->AssignToField(*Target);
      }
    };
    SetRangeStart();
    AssignAll();
    SetRangeEnd();
    AssignAll();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSResetState();
}
