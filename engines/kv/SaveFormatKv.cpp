// The value table's values through the component writer and reader, and the "Data" property of the
// save format (layout: MemTableDataKv.h); the property's binary form is in SaveFormatKvBinary.cpp, its
// text form in SaveFormatKvTextWrite.cpp and SaveFormatKvTextRead.cpp.
#include "engines/kv/SaveFormatKvShared.h"

using namespace kvstream;

namespace {

// Writes an ANSI text as a string value. Non-ASCII text is converted to UTF-16 and written with
// WriteString. An empty text also takes that route, because the ASCII check starts false when
// there are no bytes.
void WriteAnsiText(TWriter* Writer, const AnsiString& Bytes) {
  bool ascii = !Bytes.empty();
  for (char c : Bytes)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) {
    Writer->WriteString(sys::AnsiToUtf16(Bytes));
    return;
  }
  // Pure ASCII: the bytes WriteString would write for the same text, without a conversion.
  if (Bytes.size() <= 255) {
    Writer->WriteValue(vaString);
    Writer->WriteByte(static_cast<Byte>(Bytes.size()));
  } else {
    Writer->WriteValue(vaLString);
    const auto n = static_cast<std::int32_t>(Bytes.size());
    Writer->Write(&n, 4);
  }
  Writer->Write(Bytes.data(), static_cast<Int64>(Bytes.size()));
}
}  // namespace

// A bytes field always writes vaBinary, and Null becomes a zero-length binary. Other fields write
// Null as vaNil and time stamps as text, and send everything else through WriteListVariant.
void TMTDataFieldKv::WriteDataToWriter(const Variant& Value, TWriter* Writer) const {
  const TFieldType type = DataType();
  if (IsBinaryStoredType(type)) {
    if (Value.IsNull()) {
      Writer->WriteBinary(nullptr, 0);
    } else if (Value.VType() == varString) {
      const AnsiString& bytes = Value.VAnsiString();
      Writer->WriteBinary(bytes.data(), static_cast<Int64>(bytes.size()));
    } else if (VarIsByteArray(Value)) {
      Variant copy = Value;
      // The length is the high bound plus one, so an array bounded 0..9 writes 10 bytes. The lock
      // is taken on a local Variant because Value is const.
      const int n = VarArrayHighBound(copy, 1) + 1;
      const void* p = VarArrayLock(copy);
      Writer->WriteBinary(p, n);
      VarArrayUnlock(copy);
    } else if (Value.IsEmpty()) {
      throw Exception(u"\"TMemoryRecordKv.WriteData\" - Invalid variant type - varEmpty");
    } else {
      throw EWriteError(u"Stream write error");
    }
    return;
  }
  switch (Value.VType()) {
    case varEmpty: throw Exception(u"\"TMemoryRecordKv.WriteData\" - Invalid variant type - varEmpty");
    case varNull: Writer->WriteValue(vaNil); return;
    case varString: WriteAnsiText(Writer, Value.VAnsiString()); return;
    case varSQLTimeStamp: Writer->WriteString(StampText(Value.VSQLTimeStamp())); return;
    case varSQLTimeStampOffset: Writer->WriteString(OffsetStampText(Value.VSQLTimeStampOffset())); return;
    default: break;
  }
  // Object references live only as long as the process: they are never written.
  if (type == ftUnknown) {
    Writer->WriteValue(vaNil);
    return;
  }
  Writer->WriteListVariant(Value);
}

void TMTDataFieldKv::ReadDataFromReader(Variant& Value, TReader* Reader) const {
  const TFieldType type = DataType();
  if (IsBinaryStoredType(type)) {
    // For a bytes field, any tag other than vaBinary is skipped before the error is thrown, so the
    // reader's position ends past that value.
    if (Reader->NextValue() != vaBinary) {
      Reader->SkipValue();
      throw EReadError(u"Invalid property value", TFailureKind::fkDamaged);
    }
    std::vector<Byte> bytes = Reader->ReadBinary();
    if (FVarDataType == varString) {
      Value = VarFromAnsi(AnsiString(bytes.begin(), bytes.end()));
    } else {
      // With no bytes, the array is created with bounds 0..-1 and nothing is copied into it.
      Variant arr = VarArrayCreate({0, static_cast<int>(bytes.size()) - 1}, varByte);
      if (!bytes.empty()) {
        std::memcpy(VarArrayLock(arr), bytes.data(), bytes.size());
        VarArrayUnlock(arr);
      }
      Value = std::move(arr);
    }
    return;
  }
  Variant v = Reader->ReadVariant();
  // Empty values, Null values and every value of an object-reference field all load as Null.
  if (v.IsEmpty() || v.IsNull() || type == ftUnknown) {
    Value = Null();
    return;
  }
  // Stamp fields are parsed back from the text that StampText or OffsetStampText wrote. A plain
  // stamp drops any zone offset in the text.
  if (VarIsStr(v) && (FVarDataType == varSQLTimeStamp || FVarDataType == varSQLTimeStampOffset)) {
    const TSQLTimeStampOffset t = ParseStampText(v.AsString());
    if (FVarDataType == varSQLTimeStampOffset) {
      Value = VarSQLTimeStampOffsetCreate(t);
    } else {
      Value = VarSQLTimeStampCreate(StampWithoutOffset(t));
    }
    return;
  }
  if (FVarDataType == varVariant || FVarDataType == v.VType()) {
    Value = std::move(v);
    return;
  }
  // A conversion that fails is reported as damaged data, like a wrong binary tag.
  try {
    Value = VarAsType(v, FVarDataType);
  } catch (const EVariantError&) {
    throw EReadError(u"Invalid property value", TFailureKind::fkDamaged);
  }
}

void TRecordsListKv::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  // Data is stored only when FDataInStream is set and SavedCount() is above zero.
  Filer->DefineProperty(
      u"Data", [this](TReader* r) { ReadData(r); }, [this](TWriter* w) { WriteData(w); }, FDataInStream && SavedCount() > 0);
}
