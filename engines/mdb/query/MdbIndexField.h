// One key column as SQL writes it: in CREATE INDEX, in a column's PRIMARY KEY clause and in a table's
// PRIMARY KEY or UNIQUE constraint.
#pragma once

#include "platform/rtl/String.h"

struct TMdbIndexField {
  String FieldName;
  bool desc = false;    // descending
  bool nocase = false;  // case-insensitive
};
