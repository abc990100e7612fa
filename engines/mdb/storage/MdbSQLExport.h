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
// - Drop statements say IF EXISTS; a database's views come after all its tables.
// - A table cursor must be open (12140 otherwise); a view cursor need not be.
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
};

// The table script of Cursor's table (or view) into Script, its foreign-key statements (when asked)
// into ForeignKeys, each statement after the first preceded by CR LF.
void MdbExportTableToSQL(TMdbCursor* Cursor, const TMdbSQLExportOptions& Options, String& Script, String& ForeignKeys);
