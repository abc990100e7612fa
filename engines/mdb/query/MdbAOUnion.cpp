#include "engines/mdb/query/MdbAOUnion.h"

#include <algorithm>
#include <cstdio>

#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

const String& ResultName(const TMdbFieldLink& L) { return L.DisplayName.empty() ? L.FieldName : L.DisplayName; }

String Identity(const void* P) {
  char B[24];
  std::snprintf(B, sizeof B, "%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(P)));
  return AnsiToString(B);
}

// Whether a value of type From is taken to the column type To before it is shown or compared. Numbers
// stay as they are: they compare exactly across their types, and their hash agrees with that (a
// LARGEINT beyond 2^53 taken to DOUBLE would meet a DOUBLE it differs from). So do texts of the four
// character types, which compare and hash by their characters in either width. Anything else (a
// BOOLEAN beside an integer, a DATE beside a TIMESTAMP, a MEMO beside a text) is one value of the
// column only in the column's type: DATE 2024-03-15 and TIMESTAMP 2024-03-15 00:00 are one row.
bool TakesColumnType(TMdbBaseFieldType From, TMdbBaseFieldType To) {
  if (From == To || To == bftUnknown) return false;
  if (IsNumericBaseType(From) && IsNumericBaseType(To)) return false;
  return !(IsCharBaseType(From) && IsCharBaseType(To));
}

}  // namespace

TMdbAOUnion::TMdbAOUnion(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbAO> LeftChild,
                         std::unique_ptr<TMdbAO> RightChild, TMdbUnionType UnionType, bool IsCorresponding,
                         bool bDistinct, const TMdbWideStringList* FieldList, bool CaseInsensitive)
    : TMdbAO(aSession, aParams),
      FLeftAO(std::move(LeftChild)),
      FRightAO(std::move(RightChild)),
      FUnionType(UnionType),
      FAll(!bDistinct) {
  FCaseInsensitive = CaseInsensitive;
  MatchUnionColumns(IsCorresponding, FieldList);
  for (std::int32_t i = 0; i < FieldCount(); ++i) FResultFieldsOrder.push_back(i);
  FResultFieldCount = FieldCount();
  // EXCEPT and INTERSECT keep one row of each in their own search set; a UNION's copy drops the
  // duplicates.
  FDistinctApplied = bDistinct && UnionType == autUnion;
}

TMdbAOUnion::~TMdbAOUnion() = default;

void TMdbAOUnion::MatchUnionColumns(bool IsCorresponding, const TMdbWideStringList* FieldList) {
  const std::int32_t LeftCount = FLeftAO->ResultFieldCount();
  const std::int32_t RightCount = FRightAO->ResultFieldCount();
  if (FieldList != nullptr) {
    if (FieldList->Count() == 0) throw EMdbException(EMdbEmptyFieldListItemCount10337, {0});
    // CORRESPONDING BY: the listed names, case-insensitively, on both sides.
    const auto Find = [](const TMdbAO& Side, const String& Name) {
      for (std::int32_t p = 0; p < Side.ResultFieldCount(); ++p)
        if (SameText(ResultName(Side.ResultFieldLink(p)), Name)) return p;
      return -1;
    };
    for (std::int32_t i = 0; i < FieldList->Count(); ++i) {
      const std::int32_t a = Find(*FLeftAO, FieldList->Strings(i));
      const std::int32_t b = Find(*FRightAO, FieldList->Strings(i));
      if (a >= 0 && b >= 0) AddUnionColumn(a, b);
    }
  } else {
    if (LeftCount == 0)
      throw EMdbException(EMdbSelectUnionFailed11985,
                          {static_cast<std::int32_t>(FUnionType), String(u"TMdbAOUnion"), String(u"TMdbAO"), Identity(FLeftAO.get())});
    if (RightCount == 0)
      throw EMdbException(EMdbSelectUnionFailed11986,
                          {static_cast<std::int32_t>(FUnionType), String(u"TMdbAOUnion"), String(u"TMdbAO"), Identity(FRightAO.get())});
    const std::int32_t n = std::min(LeftCount, RightCount);
    for (std::int32_t i = 0; i < n; ++i) {
      if (!IsCorresponding) {
        AddUnionColumn(i, i);
        continue;
      }
      // CORRESPONDING: the right column of exactly the same name; a column without one is left out.
      const String& Name = ResultName(FLeftAO->ResultFieldLink(i));
      for (std::int32_t j = 0; j < RightCount; ++j)
        if (ResultName(FRightAO->ResultFieldLink(j)) == Name) {
          AddUnionColumn(i, j);
          break;
        }
    }
  }
  if (FFields1.size() != FFields2.size())
    throw EMdbException(EMdbDifferentListsLength10338,
                        {static_cast<std::int32_t>(FFields1.size()), static_cast<std::int32_t>(FFields2.size())});
  if (FFields1.empty()) throw EMdbException(EMdbEmptyFieldListItemCount10339, {0});
}

