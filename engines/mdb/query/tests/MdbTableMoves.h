// A table or a whole database taken out and brought back, as the tests of what such a move keeps take
// it: the table's and the database's SQL script (every part asked for), and the table's and the
// database's stream.
#pragma once

#include <string>

#include "MdbTestClient.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/Streams.h"

// The script of table Name with every part: the DROP and CREATE statements, the indexes with their
// DROP statements, the rows with their BLOB values, the foreign keys.
inline String TableScript(const String& Name, bool Brackets) {
  TMdbTable T(nullptr);
  T.SetTableName(Name);
  T.Open();
  const String Script = T.Handle()->ExportTableToSQL(true, true, true, true, true, true, Brackets, true);
  T.Close();
  return Script;
}

// The script of the database of table Anchor: every table with its indexes, rows, BLOB values and
// foreign keys, every view, the routines when Routines; the DROP statements when Drops.
inline String DatabaseScript(const String& Anchor, bool Drops, bool Brackets, bool Routines) {
  TMdbTable T(nullptr);
  T.SetTableName(Anchor);
  T.Open();
  String Script;
  try {
    Script = T.GetBaseSession()->ExportDatabaseToSQL(true, Drops, true, Drops, true, true, Brackets, true, Routines, true);
  } catch (...) {
    T.Close();
    throw;
  }
  T.Close();
  return Script;
}

// Table Name saved to its stream, dropped, and loaded from the stream.
inline void MoveThroughTableStream(const String& Name) {
  TMdbTable T(nullptr);
  T.SetTableName(Name);
  TMemoryStream S;
  T.SaveTableToStream(&S, caNone, 0, 0);
  T.DeleteTable();
  S.SetPosition(0);
  T.LoadTableFromStream(&S);
}

// The database saved to its stream (by a session of its own), table Name dropped, and the stream loaded.
inline void MoveThroughDatabaseStream(const std::string& Name) {
  TMdbTestClient C("saver");
  TMemoryStream S;
  C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
  C.Exec("DROP TABLE " + Name);
  S.SetPosition(0);
  C.Database().Handle()->LoadDatabaseFromStream(&S);
}
