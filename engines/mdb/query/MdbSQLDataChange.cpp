#include "engines/mdb/query/MdbSQLDataChange.h"

#include <algorithm>
#include <cstring>

#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbStoredFunction.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "platform/classes/Lists.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Variant.h"
#include "platform/sys/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

// ==== TMdbSQLDataChange ==============================================================================

TMdbSQLDataChange::~TMdbSQLDataChange() {
  // The parameter nodes belong to the value expressions.
  LParamExprNodes.clear();
}

TMdbExpression* TMdbSQLDataChange::ParseValue(int EmptyCode) {
  TMdbExpression* E = FieldValues.AddCreated(FDatabaseParams.Session, LParams);
  // In a routine's body a value may name the routine's parameters and variables.
  E->LStoredFunction = LStoredFunction;
  ParseValueExpression(*E);
  if (E->Root() == nullptr) RaiseAtToken(EmptyCode, SDmlValueExpected);
  return E;
}

void TMdbSQLDataChange::CollectValueNodes() {
  LParamExprNodes.clear();
  FValuesCallFunctions = false;
  // A sub-query's plan is made when it first runs: what it calls is not known before, so it counts as
  // a call.
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i)
    ForEachNode(FieldValues.GetValue(i)->Root(), [&](TMdbExprNode* N) {
      if (N->FIsParameter) {
        LParamExprNodes.push_back(N);
      } else if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) {
        Q->CollectStatementNodes(LParamExprNodes);
        FValuesCallFunctions = true;
      } else if (dynamic_cast<TMdbExprNodeStoredFunction*>(N) != nullptr) {
        FValuesCallFunctions = true;
      }
    });
}

bool TMdbSQLDataChange::IsCopiedView(TMdbDataSet* Rows) {
  // The component took the cursor's read-only mark when it opened the view (a live query over it
  // marks the cursor writable again).
  const TMdbCursor* C = Rows->Handle();
  return C != nullptr && C->IsView() && Rows->ReadOnly();
}

void TMdbSQLDataChange::CheckEachNameOnce(const char16_t* Statement) const {
  std::vector<String> Names;
  Names.reserve(static_cast<std::size_t>(FieldNames.Count()));
  for (std::int32_t i = 0; i < FieldNames.Count(); ++i) Names.push_back(UpperCase(FieldNames.Strings(i)));
  std::sort(Names.begin(), Names.end());
  const auto Twice = std::adjacent_find(Names.begin(), Names.end());
  if (Twice == Names.end()) return;
  // Named as the statement wrote it.
  for (std::int32_t i = 0; i < FieldNames.Count(); ++i)
    if (UpperCase(FieldNames.Strings(i)) == *Twice)
      throw EMdbException(EDmlColumnTwice, {String(Statement), FieldNames.Strings(i)});
}

void TMdbSQLDataChange::CopyValues(const TMdbSQLDataChange& Source) {
  FieldNames.Assign(&Source.FieldNames);
  FieldValues.Assign(&Source.FieldValues);
  CollectValueNodes();
}

void TMdbSQLDataChange::UpdateExpressionParams() {
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i)
    RebindExpression(FieldValues.GetValue(i), FDatabaseParams.Session, LParams);
}

void TMdbSQLDataChange::RebindWith(TMdbSQLCursorCommand* Query) {
  TMdbSQLDataChange::UpdateExpressionParams();
  if (Query == nullptr) return;
  Query->LStoredFunction = LStoredFunction;
  Query->FDatabaseParams = FDatabaseParams;
  Query->LParams = LParams;
  Query->UpdateExpressionParams();
}

// ==== field writes ===================================================================================

