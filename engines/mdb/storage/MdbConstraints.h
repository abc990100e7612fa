// The constraint manager of a table: its constraint definitions, the linking of their column and index
// names to object ids, generated names for unnamed constraints, the constraints that unique and
// primary indexes imply, the mirror entries of foreign keys pointing at the table, and the check of a
// record image against every constraint before the table data stores it. Its stream is the constraint
// list (MdbMetaDefs.h).
#pragma once

#include <cstdint>
#include <span>

#include "engines/mdb/storage/MdbMetaDefs.h"

class TStream;
class TMdbCursor;
class TMdbTableData;

class TMdbBaseConstraintManager : public TObject {
  VELLUM_CLASS(TMdbBaseConstraintManager)
 public:
  explicit TMdbBaseConstraintManager(TMdbTableData* aTableData) : FTableData(aTableData) {}

  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream) const { FConstraintDefs.SaveToStream(Stream); }
  // Raises on the first violated constraint, in list order. A unique or primary key over an index of
  // KeptKeys (an update that leaves its key as it was) is not searched for.
  void CheckConstraints(TMdbCursor* Cursor, std::int32_t SessionID, const Byte* NewRecordBuffer,
                        const Byte* OldRecordBuffer, bool ToInsert, const TMdbRecordID& CurrentRecordID,
                        bool SkipFKCheck, std::span<const std::int32_t> KeptKeys = {});
  void LinkObjectId(TMdbConstraintDef* ConstraintDef);
  void LinkObjectIds();
  void FillConstraintAutoNames();
  TMdbConstraintDefUnique* AddConstraintFromIndex(const TMdbIndexDef* IndexDef);
  void DeleteConstraintForIndexID(std::int32_t IndexObjectID);
  TMdbConstraintDefForeignKeyAction* AddForeignKeyAction(const TMdbConstraintDefForeignKey* ConstraintDef,
                                                         const String& ReferencedTableName,
                                                         std::int32_t ReferencedTableObjectID);

  TMdbConstraintDefs& ConstraintDefs() { return FConstraintDefs; }
  TMdbTableData* TableData() const { return FTableData; }
  bool FEmpty = true;

 private:
  TMdbConstraintDefs FConstraintDefs;
  TMdbTableData* FTableData;
};

// Compares a CHECK bound (Bound, of the bound's type) with a column value (ColumnSize bytes of
// ColumnType) in the common type of the two: cmprLower, cmprEqual or cmprGreater of the bound against
// the value. 30044 without a common type (a byte string on either side among them), 30140 for a side
// without data, 30045 / 30046 for a failed text comparison, 30047 for a type that has no order.
TMdbCompareResult CompareCheckBound(const TMdbVariant& Bound, const Byte* Column, std::int32_t ColumnSize,
                                    TMdbBaseFieldType ColumnType);
// Refuses a column's default that the column's check (MINVALUE, MAXVALUE) excludes, with the code and
// words the write of a row that takes it meets (30029 below, 30030 above): every such row would be
// refused. Run where a table's definitions are made (CREATE, a restructure, ALTER before it).
void CheckDefaultsWithinBounds(const TMdbFieldDefs& Fields, const TMdbConstraintDefs& Constraints);
