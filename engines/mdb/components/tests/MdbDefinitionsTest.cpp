// The definitions and their conversions between the platform's, the advanced and the engine's.
#include "engines/mdb/components/MdbDefinitions.h"

#include <gtest/gtest.h>

#include "MdbComponentsTestSupport.h"
#include "engines/mdb/runtime/MdbExcept.h"

namespace {

// The fixture comes from MdbComponentsTest, so each test here runs with the shared set-up and
// tear-down that MdbComponentsTestSupport provides.
class MdbDefinitions : public MdbComponentsTest {};

TEST_F(MdbDefinitions, NewDefinitionsHoldTheirDefaults) {
  TMdbAdvFieldDef D;
  EXPECT_EQ(D.AutoincIncrement, 1);
  EXPECT_EQ(D.AutoincMaxValue, 9223372036854775807LL);
  EXPECT_EQ(D.BlobBlockSize, 102400);
  EXPECT_TRUE(D.DefaultValue()->IsNull());
  EXPECT_TRUE(D.MinValue()->IsNull());
  EXPECT_TRUE(D.MaxValue()->IsNull());

  TMdbAdvFieldDefs Defs;
  Defs.Add(u"CustomerID", aftInteger, 0, false);
  // Find ignores letter case, so "customerid" finds the definition added as "CustomerID", and it
  // returns the same pointer that GetDef(0) returns.
  EXPECT_EQ(Defs.Find(u"customerid"), Defs.GetDef(0));
  // Deleting a name that is not in the list raises engine error 30349, and the message quotes the
  // missing name.
  EXPECT_EQ(MdbErrorOf([&] { Defs.DeleteFieldDef(u"Nope"); }), 30349);
  EXPECT_NE(MessageOf([&] { Defs.DeleteFieldDef(u"Nope"); }).find("Field 'Nope' not found"), std::string::npos);

  TMdbForeignKeyDefs Keys;
  Keys.AddForeignKeyDef()->Name = u"FK";
  // With one key in the list, GetDef(-1) and GetDef(1) are both outside the valid range, and both
  // give nullptr instead of raising an error.
  EXPECT_EQ(Keys.GetDef(-1), nullptr);
  EXPECT_EQ(Keys.GetDef(1), nullptr);
  EXPECT_EQ(Keys.Find(u"fk"), Keys.GetDef(0));
}

TEST_F(MdbDefinitions, PlatformDefinitionsBecomeAdvancedAndEngineOnes) {
  TFieldDefs Defs(nullptr);
  // The benchmark schema supplies the first seven fields, and adding Id makes eight. The eighth
  // field, an ftGuid, is the one checked as aftChar of size 38.
  AddBenchmarkSchema(Defs);
  Defs.Add(u"Id", ftGuid, 0, false);
  TMdbAdvFieldDefs Adv;
  AdvFieldDefsFromFieldDefs(Defs, Adv);
  struct Case {
    TMdbAdvancedFieldType Type;
    std::int32_t Size;
  };
  const Case Expected[] = {{aftInteger, 0}, {aftString, 10},   {aftDateTime, 0}, {aftBoolean, 0},
                           {aftDouble, 0},  {aftWideChar, 20}, {aftWideMemo, 0}, {aftChar, 38}};
  ASSERT_EQ(Adv.Count(), 8);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Adv.GetDef(i)->DataType, Expected[i].Type);
    EXPECT_EQ(Adv.GetDef(i)->Size, Expected[i].Size);
    EXPECT_FALSE(Adv.GetDef(i)->Required);
  }
  TMdbFieldDefs Engine;
  // The direct conversion from platform definitions to engine definitions gives the GUID column
  // the same type and size as the advanced definitions do.
  EngineFieldDefsFromFieldDefs(Defs, Engine);
  EXPECT_EQ(Engine.GetDef(7)->FAdvancedFieldType, aftChar);
  EXPECT_EQ(Engine.GetDef(7)->FFieldSize, 38);
}

