// A table's columns written as a list, for the tests and seed programs that define tables of their own.
// Part of the db testing kit (header only): it calls platform/db only.
#pragma once

#include <initializer_list>

#include "platform/db/FieldDefs.h"

// One column: its name, type and (for the sized types) size.
struct TFieldSpec {
  const char16_t* Name;
  TFieldType Type;
  int Size = 0;
};

// Adds the columns of Specs to Defs in order, none of them required.
inline void AddFieldDefs(TFieldDefs& Defs, std::initializer_list<TFieldSpec> Specs) {
  for (const TFieldSpec& S : Specs) Defs.Add(S.Name, S.Type, S.Size);
}
