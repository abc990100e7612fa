// The SQL script of a table, a view or a whole database: statements the engine's own SQL runs again to
// rebuild the structure and the rows. Line breaks are CR LF, indentation one TAB, keywords upper case.
//
// Contract: the script, run by the engine's own SQL, makes every value of every kind read back as it
// was, byte for byte, and every definition the script writes (types, sizes, defaults, keys, indexes,
// bounds, BLOB options, comments, foreign keys, views) the same.
// - Texts stay UTF-16 from the record to the script: character values (a wide MEMO's too), defaults
//   and comments are written between single quotes with every inner quote doubled, so that any text
//   reads back as it was (comments included); narrow text whose bytes the system code page does not
//   read back the same is written as its bytes.
// - Numbers use "." as the decimal separator whatever the platform's, and every digit a float needs
//   to read back as the same value (an EXTENDED integer in full); date and time values are written as
//   TODATE('M/D/YYYY H:N:S:Z','M/D/YYYY H24:N:S:Z'), the year in four digits; byte strings and
//   binary BLOB values as TOBLOB('<Base64>',MIME64).
// - Every name (table, view, column, index, key, view column, routine) is written as the engine's SQL
//   reads it back (SQLNameText): in brackets, a "]" inside doubled, when brackets are asked for or the
//   name reads back no other way.
// - Drop statements say IF EXISTS. No statement drops what a later one of the same script does not make
//   again: a table's or view's DROP says CASCADE (which takes the views reading it and the foreign keys
//   between it and other tables) only in a database script that makes its views again, and a table's
//   only when the script makes its foreign keys again or it has none; elsewhere the drop is refused
//   where it would take them, before the script changed anything of that table.
// - A database's routines come after all its tables and before its views (a view's query may call
//   them), each after the routines it calls, after a DROP of it when drops are asked for, and closed by
//   ";"; then the views, then the foreign keys.
// - A table cursor must be open (12140 otherwise); a view cursor need not be. A database's views are
//   written from their definitions alone: the export reads no row through a view, calls no routine of
//   its query and waits for none of the tables it reads.
// - Exporting the data keeps the cursor where it stood: its position and current record buffer come
//   back, also when the export fails; the BLOB streams it reads are freed record by record.
#pragma once

#include "engines/mdb/runtime/MdbTypes.h"

class TMdbCursor;

struct TMdbSQLExportOptions {
  bool ExportStructure = true;
  bool AddDropTableCommand = false;
  bool ExportIndexes = false;
  bool AddDropIndexCommand = false;
  bool ExportData = false;
  bool ExportBLOBFields = false;
  bool UseBracketsForNames = false;
  bool ExportForeignKeys = false;
  // The script makes again every view a DROP ... CASCADE takes with it.
  bool ViewsMadeAgain = false;
};

// The table script of Cursor's table (or view) into Script, its foreign-key statements (when asked)
// into ForeignKeys, each statement after the first preceded by CR LF.
void MdbExportTableToSQL(TMdbCursor* Cursor, const TMdbSQLExportOptions& Options, String& Script, String& ForeignKeys);