TEST_F(MdbDefinitions, AdvancedToEngineSizesAndConstraints) {
  TMdbAdvFieldDefs Adv;
  Adv.Add(u"S", aftString, 0, true);
  Adv.Add(u"M", aftMemo, 0, false);
  Adv.GetDef(1)->MinValue()->SetAsInteger(1);
  TMdbIndexDefs Indexes;
  TMdbIndexDef* Primary = Indexes.AddCreated();
  Primary->SetName(u"PK");
  Primary->FPrimary = 1;
  Primary->SetColumnCount(1);
  Primary->GetIndexColumn(0).FieldName = u"S";

  for (bool Temporary : {false, true}) {
    SCOPED_TRACE(Temporary);
    TMdbFieldDefs Engine;
    TMdbConstraintDefs Constraints;
    EngineDefsFromAdvFieldDefs(Adv, Engine, Indexes, Constraints, Temporary);
    // S was declared with size 0 yet gets an engine size of 20. The memo M keeps size 0.
    EXPECT_EQ(Engine.GetDef(0)->FFieldSize, 20);
    EXPECT_EQ(Engine.GetDef(1)->FFieldSize, 0);
    // A temporary table gets no constraints at all, neither from Required, nor from MinValue, nor
    // from the primary index.
    if (Temporary) {
      EXPECT_EQ(Constraints.Count(), 0);
      continue;
    }
    // The constraints come in a fixed order: not-null from the required S, then a check from M's
    // MinValue, then the key from index PK.
    ASSERT_EQ(Constraints.Count(), 3);
    EXPECT_EQ(Constraints.GetDef(0)->ConstraintType(), ctNotNull);
    EXPECT_EQ(Constraints.GetDef(1)->ConstraintType(), ctCheck);
    EXPECT_EQ(Constraints.GetDef(2)->ConstraintType(), ctPK);
  }
}

TEST_F(MdbDefinitions, ForeignKeyColumnsAndIndexOptions) {
  TMdbForeignKeyDef Key;
  Key.Name = u"FK1";
  Key.ReferencedTableName = u"Parent";
  Key.Columns = u"A, B";
  TMdbConstraintDefForeignKey C;
  // The column text "A, B" is split on the comma and the blanks around each name are trimmed, so
  // the second column is exactly "B".
  ConstraintFromForeignKeyDef(Key, C);
  ASSERT_EQ(C.Columns.size(), 2u);
  EXPECT_EQ(C.Columns[1].ColumnName, u"B");
  Key.Columns.clear();
  EXPECT_EQ(MdbErrorOf([&] { ConstraintFromForeignKeyDef(Key, C); }), 11418);

  TFieldDefs Defs(nullptr);
  Defs.Add(u"A", ftInteger);
  Defs.Add(u"B", ftInteger);
  TMdbAdvFieldDefs Adv;
  struct Case {
    TIndexOptions Options;
    const char16_t* DescFields;
    bool DescA, DescB;
  };
  // ixDescending with empty DescFields makes every column descending. With DescFields "B", only B
  // is descending. Without ixDescending, DescFields "b" leaves both columns ascending.
  const Case Cases[] = {{ixDescending, u"", true, true}, {ixDescending, u"B", false, true}, {0, u"b", false, false}};
  for (const Case& K : Cases) {
    TMdbIndexDef I;
    BuildEngineIndexDef(I, u"I", u"A;B", K.Options, K.DescFields, u"", Defs, Adv);
    EXPECT_EQ(I.GetIndexColumn(0).Descending != 0, K.DescA);
    EXPECT_EQ(I.GetIndexColumn(1).Descending != 0, K.DescB);
  }
  TMdbIndexDef I;
  // An empty index name raises 20048, an empty field list raises 20049, and a field list naming
  // the unknown field C raises 20050.
  EXPECT_EQ(MdbErrorOf([&] { BuildEngineIndexDef(I, u"", u"A", 0, u"", u"", Defs, Adv); }), 20048);
  EXPECT_EQ(MdbErrorOf([&] { BuildEngineIndexDef(I, u"I", u"", 0, u"", u"", Defs, Adv); }), 20049);
  EXPECT_EQ(MdbErrorOf([&] { BuildEngineIndexDef(I, u"I", u"A;C", 0, u"", u"", Defs, Adv); }), 20050);
}

TEST_F(MdbDefinitions, CompressionMapsOneToOne) {
  EXPECT_EQ(MapCompressionAlgorithm(caPPM), acaPPM);
  // A value outside either enumeration maps to the "none" algorithm, in both directions.
  EXPECT_EQ(MapCompressionAlgorithm(static_cast<TCompressionAlgorithm>(9)), acaNone);
  EXPECT_EQ(UnmapCompressionAlgorithm(acaZLIB), caZLIB);
  EXPECT_EQ(UnmapCompressionAlgorithm(static_cast<TMdbCompressionAlgorithm>(7)), caNone);
}

TEST_F(MdbDefinitions, SplitFieldListKeepsEmptyNamesBetweenSeparators) {
  struct Case {
    const char16_t* Text;
    std::vector<String> Names;
  };
  // An empty text yields no names, and blanks around each name are trimmed. An empty name between
  // two separators is kept, but a trailing separator adds no name.
  const Case Cases[] = {{u"", {}}, {u"A", {u"A"}}, {u" A , B ", {u"A", u"B"}}, {u"A;;B", {u"A", u"", u"B"}}, {u"A;", {u"A"}}};
  for (const Case& C : Cases) {
    std::vector<String> Names;
    SplitFieldList(Names, C.Text);
    EXPECT_EQ(Names, C.Names) << StringToUTF8(C.Text);
  }
}

}  // namespace
