// The table component as the engine conformance suite sees it: its stream is the all-tables stream,
// rows stay in table order (Insert stores as Append), and each dataset has a memory database of its
// own. The components' tests run it without Locate; the query module's tests, which install the
// expression services, run it with Locate.
#pragma once

#include <string>

#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "platform/db/testing/Conformance.h"

namespace mdbconformance {

// Holds the started modules for as long as its owner lives; made before the owner's first table, so
// freed after the last (an owner frees its components last first).
class TModuleHold : public TComponent {
 public:
  TModuleHold(TComponent* AOwner, void (*Startup)(), void (*Shutdown)())
      : TComponent(AOwner), FShutdown(Shutdown) {
    Startup();
  }
  ~TModuleHold() override { FShutdown(); }

 private:
  void (*FShutdown)();
};

inline TMdbTable& Mdb(TDataSet& DataSet) { return static_cast<TMdbTable&>(DataSet); }

// Startup and Shutdown start and stop the modules the tables need (the components', and the query
// module's for Locate).
template <void (*Startup)(), void (*Shutdown)()>
conformance::TEngine MdbTableEngine(bool NoLocate) {
  return conformance::TEngine{
    .Name = "TMdbTable",
    .Create = [](TComponent* Owner) -> TDataSet* {
      bool Held = false;
      for (int i = 0; i < Owner->ComponentCount(); ++i) Held = Held || Owner->Components(i)->InheritsFrom<TModuleHold>();
      if (!Held) new TModuleHold(Owner, Startup, Shutdown);
      // Each dataset has a memory database of its own, holding one table of the same name: the
      // all-tables stream of one then loads into another's table.
      static int Databases = 0;
      auto* t = new TMdbTable(Owner);
      t->SetDatabaseName("CONFORMANCE_" + std::to_string(++Databases));
      t->SetTableName(u"Customers");
      AddBenchmarkSchema(t->FieldDefs());
      t->CreateTable();
      t->Open();
      return t;
    },
    .Empty =
        [](TDataSet& d) {
          Mdb(d).Close();
          Mdb(d).EmptyTable();
          Mdb(d).Open();
        },
    .Save =
        [](TDataSet& d, TStream& s) {
          const bool WasOpen = d.Active();
          Mdb(d).Close();
          Mdb(d).SaveAllTablesToStream(&s, caZLIB, 0, 1048576);
          if (WasOpen) d.Open();
        },
    .Load =
        [](TDataSet& d, TStream& s) {
          const bool WasOpen = d.Active();
          const TBookmark Kept = WasOpen ? d.GetBookmark() : TBookmark();
          Mdb(d).Close();
          try {
            Mdb(d).LoadAllTablesFromStream(&s);
          } catch (...) {
            if (WasOpen) {
              d.Open();
              if (!Kept.empty() && d.BookmarkValid(Kept)) d.GotoBookmark(Kept);
            }
            throw;
          }
          if (WasOpen) d.Open();
        },
    .InsertAppends = true,
    .NoLocate = NoLocate,
    .Files = {{.Name = "table file",
               .Save =
                   [](TDataSet& d, const String& f) {
                     Mdb(d).Close();
                     Mdb(d).SaveTableToFile(AnsiString(), caZLIB, 0, 1048576, f);
                     d.Open();
                   },
               .Load =
                   [](TDataSet& d, const String& f) {
                     Mdb(d).Close();
                     Mdb(d).LoadTableFromFile(AnsiString(), f);
                     d.Open();
                   }}},
  };
}


}  // namespace mdbconformance
