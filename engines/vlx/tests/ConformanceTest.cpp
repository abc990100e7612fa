// The vlx memory table runs the engine conformance suite, its binary stream format included.
#include "engines/vlx/vlxMemBinaryStreamFormat.h"
#include "engines/vlx/vlxMemTable.h"
#include "platform/db/testing/Conformance.h"

namespace {

// This cast holds only because Create below makes every dataset a TvlxMemTable; it is not checked.
TvlxMemTable& Vlx(TDataSet& DataSet) { return static_cast<TvlxMemTable&>(DataSet); }

// One format, built on the first call with no owner, serves every save and load below, whether to
// a stream or to a file.
TvlxBinaryStreamFormat& Format() {
  static TvlxBinaryStreamFormat format(nullptr);
  return format;
}

// Create returns an open table of the benchmark schema. CreateTable must come before Open. Owner,
// as passed in by the suite, is handed to the table.
const conformance::TEngine kVlx{
    .Name = "TvlxMemTable",
    .Create = [](TComponent* Owner) -> TDataSet* {
      auto* t = new TvlxMemTable(Owner);
      AddBenchmarkSchema(t->FieldDefs());
      t->CreateTable();
      t->Open();
      return t;
    },
    .Empty = [](TDataSet& d) { Vlx(d).EmptyTable(); },
    .Save = [](TDataSet& d, TStream& s) { Vlx(d).SaveToStreamViaFormat(&s, &Format()); },
    .Load = [](TDataSet& d, TStream& s) { Vlx(d).LoadFromStreamViaFormat(&s, &Format()); },
    .Files = {{.Name = "binary",
               .Save = [](TDataSet& d, const String& f) { Vlx(d).SaveToFileViaFormat(f, &Format()); },
               .Load = [](TDataSet& d, const String& f) { Vlx(d).LoadFromFileViaFormat(f, &Format()); }}},
};

}  // namespace

// Runs the DataSetConformance suite with this single engine, naming the tests by EngineName.
INSTANTIATE_TEST_SUITE_P(Vlx, DataSetConformance, ::testing::Values(kVlx), conformance::EngineName);
