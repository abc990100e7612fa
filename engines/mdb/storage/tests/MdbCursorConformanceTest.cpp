// What every client of a cursor stands on, through the bracket a client takes a table in (a session,
// one cursor, one operation): posted rows read back in the cursor's order, a bookmark brings the
// cursor back to its row and stops leading anywhere once that row is deleted, a delete removes
// exactly its row, a saved table loads and saves again to the same bytes, and a table stream cut at
// any byte is refused with the table left as it was. One row of the table per way a client holds a
// table: in physical order or through an index, saved plain or compressed.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbTableAccess.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"

namespace {

struct TConformanceCase {
  const char* What;
  const char16_t* IndexName;  // empty: physical order
  TMdbCompressionAlgorithm Compression;
  // The ids as the cursor reads them after posting 3, 1, 0, 2 (0 with a NULL note).
  std::vector<std::string> Posted;
};

const TConformanceCase kCases[] = {
    {"physical order, plain", u"", acaNone, {"3:n3:note 3", "1:n1:note 1", "0:n0:", "2:n2:note 2"}},
    {"physical order, zlib", u"", acaZLIB, {"3:n3:note 3", "1:n1:note 1", "0:n0:", "2:n2:note 2"}},
    {"by index, bzip2", u"ByID", acaBZIP, {"0:n0:", "1:n1:note 1", "2:n2:note 2", "3:n3:note 3"}},
    {"by index, PPM", u"ByID", acaPPM, {"0:n0:", "1:n1:note 1", "2:n2:note 2", "3:n3:note 3"}},
};

class MdbCursorConformanceTest : public ::testing::TestWithParam<TConformanceCase> {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbEngineStartup();
    MdbOpenDatabase(Session, {"MEMORY"});
    for (const auto& [Name, Type, Size] : {std::tuple{u"ID", aftInteger, 0}, std::tuple{u"Name", aftWideString, 8},
                                           std::tuple{u"Note", aftWideMemo, 0}}) {
      TMdbFieldDef* F = Fields.AddCreated();
      F->SetName(Name);
      F->SetFieldDefDataType(Type, Size);
    }
    AddIndex(Indexes, u"ByID", u"ID");
  }
  void TearDown() override {
    Session.SetConnected(false);
    MdbEngineShutdown();
  }
  TMdbCursorParams Params() const {
    TMdbCursorParams P{u"T", GetParam().IndexName};
    P.MemoryTableAllocBy = 16;
    return P;
  }

  // Posts one row per id: Name "n<id>", Note "note <id>" (NULL for id 0).
  static void Post(TMdbTableOperation& Op, std::initializer_list<std::int32_t> Ids) {
    for (std::int32_t Id : Ids) {
      Byte* B = Op->CurrentRecordBuffer();
      Op->InternalInitRecord(B, true);
      Op->SetFieldData(0, &Id, B);
      const std::u16string Name = u"n" + std::u16string(1, char16_t(u'0' + Id));
      Op->SetFieldData(1, Name.c_str(), B);
      if (Id != 0) {
        const std::string Note = "note " + std::to_string(Id);
        const std::u16string Text(Note.begin(), Note.end());
        TMdbStream* S = Op->InternalCreateBlobStream(true, 2, bomWrite);
        S->Write(Text.data(), static_cast<Int64>(Text.size() * 2));
        S->SetModified(true);
        Op->InternalCloseBLOB(2);
      }
      Op.Post(true);
    }
  }
  // "id:name:note" of the row the cursor stands on.
  static std::string Row(TMdbTableOperation& Op) {
    std::int32_t Id = -1;
    Op->GetFieldData(0, &Id, Op->CurrentRecordBuffer());
    char16_t Name[16] = {};
    Op->GetFieldData(1, Name, Op->CurrentRecordBuffer());
    TMdbVariant Note;
    Op->GetFieldValue(&Note, 2, false, true);
    return std::to_string(Id) + ":" + StringToUTF8(Name) + ":" +
           (Note.IsNull() ? std::string() : StringToUTF8(String(Note.AsWideString().c_str())));  // value + NUL
  }
  // Every row in the cursor's order.
  std::vector<std::string> Rows() {
    TMdbTableOperation Op(Session, Params());
    Op.Open();
    std::vector<std::string> Out;
    Op->InternalFirst();
    while (Op->GetRecordBuffer(grmNext) == grrOK) Out.push_back(Row(Op));
    return Out;
  }
  std::vector<Byte> Save() {
    TMdbMemoryStream S;
    MdbRunTableOperation(Session, Params(), [&](TMdbCursor& C) {
      C.SaveTableToStream(&S, GetParam().Compression, 0, 4096, false, false);
    });
    return StreamBytes(S);
  }
  void Load(TStream& S) {
    MdbRunTableOperation(Session, Params(), [&](TMdbCursor& C) { C.LoadTableFromStream(&S); });
  }

