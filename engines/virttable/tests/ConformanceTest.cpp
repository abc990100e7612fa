// The virtual table runs the engine conformance suite, its binary stream format included.
#include "engines/virttable/VirtTable.h"
#include "platform/db/testing/Conformance.h"

namespace {

// Every dataset passed to these callbacks was made by Create, so the downcast holds.
TVirtTable& Vt(TDataSet& DataSet) { return static_cast<TVirtTable&>(DataSet); }

// Each table starts open with the benchmark schema. Saves pass false as the last argument, which
// writes only the visible rows.
const conformance::TEngine kVirtTable{
    .Name = "TVirtTable",
    .Create = [](TComponent* Owner) -> TDataSet* {
      auto* t = new TVirtTable(Owner);
      AddBenchmarkSchema(t->FieldDefs());
      t->Open();
      return t;
    },
    .Empty = [](TDataSet& d) { Vt(d).Clear(); },
    .Save = [](TDataSet& d, TStream& s) { Vt(d).SaveToStream(&s, true, false); },
    .Load = [](TDataSet& d, TStream& s) { Vt(d).LoadFromStream(&s, true, true); },
    .Files = {{.Name = "binary",
               .Save = [](TDataSet& d, const String& f) { Vt(d).SaveToFile(f, true, false); },
               .Load = [](TDataSet& d, const String& f) { Vt(d).LoadFromFile(f, true, true); }}},
};

}  // namespace

// Runs the whole conformance suite once for this engine, with tests named by EngineName.
INSTANTIATE_TEST_SUITE_P(VirtTable, DataSetConformance, ::testing::Values(kVirtTable), conformance::EngineName);
