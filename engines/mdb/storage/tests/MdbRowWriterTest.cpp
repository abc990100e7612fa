// The row writer on an engine table: how each kind of column takes its value, NULLs, and a refused
// row that raises, stores nothing and leaves nothing behind for the next row.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "engines/mdb/storage/MdbTableAccess.h"
#include "platform/rtl/SysUtils.h"

namespace {

enum : std::int32_t { kId, kName, kMemo, kWideMemo, kBytes, kColumns };

class MdbRowWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MdbEngineStartup();
    MdbOpenDatabase(Session, {"MEMORY"});
    const struct {
      const char16_t* Name;
      TMdbAdvancedFieldType Type;
      std::int32_t Size;
    } Columns[] = {{u"Id", aftInteger, 0},     {u"Name", aftString, 8}, {u"Memo", aftMemo, 0},
                   {u"WideMemo", aftWideMemo, 0}, {u"Bytes", aftBlob, 0}};
    for (const auto& Column : Columns) {
      TMdbFieldDef* F = Defs.AddCreated();
      F->SetName(Column.Name);
      F->SetFieldDefDataType(Column.Type, Column.Size);
    }
    Constraints.AddNotNull()->ColumnName = u"Id";
    Open(u"W");
  }
  // A new table of these columns, C on it.
  void Open(const String& Name) {
    C.reset();
    C = Session.CreateLocalCursor(Name);
    C->FInMemory = true;
    C->OpenTableByFieldDefs(&Defs, nullptr, &Constraints);
    C->UseOwnRecordBuffer();
  }
  void TearDown() override {
    C.reset();
    Defs.Clear();
    Session.SetConnected(false);
    MdbEngineShutdown();
  }

  // Column Column of the table's only row, as its bytes (a BLOB without the terminator it is read
  // with), or "NULL".
  std::string Stored(std::int32_t Column) {
    C->InternalFirst();
    EXPECT_TRUE(C->StepRecord(grmNext));
    TMdbVariant V;
    C->GetFieldValue(&V, Column, true, true);
    if (V.IsNull()) return "NULL";
    std::size_t Size = static_cast<std::size_t>(V.DataSize());
    if (V.DataType() == bftClob || V.DataType() == bftBlob) Size -= 1;
    if (V.DataType() == bftWideClob) Size -= 2;
    return std::string(reinterpret_cast<const char*>(V.PData()), Size);
  }

  TMdbLocalSession Session;
  TMdbFieldDefs Defs;
  TMdbConstraintDefs Constraints;
  std::unique_ptr<TMdbLocalCursor> C;
};

void SetText(TMdbVariant& V, const char16_t* S) { V.SetAsWideString(S); }

void SetRaw(TMdbVariant& V, const std::string& Bytes, TMdbBaseFieldType Type) {
  V.SetData(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), Type, true, false);
}

TEST_F(MdbRowWriterTest, EachColumnTakesItsValueInItsOwnForm) {
  using namespace std::string_literals;
  // Type bftUnknown: the value is Text; else it is Bytes of that type.
  const struct {
    const char* What;
    std::int32_t Column;
    const char16_t* Text;
    std::string Bytes;
    TMdbBaseFieldType Type;
    std::string Expected;
  } Cases[] = {
      {"text cast to an integer", kId, u"513", "", bftUnknown, "\x01\x02\0\0"s},
      {"text column, its slot cleared after the value", kName, u"abc", "", bftUnknown, "abc\0\0\0\0\0\0"s},
      {"text into a text BLOB in its 8-bit form", kMemo, u"note", "", bftUnknown, "note"s},
      {"text into a wide text BLOB in UTF-16", kWideMemo, u"ab", "", bftUnknown, "a\0b\0"s},
      {"a text BLOB's value ends at its terminator", kMemo, u"", "ab\0cd"s, bftClob, "ab"s},
      {"a wide text BLOB's value ends at its terminator", kWideMemo, u"", "a\0\0\0b\0"s, bftWideClob, "a\0"s},
      // Every present BLOB value carries one terminator after its bytes, wherever it came from.
      {"bytes lose their terminator", kBytes, u"", "x\0y\0"s, bftBlob, "x\0y"s},
      {"bytes ending in zeros keep all but the terminator", kBytes, u"", "x\0\0\0"s, bftBlob, "x\0\0"s},
      {"bytes into a text BLOB", kMemo, u"", "xyz\0"s, bftBlob, "xyz"s},
      {"wide text into a text BLOB in its 8-bit form", kMemo, u"", "a\0b\0\0\0"s, bftWideVarchar, "ab"s},
      {"8-bit text into a wide text BLOB", kWideMemo, u"", "ab\0"s, bftVarchar, "a\0b\0"s},
  };
  std::int32_t Table = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    Open(u"W" + IntToStr(++Table));
    TMdbRowWriter W(*C);
    TMdbVariant Id, Value;
    SetText(Id, u"1");
    if (Case.Type == bftUnknown) SetText(Value, Case.Text);
    else SetRaw(Value, Case.Bytes, Case.Type);
    W.Begin();
    if (Case.Column != kId) W.Set(kId, &Id);
    W.Set(Case.Column, &Value);
    W.Post();
    EXPECT_EQ(C->GetRecordCount(), 1);
    EXPECT_EQ(Stored(Case.Column), Case.Expected);
  }
}