  TMdbLocalSession Session;
  TMdbFieldDefs Fields;
  TMdbIndexDefs Indexes;
};

using TRowMark = std::array<Byte, sizeof(TMdbRecordID)>;

TRowMark BookmarkOf(const TMdbCursor& C) {
  TRowMark B;
  std::memcpy(B.data(), C.CurrentRecordBuffer() + C.Layout().BookmarkOffset, B.size());
  return B;
}

// Stands C on the record of B as a dataset's GotoBookmark does.
void GotoBookmark(TMdbCursor& C, const TRowMark& B) {
  C.GoToBookmark(B.data());
}

}  // namespace

TEST_P(MdbCursorConformanceTest, PostBookmarkDeleteSaveLoadAndEveryCut) {
  const TConformanceCase& Case = GetParam();
  {
    TMdbTableOperation Op(Session, Params());
    // The index only where the cursor reads through it: its pages would make the plain stream
    // several thousand bytes long, each a cut to load.
    Op.Open(&Fields, Case.IndexName[0] ? &Indexes : nullptr);
    Post(Op, {3, 1, 0, 2});
  }
  ASSERT_EQ(Rows(), Case.Posted);

  // The bookmarks of the second and the last row lead back to them after the cursor moved on; once
  // the second row is deleted its bookmark leads nowhere, and the other one still to its row.
  std::vector<std::string> Kept = Case.Posted;
  {
    TMdbTableOperation Op(Session, Params());
    Op.Open();
    Op->InternalFirst();
    ASSERT_EQ(Op->GetRecordBuffer(grmNext), grrOK);
    ASSERT_EQ(Op->GetRecordBuffer(grmNext), grrOK);
    const TRowMark Second = BookmarkOf(Op.Cursor());
    Op->InternalLast();
    ASSERT_EQ(Op->GetRecordBuffer(grmPrior), grrOK);
    const TRowMark Last = BookmarkOf(Op.Cursor());
    Op->InternalFirst();
    GotoBookmark(Op.Cursor(), Second);
    ASSERT_EQ(Op->GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(Row(Op), Case.Posted[1]);
    Op.Delete();
    Kept.erase(Kept.begin() + 1);
    GotoBookmark(Op.Cursor(), Second);
    EXPECT_FALSE(Op->IsRecordExists());
    GotoBookmark(Op.Cursor(), Last);
    EXPECT_TRUE(Op->IsRecordExists());
    ASSERT_EQ(Op->GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(Row(Op), Case.Posted.back());
  }
  ASSERT_EQ(Rows(), Kept);

  // Save, load, save: the same bytes and the same rows.
  const std::vector<Byte> Saved = Save();
  {
    TByteViewStream S(Saved, static_cast<Int64>(Saved.size()));
    Load(S);
  }
  EXPECT_EQ(Rows(), Kept);
  ASSERT_EQ(Save(), Saved);

  // Every cut of the stream is refused and leaves the table as it was.
  for (std::size_t Cut = 0; Cut < Saved.size(); ++Cut) {
    TByteViewStream S(Saved, static_cast<Int64>(Cut));
    EXPECT_THROW(Load(S), Exception) << "cut at " << Cut;
    ASSERT_EQ(Rows(), Kept) << "cut at " << Cut;
  }
  EXPECT_EQ(Save(), Saved);
}

INSTANTIATE_TEST_SUITE_P(Tables, MdbCursorConformanceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TConformanceCase>& Info) {
                           std::string Name;
                           for (const char* p = Info.param.What; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) Name += *p;
                           return Name;
                         });
