// The vlx binary stream format's own parts: the type names of its definitions; the format is written
// by vlxMemBinaryStreamSave.cpp and read by vlxMemBinaryStreamLoad.cpp.
#include "engines/vlx/vlxMemBinaryStreamFormat.h"

#include <algorithm>
#include <array>

namespace {

// Indexed by field-type ordinal, with one name per ordinal; the definitions name a field's type
// with these strings.
const std::array<String, kFieldTypeCount> kTypeNames = {
    u"Unknown",     u"String",     u"SmallInt",     u"Integer",  u"Word",         u"Boolean",      u"Float",
    u"Currency",    u"BCD",        u"Date",         u"Time",     u"DateTime",     u"Bytes",        u"VarBytes",
    u"AutoInc",     u"Blob",       u"Memo",         u"Graphic",  u"FmtMemo",      u"ParadoxOle",   u"dBaseOle",
    u"TypedBinary", u"Cursor",     u"FixedChar",    u"WideString", u"LargeInt",   u"ADT",          u"Array",
    u"Reference",   u"DataSet",    u"HugeBlob",     u"HugeClob", u"Variant",      u"Interface",    u"Dispatch",
    u"Guid",        u"SQLTimeStamp", u"FMTBcdField", u"FixedWideChar", u"WideMemo", u"SQLTimeStamp", u"String",
    u"LongWord",    u"ShortInt",   u"Byte",         u"Extended", u"Connection",   u"Params",       u"Stream",
    u"SQLTimeStampOffset", u"Object", u"Single"};

}  // namespace

const String& TvlxCustomBinaryStreamFormat::TypeName(int Ordinal) {
  // An ordinal outside the table is clamped rather than read past the array: -3 gives entry 0,
  // "Unknown", and any ordinal of kFieldTypeCount or more gives the last entry.
  return kTypeNames[static_cast<std::size_t>(std::clamp(Ordinal, 0, kFieldTypeCount - 1))];
}

TvlxCustomBinaryStreamFormat::TvlxCustomBinaryStreamFormat(TComponent* AOwner) : TvlxCustomStreamFormat(AOwner) {}

TvlxCustomBinaryStreamFormat::~TvlxCustomBinaryStreamFormat() {
  // A destructor is implicitly noexcept, so an exception escaping FreeStaged would end the
  // program; it is swallowed so that freeing staged records never throws.
  try {
    FreeStaged();
  } catch (...) {
  }
}
