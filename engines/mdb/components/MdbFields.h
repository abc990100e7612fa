// The fields a dataset component makes for its columns: the platform's field classes, with every
// setter that converts a value (a float into an integer field, text into a number, a Variant, ...)
// sent through the one conversion of the engine's write paths (TMdbDataSet::StoreFieldValue,
// CastForColumn), so that a value set through a field gets the same answer, or the same refusal, as
// the same value written by SQL or copied between tables. A setter of the field's own type (AsInteger
// of an integer field, AsFloat of a DOUBLE, AsBoolean of a BOOLEAN) keeps the platform's: it has
// nothing to convert, and so does a Boolean field's own display text ("Yes" where its DisplayValues
// are "Yes;No"). Text set into a text field is refused when the column would have to cut it.
//
// Contract:
// - A field of a dataset that is not open, or not of a column of its cursor (calculated, lookup),
//   converts as the platform's class does.
// - The classes keep the platform's class names; a date or time field and the BLOB fields are the
//   platform's own (their float form is the platform's date-time, not the engine's day number).
#pragma once

#include "platform/db/Fields.h"

// The field class a dataset component makes for a column of field type Type.
TFieldClass MdbFieldClass(TFieldType Type);
// Whether Field is of one of those classes, so that its Variant setter converts as the engine does.
bool IsMdbConvertingField(const TField* Field);
