// The three stand-in engines run the engine conformance suite, their stream formats included.
#include "platform/db/testing/Conformance.h"
#include "platform/engines/Engines.h"

namespace {

// Unchecked downcast: each entry's lambdas cast only to the class that the same entry's Create
// builds, so the dynamic type always matches.
template <class T>
T& As(TDataSet& DataSet) {
  return static_cast<T&>(DataSet);
}

// Create leaves the table open and empty with the benchmark schema, so every suite test starts
// from the same seven columns; Save and Load go through the class's own stream calls with sfAuto.
const conformance::TEngine kFDMemTable{
    .Name = "TFDMemTable",
    .Create = [](TComponent* Owner) -> TDataSet* {
      auto* t = new TFDMemTable(Owner);
      AddBenchmarkSchema(t->FieldDefs());
      t->CreateDataSet();
      return t;
    },
    .Empty = [](TDataSet& d) { As<TFDMemTable>(d).EmptyDataSet(); },
    .Save = [](TDataSet& d, TStream& s) { As<TFDMemTable>(d).SaveToStream(&s, sfAuto); },
    .Load = [](TDataSet& d, TStream& s) { As<TFDMemTable>(d).LoadFromStream(&s, sfAuto); },
    .Files = {{.Name = "binary",
               .Save = [](TDataSet& d, const String& f) { As<TFDMemTable>(d).SaveToFile(f, sfAuto); },
               .Load = [](TDataSet& d, const String& f) { As<TFDMemTable>(d).LoadFromFile(f, sfAuto); }}},
};

// Same shape as kFDMemTable, except that saving names dfBinary and loading takes no format
// argument.
const conformance::TEngine kClientDataSet{
    .Name = "TClientDataSet",
    .Create = [](TComponent* Owner) -> TDataSet* {
      auto* t = new TClientDataSet(Owner);
      AddBenchmarkSchema(t->FieldDefs());
      t->CreateDataSet();
      return t;
    },
    .Empty = [](TDataSet& d) { As<TClientDataSet>(d).EmptyDataSet(); },
    .Save = [](TDataSet& d, TStream& s) { As<TClientDataSet>(d).SaveToStream(&s, dfBinary); },
    .Load = [](TDataSet& d, TStream& s) { As<TClientDataSet>(d).LoadFromStream(&s); },
    .Files = {{.Name = "binary",
               .Save = [](TDataSet& d, const String& f) { As<TClientDataSet>(d).SaveToFile(f, dfBinary); },
               .Load = [](TDataSet& d, const String& f) { As<TClientDataSet>(d).LoadFromFile(f); }}},
};

const conformance::TEngine kADODataSet{
    .Name = "TADODataSet",
    .Create = [](TComponent* Owner) -> TDataSet* {
      auto* t = new TADODataSet(Owner);
      AddBenchmarkSchema(t->FieldDefs());
      t->CreateDataSet();
      return t;
    },
    .Empty = nullptr,  // the recordset offers no emptying: rows are deleted one by one
    .Save =
        [](TDataSet& d, TStream& s) {
          // soReference keeps the adapter from freeing s, which the suite still owns after the
          // lambda returns.
          TStreamAdapter adapter(&s, soReference);
          As<TADODataSet>(d).Recordset()->Save(&adapter, adPersistADTG);
        },
    .Load =
        [](TDataSet& d, TStream& s) {
          // OleCheck raises on a failed Open before SetRecordset runs, so a stream the recordset
          // refuses never reaches the dataset.
          auto rs = std::make_shared<TADORecordset>();
          TStreamAdapter adapter(&s, soReference);
          OleCheck(rs->Open(&adapter, EmptyParam(), adOpenUnspecified, adLockUnspecified, adCmdUnspecified));
          As<TADODataSet>(d).SetRecordset(std::move(rs));
        },
    .Files = {{.Name = "ADTG",
               .Save = [](TDataSet& d, const String& f) { As<TADODataSet>(d).SaveToFile(f, pfADTG); },
               .Load = [](TDataSet& d, const String& f) { As<TADODataSet>(d).LoadFromFile(f); }}},
};

}  // namespace

// Runs every DataSetConformance test once per engine, each instance named by
// conformance::EngineName.
INSTANTIATE_TEST_SUITE_P(StandIns, DataSetConformance, ::testing::Values(kFDMemTable, kClientDataSet, kADODataSet),
                         conformance::EngineName);
