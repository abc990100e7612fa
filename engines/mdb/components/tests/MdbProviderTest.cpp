// What a data provider asks of the dataset, query and table components.
#include "MdbComponentsTestSupport.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "platform/rtl/SysUtils.h"

namespace {

class MdbProvider : public MdbComponentsTest {
 protected:
  // Id (primary), Code (unique), Name; rows (Id, Code): (1, 30), (2, 20), (3, 10), (4, 20).
  TMdbTable* Coded(const String& Name) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(Name);
    T->FieldDefs().Add(u"Id", ftInteger);
    T->FieldDefs().Add(u"Code", ftInteger);
    T->FieldDefs().Add(u"Name", ftString, 10);
    T->IndexDefs().Add(u"ByCode", u"Code", 0);
    T->IndexDefs().Add(u"PK", u"Id", ixPrimary);
    T->IndexDefs().Add(u"ByName", u"Name", ixUnique);
    T->CreateTable();
    T->Open();
    const int Codes[] = {30, 20, 10, 20};
    for (int i = 0; i < 4; ++i) {
      T->Append();
      T->FieldByName(u"Id")->SetAsInteger(i + 1);
      T->FieldByName(u"Code")->SetAsInteger(Codes[i]);
      T->FieldByName(u"Name")->SetAsString(u"n" + IntToStr(i + 1));
      T->Post();
    }
    return T;
  }
};

TEST(MdbProviderSQL, TableNameAndOrderOfAStatement) {
  struct Case {
    const char16_t* SQL;
    const char16_t* Table;
    const char16_t* Fields;  // nullptr: no order
    const char16_t* Desc;
    const char16_t* CaseIns;
  };
  const Case Cases[] = {
      {u"SELECT * FROM Orders", u"Orders", nullptr, u"", u""},
      {u"select a from mem.[Order Lines] t order by a desc, t.b", u"Order Lines", u"a;b", u"a", u""},
      {u"SELECT x FROM `t` ORDER BY x NOCASE DESC;", u"t", u"x", u"x", u"x"},
      // A FROM or ORDER BY inside quotes, comments or a sub-query is not the statement's own.
      {u"SELECT 'FROM x' AS c /* from y */ FROM z ORDER BY (SELECT 1)", u"z", nullptr, u"", u""},
      {u"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b)", u"t", nullptr, u"", u""},
      {u"SELECT a FROM t ORDER BY 1", u"t", nullptr, u"", u""},
      {u"SELECT a FROM t ORDER BY a LIMIT 5", u"t", nullptr, u"", u""},
      {u"DELETE t", u"", nullptr, u"", u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUTF8(C.SQL));
    EXPECT_EQ(MdbTableNameOfSQL(C.SQL), String(C.Table));
    const std::unique_ptr<TIndexDef> Def = MdbIndexDefOfOrderBy(C.SQL);
    if (C.Fields == nullptr) {
      EXPECT_FALSE(Def);
      continue;
    }
    ASSERT_TRUE(Def);
    EXPECT_EQ(Def->Fields(), String(C.Fields));
    EXPECT_EQ(Def->DescFields(), String(C.Desc));
    EXPECT_EQ(Def->CaseInsFields(), String(C.CaseIns));
  }
}

// Parameters and positional markers are read as the lexer reads the text: nothing inside quotes or
// comments counts, and a quote inside a comment opens nothing.
TEST(MdbProviderSQL, ParametersAndMarkersOutsideQuotesAndComments) {
  struct Case {
    const char16_t* SQL;
    std::vector<String> Params;
    const char16_t* Marked;  // nullptr: unchanged
  };
  const Case Cases[] = {
      {u"SELECT * FROM t WHERE a = :a AND b = :B OR a = :A", {u"a", u"B"}, nullptr},
      {u"SELECT ':x', [:y], `:z`, \":w\" FROM t WHERE c = :\"my name\"", {u"my name"}, nullptr},
      {u"SELECT a::INTEGER, t:u FROM t", {}, nullptr},
      {u"SELECT * FROM t -- don't\nWHERE id = :id AND v = ?", {u"id"}, u"SELECT * FROM t -- don't\nWHERE id = :id AND v = :Mdb_MS_Param0"},
      {u"SELECT ? /* :no ? it's */ FROM t // :nor ?\nWHERE a = ?", {}, u"SELECT :Mdb_MS_Param0 /* :no ? it's */ FROM t // :nor ?\nWHERE a = :Mdb_MS_Param1"},
      {u"SELECT '?''?' FROM t WHERE a = '", {}, nullptr},
      {u"SELECT 1 /* unclosed ? :p", {}, nullptr},
      {u"select * from t where a=? and b=?", {}, u"select * from t where a=:Mdb_MS_Param0 and b=:Mdb_MS_Param1"},
      {u"select 'x' from t where a = 1", {}, nullptr},
      {u"select 'it''s', :p, [a]]b] from t where a=?", {u"p"}, u"select 'it''s', :p, [a]]b] from t where a=:Mdb_MS_Param0"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUTF8(C.SQL));
    EXPECT_EQ(MdbParamNamesOfSQL(C.SQL), C.Params);
    EXPECT_EQ(MdbReplacePositionalMarkers(C.SQL), String(C.Marked ? C.Marked : C.SQL));
  }
}

