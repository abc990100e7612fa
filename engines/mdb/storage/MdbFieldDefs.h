// Column and sequence definitions with their stream forms, the column list that computes the record
// layout, and the record field routines that read and write one value of a record buffer.
//
// Every definition starts with the common head: Name (wide string, 10164 / 10166) and ObjectID (Int32,
// 10168 / 10169); NameCRC is the CRC-32 of the upper-cased name and is what names are matched by.
//
// Sequence definition after the head (write / read codes):
//   DataType UInt8 (10206 / 10212), MinValue Int64 (10207 / 10213), MaxValue Int64 (10208 / 10214),
//   LastValue Int64 (10209 / 10215), Increment Int64 (10210 / 10216), Cycled UInt8 raw (10211 / 10217)
//
// Field definition after the head:
//   BaseFieldType UInt8 (10170 / 10187), AdvancedFieldType UInt8 (10171 / 10188), FieldSize Int32
//   (10172 / 10189); for BLOB base types BLOBCompressionAlgorithm UInt8 (10175 / 10192),
//   BLOBCompressionMode UInt8 (10176 / 10193), BLOBBlockSize Int32 (10177 / 10194); for autoincrement
//   types SequenceDefObjectId Int32 (10178 / 10195), AutoincIncrement, AutoincInitialValue,
//   AutoincMinValue, AutoincMaxValue Int64 (10685..10688 / 10690..10693), AutoincCycled UInt8 raw
//   (10689 / 10694); otherwise the default value in the value's stream form.
// The reader checks the type bytes (each in range, the base type the one the advanced type gives),
// the field size (0..kMaxFieldSize) and the compression bytes before it builds anything, and raises
// the field's read code otherwise.
//
// Field list: Int32 count (10158 / 10159), then the definitions. A list is read into a fresh list and
// replaces the old one only when every definition was read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbRecordNulls.h"
#include "platform/classes/Classes.h"

class TStream;

inline constexpr std::int32_t kMaxFieldSize = 1 << 20;
inline constexpr std::int32_t kDefaultBLOBBlockSize = 102400;

class TMdbMetaObjectDef : public TObject {
  VELLUM_CLASS(TMdbMetaObjectDef)
 public:
  TMdbMetaObjectDef() = default;
  virtual void Assign(const TMdbMetaObjectDef* Source);
  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream) const;

  const String& Name() const { return FName; }
  void SetName(const String& Value);
  std::int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(std::int32_t Value) { FObjectID = Value; }
  std::uint32_t NameCRC() const { return FNameCRC; }

 protected:
  String FName;
  std::int32_t FObjectID = -1;
  std::uint32_t FNameCRC = 0;
};

// A counter (the sequence behind an autoincrement column) and what moves it, one rule for every path:
// - Its state is LastValue, the last value it handed out or was set to; the next row takes LastValue +
//   Increment. A column's INITIALVALUE is the state its table is made with.
// - A value a row is given for the column without drawing it (an INSERT's own, a row a copy or a
//   rebuild carries over) moves the counter only when it lies past the state in the counter's
//   direction (Follow), as it would have been drawn; one behind it (a negative value in a counter
//   counting up, a value from before the counter wrapped round) leaves the state alone.
// - A table that moves whole keeps each counter's state as it is, whatever values its rows hold: each
//   ALTER TABLE and the rebuild behind it (TMdbTable::RestructureTable), a table's and a database's
//   stream (the definition's own form), a table's and a database's SQL script (its INITIALVALUE, set
//   again after the rows where they would move it). A value once handed out is not handed out again
//   because its row is gone, nor is a counter that wrapped round set back to its largest value.
// - Only a counter the rebuild makes anew takes a state of its own: a column that becomes a counter or
//   counts the other way starts at its INITIALVALUE and follows the values its rows hold; one whose
//   INITIALVALUE the ALTER gives (TMdbAdvFieldDef::AutoincRestart) stands there.
// Stored values are read as their column holds them, signed or not (ReadRecordInteger).
class TMdbSequenceDef : public TMdbMetaObjectDef {
  VELLUM_CLASS(TMdbSequenceDef)
 public:
  // 30009 when a sequence that does not cycle passes MaxValue.
  virtual Int64 GetNextVal();
  // The state after a value stored without drawing it (the rule above); Followed: the same of a counter
  // standing at Last and counting by Increment.
  void Follow(Int64 Value) { FLastValue = Followed(FLastValue, Value, FIncrement); }
  static Int64 Followed(Int64 Last, Int64 Value, Int64 Increment) {
    return (Increment > 0 ? Value > Last : Value < Last) ? Value : Last;
  }
  // The next value of a counter held in a narrower column: a value outside Lo..Hi is past the
  // sequence's end as one above MaxValue is (30009, or MinValue again when the sequence cycles).
  Int64 GetNextValWithin(Int64 Lo, Int64 Hi);
  void Assign(const TMdbMetaObjectDef* Source) override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) const override;

  TMdbBaseFieldType FDataType = bftUnsignedInt32;
  Int64 FMinValue = 0;
  Int64 FMaxValue = 4294967295LL;
  Int64 FLastValue = 0;
  Int64 FIncrement = 1;
  bool FCycled = true;
};

