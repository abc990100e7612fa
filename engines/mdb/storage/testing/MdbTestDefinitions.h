// Column and index definitions as the storage tests and the Mdb benchmarks write them, the benchmark's
// table among them (header only, no test framework).
#pragma once

#include <cstdint>
#include <tuple>

#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbMetaDefs.h"

// A new column definition of Defs, named and typed (Size for the sized types).
inline TMdbFieldDef* AddField(TMdbFieldDefs& Defs, const char16_t* Name, TMdbAdvancedFieldType Type, std::int32_t Size = 0) {
  TMdbFieldDef* F = Defs.AddCreated();
  F->SetName(Name);
  F->SetFieldDefDataType(Type, Size);
  return F;
}

// A new one-column index of Defs on FieldName (ascending, case-sensitive).
inline TMdbIndexDef* AddIndex(TMdbIndexDefs& Defs, const String& Name, const String& FieldName) {
  TMdbIndexDef* D = Defs.AddCreated();
  D->SetName(Name);
  D->SetColumnCount(1);
  D->GetIndexColumn(0).FieldName = FieldName;
  return D;
}

// A new foreign key of Defs: Column refers to the primary key of Referenced, with the actions given.
inline TMdbConstraintDefForeignKey* AddForeignKey(TMdbConstraintDefs& Defs, const String& Name, const String& Referenced,
                                                  const String& Column,
                                                  TMdbConstraintForeignKeyAction OnDelete = cfkaDefault,
                                                  TMdbConstraintForeignKeyAction OnUpdate = cfkaDefault) {
  TMdbConstraintDefForeignKey* FK = Defs.AddFK();
  FK->SetName(Name);
  FK->ReferencedTableName = Referenced;
  FK->Columns.push_back({Column, 0});
  FK->DeleteAction = OnDelete;
  FK->UpdateAction = OnUpdate;
  return FK;
}

// The seven columns of the benchmark's table (BenchmarkSchema.h), as an Mdb table stores them:
// CustomerID integer, ContactName string(10), Birthdate date-time, MaritalStatus Boolean, Salary
// double, Address wide string(20), Comment wide memo.
inline void AddMdbBenchmarkSchema(TMdbFieldDefs& Defs) {
  for (auto [Name, Type, Size] : {std::tuple{u"CustomerID", aftInteger, 0}, {u"ContactName", aftString, 10},
                                   {u"Birthdate", aftDateTime, 0}, {u"MaritalStatus", aftBoolean, 0},
                                   {u"Salary", aftDouble, 0}, {u"Address", aftWideString, 20},
                                   {u"Comment", aftWideMemo, 0}})
    AddField(Defs, Name, Type, Size);
}
