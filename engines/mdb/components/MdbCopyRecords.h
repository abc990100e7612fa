// Copying rows between two datasets through the dataset interface: every row of a source is inserted
// into a destination (Insert, one assignment per mapped column, Post). Restructuring a table copies the
// old table into the new one with it; INSERT ... SELECT copies a query's result into its target.
//
// Contract:
// - Columns map by name (the destination's field definitions, letter case ignored), or by position:
//   source column i goes to destination column i, or to the destination column FieldNames[i] names when
//   FieldNames has an entry at i. Source columns without a destination are skipped; destination columns
//   without a source keep what a new row has.
// - Row and field failures never raise: they become lines of Log, which is cleared first and is empty
//   when everything was copied. A field that cannot take its value keeps the new row's value and the row
//   is still posted; a row that cannot be posted is cancelled, so the next row starts clean. Only
//   exceptions outside the platform's Exception class end the copy as exceptions.
// - A value longer than a text or bytes column holds (characters of a wide column, bytes of the system
//   code page in a narrow one, bytes of a bytes column) is such a field failure: it is never cut. A
//   float or currency value goes into an integer column toward zero. A field of an Mdb dataset
//   converts what it is given as its setters do (MdbFields.h): as every write path of the engine
//   does, but for a number into a date or time field, which is the TDateTime the field reads back.
//   Between two Mdb datasets a value crosses as the engine's own, converted as SQL converts it.
// - Progress goes to the OnProgress of the reporting side (the source when ProgressFromSource, else the
//   destination) when it is a table component: 0 first, then each time the rounded percentage of the
//   source's RecordCount grows (never above 100), then 100. Abort at the first report copies nothing and
//   leaves Log exactly "Operation aborted"; a later abort ends the copy after the current row. A source
//   whose RecordCount is 0 or less has no percentage: only 0 and 100 are reported.
// - tbopImport, tbopRestructure and tbopRepair into an Mdb dataset carry autoincrement values: the
//   copied values are stored as they are (a NULL stays NULL), and each counter follows them as it
//   follows values an INSERT gives (TMdbSequenceDef): a value past where it stands moves it there, one
//   behind it leaves it, so new rows follow the copied ones and no value it handed out comes again. A
//   rebuild (tbopRestructure) then puts each counter that is the same in the old table (an
//   autoincrement column of the same name counting the same way, of any width) where the old table
//   had it, whatever the rows hold.
// - The source returns to the row it stood on.
// - Where no handler listens on either side (no dataset event, master link or database record event)
//   and every mapped column crosses between two Mdb tables as it is stored, the rows skip the dataset
//   layers: they go from the source's cursor into the destination's under one table lock per side
//   held for the whole copy. What the destination holds afterwards, the log, the progress reports and
//   the sequences are those of the dataset path; data sources showing the datasets hear where both
//   stand at the end rather than each row on the way.
// - With StopAt, a caller that throws the whole copy away at any failure has the copy end at the first
//   value or row the destination refuses instead of going on: that row is cancelled (none of its
//   values stored), StopAt says which row and why, and Log holds one line, that the row was not
//   imported. The rows copied before it stay for the caller to put back. Failures to read the source
//   and an abort are logged as always, StopAt left empty.
#pragma once

#include <functional>

#include "engines/mdb/components/MdbTable.h"

class TDataSet;
class TField;
class TMdbWideStringList;

// The first refusal of a copy that stops at it.
struct TMdbCopyRefusal {
  // The 1-based number of the source row refused; 0 while the copy met no refusal.
  Int64 Record = 0;
  // The destination column a value of the row could not go into; empty where the destination refused
  // the row as a whole (its constraints, keys and required columns, met when the row is posted).
  String Column;
  // The refusal's own message.
  String Reason;
};

void CopyTableRecords(TDataSet* Source, TDataSet* Dest, bool ProgressFromSource, TMdbTableOperation Operation,
                      bool MapByName, TMdbWideStringList* FieldNames, String& Log, TMdbCopyRefusal* StopAt = nullptr);

// Makes the rows CopyProducedRecords inserts.
struct TMdbRowProducer {
  // Builds the next row in Row, a record buffer of the source's layout; false when there is none.
  std::function<bool(Byte* Row)> Next;
  // Where a column of the rows is the value a cursor's current record holds when Next returns: that
  // cursor, and the column's number there in FromNo. Nil (or no Origin) where Next builds the column
  // another way.
  std::function<const TMdbCursor*(std::int32_t Column, std::int32_t& FromNo)> Origin;
  // The copy reads Column from its Origin's record, so Next need not store it in Row. Called before
  // the first Next.
  std::function<void(std::int32_t Column)> Take;
};

// CopyTableRecords (columns by position, progress from the source) of the rows Produce makes instead
// of the rows Source holds: Source gives only their shape and stays as it is. Only the bulk path takes
// such rows: where it cannot be taken this returns false having done nothing, and the caller stores
// the rows in Source and copies them from there. Produce's exceptions pass through (the rows inserted
// so far stay inserted, as the caller's transaction left them); everything else is as
// CopyTableRecords does it, down to the texts of Log and the row numbers in them.
bool CopyProducedRecords(TDataSet* Source, TDataSet* Dest, TMdbTableOperation Operation,
                         TMdbWideStringList* FieldNames, const TMdbRowProducer& Produce, String& Log,
                         TMdbCopyRefusal* StopAt = nullptr);