void AssignVariantToField(TMdbVariant* Value, TField* Field) {
  if (Value == nullptr) throw EMdbException(EMdbValueIsNull30359);
  if (Value->IsNull()) {
    Field->Clear();
    return;
  }
  switch (Field->DataType()) {
    case ftDate:
      // A date-time's date part is read in place (the general conversion goes through an allocated
      // block): a date parameter arrives as a date-time.
      Field->SetAsDateTime(Value->DataType() == bftDateTime ? MdbDateToDateTime(Value->AsMdbDateTime().Date)
                                                            : Value->AsTDate());
      return;
    case ftTime:
      Field->SetAsDateTime(Value->AsTTime());
      return;
    case ftDateTime:
    case ftTimeStamp:
      Field->SetAsDateTime(Value->AsTDateTime());
      return;
    case ftBytes: {
      // The field takes exactly its own size: a shorter value is padded with zeros, a longer one cut.
      TBytes Bytes(static_cast<std::size_t>(std::max(Field->DataSize(), 0)), 0);
      const std::size_t N = std::min<std::size_t>(Bytes.size(), static_cast<std::size_t>(std::max(Value->DataSize(), 0)));
      if (N > 0) std::memcpy(Bytes.data(), Value->PData(), N);
      Field->SetData(TConstValueBuffer(Bytes.data(), Bytes.size()), true);
      return;
    }
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: {
      // Text goes through the field's own conversion: the raw bytes of a wide text would land in a
      // one-byte memo as two bytes per character.
      if (Value->IsStringDataType() && !IsBLOBBaseType(Value->DataType()) && Field->DataType() != ftBlob &&
          Field->DataType() != ftGraphic) {
        Field->SetAsString(Value->AsWideString());
        return;
      }
      std::int32_t Size = Value->DataSize();
      if (!IsBLOBBaseType(Value->DataType()) && Value->IsStringDataType())
        Size = StrDataByteLength(Value->PData(), BaseToAdvancedFieldType(Value->DataType()), Value->DataSize());
      std::unique_ptr<TStream> S = Field->DataSet()->CreateBlobStream(Field, bmWrite);
      if (Size > 0) S->WriteBuffer(Value->PData(), Size);
      return;
    }
    // The common pairs of column and value take the step the field would take from the value's
    // Variant, without making one: an integer column's range check on the 64-bit value, a Double as
    // it is, text converted as the Variant's text would be. A number goes into an integer column
    // toward zero, as the record's own writer takes it (StoreRecordValue), not rounded as the field's
    // float setter would.
    case ftLargeint:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
    case ftLongWord:
      if (Int64 I = 0; ReadExactInt64(*Value, I)) {
        Field->SetAsLargeInt(I);
        return;
      }
      if ((IsFloatBaseType(Value->DataType()) || Value->DataType() == bftCurrency) &&
          StoreTowardZero(*Field, Value->AsDouble()))
        return;
      if (Field->DataType() == ftLargeint) {
        Field->SetAsLargeInt(Value->AsInt64());
        return;
      }
      break;
    case ftFloat:
      if (Value->DataType() == bftDouble) {
        Field->SetAsFloat(Value->AsDouble());
        return;
      }
      break;
    // Text the field would cut is refused, as every other write path refuses it.
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
      if (Value->DataType() == bftChar || Value->DataType() == bftVarchar) {
        StoreTextWhole(*Field, sys::AnsiToUtf16(Value->AsString()));
        return;
      }
      if (Value->DataType() == bftWideChar || Value->DataType() == bftWideVarchar) {
        StoreTextWhole(*Field, Value->AsWideString());
        return;
      }
      if (dynamic_cast<TStringField*>(Field) != nullptr) {
        const Variant V = Value->AsVariant();
        StoreTextWhole(*Field, VarToStr(V));
        return;
      }
      break;
    default:
      break;
  }
  Field->SetAsVariant(Value->AsVariant());
}

void FreeCommandList(TList* List) {
  if (List == nullptr) return;
  for (int i = 0; i < List->Count(); ++i) {
    try {
      auto* Command = static_cast<TMdbSQLCommand*>(List->Get(i));
      List->Put(i, nullptr);
      delete Command;
    } catch (...) {
      // One statement that cannot be freed does not keep the others alive.
    }
  }
}

}  // namespace mdbsql