void TMdbAOUnion::AddUnionColumn(std::int32_t Left, std::int32_t Right) {
  const TMdbFieldLink& A = FLeftAO->ResultFieldLink(Left);
  const TMdbFieldLink& B = FRightAO->ResultFieldLink(Right);
  // Both sides' values land in one column: it needs a type both convert to.
  // Two columns of one type are a column of that type, a BLOB's too (which has no common type, as
  // it meets no other value).
  // A column of NULLs alone (a NULL literal, a parameter bound to NULL, HEX(NULL)), which every type
  // holds, meets the other side as COALESCE's NULL meets its other values: the column is the other
  // side's, and two of them make a column of NULLs, as one of them is.
  const auto ValueType = [](const TMdbFieldLink& L) {
    return L.IsExpression && L.Expr != nullptr && L.Expr->Root() != nullptr && L.Expr->Root()->IsNullTyped() ? aftUnknown
                                                                                                          : L.FieldType;
  };
  TMdbAdvancedFieldType Common = A.FieldType;
  if (A.FieldType != B.FieldType && !MeetInOneType(ValueType(A), ValueType(B), Common))
    throw EMdbException(EMdbSetOperationNoCommonType,
                        {ResultName(A), ResultName(B)});
  if (Common == aftUnknown) MeetInOneType(A.FieldType, B.FieldType, Common);
  TMdbFieldLink L;
  L.FieldName = ResultName(A);
  L.DisplayName = L.FieldName;
  L.OriginalFieldName = L.FieldName;
  L.TableName = A.TableName;
  L.TableAlias = A.TableAlias;
  L.FieldType = Common;
  L.FieldSize = std::max(A.FieldSize, B.FieldSize);
  L.FieldNo = static_cast<std::int32_t>(FFields1.size());
  FFieldLinks.push_back(std::move(L));
  FFields1.push_back(Left);
  FFields2.push_back(Right);
  FColumnTypes.push_back(AdvancedToBaseFieldType(Common));
}

void TMdbAOUnion::CollectLeaves(std::vector<TMdbAOTable*>& Leaves) {
  FLeftAO->CollectLeaves(Leaves);
  FRightAO->CollectLeaves(Leaves);
}

void TMdbAOUnion::PrepareExecution() {
  for (const bool Left : {true, false}) {
    TMdbAO& Side = Left ? *FLeftAO : *FRightAO;
    const std::size_t s = Left ? 0 : 1;
    FHandedOn[s] = Side.CanHandRowsOn();
    FSideLinks[s].clear();
    if (!FHandedOn[s]) {
      Side.Execute(false, false);
      continue;
    }
    Side.StartRows();
    for (const std::int32_t p : Left ? FFields1 : FFields2) FSideLinks[s].push_back(&Side.ResultFieldLink(p));
  }
}

void TMdbAOUnion::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  TMdbAO::CollectParamNodes(Nodes);
  FLeftAO->CollectParamNodes(Nodes);
  FRightAO->CollectParamNodes(Nodes);
}

void TMdbAOUnion::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  FLeftAO->GetTableNames(Session, TableNames);
  FRightAO->GetTableNames(Session, TableNames);
}

TMdbCursor* TMdbAOUnion::SideCursor(bool Left) const {
  TMdbCursor* C = (Left ? FLeftAO : FRightAO)->ResultCursor();
  if (C == nullptr) throw EMdbException(EMdbNilPointer12424);
  return C;
}

void TMdbAOUnion::GetFieldValue(TMdbVariant* Value, const TMdbFieldLink& Link) {
  if (Link.IsExpression || Link.Source != nullptr) {
    TMdbAO::GetFieldValue(Value, Link);
    return;
  }
  SideValue(FShowLeft, static_cast<std::size_t>(Link.FieldNo), Value);
}

void TMdbAOUnion::SideValue(bool Left, std::size_t Column, TMdbVariant* Value) {
  const std::size_t s = Left ? 0 : 1;
  if (FHandedOn[s]) (Left ? FLeftAO : FRightAO)->GetFieldValue(Value, *FSideLinks[s][Column]);
  else SideCursor(Left)->GetFieldValue(Value, (Left ? FFields1 : FFields2)[Column], true, false);
  // The row shown and the keys of UNION, INTERSECT and EXCEPT are built from the one type, so that
  // the set operators find equal exactly what "=" finds equal.
  if (!Value->IsNull() && TakesColumnType(Value->DataType(), FColumnTypes[Column])) CastAsResult(*Value, FColumnTypes[Column]);
}

bool TMdbAOUnion::SideFirst(bool Left) {
  if (!FHandedOn[Left ? 0 : 1]) {
    SideCursor(Left)->InternalFirst();
    return SideCursor(Left)->StepRecord(grmNext);
  }
  TMdbAO& Side = Left ? *FLeftAO : *FRightAO;
  for (bool Row = Side.First(); Row; Row = Side.Next())
    if (Side.MatchesFilter()) return true;
  return false;
}