class TMdbFieldDef : public TMdbMetaObjectDef {
  VELLUM_CLASS(TMdbFieldDef)
 public:
  TMdbFieldDef();
  // 30007 for a type without a base type.
  void SetFieldDefDataType(TMdbAdvancedFieldType AdvancedFieldType, std::int32_t FieldSize);
  void CalcDataSizes();
  void Assign(const TMdbMetaObjectDef* Source) override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) const override;
  bool IsBlob() const;
  bool IsAutoInc() const;

  // How the column's slot holds a value, settled with its type (CalcDataSizes): what the record
  // field routines branch on for each value they lay.
  enum class TSlotForm : Byte { Bytes, NarrowText, WideText, Logical };

  TMdbBaseFieldType FBaseFieldType = bftUnknown;
  TMdbAdvancedFieldType FAdvancedFieldType = aftUnknown;
  std::int32_t FFieldSize = 0;
  TSlotForm FSlotForm = TSlotForm::Bytes;
  std::int32_t FDiskDataSize = 0;
  std::int32_t FMemoryDataSize = 0;
  std::int32_t FDiskOffset = 0;
  std::int32_t FMemoryOffset = 0;
  std::int32_t FFieldNoReference = 0;
  std::int32_t FSequenceDefObjectId = -1;
  std::unique_ptr<TMdbVariant> FDefaultValue;
  TMdbCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  Byte FBLOBCompressionMode = 0;
  std::int32_t FBLOBBlockSize = kDefaultBLOBBlockSize;
  Int64 FAutoincIncrement = 1;
  Int64 FAutoincInitialValue = 0;
  Int64 FAutoincMinValue = 0;
  Int64 FAutoincMaxValue = INT64_MAX;
  Byte FAutoincCycled = 0;
  double FEngineVersion = 9.0;
};

// An owning list of definitions in insertion order.
std::uint32_t UpperNameCRC(std::u16string_view Name);

