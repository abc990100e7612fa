// The Kv filter and aggregate expression: TDataSetExprParserKv holds one text compiled by the platform
// parser (ExprParser.h) under the Kv field map, and evaluates the compiled buffer (layout in
// FilterExpr.h) against one memory record (a filter) or over the rows of a view (an aggregate).
//
// The walk is the platform's (FilterEval.h): every offset and literal is read through the checked
// reader of FilterExpr.h, so a malformed buffer raises and is never read past its end; constants are
// decoded once per compiled text; function arguments and IN lists go onto the walk's one argument
// stack, so after the first record an evaluation allocates nothing but the texts a function computes.
// What each node means is the Kv rules below: texts compare by the locale (case-insensitive under
// foCaseInsensitive), "+" joins texts, LIKE takes "%" and "_", Null stays Null through operators.
//
// Errors raise the platform's Exception with these texts:
//   "Operator <%d:%d> not supported."            node class and operator the class does not support
//   "Unsupported function: %s"                   a function name outside the table
//   "Incorrect number of arguments in function <%s>"
//   "Unsupported data type: [%d]."               a constant of a kind with no literal form (blob, ...)
// Variant conversion errors propagate unchanged.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engines/kv/RecordsListKv.h"
#include "platform/db/ExprParser.h"
#include "platform/db/FilterEval.h"
#include "platform/db/FilterExpr.h"
#include "platform/rtl/Variant.h"

class TDataSet;
class TRecordsViewKv;

namespace kvmsg {
inline constexpr char16_t SOperatorNotSupported[] = u"Operator <%d:%d> not supported.";
inline constexpr char16_t SUnsupportedFunction[] = u"Unsupported function: %s";
inline constexpr char16_t SIncorrectArgCount[] = u"Incorrect number of arguments in function <%s>";
inline constexpr char16_t SUnsupportedDataType[] = u"Unsupported data type: [%d].";
}  // namespace kvmsg

enum TDataSetExprParserTypeKv { dsptFilterKv, dsptAggregateKv };

// The constant type codes the Kv table lets the parser write, by field type.
const TFieldMap& KvFilterFieldMap();

// LIKE: "_" one character (a surrogate pair is one), "%" any run (every placement of a run is tried).
// With CaseInsensitive both sides are compared upper-cased by the locale's case mapping.
bool KvLikeMatch(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive);

// The rows an aggregate walks: a count and the record at a row.
struct TAggregateRowsKv {
  int Count = 0;
  std::function<TMemoryRecordKv*(int)> Record;
};

class TKvFilterPolicy;

class TDataSetExprParserKv {
 public:
  TDataSetExprParserKv(TDataSet* ADataSet, TDataSetExprParserTypeKv ExprParserType);
  ~TDataSetExprParserKv();
  TDataSetExprParserKv(const TDataSetExprParserKv&) = delete;
  TDataSetExprParserKv& operator=(const TDataSetExprParserKv&) = delete;

  // Compiles Expr against the dataset's fields and filter options. A text the parser rejects raises
  // and leaves the previous compiled expression in place; an empty text compiles to nothing.
  void ParseExpression(const String& Expr);
  // Takes a compiled buffer as it stands (checked on use, not here).
  void SetExprData(TExprData Data);
  void Clear();
  bool HasData() const { return FEval.HasData(); }
  const TExprData& ExprData() const { return FEval.Data(); }
  TDataSetExprParserTypeKv ExprParserType() const { return FExprParserType; }
  TDataSet* DataSet() const { return FDataSet; }

  // False when nothing is compiled; a Null result is False.
  bool IsCurRecordInFilter(const TMemoryRecordKv* Rec);
  // The root value for Rec (Null when nothing is compiled).
  Variant EvaluateRecord(const TMemoryRecordKv* Rec);
  // Value := False when nothing is compiled, else the expression over the rows.
  void CalcAggregateValue(const TAggregateRowsKv& Rows, Variant& Value);
  void CalcAggregateValue(const TRecordsViewKv* RecordsView, Variant& Value);

 private:
  void Run(const TMemoryRecordKv* Rec, const TAggregateRowsKv* Rows, Variant& Result);

  TDataSet* FDataSet;
  TDataSetExprParserTypeKv FExprParserType;
  std::unique_ptr<TKvFilterPolicy> FPolicy;
  TFilterEvaluator FEval;
};