bool TMdbAOUnion::SideNext(bool Left) {
  if (!FHandedOn[Left ? 0 : 1]) return SideCursor(Left)->StepRecord(grmNext);
  TMdbAO& Side = Left ? *FLeftAO : *FRightAO;
  while (Side.Next())
    if (Side.MatchesFilter()) return true;
  return false;
}

bool TMdbAOUnion::MayCompareText() const {
  for (std::size_t i = 0; i < FFields1.size(); ++i)
    if (MayHoldText(FFieldLinks[i].FieldType) || MayHoldText(FLeftAO->ResultFieldLink(FFields1[i]).FieldType) ||
        MayHoldText(FRightAO->ResultFieldLink(FFields2[i]).FieldType))
      return true;
  return false;
}

template <bool IgnoreCase>
std::uint64_t TMdbAOUnion::ReadRow(bool Left, std::deque<TMdbVariant>& Row) {
  const std::size_t n = FFields1.size();
  while (Row.size() < n) Row.emplace_back();
  std::uint64_t H = 0;
  for (std::size_t i = 0; i < n; ++i) {
    SideValue(Left, i, &Row[i]);
    H = MixRowHash(H, IdentityHash<IgnoreCase>(Row[i]));
  }
  return H;
}

template <bool IgnoreCase>
void TMdbAOUnion::BuildSearchSet() {
  FSearchValues.Clear();
  FSearchRows.clear();
  FSearchIndex.Clear();
  for (bool Row = SideFirst(false); Row; Row = SideNext(false)) {
    const std::uint64_t H = ReadRow<IgnoreCase>(false, FRow);
    if (TSearchRow* Known = FindSearchRow<IgnoreCase>(H)) {
      ++Known->Remaining;
      continue;
    }
    AddSearchRow(H, 1);
  }
}

void TMdbAOUnion::AddSearchRow(std::uint64_t Hash, Int64 Remaining) {
  const std::size_t First = FSearchValues.Count();
  for (std::size_t i = 0; i < FFields1.size(); ++i) FSearchValues.Append(FRow[i]);
  FSearchIndex.Add(Hash, FSearchRows.size());
  FSearchRows.push_back({First, Remaining});
}

template <bool IgnoreCase>
TMdbAOUnion::TSearchRow* TMdbAOUnion::FindSearchRow(std::uint64_t Hash) {
  const std::size_t n = FFields1.size();
  const std::size_t Found = FSearchIndex.Find(Hash, [&](std::size_t Row) {
    const TSearchRow& R = FSearchRows[Row];
    for (std::size_t i = 0; i < n; ++i)
      if (!FSearchValues.Same<IgnoreCase>(R.First + i, FRow[i])) return false;
    return true;
  });
  return Found == TMdbRowIndex::npos ? nullptr : &FSearchRows[Found];
}

template <bool IgnoreCase>
bool TMdbAOUnion::Accepted() {
  const std::uint64_t H = ReadRow<IgnoreCase>(true, FRow);
  TSearchRow* Match = FindSearchRow<IgnoreCase>(H);
  // With ALL every right row cancels (EXCEPT) or pairs with (INTERSECT) one left row. Without it the
  // first left row of a value is the one kept: an INTERSECT match is used up by it, and a row EXCEPT
  // keeps joins the set, so that its copies find it.
  if (FUnionType == autIntersect) {
    if (Match == nullptr || Match->Remaining == 0) return false;
    Match->Remaining = FAll ? Match->Remaining - 1 : 0;
    return true;
  }
  if (!FAll) {
    if (Match != nullptr) return false;
    AddSearchRow(H, 0);
    return true;
  }
  if (Match == nullptr || Match->Remaining == 0) return true;
  --Match->Remaining;
  return false;
}

bool TMdbAOUnion::StepSide() { return SideNext(FShowLeft); }

template <bool IgnoreCase>
bool TMdbAOUnion::SkipRejected() {
  for (bool Row = true; Row; Row = StepSide())
    if (Accepted<IgnoreCase>()) return true;
  return false;
}

bool TMdbAOUnion::First() {
  FShowLeft = true;
  if (FUnionType != autUnion) {
    FSearchIgnoresCase = FCaseInsensitive && MayCompareText();
    if (FSearchIgnoresCase) {
      BuildSearchSet<true>();
      return SideFirst(true) && SkipRejected<true>();
    }
    BuildSearchSet<false>();
    return SideFirst(true) && SkipRejected<false>();
  }
  if (SideFirst(true)) return true;
  FShowLeft = false;
  return SideFirst(false);
}

bool TMdbAOUnion::Next() {
  if (FUnionType != autUnion) return StepSide() && (FSearchIgnoresCase ? SkipRejected<true>() : SkipRejected<false>());
  if (StepSide()) return true;
  if (!FShowLeft) return false;
  FShowLeft = false;
  return SideFirst(false);
}

}  // namespace mdbsql