template <class TDef>
class TMdbDefList {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  TDef* GetDef(std::int32_t Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
  TDef* Add(std::unique_ptr<TDef> Def) {
    FItems.push_back(std::move(Def));
    return FItems.back().get();
  }
  TDef* AddCreated() { return Add(std::make_unique<TDef>()); }
  void Delete(std::int32_t Index) { FItems.erase(FItems.begin() + Index); }
  // The definition at Index, out of the list (the rest close up), for PutBack to return where it stood.
  std::unique_ptr<TDef> TakeOut(std::int32_t Index) {
    std::unique_ptr<TDef> Def = std::move(FItems.at(static_cast<std::size_t>(Index)));
    FItems.erase(FItems.begin() + Index);
    return Def;
  }
  // Def back at Index (at the end when the list is shorter now). Does not allocate when the list held
  // it before and has not grown since.
  void PutBack(std::int32_t Index, std::unique_ptr<TDef> Def) {
    const auto At = std::min(static_cast<std::size_t>(std::max(Index, 0)), FItems.size());
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(At), std::move(Def));
  }
  void Clear() { FItems.clear(); }
  // The first definition whose name CRC is that of the upper-cased Name; -1 when none.
  std::int32_t GetDefNumberByName(std::u16string_view Name) const { return GetDefNumberByNameCRC(UpperNameCRC(Name)); }
  std::int32_t GetDefNumberByNameCRC(std::uint32_t Crc) const;
  TDef* GetDefByName(std::u16string_view Name) const {
    const std::int32_t i = GetDefNumberByName(Name);
    return i < 0 ? nullptr : GetDef(i);
  }
  std::int32_t GetDefNumberByObjectId(std::int32_t Id) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i]->ObjectID() == Id) return static_cast<std::int32_t>(i);
    return -1;
  }
  TDef* GetDefByObjectId(std::int32_t Id) const {
    const std::int32_t i = GetDefNumberByObjectId(Id);
    return i < 0 ? nullptr : GetDef(i);
  }
  // Clears and copies Source; 10424 for a second definition of one name (the copies made stay).
  void Assign(const TMdbDefList& Source);
  std::int32_t LoadedItemCount = 0;

 protected:
  std::vector<std::unique_ptr<TDef>> FItems;
};


template <class TDef>
std::int32_t TMdbDefList<TDef>::GetDefNumberByNameCRC(std::uint32_t Crc) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->NameCRC() == Crc) return static_cast<std::int32_t>(i);
  return -1;
}

[[noreturn]] void RaiseDuplicateName(const String& Name);

template <class TDef>
void TMdbDefList<TDef>::Assign(const TMdbDefList& Source) {
  Clear();
  for (const auto& D : Source.FItems) {
    if (GetDefNumberByName(D->Name()) >= 0) RaiseDuplicateName(D->Name());
    AddCreated()->Assign(D.get());
  }
}

class TMdbSequenceDefs : public TMdbDefList<TMdbSequenceDef> {};

class TMdbFieldDefs : public TMdbDefList<TMdbFieldDef> {
 public:
  TMdbFieldDef* GetFieldDefByName(std::u16string_view Name) const { return GetDefByName(Name); }
  void RecalcFieldOffsets();
  // The record size the layout gives (0 without columns).
  std::int32_t RecordSize() const;
  // The defaults of the columns whose slot holds the value (a BLOB column's slot holds a handle: the
  // table data places its default, TMdbTableData::PlaceBLOBDefaults).
  void ApplyDefaultValuesToRecordBuffer(Byte* RecordBuffer) const;
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream) const;

  bool VarcharOrBLOBFieldsExists = false;
  bool AutoIncFieldsExists = false;
  bool DefaultValuesExists = false;
  double EngineVersion = 9.0;
};

// Reads field FieldNo of Record into Dest: False (nothing copied) for NULL; True with Dest nil for a
// present value; BLOB values are not copied. 10000 for a field number outside the list.
// (Inline up to a number's bytes: every field read of a dataset ends here; text is read out of line.)
[[noreturn]] void RaiseRecordFieldNumber(std::int32_t FieldNo, const TMdbFieldDefs& FieldDefs);
void ReadRecordText(const TMdbFieldDef& F, void* Dest, const Byte* Slot);
inline bool ReadRecordField(std::int32_t FieldNo, const TMdbFieldDefs& FieldDefs, void* Dest, const Byte* Record) {
  // A field number is checked before its null bit is looked at: a bad one must not read outside.
  if (FieldNo < 0 || FieldNo >= FieldDefs.Count()) RaiseRecordFieldNumber(FieldNo, FieldDefs);
  if (IsRecordFieldNull(Record, FieldNo)) return false;
  if (Dest == nullptr) return true;
  const TMdbFieldDef& F = *FieldDefs.GetDef(FieldNo);
  const Byte* Slot = Record + F.FMemoryOffset;
  if (F.FSlotForm == TMdbFieldDef::TSlotForm::NarrowText || F.FSlotForm == TMdbFieldDef::TSlotForm::WideText)
    ReadRecordText(F, Dest, Slot);
  else if (!IsBLOBAdvancedType(F.FAdvancedFieldType))
    std::memcpy(Dest, Slot, static_cast<std::size_t>(std::max(F.FMemoryDataSize, 0)));
  return true;
}