// The helpers read SQL text with the lexer's own comment and quote rules (MdbSQLText.h): on texts
// where a hand-made scanner would easily go wrong, the parameters they find are the lexer's parameter
// tokens, and the table they find is the name the lexer reads after the first FROM (the keyword table
// needs the started module).
TEST_F(MdbProvider, HelpersFindWhatTheLexerReads) {
  struct Case {
    const char16_t* SQL;
    std::vector<String> Params;
    const char16_t* Table;
  };
  const Case Cases[] = {
      // Quotes inside comments open nothing.
      {u"SELECT * FROM t -- it's :no\nWHERE a = :a", {u"a"}, u"t"},
      {u"SELECT * /* 'FROM x :no */ FROM t WHERE a = :a", {u"a"}, u"t"},
      {u"SELECT * FROM t // \"FROM x\nWHERE a = :a", {u"a"}, u"t"},
      // Comment marks inside quotes start no comment.
      {u"SELECT '-- :no', \"/* x\" FROM t WHERE a = :a -- */ :no", {u"a"}, u"t"},
      // Doubled closing quotes stand for themselves.
      {u"SELECT 'it''s :no' FROM t WHERE a = :a", {u"a"}, u"t"},
      {u"SELECT \"a\"\":no\" FROM \"my \"\"t\"\"\" WHERE a = :a", {u"a"}, u"my \"t\""},
      // Bracketed and back-quoted names, with their closing character doubled.
      {u"SELECT [a]]:no] FROM [my t] WHERE b = :b", {u"b"}, u"my t"},
      {u"SELECT `:no``x` FROM `t``2` WHERE b = :b", {u"b"}, u"t`2"},
      // A comment between FROM and the name.
      {u"SELECT a FROM /* x */ t2 WHERE a = :p AND b = :q", {u"p", u"q"}, u"t2"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUTF8(C.SQL));
    EXPECT_EQ(MdbParamNamesOfSQL(C.SQL), C.Params);
    EXPECT_EQ(MdbTableNameOfSQL(C.SQL), String(C.Table));
    std::vector<String> LexerParams;
    String LexerTable;
    TMdbLexer L(C.SQL);
    while (L.GetNextCommand()) {
      TToken T, Prev;
      for (bool Have = L.GetCurrentToken(T); Have; Prev = T, Have = L.GetNextToken(T)) {
        if (T.TokenType == tktParameter) LexerParams.push_back(T.Text);
        if (LexerTable.empty() && Prev.TokenType == tktReservedWord && Prev.ReservedWord == rwFROM) LexerTable = T.Text;
      }
    }
    EXPECT_EQ(LexerParams, C.Params);
    EXPECT_EQ(LexerTable, String(C.Table));
  }
}

TEST_F(MdbProvider, TableOrderFollowsTheCurrentIndexElseThePrimaryKey) {
  TMdbTable* T = Coded(u"Ordered");
  EXPECT_EQ(T->PSGetOrderIndexDef()->Fields(), u"Id");
  T->SetIndexName(u"ByCode");
  EXPECT_EQ(T->PSGetOrderIndexDef()->Fields(), u"Code");
  T->SetIndexFieldNames(u"Name");
  EXPECT_EQ(T->PSGetOrderIndexDef()->Name(), u"ByName");
  // An order on a field the dataset does not show is no order for the provider.
  T->Close();
  T->FieldDefs().Update();
  for (const char16_t* Name : {u"Id", u"Name"}) T->FieldDefs().Find(Name)->CreateField(T);
  T->SetIndexName(u"ByCode");
  T->Open();
  ASSERT_EQ(T->FindField(u"Code"), nullptr);
  EXPECT_EQ(T->PSGetOrderIndexDef()->Fields(), u"Id");
}

