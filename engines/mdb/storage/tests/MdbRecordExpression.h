// The query processor's expression as the storage tests stand it in: an expression over the record
// buffer alone. The parse, bind and foreign-key hooks do nothing unless a test overrides them; the
// buffer last assigned is FBuffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "engines/mdb/storage/MdbQueryServices.h"

class TRecordExpression : public TMdbExpression {
 public:
  void ExtractIndexScanConditions(TMdbIndexDefs*, TMdbScanSearchConditionArray*, TList*) override {}
  void AddNode(TMdbExpressionNode*) override {}
  void ParseForFilter(TMdbCursor*, const String&, bool, bool) override {}
  void ParseForLocate(TMdbCursor*, const String&, const Variant&, bool, bool) override {}
  void AssignCursor(TMdbCursor*) override {}
  void AssignCursorBuffer(const Byte* Buffer) override { FBuffer = Buffer; }
  bool IsEmpty() override { return false; }
  bool IsIncompatible() override { return false; }
  void PrepareForeignKeyCheck(TMdbCursor*, TMdbCursor*, TMdbIndexDef*, TMdbConstraintDef*) override {}
  void PrepareForeignKeyActionFilter(TMdbCursor*, TMdbCursor*, TMdbIndexDef*, TMdbConstraintDef*) override {}

 protected:
  // The Int32 at Offset of the buffer last assigned.
  std::int32_t Int32At(std::int32_t Offset) const {
    std::int32_t v;
    std::memcpy(&v, FBuffer + Offset, 4);
    return v;
  }

  const Byte* FBuffer = nullptr;
};