// ---- the one writer of a column's slot ----------------------------------------------------------------
// Every path that puts a value into a record (the dataset's Post through its fields, INSERT, UPDATE
// row by row and in bulk, INSERT ... SELECT, the bulk copy between datasets, a query's result rows)
// ends in one of the three calls below, so one rule holds on all of them:
// - A value is converted to the column's base type as the value's own cast converts it: a float or
//   a currency amount goes into an integer column toward zero (2.75 gives 2, -2.75 gives -2, 255.6
//   gives 255) and is then checked against the column's range.
// - A database table's column refuses what it cannot hold (Refuse): an integer outside its type, a
//   MONEY amount outside the currency range or not finite, text longer than its width (bytes of the
//   system code page for a narrow column, UTF-16 units for a wide one). The record is left as it was.
// - Where text is cut (a query's own result table, whose widths come from its expressions), it keeps
//   whole characters: never half a double-byte character of the system code page, never half a UTF-16
//   unit; the slot keeps its terminator.
// - Empty text is NULL; the rest of a slot after a shorter value is cleared; a Boolean is 0 or 0xFFFF
//   (a dataset's Boolean field hands 1).
//
// Writes Source (nil: NULL), a value in column FieldNo's storage form (text zero-terminated), into
// Record. 10004 for a field number outside the list.
void WriteRecordField(std::int32_t FieldNo, const TMdbFieldDefs& FieldDefs, const void* Source, Byte* Record);
// The one conversion of a value into a column, whatever path writes it: Value is cast in place to
// column F's base type, or refused when Refuse (a database table's column) and the column cannot hold
// it, with the rules above and these:
// - A MEMO or WIDEMEMO column takes text and binary values as they are and any other value as its
//   text; a binary BLOB or BYTES column takes only text and binary values (30052 for a number, a
//   Boolean, a date), text as the system code page's bytes whatever its width, and a BYTES column
//   refuses more bytes than it holds.
// - A DATE, TIME or DATETIME column refuses a day or a time no calendar holds (30051); a date-time
//   column stores a date alone at midnight and a time alone on 1899-12-30.
// - Text into a number, MONEY or Boolean column: empty text is NULL; otherwise it is read as the
//   number it spells, blanks around it ignored; text that spells none is refused with the cast's code
//   30051 ('2.5' is no integer: "'2.5' is not a valid integer value for field 'v'"); a Boolean is True
//   for "1" and "TRUE" in any case, False for other text.
// - A MONEY amount is rounded to four decimals, so that what is stored is what compares.
// Without Refuse (a query's own result, a key to search by) the value is only cast: one outside the
// column's type fails its cast, longer text stays whole for the laying step to cut, and a key keeps
// the value searched for as it is.
void CastForColumn(const TMdbFieldDef& F, TMdbVariant& Value, bool Refuse);
// Whether a column of base type Column takes a present value of base type Type, as its writer
// (CastForColumn, TBlobColumnBytes) converts it: a binary column bytes and text alone, a MEMO or
// WIDEMEMO those and any other value's text, any other column what reads as its type (CanReadAs).
// The writer refuses every value of any other type (30052), so the type pass refuses it before a row.
bool ColumnTakesType(TMdbBaseFieldType Column, TMdbBaseFieldType Type);
// Writes Value into column F (number FieldNo) of Record as CastForColumn converts it, refusing what
// the column cannot hold when Refuse. Value may be cast in place to the column's type. BLOB columns
// are the caller's (TBlobColumnBytes).
void StoreRecordValue(const TMdbFieldDef& F, std::int32_t FieldNo, TMdbVariant& Value, Byte* Record, bool Refuse);
// The bytes a BLOB column of base type Column (bftBlob, bftClob, bftWideClob) stores for a present
// Value, the one rule of every path that writes a BLOB column: a binary value's bytes (every present
// bftBlob value carries one terminator byte after them, which is not stored); text, up to its first
// terminator, in the column's character width for a text column and as the system code page's bytes
// for a binary one; a binary value read as 8-bit text for a wide MEMO; any other value's text for a
// MEMO, and refused (30052) for a binary BLOB. Holds the converted text where the widths differ.
class TBlobColumnBytes {
 public:
  TBlobColumnBytes(TMdbBaseFieldType Column, const TMdbVariant& Value);
  const void* Data() const { return FData; }
  std::int64_t Size() const { return FSize; }

