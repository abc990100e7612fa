// Statements a data provider runs through the dataset and query components.
#include "MdbQueryTestSupport.h"

namespace {

class MdbQueryProvider : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    T = MakeTable(u"Order", {{u"id", ftInteger}, {u"qty", ftInteger}}, {{"1", "5"}, {"2", "7"}, {"3", "7"}});
  }
  std::vector<std::string> RowsOf(const std::string& Table) {
    std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id, qty FROM [" + Table + "]"));
    Q->Open();
    return Sorted(Rows(Q.get()));
  }
  TMdbTable* T = nullptr;
};

TEST_F(MdbQueryProvider, RunStatementTakesProviderQuotesAndParamsByPosition) {
  TParams Params;
  Params.CreateParam(ftInteger, u"Low", ptInput)->SetAsInteger(6);
  Params.CreateParam(ftInteger, u"High", ptInput)->SetAsInteger(7);
  // The text names its parameters :a and :b; the provider's values go to them by position.
  EXPECT_EQ(T->PSRunStatement(u"SELECT id, qty INTO @ Select @ FROM @ Order @ WHERE qty >= :a AND qty <= :b",
                              &Params, nullptr),
            2);
  EXPECT_EQ(RowsOf("Select"), Lines({"2 7", "3 7"}));
  // A text without parameters takes the provider's list as it is.
  TParams Named;
  Named.CreateParam(ftInteger, u"k", ptInput)->SetAsInteger(1);
  EXPECT_EQ(T->PSRunStatement(u"SELECT id, qty INTO @ Table @ FROM @ Order @", &Named, nullptr), 3);
  EXPECT_EQ(T->Database(), nullptr);
}

TEST_F(MdbQueryProvider, RunStatementHandsBackItsQueryOrFreesIt) {
  // Run under the leak checker: the query made for each statement is freed on every way out.
  std::unique_ptr<TDataSet> Result;
  EXPECT_EQ(T->PSRunStatement(u"SELECT id INTO c1 FROM [Order] WHERE id = 1", nullptr, &Result), 1);
  auto* Q = dynamic_cast<TMdbQuery*>(Result.get());
  ASSERT_NE(Q, nullptr);
  EXPECT_EQ(Q->RowsAffected(), 1);
  Result.reset();
  EXPECT_THROW(T->PSRunStatement(u"SELECT id INTO c2 FROM nowhere", nullptr, &Result), Exception);
  EXPECT_FALSE(Result);
  EXPECT_THROW(T->PSRunStatement(u"SELECT id FROM", nullptr, nullptr), Exception);
  EXPECT_EQ(T->Database(), nullptr);
}

TEST_F(MdbQueryProvider, RunStatementKeepsAProviderTransactionsDatabase) {
  T->PSBeginTransaction();
  TMdbDatabase* Held = T->Database();
  ASSERT_NE(Held, nullptr);
  EXPECT_EQ(T->PSRunStatement(u"SELECT id INTO c3 FROM [Order] WHERE id = 3", nullptr, nullptr), 1);
  EXPECT_THROW(T->PSRunStatement(u"SELECT id FROM nowhere", nullptr, nullptr), Exception);
  EXPECT_EQ(T->Database(), Held);
  T->PSFinishTransaction(true);
  EXPECT_EQ(T->Database(), nullptr);
}

}  // namespace
