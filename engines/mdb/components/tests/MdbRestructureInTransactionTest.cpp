// A table rebuilt while its session has a transaction open: the rebuild is refused before anything is
// built, so the table keeps its rows and nothing is left beside it, and the transaction's own rows
// go with its COMMIT or ROLLBACK.
#include "MdbComponentsTestSupport.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/db/testing/DataSetIds.h"

namespace {

class MdbRestructureInTransaction : public MdbComponentsTest {
 protected:
  TMdbTable* Table() {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(u"t1");
    T->FieldDefs().Add(u"id", ftInteger);
    T->CreateTable();
    T->Open();
    for (int i = 1; i <= 2; ++i) {
      T->Append();
      T->FieldByName(u"id")->SetAsInteger(i);
      T->Post();
    }
    return T;
  }
  static int TableCount(TMdbDatabase* D) { return static_cast<int>(D->GetTablesInfo(false).size()); }
};

TEST_F(MdbRestructureInTransaction, IsRefusedAndTheTransactionEndsEitherWay) {
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    TMdbTable* T = Table();
    TMdbDatabase* D = T->OpenDatabase();
    ASSERT_NE(D, nullptr);
    const int Tables = TableCount(D);
    D->Handle()->StartTransaction();
    T->Append();
    T->FieldByName(u"id")->SetAsInteger(3);
    T->Post();
    T->Close();
    T->RestructureFieldDefs().Add(u"z", aftInteger, 0, false);
    String Log;
    EXPECT_FALSE(T->RestructureTable(Log));
    EXPECT_NE(StringToUTF8(Log).find("inside a transaction"), std::string::npos) << StringToUTF8(Log);
    EXPECT_EQ(TableCount(D), Tables);
    if (Commit) D->Handle()->Commit(false);
    else D->Handle()->Rollback();
    T->Open();
    EXPECT_EQ(T->FieldDefs().Count(), 1);
    EXPECT_EQ(dbtest::Ids(*T, u"id"), Commit ? std::vector<int>({1, 2, 3}) : std::vector<int>({1, 2}));
    T->Close();
    // Outside the transaction the same rebuild goes ahead (opening took the working copies back).
    T->RestructureFieldDefs().Add(u"z", aftInteger, 0, false);
    EXPECT_TRUE(T->RestructureTable(Log)) << StringToUTF8(Log);
    T->Open();
    EXPECT_EQ(T->FieldDefs().Count(), 2);
    T->Close();
    T->CloseDatabase(D);
    T->DeleteTable(true);
  }
}

}  // namespace