 private:
  std::string FNarrow;
  std::u16string FWide;
  const void* FData = nullptr;
  std::int64_t FSize = 0;
};
// Value held as a value of BLOB column type Column (bftBlob, bftClob, bftWideClob) whose bytes are
// those a write of it into such a column stores (TBlobColumnBytes, refusing what it refuses), with the
// terminator a value of that type carries: how a large kind's default is kept, whoever gives it. No
// bytes are NULL. A MEMO's value is text, which ends at its first zero: bytes with a zero inside are
// refused (30052) rather than held cut.
void HoldAsBlobColumnValue(TMdbBaseFieldType Column, TMdbVariant& Value);
// Default V of column F as a new row takes it (its bytes copied into the slot, or a copy of its block):
// one of another type than its column's (a component may give any, a DEFAULT clause a large kind's
// value as it was written) is converted once, as a write of it into the column converts it, and
// refused where such a write is refused. A text of the column's own type longer than the column is
// refused as its write is, not cut to the slot when a row takes it. An autoincrement column's is left.
void CastDefaultToColumn(const TMdbFieldDef& F, TMdbVariant& V);
// The laying step for an integer I already within integer column F's range (number FieldNo): I in
// the column's own width, the column marked present. ReadRecordInteger reads a present one back.
void LayRecordInteger(const TMdbFieldDef& F, std::int32_t FieldNo, Int64 I, Byte* Record);
Int64 ReadRecordInteger(const TMdbFieldDef& F, const Byte* Record);
// Whether CopyRecordField takes a value of From into To: both of one base type and memory size, so
// the slot's bytes are the value in To's form; neither a BLOB (whose slot holds a handle to the bytes).
bool CanCopyRecordField(const TMdbFieldDef& From, const TMdbFieldDef& To);
// The laying step the three share: a value of column F's base type whose bytes start at Data, into
// F's slot of Record, the column marked present. Text ends at its terminator, or after Size bytes
// (Size < 0: at its terminator alone); any other value is Size bytes (the slot's size when Size < 0),
// the rest of the slot cleared.
void LayRecordBytes(const TMdbFieldDef& F, std::int32_t FieldNo, const void* Data, std::int32_t Size, Byte* Record);
// Narrow text of n bytes that ends inside a slot of SlotSize bytes, the common case: its bytes, the
// rest of the slot cleared. False (nothing written) for empty text and for text the slot must cut.
inline bool LayNarrowTextInSlot(Byte* Slot, const void* Data, std::size_t n, std::size_t SlotSize) {
  if (n == 0 || n >= SlotSize) return false;
  std::memcpy(Slot, Data, n);
  std::memset(Slot + n, 0, SlotSize - n);
  return true;
}
// CopyRecordField for what it does not do inline: a NULL, and the values whose laying measures,
// cuts or normalises them.
void CopyRecordFieldLaid(const TMdbFieldDef& S, std::int32_t FromNo, const Byte* From, const TMdbFieldDef& D,
                         std::int32_t ToNo, Byte* To);