TEST_F(MdbProvider, TableParamsBecomeARangeOnTheCurrentIndex) {
  TMdbTable* T = Coded(u"Ranged");
  T->SetIndexName(u"ByCode");
  TParams ByPosition;
  ByPosition.CreateParam(ftInteger, String(), ptInput)->SetAsInteger(20);
  T->PSAssignParams(ByPosition);
  EXPECT_EQ(T->RecordCount(), 2);
  TParams ByName;
  ByName.CreateParam(ftInteger, u"Code", ptInput)->SetAsInteger(10);
  T->PSAssignParams(ByName);
  EXPECT_EQ(T->RecordCount(), 1);
  EXPECT_EQ(T->FieldByName(u"Id")->AsInteger(), 3);
  T->PSAssignParams(TParams());
  EXPECT_EQ(T->RecordCount(), 4);
}

TEST_F(MdbProvider, TableNameIsTheCommandText) {
  TMdbTable* T = Coded(u"Named");
  T->Close();
  EXPECT_EQ(T->PSGetUpdateTableName(), u"Named");
  T->PSAssignCommandText(String());
  EXPECT_EQ(T->TableName(), u"Named");
  T->PSAssignCommandText(u"Other");
  EXPECT_EQ(T->PSGetUpdateTableName(), u"Other");
  EXPECT_TRUE(T->PSIsSQLEngine());
  EXPECT_EQ(T->PSGetIdentifierQuote(), u" @ ");
}

TEST_F(MdbProvider, TransactionHoldsTheDatabaseUntilFinished) {
  TMdbTable* T = Coded(u"Held");
  T->Close();
  EXPECT_EQ(T->Database(), nullptr);
  T->PSBeginTransaction();
  EXPECT_NE(T->Database(), nullptr);
  EXPECT_FALSE(T->PSInsideTransaction());
  T->PSFinishTransaction(true);
  EXPECT_EQ(T->Database(), nullptr);
}

TEST_F(MdbProvider, RecordUpdateIsAppliedOnlyWhenTheHandlerSaysSo) {
  TMdbTable* T = Coded(u"Applied");
  EXPECT_FALSE(T->PSApplyRecordUpdate(ukInsert, T));
  TUpdateKind Seen = ukModify;
  for (const TUpdateAction Answer : {uaApplied, uaSkip, uaFail}) {
    T->OnUpdateRecord = [&](TDataSet& Delta, TUpdateKind Kind, TUpdateAction& Action) {
      EXPECT_EQ(&Delta, T);
      EXPECT_EQ(Action, uaFail);
      Seen = Kind;
      Action = Answer;
    };
    EXPECT_EQ(T->PSApplyRecordUpdate(ukDelete, T), Answer == uaApplied);
    EXPECT_EQ(Seen, ukDelete);
  }
}

TEST_F(MdbProvider, QueryCommandTextAndParams) {
  TMdbQuery Q(nullptr);
  Q.SetSQL(u"SELECT * FROM People WHERE Age > :Age ORDER BY Name DESC");
  EXPECT_EQ(Q.PSGetUpdateTableName(), u"People");
  ASSERT_TRUE(Q.PSGetOrderIndexDef());
  EXPECT_EQ(Q.PSGetOrderIndexDef()->DescFields(), u"Name");
  ASSERT_EQ(Q.PSGetCommandParams(), &Q.Params());
  TParams Values;
  Values.CreateParam(ftInteger, u"Age", ptInput)->SetAsInteger(30);
  Q.PSAssignParams(Values);
  EXPECT_EQ(Q.Params().ParamByName(u"Age")->AsInteger(), 30);
  Q.PSAssignCommandText(String());
  EXPECT_EQ(Q.PSGetUpdateTableName(), u"People");
  Q.PSAssignCommandText(u"SELECT * FROM Pets");
  EXPECT_EQ(Q.PSGetUpdateTableName(), u"Pets");
}

}  // namespace
