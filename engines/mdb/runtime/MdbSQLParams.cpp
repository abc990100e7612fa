/*
 * Implements named values and their owning list. Each parameter stores its name together with a
 * checksum from NameCRC32Wide. The list finds a parameter by comparing these checksums and takes
 * the first match. A name is wiped before it is replaced or freed. The list also converts to and
 * from a Variant: an empty list is Null, one parameter is its own value and several form an array.
 */
#include "engines/mdb/runtime/MdbSQLParams.h"

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"

TMdbSQLParam::~TMdbSQLParam() { WipeWideString(FName, false); }

// The name is copied and its checksum taken before the old name is wiped. A Value that views the
// current name therefore still reads intact characters.
void TMdbSQLParam::SetName(std::u16string_view Value) {
  String NewName(Value);
  const std::uint32_t Crc = NameCRC32Wide(NewName, true);
  WipeWideString(FName, false);
  FName = std::move(NewName);
  FNameCRC = Crc;
}

void TMdbSQLParam::SaveToStream(TStream* Stream) const {
  WriteWideStringToStream(FName, Stream, 11193);
  TMdbVariant::SaveToStream(Stream);
}

void TMdbSQLParam::LoadFromStream(TStream* Stream) {
  // If the read throws, the old checksum is already gone and the parameter is left with zero.
  WipeWideString(FName, false);
  FNameCRC = 0;
  String NewName;
  ReadWideStringFromStream(NewName, Stream, 11191);
  // SetName keeps its own copy, so the temporary is wiped once it has been used.
  SetName(NewName);
  WipeWideString(NewName, false);
  TMdbVariant::LoadFromStream(Stream);
}

void TMdbSQLParam::Assign(const TMdbVariant* Source, bool CopyDataFlag, bool AssignName) {
  TMdbVariant::Assign(Source, CopyDataFlag, AssignName);
  // Only a TMdbSQLParam other than this one gives its name. Skipping self-assignment keeps the
  // wipe from destroying the name being copied.
  if (!AssignName) return;
  // The source's checksum is of the same name: a routine's call copies its entries at every call.
  if (const auto* P = dynamic_cast<const TMdbSQLParam*>(Source); P != nullptr && P != this) {
    WipeWideString(FName, false);
    FName = P->FName;
    FNameCRC = P->FNameCRC;
  }
}

void TMdbSQLParams::Clear() {
  // Each parameter wipes its own name; freeing one cannot stop the others from being freed.
  FParamList.clear();
}

// The list owns each parameter through a unique_ptr. A returned pointer therefore stays valid when
// later additions reallocate the vector.
TMdbSQLParam* TMdbSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TMdbSQLParam>(bftUnknown));
  return FParamList.back().get();
}

void TMdbSQLParams::RaiseInvalidIndex(std::int32_t Index) const {
  throw EMdbException(EMdbInvalidIndex11611, {Index, Count()});
}

std::int32_t TMdbSQLParams::FindByNameCRC(std::uint32_t NameCRC) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (FParamList[static_cast<std::size_t>(i)]->NameCRC() == NameCRC) return i;
  return -1;
}

std::int32_t TMdbSQLParams::GetParamIndexByName(std::u16string_view Name) const {
  return FindByNameCRC(NameCRC32Wide(Name, true));
}

TMdbSQLParam* TMdbSQLParams::GetParamByName(std::u16string_view Name) const {
  const std::int32_t i = GetParamIndexByName(Name);
  return i < 0 ? nullptr : FParamList[static_cast<std::size_t>(i)].get();
}

std::uint32_t TMdbSQLParams::GetHashValue() const {
  std::uint32_t H = kMdbParamsHashSeed;
  for (std::int32_t i = 0; i < Count(); ++i) {
    // Each value's hash is mixed with its index as a byte, so order matters. With 257 parameters
    // the throw comes at index 256.
    if (i > 255) throw ERangeError(String(msg::SRangeError));
    H = MixHashBytes(H, FParamList[static_cast<std::size_t>(i)]->GetBinaryHash(), static_cast<Byte>(i));
  }
  return H;
}

Variant TMdbSQLParams::AsVariant() const {
  if (FParamList.empty()) return Null();
  if (FParamList.size() == 1) return FParamList[0]->AsVariant();
  std::vector<Variant> Values;
  Values.reserve(FParamList.size());
  for (const auto& P : FParamList) Values.push_back(P->AsVariant());
  return VarArrayOf(Values);
}

void TMdbSQLParams::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value)) {
    Clear();
    return;
  }
  if (VarIsArray(Value)) {
    const int Low = VarArrayLowBound(Value, 1), High = VarArrayHighBound(Value, 1);
    // Bounds 1..3 give Length 3, filling parameters 0..2. The list only grows, so extra parameters
    // keep their old values.
    const int Length = High - Low + 1;
    while (Count() < Length) AddCreated();
    for (int j = Low; j <= High; ++j) GetValue(j - Low)->SetAsVariant(VarArrayGet(Value, j));
    return;
  }
  // A single value always goes to the first parameter, which is created if the list is empty.
  if (FParamList.empty()) AddCreated();
  FParamList[0]->SetAsVariant(Value);
}