// Writes field FromNo (defined as S) of From into field ToNo (defined as D) of To as ReadRecordField
// then WriteRecordField would, without the value passing through a buffer; the two fields satisfy
// CanCopyRecordField. A present number or date (its bytes) and narrow text that fits its slot are
// copied inline: result rows copy one per column. Calendar (ChecksCopiedCalendar, settled once per
// copy): D is a database table's date, time or date-time column, and a value the calendar does not
// hold is refused (CheckCalendarData, 30051), To left as it was; a query's own result may hold one
// where no column of a table may.
inline void CopyRecordField(const TMdbFieldDef& S, std::int32_t FromNo, const Byte* From, const TMdbFieldDef& D,
                            std::int32_t ToNo, Byte* To, bool Calendar) {
  using TForm = TMdbFieldDef::TSlotForm;
  if (!IsRecordFieldNull(From, FromNo) && (D.FSlotForm == TForm::Bytes || D.FSlotForm == TForm::NarrowText)) {
    const Byte* Value = From + S.FMemoryOffset;
    Byte* Slot = To + D.FMemoryOffset;
    const auto Size = static_cast<std::size_t>(D.FMemoryDataSize);
    if (D.FSlotForm == TForm::Bytes) {
      if (Calendar) CheckCalendarData(D.FBaseFieldType, Value, S.FBaseFieldType);
      SetRecordFieldNull(To, ToNo, false);
      std::memcpy(Slot, Value, Size);
      return;
    }
    // Measured within the source's slot, of the same size.
    const void* End = std::memchr(Value, 0, Size);
    const std::size_t n = End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - Value) : Size;
    if (LayNarrowTextInSlot(Slot, Value, n, Size)) {
      SetRecordFieldNull(To, ToNo, false);
      return;
    }
  }
  CopyRecordFieldLaid(S, FromNo, From, D, ToNo, To);
}
// Whether CopyRecordField into column D checks the calendar: a date, time or date-time column of a
// database table (Refuse).
inline bool ChecksCopiedCalendar(const TMdbFieldDef& D, bool Refuse) {
  return Refuse && D.FBaseFieldType >= bftDate && D.FBaseFieldType <= bftDateTime;
}
// The same by field numbers: 10000 / 10004 for a field number outside its list.
void CopyRecordField(std::int32_t FromNo, const TMdbFieldDefs& FromDefs, const Byte* From, std::int32_t ToNo,
                     const TMdbFieldDefs& ToDefs, Byte* To, bool Refuse);

// ---- what a column holds ------------------------------------------------------------------------------
// The checks behind the rules above, for callers that store through a dataset's field (whose own range
// may be narrower than the column's). The range checks raise EMdbException 30029 (below the range) or
// 30030 (above it, or not a number) in the dataset's words, the length check EMdbException 30033.
// An integer outside Low..High: "%s is not a valid value for field '%s'. The allowed range is %s to %s".
void CheckIntegerFits(std::u16string_view FieldName, Int64 Value, Int64 Low, Int64 High);
// The integer a float or a currency amount gives an integer column: toward zero; refused (with
// CheckIntegerFits's text) when that lies outside Low..High or the value is not finite.
Int64 IntegerForColumn(std::u16string_view FieldName, double Value, Int64 Low, Int64 High);
// A MONEY amount that is not finite or lies outside the currency range, with CheckIntegerFits's text.
void CheckCurrencyFits(std::u16string_view FieldName, double Value);
// Text of Length units (bytes of the system code page for a narrow column, UTF-16 units for a wide
// one, bytes of a bytes column) longer than the column's Size: 30033 "Value of %d %s does not fit
// field '%s' of size %d".
void CheckTextFits(std::u16string_view FieldName, std::size_t Length, std::int32_t Size, bool Wide);
// Text already of text column F's type (TMdbVariant::Cast) longer than the column's slot holds.
void CheckTextFitsColumn(const TMdbFieldDef& F, const TMdbVariant& Value);

// An integer value of a type whose every value an Int64 holds, read in its own type; false for any
// other type (a Double or a text is not taken for an integer here).
bool ReadExactInt64(const TMdbVariant& V, Int64& Result);
