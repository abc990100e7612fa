/*
 * Fills one record buffer of a cursor, column by column, and posts it. Begin initialises the
 * buffer, then Set, SetAsField and CopyColumns lay values into it, and Post stores it through the
 * cursor. When the table is not temporary and has a BLOB column, a begun row owns its BLOB blocks
 * until it is posted: Begin, a failed Post and the destructor free them otherwise. CopiesHold
 * compares the definition stamps noted when each copy was added.
 */
#include "engines/mdb/storage/MdbRowWriter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "platform/rtl/SysUtils.h"

TMdbRowWriter::TMdbRowWriter(TMdbCursor& Cursor) : TMdbRowWriter(Cursor, Cursor.CurrentRecordBuffer()) {}

TMdbRowWriter::TMdbRowWriter(TMdbCursor& Cursor, Byte* Row)
    : FCursor(Cursor), FRow(Row), FRefuse(!Cursor.IsTemporaryTable()) {
  const std::int32_t Count = Cursor.FieldDefs().Count();
  FBlob.reserve(static_cast<std::size_t>(Count));
  for (std::int32_t i = 0; i < Count; ++i) FBlob.push_back(Cursor.FieldDefs().GetDef(i)->IsBlob());
  // True only for a table that is not temporary with at least one BLOB column; a temporary table
  // with BLOB columns gives false.
  FRowsHoldBlocks = FRefuse && std::find(FBlob.begin(), FBlob.end(), true) != FBlob.end();
}

TMdbRowWriter::~TMdbRowWriter() {
  // Exceptions are swallowed here because a destructor must not throw.
  if (!FRowHoldsBlocks) return;
  try {
    FCursor.ClearTemporaryBLOBValues(FRow);
  } catch (...) {
  }
}

void TMdbRowWriter::Begin() {
  // A row begun before and not posted is given up: nothing else would free what it holds.
  if (FRowHoldsBlocks) FCursor.ClearTemporaryBLOBValues(FRow);
  FCursor.InternalInitRecord(FRow, true);
  // Set only after the buffer is initialised, so the flag never stands for a row whose
  // initialisation threw.
  FRowHoldsBlocks = FRowsHoldBlocks;
}

void TMdbRowWriter::SetFieldRule(std::int32_t Column, const TFieldRule& Rule) {
  if (Column < 0 || Column >= ColumnCount()) return;
  // The rules grow to the column count on the first call; a writer given no rule keeps an empty
  // vector, so SetAsField returns false for every column.
  if (FFieldRules.size() < FBlob.size()) FFieldRules.resize(FBlob.size());
  FFieldRules[static_cast<std::size_t>(Column)] = Rule;
}

bool TMdbRowWriter::SetAsField(std::int32_t Column, TMdbVariant& Value) {
  if (Column < 0 || static_cast<std::size_t>(Column) >= FFieldRules.size()) return false;
  const TFieldRule& Rule = FFieldRules[static_cast<std::size_t>(Column)];
  // False leaves the row unchanged.
  if (Rule.Values == TFieldValues::None) return false;
  const TMdbBaseFieldType Type = Value.DataType();
  Int64 I = 0;
  // A null value skips these checks. For example, Integers with Low 0 and High 255 refuses 300
  // here.
  if (!Value.IsNull()) switch (Rule.Values) {
      case TFieldValues::None: return false;
      case TFieldValues::Integers:
        // Out of range: the field's own check raises its message.
        if (!ReadExactInt64(Value, I) || I < Rule.Low || I > Rule.High) return false;
        break;
      case TFieldValues::Int64s:
        if (!ReadExactInt64(Value, I)) return false;
        break;
      case TFieldValues::Doubles:
        if (Type != bftDouble) return false;
        break;
      case TFieldValues::Dates:
      case TFieldValues::DateTimes:
        if (Type != bftDateTime) return false;
        break;
      case TFieldValues::NarrowText:
        if (Type != bftChar && Type != bftVarchar) return false;
        break;
    }
  StoreRecordValue(*FCursor.FieldDefs().GetDef(Column), Column, Value, FRow, FRefuse);
  return true;
}

void TMdbRowWriter::Set(std::int32_t Column, TMdbVariant* Value) {
  // A null value writes nothing and leaves what Begin laid in the row.
  if (Value->IsNull()) return;
  // A number outside the table is the cursor's to refuse, with its own code.
  if (Column < 0 || Column >= ColumnCount() || !FBlob[static_cast<std::size_t>(Column)]) {
    FCursor.SetFieldValue(Value, Column, true, FRow);
    return;
  }
  SetBlob(Column, Value);
}

bool TMdbRowWriter::AddColumnCopy(std::int32_t Column, const TMdbCursor& From, std::int32_t FromNo) {
  if (Column < 0 || Column >= ColumnCount() || FromNo < 0 || FromNo >= From.FieldDefs().Count()) return false;
  const TMdbFieldDef* S = From.FieldDefs().GetDef(FromNo);
  const TMdbFieldDef* D = FCursor.FieldDefs().GetDef(Column);
  if (!CanCopyRecordField(*S, *D)) return false;
  if (FCopies.empty()) {
    FCopies.reserve(FBlob.size());
    FToStamp = FCursor.FieldDefsStamp();
  }
  // FToStamp is noted once, at the first copy; each copy notes its own source's stamp.
  FCopies.push_back({&From, From.FieldDefsStamp(), S, FromNo, D, Column, ChecksCopiedCalendar(*D, FRefuse)});
  return true;
}

void TMdbRowWriter::CopyColumns() {
  for (const TColumnCopy& C : FCopies) {
    const Byte* Record = C.From->CurrentRecordBuffer();
    // A null source field is skipped, so the destination keeps what Begin laid there.
    if (IsRecordFieldNull(Record, C.FromNo)) continue;
    CopyRecordField(*C.FromDef, C.FromNo, Record, *C.ToDef, C.Column, FRow, C.Calendar);
  }
}

bool TMdbRowWriter::CopiesHold() const {
  // A definition changes only with its cursor's columns taken anew, which moves the stamp on.
  for (const TColumnCopy& C : FCopies)
    if (C.From->FieldDefsStamp() != C.FromStamp) return false;
  // With no copies this is true.
  return FCopies.empty() || FCursor.FieldDefsStamp() == FToStamp;
}

void TMdbRowWriter::SetBlob(std::int32_t Column, TMdbVariant* V) {
  const TBlobColumnBytes Bytes(FCursor.FieldDefs().GetDef(Column)->FBaseFieldType, *V);
  TMdbStream* W = FCursor.InternalCreateBlobStream(true, Column, bomWrite);
  try {
    W->SetSize(0);
    WriteBufferToStream(Bytes.Data(), Bytes.Size(), W, 11589);
    W->SetModified(true);
  } catch (...) {
    // The BLOB is closed on both paths, here before the exception is rethrown.
    FCursor.InternalCloseBLOB(Column);
    throw;
  }
  FCursor.InternalCloseBLOB(Column);
}

void TMdbRowWriter::Post() {
  try {
    FCursor.InternalPost(true);
  } catch (...) {
    // Not stored: the refused row's blocks go with it.
    if (std::exchange(FRowHoldsBlocks, false)) FCursor.ClearTemporaryBLOBValues(FRow);
    throw;
  }
  // The stored record owns the blocks now.
  FRowHoldsBlocks = false;
}