TEST_F(MdbRowWriterTest, NullLeavesTheNewRowsValueAndAWrongNumberIsRefused) {
  TMdbRowWriter W(*C);
  ASSERT_EQ(W.ColumnCount(), kColumns);
  TMdbVariant Id, Null, Value;
  SetText(Id, u"1");
  W.Begin();
  W.Set(kId, &Id);
  for (std::int32_t Column : {kName, kMemo, kWideMemo, kBytes}) W.Set(Column, &Null);
  SetText(Value, u"x");
  for (std::int32_t Column : {-1, static_cast<std::int32_t>(kColumns)}) {
    try {
      W.Set(Column, &Value);
      ADD_FAILURE() << "column " << Column << " was written";
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, 10318);
    }
  }
  W.Post();
  for (std::int32_t Column : {kName, kMemo, kWideMemo, kBytes}) EXPECT_EQ(Stored(Column), "NULL") << Column;
}

TEST_F(MdbRowWriterTest, ARefusedRowRaisesStoresNothingAndLeavesNothingForTheNext) {
  TMdbRowWriter W(*C);
  TMdbVariant Memo, Bytes, Id;
  SetText(Memo, u"left over");
  SetRaw(Bytes, "zz", bftBlob);
  W.Begin();
  W.Set(kMemo, &Memo);
  W.Set(kBytes, &Bytes);
  try {
    W.Post();
    ADD_FAILURE() << "a row without its Id was stored";
  } catch (const EMdbRecordRefused& E) {
    EXPECT_EQ(E.NativeError, 30026);
  }
  EXPECT_EQ(C->GetRecordCount(), 0);

  SetText(Id, u"2");
  W.Begin();
  W.Set(kId, &Id);
  W.Post();
  EXPECT_EQ(C->GetRecordCount(), 1);
  EXPECT_EQ(Stored(kMemo), "NULL");
  EXPECT_EQ(Stored(kBytes), "NULL");
}


// A writer kept from run to run copies columns only while both cursors still lay their columns out
// as when it planned the copies: a cursor that took its table's columns anew (closed and opened
// again) counts as changed, and then the copies are planned afresh.
TEST_F(MdbRowWriterTest, KeptCopiesHoldUntilACursorTakesItsColumnsAnew) {
  std::unique_ptr<TMdbLocalCursor> From = Session.CreateLocalCursor(u"W");
  From->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  From->UseOwnRecordBuffer();
  Open(u"Copy");
  const auto Planned = [&] {
    auto W = std::make_unique<TMdbRowWriter>(*C);
    EXPECT_TRUE(W->AddColumnCopy(kId, *From, kId));
    EXPECT_TRUE(W->AddColumnCopy(kName, *From, kName));
    EXPECT_TRUE(W->CopiesHold());
    return W;
  };
  const auto Reopen = [](TMdbLocalCursor& Cursor) {
    Cursor.CloseTable();
    Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    Cursor.UseOwnRecordBuffer();
  };
  auto W = Planned();
  Reopen(*From);
  EXPECT_FALSE(W->CopiesHold()) << "the source's columns were taken anew";
  W = Planned();
  Reopen(*C);
  EXPECT_FALSE(W->CopiesHold()) << "the written table's columns were taken anew";
  W = Planned();
  From->CloseTable();
  EXPECT_FALSE(W->CopiesHold()) << "the source has no columns";
}

}  // namespace
