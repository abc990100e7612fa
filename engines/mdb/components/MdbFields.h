// The fields a dataset component makes for its columns: the platform's field classes, with every
// setter that converts a value (a float into an integer field, text into a number, a Variant, ...)
// sent through the one conversion of the engine's write paths (TMdbDataSet::StoreFieldValue,
// CastForColumn), so that a value set through a field gets the same answer, or the same refusal, as
// the same value written by SQL or copied between tables. A setter of the field's own type (AsInteger
// of an integer field, AsFloat of a DOUBLE, AsBoolean of a BOOLEAN, any number into a date or time
// field, whose own type is the TDateTime) keeps the platform's: it has nothing to convert, and so does
// a Boolean field's own display text ("Yes" where its DisplayValues are "Yes;No"). Text set into a
// text field is refused when the column would have to cut it.
//
// Contract:
// - A field of a dataset that is not open, or not of a column of its cursor (calculated, lookup),
//   converts as the platform's class does, but for the two rules below, which every field keeps.
// - The classes keep the platform's class names. A date, time, date-time or time stamp field takes a
//   number as the platform's TDateTime (days since 1899-12-30, the fraction the time of day) on every
//   setter and every Variant kind, integer, float or date alike: the moment AsFloat and AsDateTime read
//   back, not the engine's day number that SQL's numbers into a date column are. Money and Booleans
//   hold no date, as in SQL. A key of Locate or Lookup for such a field means the same moment. A
//   moment whose day no calendar holds, near its ends or past every day number, is refused once,
//   whichever setter brings it (30051 naming the type it came as, the setter's or the Variant's, and
//   the column's kind); a TIME keeps the time of day of any moment. Set into a field of another type,
//   such a moment is refused as a date-time (30051, 'DATETIME' to 'DATETIME'), not converted.
// - Text set into a BYTES, VARBYTES, BLOB or GRAPHIC field, by any setter, is the system code page's
//   bytes (8-bit text is taken as it is).
#pragma once

#include "engines/mdb/runtime/MdbTypes.h"
#include "platform/db/Fields.h"

// The field class a dataset component makes for a column of field type Type.
TFieldClass MdbFieldClass(TFieldType Type);
// Whether Field is of one of those classes, so that its Variant setter converts as the engine does.
bool IsMdbConvertingField(const TField* Field);
// The moment Value stands for in a field of type Type, where a date, time, date-time or time stamp
// field reads it as a moment: a number of any kind (a Boolean and money are none), a date or a time
// stamp, as the platform's TDateTime. False for any other value or field type. The setters read their
// values through it, and so does every door that takes a value for a field without a setter (Locate,
// Lookup), so that a number means one day wherever it is given. From, when given, receives the
// engine's type of the value as it came (a TDateTime's and a time stamp's bftDateTime, a number's
// own), which a refusal of the moment names.
bool MdbMomentOf(TFieldType Type, const Variant& Value, TDateTime& Moment, TMdbBaseFieldType* From = nullptr);
// The engine's kind of a date field of type Type: bftDate, bftTime, or bftDateTime (a date-time or a
// time stamp).
TMdbBaseFieldType MomentKind(TFieldType Type);
