// Writing new rows into a table through its cursor: the one place the sequence "new record, each
// column's value, post" is spelled out. Materialised results, grouped rows, the copies of TOP and the
// system tables' rows all go through it.
//
//   TMdbRowWriter W(*Cursor);            // the columns are looked up here, once
//   for (each row) {
//     W.Begin();                         // the new row with the table's defaults
//     W.Set(0, &Value);                  // NULL keeps the new row's value
//     W.Post();                          // raises what the cursor raises (EMdbRecordRefused, ...)
//   }
//
// Contract:
// - The writer builds its rows in the record buffer current on the cursor when it is made (or the one
//   it is given); it owns nothing, and the cursor must outlive it.
// - Set stores a value by the column's direct number. A value is cast to the column's type (in place,
//   as TMdbCursor::SetFieldValue does); one a database table's column cannot hold (an integer outside
//   its type, text longer than its width) is refused there, as on every other write path, while a
//   temporary table keeps what fits of a longer text. A BLOB column takes its value through the
//   column's stream, whole, as TBlobColumnBytes gives it.
// - SetAsField stores a value as a dataset field of the column would store it, where the column's rule
//   (SetFieldRule, settled once by whoever knows the field) says the field keeps that kind of value as
//   the column casts it: integers within the field's range, 64-bit integers, Doubles, dates and
//   date-times, one-byte text (refused when longer than the column). NULL clears the column. Any
//   other value, or one out of range, is left to the caller's field (false, nothing stored), so the
//   field raises what it always raised. What is taken is written by StoreRecordValue, as Set writes.
// - Post inserts the row and raises when the table refuses it; the refused row is not stored and the
//   next Begin starts a clean one. No call allocates per row beyond what a BLOB's own stream needs.
// - A row of a table that keeps BLOB blocks holds blocks of its own until it is posted (its defaults,
//   the values set): a refused row gives them back as Post raises, a row begun again without a post
//   as Begin starts the next, and a row left unposted (an error cut it short) as the writer goes. A
//   row Begin starts is posted through Post alone, and the row is the cursor's current record buffer
//   whenever a BLOB column is set or the row posted.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/mdb/runtime/MdbTypes.h"

class TMdbCursor;
class TMdbFieldDef;
class TMdbVariant;

class TMdbRowWriter {
 public:
  explicit TMdbRowWriter(TMdbCursor& Cursor);
  // Builds the rows in Row, a record buffer of Cursor's layout, instead.
  TMdbRowWriter(TMdbCursor& Cursor, Byte* Row);
  // A row begun and not posted is given up here too.
  ~TMdbRowWriter();
  TMdbRowWriter(const TMdbRowWriter&) = delete;
  TMdbRowWriter& operator=(const TMdbRowWriter&) = delete;

  // The record buffer the rows are built in.
  Byte* Row() const { return FRow; }
  std::int32_t ColumnCount() const { return static_cast<std::int32_t>(FBlob.size()); }

  void Begin();
  void Set(std::int32_t Column, TMdbVariant* Value);

  // The values a column's field stores just as the column casts them (see SetAsField).
  enum class TFieldValues : std::uint8_t { None, Integers, Int64s, Doubles, Dates, DateTimes, NarrowText };
  struct TFieldRule {
    TFieldValues Values = TFieldValues::None;
    // Integers: the range the field checks.
    Int64 Low = 0, High = 0;
  };
  void SetFieldRule(std::int32_t Column, const TFieldRule& Rule);
  // May cast Value in place, as Set does.
  bool SetAsField(std::int32_t Column, TMdbVariant& Value);
  // Plans Set of the value From's direct field FromNo holds in its current record for Column, where
  // the two columns satisfy CanCopyRecordField; false (nothing planned) for any other. CopyColumns
  // then moves the bytes across without a value object (CopyRecordField), the columns looked up here.
  bool AddColumnCopy(std::int32_t Column, const TMdbCursor& From, std::int32_t FromNo);
  // Each planned column's value from its cursor's current record (a NULL leaves the column as it is).
  void CopyColumns();
  // Whether every planned copy still reads and writes the field definitions it was planned on (the
  // caller knows its sources' cursors still stand): a writer kept from run to run plans nothing again.
  // Each cursor's columns taken anew or dropped since count as a change (TMdbCursor::FieldDefsStamp).
  bool CopiesHold() const;
  const TMdbCursor& Cursor() const { return FCursor; }
  void Post();

 private:
  void SetBlob(std::int32_t Column, TMdbVariant* Value);

  TMdbCursor& FCursor;
  Byte* FRow;
  std::vector<bool> FBlob;  // by column: a BLOB, written through its stream
  std::vector<TFieldRule> FFieldRules;
  // A database table refuses what a column cannot hold; a temporary table keeps what fits.
  bool FRefuse;
  // The table keeps BLOB values in blocks a row owns until its post (a database table with a BLOB
  // column; a temporary one writes them to its file), and the row begun last holds some of its own.
  bool FRowsHoldBlocks = false;
  bool FRowHoldsBlocks = false;
  struct TColumnCopy {
    const TMdbCursor* From;
    std::uint64_t FromStamp;
    const TMdbFieldDef* FromDef;
    std::int32_t FromNo;
    const TMdbFieldDef* ToDef;
    std::int32_t Column;
    bool Calendar;  // ChecksCopiedCalendar
  };
  std::vector<TColumnCopy> FCopies;
  // FCursor's FieldDefsStamp when the first copy was planned.
  std::uint64_t FToStamp = 0;
};
