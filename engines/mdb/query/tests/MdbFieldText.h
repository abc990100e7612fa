// A field's value as the SQL tests print it: NULL, reals with 3 decimals, Booleans 1/0, the rest as text.
#pragma once

#include <cstdio>
#include <string>

#include "platform/db/Fields.h"

inline std::string MdbFieldText(TField* F) {
  if (F->IsNull()) return "NULL";
  switch (F->DataType()) {
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftSingle: {
      char B[64];
      std::snprintf(B, sizeof B, "%.3f", F->AsFloat());
      return B;
    }
    case ftBoolean:
      return F->AsBoolean() ? "1" : "0";
    default:
      return StringToUTF8(F->AsString());
  }
}
