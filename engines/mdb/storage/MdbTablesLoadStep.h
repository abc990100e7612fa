// The steps of a load of several tables (MdbTablesLoad.h) that can fail, apart from the load itself:
// the database component names them in its public header, which must not bring the storage's table
// internals to every user of the component.
#pragma once

#include "engines/mdb/runtime/MdbTypes.h"

// The steps of a load that can fail, in the order met; tests fail a load at each in turn.
enum class TMdbTablesLoadStep : Byte {
  ReadTable,           // one table stream read (once per stream)
  ClaimTables,         // the tables to be replaced claimed
  ClaimPartners,       // the tables their keys reach claimed
  TakeOutViews,        // a replaced table's views taken aside (once per replaced table)
  TakeOutPartnerKeys,  // its keys' halves in other tables taken aside
  ReplaceTable,        // the replaced table taken aside, its name the loaded table's
  Finish,              // the caller's last step
};
