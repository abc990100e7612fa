// The value table and the "Data" property of the save format (layout: MemTableDataKv.h).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engines/kv/DataStructKv.h"
#include "engines/kv/IndexesKv.h"
#include "engines/kv/MemTableDataKv.h"
#include "engines/kv/RecordsListKv.h"
#include "engines/kv/TextRecordKv.h"
#include "platform/classes/ObjectText.h"
#include "platform/classes/ValueCodec.h"
#include "platform/classes/Streams.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/store/ByteStream.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Utf.h"

namespace {

bool IsBinaryStoredType(TFieldType Type) {
  switch (Type) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob:
      return true;
    default: return false;
  }
}

String AsciiToString(const char* s) {
  String r;
  for (; *s; ++s) r += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return r;
}

template <class Stamp>
String StampText(const Stamp& t) {
  char text[48];
  const unsigned ms = static_cast<std::uint16_t>(t.Fractions);
  if (ms != 0)
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second, ms);
  else
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
  return AsciiToString(text);
}

String OffsetStampText(const TSQLTimeStampOffset& t) {
  String s = StampText(t);
  if (t.TimeZoneHour != 0 || t.TimeZoneMinute != 0) {
    const bool negative = t.TimeZoneHour * 60 + t.TimeZoneMinute < 0;
    char text[16];
    std::snprintf(text, sizeof text, "%s%.2d:%.2d", negative ? "-" : "+", std::abs(t.TimeZoneHour),
                  std::abs(t.TimeZoneMinute));
    s += AsciiToString(text);
  }
  return s;
}

int Digits(const String& s, size_t From, size_t Count, bool EmptyIsZero) {
  // Positions count from 1, as the text's layout is given.
  if (From == 0 || From - 1 >= s.size()) {
    if (EmptyIsZero) return 0;
    throw EConvertError(u"'" + s + u"' is not a valid timestamp");
  }
  int v = 0;
  size_t n = 0;
  for (size_t i = From - 1; i < s.size() && n < Count; ++i, ++n) {
    const char16_t c = s[i];
    if (c < u'0' || c > u'9') throw EConvertError(u"'" + s + u"' is not a valid timestamp");
    v = v * 10 + (c - u'0');
  }
  if (n == 0 && !EmptyIsZero) throw EConvertError(u"'" + s + u"' is not a valid timestamp");
  return v;
}

TSQLTimeStampOffset ParseStampText(const String& s) {
  TSQLTimeStampOffset t;
  t.Year = static_cast<std::int16_t>(Digits(s, 1, 4, false));
  t.Month = static_cast<std::uint16_t>(Digits(s, 6, 2, false));
  t.Day = static_cast<std::uint16_t>(Digits(s, 9, 2, false));
  t.Hour = static_cast<std::uint16_t>(Digits(s, 12, 2, true));
  t.Minute = static_cast<std::uint16_t>(Digits(s, 15, 2, true));
  t.Second = static_cast<std::uint16_t>(Digits(s, 18, 2, true));
  size_t sign_at = 20;
  if (s.size() >= 20 && s[19] == u'.') {
    t.Fractions = static_cast<std::uint32_t>(Digits(s, 21, 3, false));
    sign_at = 24;
  }
  if (s.size() >= sign_at && (s[sign_at - 1] == u'+' || s[sign_at - 1] == u'-')) {
    const int h = Digits(s, sign_at + 1, 2, false);
    // The offset's minutes stand after the colon that follows the hours.
    const int m = Digits(s, sign_at + 4, 2, false);
    const int sign = s[sign_at - 1] == u'-' ? -1 : 1;
    t.TimeZoneHour = static_cast<std::int16_t>(sign * h);
    t.TimeZoneMinute = static_cast<std::int16_t>(sign * m);
  }
  return t;
}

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
    if (Reader->NextValue() != vaBinary) {
      Reader->SkipValue();
      throw EReadError(u"Invalid property value");
    }
    std::vector<Byte> bytes = Reader->ReadBinary();
    if (FVarDataType == varString) {
      Value = VarFromAnsi(AnsiString(bytes.begin(), bytes.end()));
    } else {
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
  if (v.IsEmpty() || v.IsNull() || type == ftUnknown) {
    Value = Null();
    return;
  }
  if (VarIsStr(v) && (FVarDataType == varSQLTimeStamp || FVarDataType == varSQLTimeStampOffset)) {
    const TSQLTimeStampOffset t = ParseStampText(v.AsString());
    if (FVarDataType == varSQLTimeStampOffset) {
      Value = VarSQLTimeStampOffsetCreate(t);
    } else {
      TSQLTimeStamp plain;
      plain.Year = t.Year;
      plain.Month = t.Month;
      plain.Day = t.Day;
      plain.Hour = t.Hour;
      plain.Minute = t.Minute;
      plain.Second = t.Second;
      plain.Fractions = t.Fractions;
      Value = VarSQLTimeStampCreate(plain);
    }
    return;
  }
  if (FVarDataType == varVariant || FVarDataType == v.VType()) {
    Value = std::move(v);
    return;
  }
  try {
    Value = VarAsType(v, FVarDataType);
  } catch (const EVariantError&) {
    throw EReadError(u"Invalid property value");
  }
}

// ---- the "Data" property, straight between cells and bytes ------------------------------------------
//
// The values go out and come in as the writer and reader above would put them (same tags, same bytes),
// without a Variant per value: texts are copied or converted once between the text table and the
// stream, numbers are encoded in place. A kind without a fast form (a boxed cell, an unusual tag for the
// field) goes through the Variant routines above, so both routes always agree.

namespace {

struct TDataReadFail {
  [[noreturn]] static void Fail(const char*) { throw EReadError(msg::SReadError); }
};
using TDataReader = TByteReader<TDataReadFail>;

[[noreturn]] void InvalidPropertyValue() { throw EReadError(u"Invalid property value"); }

bool IsAsciiBytes(const Byte* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

// The system code page's double-byte characters one at a time, remembered per character: a table of
// 50,000 names converts a few thousand distinct characters, not a converter call per name. Only for
// ASCII-compatible pages of at most two bytes per character, where a character converts alone as it
// does in a text; anything the tables cannot answer (a surrogate, a byte pair that is no character, a
// lone lead byte) sends the whole text through the platform's converter.
class TCodePageCacheKv {
 public:
  static TCodePageCacheKv& Current() {
    thread_local TCodePageCacheKv cache;
    const unsigned page = sys::GetSystemCodePage();
    if (page != cache.FPage) cache.Reset(page);
    return cache;
  }

  void ToUtf16(const Byte* p, std::size_t n, std::u16string& Out) {
    Out.resize(n);
    std::size_t utf8;
    const std::size_t units = ToUnits(p, n, reinterpret_cast<Byte*>(Out.data()), utf8);
    if (units != kNotAnswered) {
      Out.resize(units);
      return;
    }
    sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), Out);
  }
  // The code page's N bytes at P as UTF-16LE units at Out (room for 2 * N bytes, any address): the unit
  // count, or kNotAnswered. Utf8: the text's length in UTF-8.
  std::size_t ToUnits(const Byte* P, std::size_t N, Byte* Out, std::size_t& Utf8) {
    if (!FUsable) return kNotAnswered;
    Byte* o = Out;
    std::size_t utf8 = 0;
    for (std::size_t i = 0; i < N; ++i) {
      const Byte b = P[i];
      char16_t c = b;
      if (b >= 0x80) {
        if (i + 1 >= N) return kNotAnswered;
        const std::size_t key = std::size_t{b} << 8 | P[i + 1];
        c = FDecode[key];
        if (c == 0) c = FDecode[key] = DecodePair(P + i);
        if (c == kNoChar) return kNotAnswered;
        ++i;
      }
      utf8 += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
      std::memcpy(o, &c, 2);
      o += 2;
    }
    Utf8 = utf8;
    return static_cast<std::size_t>(o - Out) / 2;
  }

  void ToAnsi(std::u16string_view Text, std::string& Out) {
    if (Out.size() < 2 * Text.size()) Out.resize(2 * Text.size());
    const std::size_t n = UnitsToAnsi(reinterpret_cast<const Byte*>(Text.data()), Text.size(), Out.data());
    if (n != kNotAnswered) {
      Out.resize(n);
      return;
    }
    sys::Utf16ToAnsi(Text, Out);
  }
  static constexpr std::size_t kNotAnswered = ~std::size_t{0};
  // The N UTF-16LE units at P (any address) in the code page, into Out (room for 2 * N bytes); the byte
  // count, or kNotAnswered when the tables cannot answer for the text (the platform's converter then
  // does the whole of it).
  [[gnu::always_inline]] std::size_t UnitsToAnsi(const Byte* P, std::size_t N, char* Out) {
    if (!FUsable) return kNotAnswered;
    char* o = Out;
    for (std::size_t i = 0; i < N; ++i) {
      char16_t c;
      std::memcpy(&c, P + 2 * i, 2);
      if (c < 0x80) {
        *o++ = static_cast<char>(c);
        continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) return kNotAnswered;
      std::uint16_t e = FEncode[c];
      if (e == 0) e = FEncode[c] = EncodeChar(c);
      if (e == kNoCode) return kNotAnswered;
      if (e > 0xFF) *o++ = static_cast<char>(e >> 8);
      *o++ = static_cast<char>(e & 0xFF);
    }
    return static_cast<std::size_t>(o - Out);
  }

 private:
  static constexpr char16_t kNoChar = 0xFFFF;
  // A character's code: one byte below 0x100, else lead byte << 8 | trail byte (no page has a lead
  // byte 0xFF, so that stands for "none"); 0 for not looked up yet.
  static constexpr std::uint16_t kNoCode = 0xFFFF;

  void Reset(unsigned Page) {
    FPage = Page;
    FUsable = sys::IsAsciiCompatible() && sys::MaxCharSize() == 2;
    FDecode.assign(FUsable ? 0x10000 : 0, 0);
    FEncode.assign(FUsable ? 0x10000 : 0, 0);
  }
  static char16_t DecodePair(const Byte* p) {
    const std::u16string u = sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), 2));
    if (u.size() != 1 || u[0] == 0xFFFD || u[0] == kNoChar || u[0] == 0 || (u[0] >= 0xD800 && u[0] <= 0xDFFF))
      return kNoChar;
    return u[0];
  }
  static std::uint16_t EncodeChar(char16_t c) {
    const std::string a = sys::Utf16ToAnsi(std::u16string_view(&c, 1));
    if (a.size() == 1 && a[0] != 0) return static_cast<Byte>(a[0]);
    if (a.size() == 2 && static_cast<Byte>(a[0]) >= 0x80 && static_cast<Byte>(a[0]) != 0xFF)
      return static_cast<std::uint16_t>(static_cast<Byte>(a[0]) << 8 | static_cast<Byte>(a[1]));
    return kNoCode;
  }

  unsigned FPage = ~0u;
  bool FUsable = false;
  std::vector<char16_t> FDecode;
  std::vector<std::uint16_t> FEncode;
};

// A save's bytes go straight into a memory stream's block from its position on (grown as the stream's
// own writes grow it), or else through a block of the writer's own, handed to the stream when full.
// Either way a value asks for its room once and is written through a pointer.
class TSaveOutKv {
 public:
  explicit TSaveOutKv(TStream& Stream) : FStream(Stream), FMemory(dynamic_cast<TMemoryStream*>(&Stream)) {
    if (FMemory && FMemory->Position() >= 0) {
      FStart = FMemory->Position();
      Bind(0);
    } else {
      FMemory = nullptr;
      FBlock.resize(kBlockSize);
      FBase = FCur = FBlock.data();
      FEnd = FBase + FBlock.size();
    }
  }
  TSaveOutKv(const TSaveOutKv&) = delete;
  TSaveOutKv& operator=(const TSaveOutKv&) = delete;

  // Count bytes to write into; Commit(end) then takes the bytes up to end.
  Byte* Room(std::size_t Count) {
    if (static_cast<std::size_t>(FEnd - FCur) < Count) Grow(Count);
    return FCur;
  }
  void Commit(Byte* End) { FCur = End; }
  void Put(const void* Data, std::size_t Count) {
    Byte* p = Room(Count);
    if (Count) std::memcpy(p, Data, Count);
    FCur = p + Count;
  }
  // Hands over what was written: a memory stream then ends no earlier than the last byte and stands
  // after it. Call at the end; a writer dropped without it loses what it holds.
  void Flush() {
    if (!FMemory) {
      if (FCur != FBase) FStream.WriteBuffer(FBase, static_cast<Int64>(FCur - FBase));
      FCur = FBase;
      return;
    }
    const Int64 end = FStart + static_cast<Int64>(FCur - FBase);
    if (end > FMemory->Size()) FMemory->SetSize(end);
    FMemory->SetPosition(end);
    FStart = end;
    Bind(0);
  }

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  // Points at the memory stream's block, Written bytes past the start already taken.
  void Bind(std::size_t Written) {
    auto* memory = static_cast<Byte*>(FMemory->Memory());
    if (memory == nullptr || FStart + static_cast<Int64>(Written) > FMemory->Capacity()) {
      FBase = FCur = FEnd = nullptr;
      return;
    }
    FBase = memory + FStart;
    FCur = FBase + Written;
    FEnd = memory + FMemory->Capacity();
  }
  void Grow(std::size_t Count) {
    const auto written = static_cast<std::size_t>(FCur - FBase);
    if (!FMemory) {
      if (written) FStream.WriteBuffer(FBase, static_cast<Int64>(written));
      if (Count > FBlock.size()) FBlock.resize(Count);
      FBase = FCur = FBlock.data();
      FEnd = FBase + FBlock.size();
      return;
    }
    const Int64 need = FStart + static_cast<Int64>(written) + static_cast<Int64>(Count);
    const Int64 capacity = FMemory->Capacity();
    // The stream's block moves with its bytes (those past its size too), as a stream write grows it.
    FMemory->SetCapacity(std::max(need, capacity + capacity / 2));
    Bind(written);
  }

  TStream& FStream;
  TMemoryStream* FMemory;
  Int64 FStart = 0;  // the memory stream's position the bytes start at
  std::vector<Byte> FBlock;
  Byte* FBase = nullptr;
  Byte* FCur = nullptr;
  Byte* FEnd = nullptr;
};

// How a record's value of a field is written or read in the common case: a save writes a cell of the
// field's own kind inline, a load takes inline the tags a save writes for that kind; anything else (a
// Null, another kind, any other tag, a value that would not pass a check) goes the general way.
enum class TValueStepKv : std::uint8_t { Integer, Float, Date, Boolean, WideText, AnsiText, General };

TValueStepKv ValueStepOf(TVarType Kind, bool Binary, bool Reference) {
  if (Binary || Reference) return TValueStepKv::General;
  switch (Kind) {
    case varInteger: return TValueStepKv::Integer;
    case varDouble: return TValueStepKv::Float;
    case varDate: return TValueStepKv::Date;
    case varBoolean: return TValueStepKv::Boolean;
    case varUString: case varOleStr: return TValueStepKv::WideText;
    case varString: return TValueStepKv::AnsiText;
    default: return TValueStepKv::General;
  }
}

// What a save needs to know of a field, looked up once per save rather than per value.
struct TSaveFieldKv {
  const TMTDataFieldKv* Field;
  bool Binary;     // a bytes kind: every value goes as vaBinary
  bool Reference;  // an object reference: never written
  TValueStepKv Step;
};

class TDataWriterKv {
 public:
  TDataWriterKv(TStream& Stream, const TBlobTable& Texts) : FOut(Stream), FTexts(Texts) {}

  void Tag(TValueType Tag) {
    Byte* p = FOut.Room(1);
    *p = Tag;
    FOut.Commit(p + 1);
  }
  template <class T>
  void Tagged(TValueType Tag, T Value) {
    Byte* p = FOut.Room(1 + sizeof(T));
    *p = Tag;
    std::memcpy(p + 1, &Value, sizeof(T));
    FOut.Commit(p + 1 + sizeof(T));
  }
  void Integer(Int64 v) { FOut.Commit(PutIntegerAt(FOut.Room(kMaxIntegerBytes), v)); }
  void Extended(double v) { FOut.Commit(PutFloatAt(FOut.Room(kFloatBytes), v)); }
  void Bytes(TValueType Tag, std::int32_t Length, const void* Data, std::size_t Count) {
    Tagged(Tag, Length);
    FOut.Put(Data, Count);
  }
  // The bytes TWriter::WriteString writes for the text.
  void Text(std::u16string_view Value) { Units(reinterpret_cast<const Byte*>(Value.data()), Value.size()); }
  // The same for the N UTF-16LE units at P, which may stand at any address. One pass encodes UTF-8
  // while measuring it; the form is chosen after: UTF-16 when UTF-8 is no shorter, else ASCII or
  // UTF-8. Surrogates and very long texts take the measured two-pass route.
  void Units(const Byte* P, std::size_t N) {
    if (N > static_cast<std::size_t>(INT32_MAX / 3)) {
      SlowUnits(P, N);
      return;
    }
    Byte* const out = FOut.Room(5 + 3 * N);
    Byte* o = out + 5;
    std::size_t i = 0;
#ifdef __SSE2__
    // ASCII eight units at a time, packed to bytes.
    for (; i + 8 <= N; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 2 * i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                            _mm_setzero_si128())) != 0xFFFF)
        break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
      o += 8;
    }
    if (i + 4 <= N) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P + 2 * i));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                             _mm_setzero_si128())) & 0xFF) == 0xFF) {
        const std::int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        std::memcpy(o, &four, 4);
        o += 4;
        i += 4;
      }
    }
#endif
    // ASCII four units at a time.
    for (; i + 4 <= N; i += 4) {
      std::uint64_t v;
      std::memcpy(&v, P + 2 * i, 8);
      if (v & 0xFF80FF80FF80FF80u) break;
      o[0] = static_cast<Byte>(v);
      o[1] = static_cast<Byte>(v >> 16);
      o[2] = static_cast<Byte>(v >> 32);
      o[3] = static_cast<Byte>(v >> 48);
      o += 4;
    }
    bool nonAscii = false;
    for (; i < N; ++i) {
      char16_t c;
      std::memcpy(&c, P + 2 * i, 2);
      if (c < 0x80) {
        *o++ = static_cast<Byte>(c);
        continue;
      }
      nonAscii = true;
      if (c < 0x800) {
        o[0] = static_cast<Byte>(0xC0 | (c >> 6));
        o[1] = static_cast<Byte>(0x80 | (c & 0x3F));
        o += 2;
        continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
        SlowUnits(P, N);
        return;
      }
      o[0] = static_cast<Byte>(0xE0 | (c >> 12));
      o[1] = static_cast<Byte>(0x80 | ((c >> 6) & 0x3F));
      o[2] = static_cast<Byte>(0x80 | (c & 0x3F));
      o += 3;
    }
    const auto length = static_cast<std::size_t>(o - (out + 5));
    if (length >= 2 * N) {
      out[0] = vaWString;
      const auto n = static_cast<std::int32_t>(N);
      std::memcpy(out + 1, &n, 4);
      if (N) std::memcpy(out + 5, P, 2 * N);
      FOut.Commit(out + 5 + 2 * N);
    } else if (!nonAscii && length <= 255) {
      out[0] = vaString;
      out[1] = static_cast<Byte>(length);
      std::memmove(out + 2, out + 5, length);
      FOut.Commit(out + 2 + length);
    } else {
      out[0] = nonAscii ? vaUTF8String : vaLString;
      const auto n = static_cast<std::int32_t>(length);
      std::memcpy(out + 1, &n, 4);
      FOut.Commit(o);
    }
  }
  // UTF-16LE text held in the text table.
  void StoredText(TBlobTable::Handle H) {
    const std::span<const Byte> b = FTexts.Bytes(H);
    Units(b.data(), b.size() / 2);
  }
  // 8-bit text of the system code page: pure ASCII goes as it stands, anything else as its UTF-16 form.
  void AnsiText(TBlobTable::Handle H) {
    const std::span<const Byte> b = FTexts.Bytes(H);
    if (b.empty() || !IsAsciiBytes(b.data(), b.size())) {
      if (!b.empty() && b.size() <= static_cast<std::size_t>(INT32_MAX / 3)) {
        // Decoded into the output behind the room the UTF-16 form takes; when UTF-8 is no shorter (a
        // text of Chinese characters, say), that form is written by moving the units into place.
        const std::size_t n = b.size();
        Byte* const out = FOut.Room(5 + 3 * n);
        Byte* const units = out + 5 + n;
        std::size_t utf8;
        const std::size_t count = FCodePage.ToUnits(b.data(), n, units, utf8);
        if (count != TCodePageCacheKv::kNotAnswered) {
          if (utf8 >= 2 * count) {
            out[0] = vaWString;
            const auto c32 = static_cast<std::int32_t>(count);
            std::memcpy(out + 1, &c32, 4);
            std::memmove(out + 5, units, 2 * count);
            FOut.Commit(out + 5 + 2 * count);
            return;
          }
          FText.resize(count);
          std::memcpy(FText.data(), units, 2 * count);
          Text(FText);
          return;
        }
      }
      FCodePage.ToUtf16(b.data(), b.size(), FText);
      Text(FText);
      return;
    }
    if (b.size() <= 255) {
      Byte* p = FOut.Room(2 + b.size());
      p[0] = vaString;
      p[1] = static_cast<Byte>(b.size());
      std::memcpy(p + 2, b.data(), b.size());
      FOut.Commit(p + 2 + b.size());
    } else {
      Bytes(vaLString, static_cast<std::int32_t>(b.size()), b.data(), b.size());
    }
  }
  // Any value through the Variant writer.
  void ByVariant(const TMTDataFieldKv* Field, const Variant& Value) {
    FScratch.SetSize(0);
    {
      TWriter w(&FScratch);
      Field->WriteDataToWriter(Value, &w);
      w.FlushBuffer();
    }
    FOut.Put(FScratch.Memory(), static_cast<std::size_t>(FScratch.Size()));
  }

  void Cell(const TSaveFieldKv& F, const TKvCell& C) {
    if (F.Binary) {
      if (C.Type == varNull) {
        Tagged(vaBinary, std::int32_t{0});
      } else if (C.Type == varString) {
        const std::span<const Byte> b = FTexts.Bytes(C.Text);
        Bytes(vaBinary, static_cast<std::int32_t>(b.size()), b.data(), b.size());
      } else {
        ByVariant(F.Field, TKvCellAccess::ToVariant(C, FTexts));
      }
      return;
    }
    switch (C.Type) {
      case varNull: Tag(vaNil); return;
      case varString: AnsiText(C.Text); return;
      case varEmpty: case TKvCell::kBoxed: ByVariant(F.Field, TKvCellAccess::ToVariant(C, FTexts)); return;
      default: break;
    }
    // Object references live only as long as the process: they are never written.
    if (F.Reference) {
      Tag(vaNil);
      return;
    }
    switch (C.Type) {
      case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
      case varInt64: Integer(C.Int); return;
      case varUInt64:
        if (C.Int < 0) throw EWriteError(msg::SWriteError);
        Integer(C.Int);
        return;
      case varSingle: Tagged(vaSingle, C.Sgl); return;
      case varDouble: Extended(C.Dbl); return;
      case varCurrency: Tagged(vaCurrency, C.Int); return;
      case varDate: Tagged(vaDate, C.Dbl); return;
      case varBoolean: Tag(C.Bool ? vaTrue : vaFalse); return;
      case varUString: case varOleStr: StoredText(C.Text); return;
      default: ByVariant(F.Field, TKvCellAccess::ToVariant(C, FTexts)); return;
    }
  }
  // A cell as Cell writes it; one of the field's own kind without asking Cell's questions.
  void Value(const TSaveFieldKv& F, const TKvCell& C) {
    switch (F.Step) {
      case TValueStepKv::Integer:
        if (C.Type == varInteger) return Integer(C.Int);
        break;
      case TValueStepKv::Float:
        if (C.Type == varDouble) return Extended(C.Dbl);
        break;
      case TValueStepKv::Date:
        if (C.Type == varDate) return Tagged(vaDate, C.Dbl);
        break;
      case TValueStepKv::Boolean:
        if (C.Type == varBoolean) return Tag(C.Bool ? vaTrue : vaFalse);
        break;
      case TValueStepKv::WideText:
        if (C.Type == varUString || C.Type == varOleStr) return StoredText(C.Text);
        break;
      case TValueStepKv::AnsiText:
        if (C.Type == varString) return AnsiText(C.Text);
        break;
      case TValueStepKv::General: break;
    }
    Cell(F, C);
  }
  void Flush() { FOut.Flush(); }

 private:
  // The measured route: the UTF-8 length first (a surrogate pair as four bytes, a lone one as the
  // replacement's three), then the form's bytes.
  void SlowUnits(const Byte* P, std::size_t N) {
    FSlow.resize(N);
    if (N) std::memcpy(FSlow.data(), P, 2 * N);
    const std::u16string_view value(FSlow);
    bool nonAscii = false;
    const size_t utf8Length = sys::Utf8Length(value, nonAscii);
    if (utf8Length > static_cast<size_t>(INT32_MAX) || value.size() > static_cast<size_t>(INT32_MAX / 2))
      throw EWriteError(msg::SWriteError);
    if (utf8Length >= 2 * value.size()) {
      Bytes(vaWString, static_cast<std::int32_t>(value.size()), value.data(), value.size() * 2);
      return;
    }
    if (!nonAscii) {
      Byte* p;
      if (utf8Length <= 255) {
        p = FOut.Room(2 + utf8Length);
        p[0] = vaString;
        p[1] = static_cast<Byte>(utf8Length);
        p += 2;
      } else {
        p = FOut.Room(5 + utf8Length);
        p[0] = vaLString;
        const auto n = static_cast<std::int32_t>(utf8Length);
        std::memcpy(p + 1, &n, 4);
        p += 5;
      }
      for (char16_t c : value) *p++ = static_cast<Byte>(c);
      FOut.Commit(p);
      return;
    }
    Byte* p = FOut.Room(5 + utf8Length);
    p[0] = vaUTF8String;
    const auto n = static_cast<std::int32_t>(utf8Length);
    std::memcpy(p + 1, &n, 4);
    bool ignored;
    FOut.Commit(p + 5 + sys::Utf16ToUtf8Into(value, reinterpret_cast<char*>(p + 5), ignored));
  }

  TSaveOutKv FOut;
  const TBlobTable& FTexts;
  TCodePageCacheKv& FCodePage = TCodePageCacheKv::Current();
  std::u16string FText;
  std::u16string FSlow;
  TMemoryStream FScratch;
};

// The object text form of the values, straight from the cells: each value's text is the one the
// binary-to-text conversion gives for the bytes TDataWriterKv writes for it, on a line of its own. The
// common kinds are written straight into the output block; kinds without a form of their own, and texts
// whose binary form would not carry every UTF-16 unit as it stands (a lone surrogate through UTF-8),
// are written to bytes and converted, so the two never differ.
class TDataTextWriterKv {
 public:
  // Fields: the stored structure's fields, looked up once for the whole save. Indent: the values'
  // nesting level.
  TDataTextWriterKv(TStream& Stream, const TBlobTable& Texts, const std::vector<const TMTDataFieldKv*>& Fields,
                    int Indent)
      : FOut(Stream), FTexts(Texts), FIndent(Indent) {
    for (const TMTDataFieldKv* f : Fields) FFields.push_back({f, f->DataType(), IsBinaryStoredType(f->DataType())});
    // What opens a value (a line break and the indentation) and a record (the same one level out,
    // and the parenthesis).
    std::string start(objtext::kLineBreak);
    objtext::AppendIndent(start, Indent);
    std::string record(objtext::kLineBreak);
    objtext::AppendIndent(record, Indent - 1);
    record += '(';
    if (start.size() > sizeof FValueStart || record.size() > sizeof FRecordStart) throw EWriteError(msg::SWriteError);
    FValueStartSize = start.size();
    std::memcpy(FValueStart, start.data(), start.size());
    FRecordStartSize = record.size();
    std::memcpy(FRecordStart, record.data(), record.size());
  }

  void OpenRecord() {
    char* p = Room(sizeof FRecordStart);
    std::memcpy(p, FRecordStart, sizeof FRecordStart);
    FPos = p + FRecordStartSize;
  }
  void CloseRecord() {
    char* p = Room(1);
    *p = ')';
    FPos = p + 1;
  }

  std::size_t FieldCount() const { return FFields.size(); }
  // Short texts through the window, longer ones straight to the writer.
  void Put(std::string_view Text) {
    if (Text.size() > kWindow) {
      Release();
      FOut.Put(Text.data(), Text.size());
      return;
    }
    char* p = Room(Text.size());
    std::memcpy(p, Text.data(), Text.size());
    FPos = p + Text.size();
  }
  void Flush() {
    Release();
    FOut.Flush();
  }

  // The value of field Index on its own line.
  void Cell(std::size_t Index, const TKvCell& C) {
    const TFieldTextKv& f = FFields[Index];
    if (f.Binary) {
      if (C.Type == varNull) {
        Slow().clear();
        objtext::AppendBinary(FSlow, nullptr, 0, FIndent);
        PutSlow();
      } else if (C.Type == varString) {
        const std::span<const Byte> b = FTexts.Bytes(C.Text);
        Slow().clear();
        objtext::AppendBinary(FSlow, b.data(), b.size(), FIndent);
        PutSlow();
      } else {
        ByVariant(f.Field, C);
      }
      return;
    }
    switch (C.Type) {
      case varNull: return Literal("nil");
      case varString: return AnsiText(C.Text);
      case varEmpty: case TKvCell::kBoxed: return ByVariant(f.Field, C);
      default: break;
    }
    if (f.Type == ftUnknown) return Literal("nil");
    switch (C.Type) {
      case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
      case varInt64: {
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutInteger(p, C.Int));
        return;
      }
      case varUInt64: {
        if (C.Int < 0) throw EWriteError(msg::SWriteError);
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutInteger(p, C.Int));
        return;
      }
      case varDouble: {
        Byte bytes[10];
        DoubleToExtended(C.Dbl, bytes);
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutExtended(p, bytes));
        return;
      }
      case varDate: {
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutDate(p, C.Dbl));
        return;
      }
      case varBoolean: return Literal(C.Bool ? std::string_view("True") : std::string_view("False"));
      case varSingle: {
        Slow().clear();
        objtext::AppendSingle(FSlow, C.Sgl);
        return PutSlow();
      }
      case varCurrency: {
        Slow().clear();
        objtext::AppendCurrency(FSlow, C.Int);
        return PutSlow();
      }
      case varUString: case varOleStr: {
        const std::span<const Byte> b = FTexts.Bytes(C.Text);
        const std::size_t units = b.size() / 2;
        char* p = Start(objtext::TextRoom(units, FIndent));
        bool surrogate = false;
        char* end = objtext::PutUtf16Text(p, b.data(), units, FIndent, &surrogate);
        if (!surrogate) return Done(end);
        Done(p);
        FText.resize(units);
        if (units != 0) std::memcpy(FText.data(), b.data(), units * 2);
        return BinaryText();
      }
      default: return ByVariant(f.Field, C);
    }
  }

 private:
  struct TFieldTextKv {
    const TMTDataFieldKv* Field;
    TFieldType Type;
    bool Binary;
  };

  // The values are written into a window of the writer's block, asked for a window at a time rather
  // than per value: [FPos, FEnd) is room not yet used, handed back (committed) before any other use of
  // the writer.
  static constexpr std::size_t kWindow = 16 * 1024;
  char* Room(std::size_t Size) {
    if (static_cast<std::size_t>(FEnd - FPos) < Size) {
      Release();
      const std::size_t size = std::max(Size, kWindow);
      FPos = reinterpret_cast<char*>(FOut.Room(size));
      FEnd = FPos + size;
    }
    return FPos;
  }
  void Release() {
    if (FPos) FOut.Commit(reinterpret_cast<const Byte*>(FPos));
    FPos = FEnd = nullptr;
  }
  // Room for the line break, the indentation and Size bytes of value; the value's position in it.
  char* Start(std::size_t Size) {
    char* p = Room(sizeof FValueStart + Size);
    std::memcpy(p, FValueStart, sizeof FValueStart);  // the whole array: one fixed-size copy
    return p + FValueStartSize;
  }
  void Done(char* End) { FPos = End; }
  void Literal(std::string_view Text) {
    char* p = Start(8);
    std::memcpy(p, Text.data(), Text.size());
    FPos = p + Text.size();
  }
  std::string& Slow() {
    FPos = Start(0);
    return FSlow;
  }
  void PutSlow() { Put(FSlow); }

  void AnsiText(TBlobTable::Handle H) {
    const std::span<const Byte> b = FTexts.Bytes(H);
    if (IsAsciiBytes(b.data(), b.size())) {
      char* p = Start(objtext::TextRoom(b.size(), FIndent));
      Done(objtext::PutAsciiText(p, b.data(), b.size(), FIndent));
      return;
    }
    FCodePage.ToUtf16(b.data(), b.size(), FText);
    char* p = Start(objtext::TextRoom(FText.size(), FIndent));
    bool surrogate = false;
    char* end = objtext::PutText(p, FText, FIndent, &surrogate);
    if (!surrogate) return Done(end);
    Done(p);
    BinaryText();
  }
  // FText (which holds a surrogate) as the conversion shows it after the binary writer's choice of form.
  void BinaryText() {
    FScratch.SetSize(0);
    {
      TDataWriterKv w(FScratch, FTexts);
      w.Text(FText);
      w.Flush();
    }
    Convert();
  }
  void ByVariant(const TMTDataFieldKv* Field, const TKvCell& C) {
    FScratch.SetSize(0);
    {
      TWriter w(&FScratch);
      Field->WriteDataToWriter(TKvCellAccess::ToVariant(C, FTexts), &w);
      w.FlushBuffer();
    }
    Done(Start(0));
    Convert();
  }
  void Convert() {
    FScratch.SetPosition(0);
    FSlow.clear();
    objtext::AppendValue(FSlow, &FScratch, FIndent);
    PutSlow();
  }

  TByteWriter FOut;
  char* FPos = nullptr;
  char* FEnd = nullptr;
  const TBlobTable& FTexts;
  const int FIndent;
  std::vector<TFieldTextKv> FFields;
  char FValueStart[48] = {};
  std::size_t FValueStartSize = 0;
  char FRecordStart[48] = {};
  std::size_t FRecordStartSize = 0;
  TCodePageCacheKv& FCodePage = TCodePageCacheKv::Current();
  std::u16string FText;
  std::string FSlow;
  TMemoryStream FScratch;
};

// What a load needs to know of a field, looked up once per load rather than per value.
struct TLoadFieldKv {
  const TMTDataFieldKv* Field;
  TVarType Kind;   // the kind its values are stored as
  bool Binary;     // a bytes kind: only vaBinary is taken
  bool Reference;  // an object reference: always read as Null
  TValueStepKv Step;
};

class TDataReaderKv {
 public:
  TDataReaderKv(std::span<const Byte> Data, TRecordsListKv& List)
      : FData(Data), FIn(Data), FList(List), FTexts(List.Texts()) {}

  TDataReader& In() { return FIn; }
  // Reads Data from its start on (the text load hands over one record's bytes at a time).
  void Reset(std::span<const Byte> Data) {
    FData = Data;
    FIn = TDataReader(Data);
  }

  // A text value of tag Tag as UTF-16 (into FText), as the component reader decodes it.
  void TextOfTag(Byte Tag) {
    switch (Tag) {
      case vaString: case vaLString: {
        const std::size_t n = Tag == vaString ? FIn.Get<Byte>() : FIn.Length32();
        const Byte* p = FIn.Take(n);
        if (IsAsciiBytes(p, n)) {
          FText.assign(p, p + n);
        } else {
          sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), FText, sys::CP_ACP);
        }
        return;
      }
      case vaUTF8String: {
        const std::size_t n = FIn.Length32();
        Utf8Text(FIn.Take(n), n);
        return;
      }
      case vaWString: {
        const auto count = FIn.Get<std::int32_t>();
        if (count < 0 || static_cast<std::size_t>(count) * 2 > FIn.Remaining()) TDataReadFail::Fail("a text");
        const Byte* p = FIn.Take(static_cast<std::size_t>(count) * 2);
        FText.resize(static_cast<std::size_t>(count));
        if (count) std::memcpy(FText.data(), p, FText.size() * 2);
        return;
      }
      default: InvalidPropertyValue();
    }
  }

  // The value of tag Tag as the component reader's ReadVariant gives it.
  Variant VariantOfTag(Byte Tag) {
    switch (Tag) {
      case vaNil: return Variant();
      case vaNull: return Null();
      case vaInt8: return Variant(static_cast<int>(FIn.Get<std::int8_t>()));
      case vaInt16: return Variant(static_cast<int>(FIn.Get<std::int16_t>()));
      case vaInt32: return Variant(static_cast<int>(FIn.Get<std::int32_t>()));
      case vaInt64: return Variant(static_cast<long long>(FIn.Get<std::int64_t>()));
      case vaExtended: return Variant(ExtendedToDouble(FIn.Take(10)));
      case vaDouble: return Variant(FIn.Get<double>());
      case vaSingle: return Variant(FIn.Get<float>());
      case vaCurrency: return Variant(Currency::FromScaled(FIn.Get<Int64>()));
      case vaDate: return VarFromDateTime(FIn.Get<double>());
      case vaString: case vaLString: case vaWString: case vaUTF8String:
        TextOfTag(Tag);
        return Variant(String(FText));
      case vaFalse: return Variant(false);
      case vaTrue: return Variant(true);
      case vaBinary: {
        const std::size_t n = FIn.Length32();
        return VarFromBytes(FIn.Take(n), n);
      }
      default: InvalidPropertyValue();
    }
  }

  void Cell(const TLoadFieldKv& F, TKvCell& C) {
    const TVarType vt = F.Kind;
    const Byte tag = FIn.Get<Byte>("a value");
    if (F.Binary) {
      if (tag != vaBinary) InvalidPropertyValue();
      const std::size_t n = FIn.Length32();
      const Byte* p = FIn.Take(n);
      if (vt == varString) {
        TKvCellAccess::SetText(C, varString, p, n, FTexts);
      } else {
        Variant arr = VarArrayCreate({0, static_cast<int>(n) - 1}, varByte);
        if (n) {
          std::memcpy(VarArrayLock(arr), p, n);
          VarArrayUnlock(arr);
        }
        TKvCellAccess::Assign(C, arr, FList);
      }
      return;
    }
    if (tag == vaNil || tag == vaNull) {
      SetNull(C);
      return;
    }
    if (!F.Reference) {
      switch (tag) {
        case vaInt8: case vaInt16: case vaInt32:
          if (vt == varInteger) {
            const std::int32_t v = tag == vaInt8 ? FIn.Get<std::int8_t>()
                                   : tag == vaInt16 ? FIn.Get<std::int16_t>() : FIn.Get<std::int32_t>();
            SetInline(C, varInteger).Int = v;
            return;
          }
          break;
        case vaExtended:
          if (vt == varDouble) {
            SetInline(C, varDouble).Dbl = ExtendedToDouble(FIn.Take(10));
            return;
          }
          break;
        case vaDate:
          if (vt == varDate) {
            SetInline(C, varDate).Dbl = FIn.Get<double>();
            return;
          }
          break;
        case vaFalse: case vaTrue:
          if (vt == varBoolean) {
            SetInline(C, varBoolean).Bool = tag == vaTrue;
            return;
          }
          break;
        case vaString: case vaLString: case vaWString: case vaUTF8String:
          if (vt == varUString || vt == varOleStr) {
            if (tag == vaUTF8String) {
              // Decoded into a buffer that grows without being cleared, then copied once into the table.
              const std::size_t n = FIn.Length32();
              const Byte* p = FIn.Take(n);
              if (FUnitsRoom < n) GrowUnits(n);
              const std::size_t units = sys::Utf8ToUtf16Quick(p, n, FUnits.get(), n);
              if (units != sys::kUtf8NotQuick) {
                TKvCellAccess::SetText(C, vt, FUnits.get(), units * 2, FTexts);
                return;
              }
              sys::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), FText);
            } else {
              TextOfTag(tag);
            }
            TKvCellAccess::SetText(C, vt, FText.data(), FText.size() * 2, FTexts);
            return;
          }
          if (vt == varString) {
            if ((tag == vaString || tag == vaLString) && sys::IsAsciiCompatible()) {
              // ASCII bytes are the same text in the code page: they are kept as they stand.
              const std::size_t at = FIn.Position();
              const std::size_t n = tag == vaString ? FIn.Get<Byte>() : FIn.Length32();
              const Byte* p = FIn.Take(n);
              if (IsAsciiBytes(p, n)) {
                TKvCellAccess::SetText(C, varString, p, n, FTexts);
                return;
              }
              FIn = TDataReader(FData, at);
            } else if (tag == vaWString) {
              // UTF-16 units go to the code page straight from the stream's bytes.
              const std::size_t at = FIn.Position();
              const auto count = FIn.Get<std::int32_t>();
              if (count >= 0 && static_cast<std::size_t>(count) * 2 <= FIn.Remaining()) {
                const auto units = static_cast<std::size_t>(count);
                const Byte* p = FIn.Take(units * 2);
                if (FAnsi.size() < units * 2) FAnsi.resize(units * 2);
                const std::size_t n = FCodePage.UnitsToAnsi(p, units, FAnsi.data());
                if (n != TCodePageCacheKv::kNotAnswered) {
                  TKvCellAccess::SetText(C, varString, FAnsi.data(), n, FTexts);
                  return;
                }
              }
              FIn = TDataReader(FData, at);
            }
            TextOfTag(tag);
            FCodePage.ToAnsi(FText, FAnsi);
            TKvCellAccess::SetText(C, varString, FAnsi.data(), FAnsi.size(), FTexts);
            return;
          }
          break;
        default: break;
      }
    }
    TKvCellAccess::Assign(C, Converted(F.Field, VariantOfTag(tag)), FList);
  }

  // A new record's values (cells as NewRecord leaves them: Null, holding nothing), one per field of F,
  // then the record's closing vaNull. The tags a save writes for each field's kind are read here with
  // the cursor in a register; anything else goes through Cell from the value's tag, so every check,
  // error and conversion stays Cell's.
  void Record(const TLoadFieldKv* F, std::size_t N, TKvCell* C) {
    const Byte* const base = FData.data();
    const Byte* const end = base + FData.size();
    const Byte* p = base + FIn.Position();
    for (std::size_t i = 0; i < N; ++i) {
      if (p == end) TDataReadFail::Fail("a value");
      const Byte tag = *p;
      const auto left = static_cast<std::size_t>(end - p);
      TKvCell& c = C[i];
      switch (F[i].Step) {
        case TValueStepKv::Integer:
          if (tag == vaInt8 && left >= 2) {
            Fresh(c, varInteger).Int = static_cast<std::int8_t>(p[1]);
            p += 2;
            continue;
          }
          if (tag == vaInt16 && left >= 3) {
            Fresh(c, varInteger).Int = Load<std::int16_t>(p + 1);
            p += 3;
            continue;
          }
          if (tag == vaInt32 && left >= 5) {
            Fresh(c, varInteger).Int = Load<std::int32_t>(p + 1);
            p += 5;
            continue;
          }
          break;
        case TValueStepKv::Float:
          if (tag == vaExtended && left >= 11) {
            Fresh(c, varDouble).Dbl = ExtendedToDouble(p + 1);
            p += 11;
            continue;
          }
          break;
        case TValueStepKv::Date:
          if (tag == vaDate && left >= 9) {
            Fresh(c, varDate).Dbl = Load<double>(p + 1);
            p += 9;
            continue;
          }
          break;
        case TValueStepKv::Boolean:
          if (tag == vaFalse || tag == vaTrue) {
            Fresh(c, varBoolean).Bool = tag == vaTrue;
            ++p;
            continue;
          }
          break;
        case TValueStepKv::WideText:
          if (tag == vaUTF8String && left >= 5) {
            const std::int32_t n = Load<std::int32_t>(p + 1);
            if (n >= 0 && static_cast<std::size_t>(n) <= left - 5) {
              const auto bytes = static_cast<std::size_t>(n);
              // Decoded straight into the text table when the chunk being filled has room for as many
              // units as there are bytes; else into a buffer that grows without being cleared, then
              // added.
              if (Byte* room = FTexts.Room(2 * bytes)) {
                const std::size_t units = sys::Utf8ToUtf16Quick(p + 5, bytes, room, bytes);
                if (units != sys::kUtf8NotQuick) {
                  FreshText(c, F[i].Kind, FTexts.Commit(2 * units));
                  p += 5 + bytes;
                  continue;
                }
              } else {
                if (FUnitsRoom < bytes) GrowUnits(bytes);
                const std::size_t units = sys::Utf8ToUtf16Quick(p + 5, bytes, FUnits.get(), bytes);
                if (units != sys::kUtf8NotQuick) {
                  FreshText(c, F[i].Kind, FTexts.Add(FUnits.get(), units * 2));
                  p += 5 + bytes;
                  continue;
                }
              }
            }
          } else if (tag == vaWString && left >= 5) {
            const std::int32_t n = Load<std::int32_t>(p + 1);
            if (n >= 0 && static_cast<std::size_t>(n) <= (left - 5) / 2) {
              const std::size_t bytes = std::size_t{2} * static_cast<std::size_t>(n);
              FreshText(c, F[i].Kind, FTexts.Add(p + 5, bytes));
              p += 5 + bytes;
              continue;
            }
          } else if (tag == vaString && left >= 2) {
            const std::size_t n = p[1];
            if (n <= left - 2 && IsAsciiBytes(p + 2, n)) {
              Byte* units = FTexts.Room(2 * n);
              const bool inPlace = units != nullptr;
              if (!inPlace) {
                if (FUnitsRoom < n) GrowUnits(n);
                units = FUnits.get();
              }
              for (std::size_t k = 0; k < n; ++k) {
                units[2 * k] = p[2 + k];
                units[2 * k + 1] = 0;
              }
              FreshText(c, F[i].Kind, inPlace ? FTexts.Commit(2 * n) : FTexts.Add(units, 2 * n));
              p += 2 + n;
              continue;
            }
          }
          break;
        case TValueStepKv::AnsiText:
          if (tag == vaWString && left >= 5) {
            // UTF-16 units go to the code page straight from the stream's bytes (into the text table
            // when the chunk being filled has room for two bytes a unit).
            const std::int32_t n = Load<std::int32_t>(p + 1);
            if (n >= 0 && static_cast<std::size_t>(n) <= (left - 5) / 2) {
              const auto units = static_cast<std::size_t>(n);
              if (Byte* room = FTexts.Room(2 * units)) {
                const std::size_t bytes = FCodePage.UnitsToAnsi(p + 5, units, reinterpret_cast<char*>(room));
                if (bytes != TCodePageCacheKv::kNotAnswered) {
                  FreshText(c, varString, FTexts.Commit(bytes));
                  p += 5 + 2 * units;
                  continue;
                }
              } else {
                if (FAnsi.size() < 2 * units) FAnsi.resize(2 * units);
                const std::size_t bytes = FCodePage.UnitsToAnsi(p + 5, units, FAnsi.data());
                if (bytes != TCodePageCacheKv::kNotAnswered) {
                  FreshText(c, varString, FTexts.Add(reinterpret_cast<const Byte*>(FAnsi.data()), bytes));
                  p += 5 + 2 * units;
                  continue;
                }
              }
            }
          } else if (tag == vaString && left >= 2 && FAsciiPage) {
            // ASCII bytes are the same text in the code page: they are kept as they stand.
            const std::size_t n = p[1];
            if (n <= left - 2 && IsAsciiBytes(p + 2, n)) {
              FreshText(c, varString, FTexts.Add(p + 2, n));
              p += 2 + n;
              continue;
            }
          }
          break;
        case TValueStepKv::General: break;
      }
      if (F[i].Step != TValueStepKv::General && (tag == vaNil || tag == vaNull)) {
        ++p;  // the cell is Null already
        continue;
      }
      FIn = TDataReader(FData, static_cast<std::size_t>(p - base));
      Cell(F[i], c);
      p = base + FIn.Position();
    }
    if (p == end || *p != vaNull) {
      FIn = TDataReader(FData, static_cast<std::size_t>(p - base));
      if (FIn.Get<Byte>() != vaNull) InvalidPropertyValue();
    }
    FIn = TDataReader(FData, static_cast<std::size_t>(p + 1 - base));
  }

  // A value the text reader took for the field (TextRecordKv.h), stored as Cell stores its binary form.
  void Put(TVarType Vt, TKvCell& C, const TTextValueKv& V, std::u16string_view Chars) {
    switch (V.Kind) {
      case TTextValueKv::Null: SetNull(C); return;
      case TTextValueKv::Integer: SetInline(C, varInteger).Int = V.Int; return;
      case TTextValueKv::Float: SetInline(C, varDouble).Dbl = V.Dbl; return;
      case TTextValueKv::Date: SetInline(C, varDate).Dbl = V.Dbl; return;
      case TTextValueKv::Boolean: SetInline(C, varBoolean).Bool = V.Bool; return;
      case TTextValueKv::Text: break;
    }
    if (Vt != varString) {
      TKvCellAccess::SetText(C, Vt, Chars.data(), Chars.size() * 2, FTexts);
      return;
    }
    if (V.Ascii) {
      FAnsi.resize(Chars.size());
      for (std::size_t i = 0; i < Chars.size(); ++i) FAnsi[i] = static_cast<char>(Chars[i]);
    } else {
      FCodePage.ToAnsi(Chars, FAnsi);
    }
    TKvCellAccess::SetText(C, varString, FAnsi.data(), FAnsi.size(), FTexts);
  }

 private:
  // UTF-8 into FText as sys::Utf8ToUtf16 decodes it: well-formed sequences of up to three bytes here,
  // anything else (four bytes, a malformed or overlong sequence, a surrogate) by the platform's routine.
  void Utf8Text(const Byte* P, std::size_t N) {
    FText.resize(N);
    const std::size_t n = sys::Utf8ToUtf16Quick(P, N, reinterpret_cast<unsigned char*>(FText.data()), N);
    if (n == sys::kUtf8NotQuick) {
      sys::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(P), N), FText);
      return;
    }
    FText.resize(n);
  }
  template <class T>
  static T Load(const Byte* P) {
    T v;
    std::memcpy(&v, P, sizeof v);
    return v;
  }
  // A new record's cell (Null, holding nothing) given a value of kind Type.
  static TKvCell& Fresh(TKvCell& C, TVarType Type) {
    C.Type = Type;
    return C;
  }
  // A new record's cell given the text H of kind Type (its number part is zero already).
  static void FreshText(TKvCell& C, TVarType Type, TBlobTable::Handle H) {
    C.Type = Type;
    C.Text = H;
  }
  void GrowUnits(std::size_t Bytes) {
    FUnitsRoom = std::max(Bytes, 2 * FUnitsRoom);
    FUnits = std::make_unique_for_overwrite<unsigned char[]>(2 * FUnitsRoom);
  }
  void SetNull(TKvCell& C) { SetInline(C, varNull); }
  TKvCell& SetInline(TKvCell& C, TVarType Type) {
    if (C.Text != 0 || C.Type == TKvCell::kBoxed) TKvCellAccess::Release(C, FTexts);
    C.Type = Type;
    C.Int = 0;
    return C;
  }
  // The stored form of a value read for Field (the component reader's value, then the field's kind).
  static Variant Converted(const TMTDataFieldKv* Field, Variant v) {
    const TVarType vt = Field->VarDataType();
    if (v.IsEmpty() || v.IsNull() || Field->DataType() == ftUnknown) return Null();
    if (VarIsStr(v) && (vt == varSQLTimeStamp || vt == varSQLTimeStampOffset)) {
      const TSQLTimeStampOffset t = ParseStampText(v.AsString());
      if (vt == varSQLTimeStampOffset) return VarSQLTimeStampOffsetCreate(t);
      TSQLTimeStamp plain;
      plain.Year = t.Year;
      plain.Month = t.Month;
      plain.Day = t.Day;
      plain.Hour = t.Hour;
      plain.Minute = t.Minute;
      plain.Second = t.Second;
      plain.Fractions = t.Fractions;
      return VarSQLTimeStampCreate(plain);
    }
    if (vt == varVariant || vt == v.VType()) return v;
    try {
      return VarAsType(v, vt);
    } catch (const EVariantError&) {
      throw EReadError(u"Invalid property value");
    }
  }

  std::span<const Byte> FData;
  TDataReader FIn;
  TRecordsListKv& FList;
  TBlobTable& FTexts;
  TCodePageCacheKv& FCodePage = TCodePageCacheKv::Current();
  std::u16string FText;
  std::string FAnsi;
  std::unique_ptr<unsigned char[]> FUnits;  // UTF-16 units of a UTF-8 text, FUnitsRoom of them
  std::size_t FUnitsRoom = 0;
  const bool FAsciiPage = sys::IsAsciiCompatible();  // ASCII bytes are the same text in the code page
};

}  // namespace

void TRecordsListKv::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  Filer->DefineProperty(
      u"Data", [this](TReader* r) { ReadData(r); }, [this](TWriter* w) { WriteData(w); }, FDataInStream && SavedCount() > 0);
}

namespace {

// Space, tab, line feed, vertical tab, form feed and carriage return, by one test of a bit.
std::size_t SkipBlanks(std::string_view Text, std::size_t Pos) {
  while (Pos < Text.size()) {
    const auto b = static_cast<Byte>(Text[Pos]);
    if (b > ' ' || ((std::uint64_t{1} << b) & 0x100003E00u) == 0) break;
    ++Pos;
  }
  return Pos;
}

// W at Pos as a whole word ("endend" is one identifier, not two ends): the position after it, else npos.
std::size_t SkipWord(std::string_view Text, std::size_t Pos, std::string_view W) {
  if (Text.substr(Pos, W.size()) != W) return std::string_view::npos;
  const std::size_t after = Pos + W.size();
  if (after < Text.size()) {
    const char c = Text[after];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        static_cast<Byte>(c) >= 0x80)
      return std::string_view::npos;
  }
  return after;
}

}  // namespace

TTextSourceKv::~TTextSourceKv() {
  if (FPages.Memory) sys::ReturnPages(FPages);
}

bool TTextSourceKv::More(std::size_t Drop) {
  Drop = std::min(Drop, FSize);
  FSize -= Drop;
  if (FEnd) {
    if (Drop && FSize) std::memmove(Buffer(), Buffer() + Drop, FSize);
    return false;
  }
  const std::size_t want = std::max(kPieceBytes, FSize);
  if (FPages.Size - FSize < want) {
    const sys::TPages grown = sys::TakePages(std::max(FSize + want, FPages.Size * 2));
    if (!grown.Memory) throw EOutOfMemory(String(msg::SOutOfMemory));
    // Fresh pages are committed in one call rather than one fault each as the reads fill them.
    if (!grown.Dirty) sys::PopulatePages(grown.Memory, grown.Size);
    if (FSize) std::memcpy(grown.Memory, Buffer() + Drop, FSize);
    if (FPages.Memory) sys::ReturnPages(FPages);
    FPages = grown;
  } else if (Drop && FSize) {
    std::memmove(Buffer(), Buffer() + Drop, FSize);
  }
  std::size_t got = 0;
  while (got < want) {
    const Int64 n = FStream->Read(Buffer() + FSize + got, static_cast<Int64>(want - got));
    if (n <= 0) {
      FEnd = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  FSize += got;
  return got > 0;
}

// Records read one at a time into the list. When nobody hears of them as they come (a load into scratch
// data) they are attached in one go by Finish, else each as it is read. Finish runs on failure too: the
// records read so far then belong to the list, which the caller drops.
class TRecordLoaderKv {
 public:
  explicit TRecordLoaderKv(TRecordsListKv& List) : FList(List) {
    const TMTDataStructKv* s = List.DataStruct();
    const int count = List.RecValCount();
    for (int i = 0; i < count; ++i) {
      const TMTDataFieldKv* f = s->DataFields(i);
      const bool binary = IsBinaryStoredType(f->DataType()), reference = f->DataType() == ftUnknown;
      FFields.push_back({f, f->VarDataType(), binary, reference, ValueStepOf(f->VarDataType(), binary, reference)});
    }
    FQuiet = List.FIndexes->Count() == 0 && List.FUpdateCount == 0 &&
             (!List.FMemTableData ||
              (List.FMemTableData->NotificatorCount() == 0 && !List.FMemTableData->OnFieldCalculation()));
    FFirst = List.FBySerial.size();
    FCount = count;
    FPool = &List.PoolFor(count);
  }

  // The record's values from In (its vaList tag read) up to its closing vaNull.
  void Read(TDataReaderKv& In) {
    Make([&](TKvCell* cells) { In.Record(FFields.data(), FFields.size(), cells); });
  }

  // The values the text reader took, one per field.
  void Read(TDataReaderKv& In, const TTextRecordReaderKv& Text) {
    Make([&](TKvCell* cells) {
      const std::span<const TTextValueKv> values = Text.Values();
      for (std::size_t i = 0; i < FFields.size(); ++i)
        In.Put(FFields[i].Kind, cells[i], values[i], Text.Chars(values[i]));
    });
  }

  void Finish() {
    if (!FQuiet) return;
    // The records made since the loader began stand in the serial table in the order read, so the tree
    // is built from there, without a second list of them growing as they come. A record that failed was
    // freed and left an empty slot.
    const auto& made = FList.FBySerial;
    const auto loaded = std::span<TMemoryRecordKv* const>(made).subspan(std::min(FFirst, made.size()));
    if (loaded.empty()) return;
    if (std::find(loaded.begin(), loaded.end(), nullptr) == loaded.end()) {
      FList.FTree.Build(loaded);
    } else {
      std::vector<TMemoryRecordKv*> kept;
      for (TMemoryRecordKv* r : loaded)
        if (r) kept.push_back(r);
      FList.FTree.Build(kept);
    }
    FFirst = made.size();
  }

 private:
  // A new record, its cells filled by Fill, then attached (or left for Finish to attach); freed if Fill
  // or the attaching raises.
  template <class FillCells>
  void Make(FillCells&& Fill) {
    TMemoryRecordKv* rec = FList.NewRecordIn(*FPool, FCount);
    try {
      Fill(rec->MutableCells());
      if (FQuiet) {
        rec->FAttached = true;
        rec->FUpdateStatus = usUnmodified;
        rec->FEditState = resBrowseKv;
      } else {
        FList.FetchRecord(rec);
      }
    } catch (...) {
      if (!rec->FAttached) FList.FreeRecord(rec);
      throw;
    }
  }

  TRecordsListKv& FList;
  std::vector<TLoadFieldKv> FFields;
  bool FQuiet = false;
  std::size_t FFirst = 0;  // the serial table's size when the loader began
  int FCount = 0;          // values per record
  TRowPool* FPool = nullptr;  // where the records' slots come from
};

namespace {

TTextFieldKindKv TextKindOf(const TMTDataFieldKv* Field) {
  if (IsBinaryStoredType(Field->DataType())) return TTextFieldKindKv::Bytes;
  if (Field->DataType() == ftUnknown) return TTextFieldKindKv::Other;
  switch (Field->VarDataType()) {
    case varInteger: return TTextFieldKindKv::Integer;
    case varDouble: return TTextFieldKindKv::Float;
    case varDate: return TTextFieldKindKv::Date;
    case varBoolean: return TTextFieldKindKv::Boolean;
    case varUString: case varOleStr: return TTextFieldKindKv::WideText;
    case varString: return TTextFieldKindKv::AnsiText;
    default: return TTextFieldKindKv::Other;
  }
}

}  // namespace

bool TRecordsListKv::ReadDataText(TTextSourceKv& Source, size_t& Pos) {
  Clear();
  // A record in the common form is read straight into its values; any other record's text becomes its
  // binary form in a small scratch stream through the object text conversion, read as ReadData reads it.
  std::vector<TTextFieldKindKv> kinds;
  for (int i = 0; i < RecValCount(); ++i) kinds.push_back(TextKindOf(DataStruct()->DataFields(i)));
  TTextRecordReaderKv direct(std::move(kinds), sys::IsAsciiCompatible());
  TMemoryStream binary;
  TWriter writer(&binary);
  std::size_t pos = Pos;
  if (pos >= Source.Text().size() || Source.Text()[pos] != '(') return false;
  ++pos;
  TRecordLoaderKv loader(*this);
  TDataReaderKv in({}, *this);
  // Read on while less than this is left, so that a record seldom runs past what is held.
  constexpr std::size_t kAhead = std::size_t{64} << 10;
  auto readOn = [&](std::size_t Drop) {
    const bool more = Source.More(Drop);
    pos -= Drop;
    return more;
  };
  try {
    for (;;) {
      if (Source.Text().size() - pos < kAhead && !Source.AtEnd()) readOn(pos);
      pos = SkipBlanks(Source.Text(), pos);
      if (pos < Source.Text().size() && Source.Text()[pos] == ')') {
        ++pos;
        break;
      }
      const size_t start = pos;
      if (size_t end = start; direct.Read(Source.Text(), end)) {
        loader.Read(in, direct);
        pos = end;
        continue;
      }
      if (pos >= Source.Text().size() || Source.Text()[pos] != '(') {
        // Nothing held, or no record: more text may bring one; else this is not the form.
        if (!readOn(start)) {
          loader.Finish();
          return false;
        }
        continue;
      }
      writer.FlushBuffer();
      binary.SetPosition(0);
      bool parsed = true;
      try {
        pos = objtext::ReadValueText(Source.Text(), start, writer);
      } catch (const EParserError&) {
        parsed = false;
      }
      if (!parsed) {
        // Text cut off by the end of what is held reads the same once more is held; anything else is
        // left to the conversion of the whole text.
        pos = start;
        if (!readOn(start)) {
          loader.Finish();
          return false;
        }
        continue;
      }
      writer.FlushBuffer();
      const auto n = static_cast<std::size_t>(binary.Position());
      in.Reset({static_cast<const Byte*>(binary.Memory()), n});
      if (in.In().Get<Byte>() != vaList) InvalidPropertyValue();
      loader.Read(in);
      if (in.In().Position() != n) InvalidPropertyValue();
    }
  } catch (...) {
    loader.Finish();
    throw;
  }
  loader.Finish();
  Pos = pos;
  return true;
}

bool TRecordsListKv::IsDataTextEnd(std::string_view Text, size_t Pos) {
  // After the values: the records list's "end", the root's "end", nothing else.
  for (int i = 0; i < 2; ++i) {
    Pos = SkipWord(Text, SkipBlanks(Text, Pos), "end");
    if (Pos == std::string_view::npos) return false;
  }
  return SkipBlanks(Text, Pos) == Text.size();
}

void TRecordsListKv::WriteDataText(TStream* Stream, int Indent) const {
  const TMTDataStructKv* s = DataStruct();
  std::vector<const TMTDataFieldKv*> fields;
  for (int i = 0; s && i < s->Count(); ++i) fields.push_back(s->DataFields(i));
  TDataTextWriterKv text(*Stream, *FTexts, fields, Indent + 2);
  text.Put("(");
  for (const TMemoryRecordKv *r = FTree.First(), *next = nullptr; r; r = next) {
    // The next record is found (and its cells asked for) before this one is written, so that fetching
    // it from memory overlaps the writing.
    next = TRecordTreeKv::Next(r);
    if (next) __builtin_prefetch(next->Cells());
    if (r->FUpdateStatus == usDeleted) continue;  // a pending cached delete is no row of the table
    text.OpenRecord();
    const TKvCell* cells = r->Cells();
    if (static_cast<size_t>(r->FCount) > text.FieldCount()) throw EWriteError(msg::SWriteError);
    for (int i = 0; i < r->FCount; ++i) text.Cell(static_cast<size_t>(i), cells[i]);
    text.CloseRecord();
  }
  text.Put(")");
  text.Flush();
}

namespace {

// About the most bytes one value of the field takes in the binary form (texts of every character
// beyond ASCII, blobs a guess): enough for the common row, without reading the values.
std::size_t ValueBound(const TMTDataFieldKv* Field) {
  const auto size = static_cast<std::size_t>(std::max(Field->Size(), 0));
  switch (Field->DataType()) {
    case ftBoolean: return 1;
    case ftSmallint: case ftWord: case ftShortint: case ftByte: return 3;
    case ftInteger: case ftAutoInc: case ftLongWord: return 5;
    case ftLargeint: case ftCurrency: case ftDate: case ftTime: case ftDateTime: return 9;
    case ftFloat: case ftExtended: case ftSingle: return 11;
    case ftString: case ftFixedChar: return 5 + size * 3 / 2;
    case ftWideString: case ftFixedWideChar: return 5 + size * 3;
    default: return 64;
  }
}

}  // namespace

void TRecordsListKv::ReserveForData(TStream& Stream, const std::vector<const TMTDataFieldKv*>& Fields) const {
  // A memory stream gets room for the whole save before its first byte: an emptied stream is then
  // sized once (from pages given back earlier, or large fresh ones) instead of growing a page at a time.
  auto* memory = dynamic_cast<TMemoryStream*>(&Stream);
  if (!memory) return;
  std::size_t row = 2;
  for (const TMTDataFieldKv* f : Fields) row += ValueBound(f);
  const auto rows = static_cast<std::size_t>(Count());
  if (row > (std::size_t{1} << 40) / (rows + 1)) return;
  const Int64 want = memory->Position() + 2 + static_cast<Int64>(rows * row);
  if (want > memory->Capacity()) memory->SetCapacity(want);
}

void TRecordsListKv::WriteData(TWriter* Writer) const {
  const TMTDataStructKv* s = DataStruct();
  std::vector<const TMTDataFieldKv*> fields;
  std::vector<TSaveFieldKv> plan;
  for (int i = 0; s && i < s->Count(); ++i) {
    const TMTDataFieldKv* f = s->DataFields(i);
    fields.push_back(f);
    const bool binary = IsBinaryStoredType(f->DataType()), reference = f->DataType() == ftUnknown;
    plan.push_back({f, binary, reference, ValueStepOf(f->VarDataType(), binary, reference)});
  }
  // The writer's buffer goes out first; the values follow straight into the stream.
  Writer->FlushBuffer();
  ReserveForData(*Writer->Stream(), fields);
  TDataWriterKv out(*Writer->Stream(), *FTexts);
  out.Tag(vaList);
  // The records in order, leaf after leaf of the positions tree.
  const TMemoryRecordKv* first = FTree.First();
  for (const TTreeLeafKv* leaf = first ? first->FLeaf : nullptr; leaf; leaf = leaf->Next) {
    for (int k = 0; k < leaf->Count; ++k) {
      const TMemoryRecordKv* r = leaf->Recs[k];
      if (r->FUpdateStatus == usDeleted) continue;  // a pending cached delete is no row of the table
      if (static_cast<size_t>(r->FCount) > plan.size()) throw EWriteError(msg::SWriteError);
      out.Tag(vaList);
      const TKvCell* cells = r->Cells();
      for (int i = 0; i < r->FCount; ++i) out.Value(plan[static_cast<size_t>(i)], cells[i]);
      out.Tag(vaNull);
    }
  }
  out.Tag(vaNull);
  out.Flush();
}

void TRecordsListKv::ReadData(TReader* Reader) {
  Clear();
  // Read from the stream's bytes in place; the reader goes on after the last byte taken.
  Reader->FlushBuffer();
  const Int64 start = Reader->Position();
  std::vector<Byte> holder;
  const std::span<const Byte> bytes = WholeStreamBytes(*Reader->Stream(), start, holder);
  TDataReaderKv in(bytes, *this);
  TDataReader& r = in.In();
  if (r.Get<Byte>() != vaList) InvalidPropertyValue();
  TRecordLoaderKv loader(*this);
  bool sized = false;
  try {
    for (;;) {
      const Byte next = r.Get<Byte>();
      if (next == vaNull) break;
      if (next != vaList) InvalidPropertyValue();
      const std::size_t at = r.Position();
      loader.Read(in);
      if (!sized) {
        // The serial table is sized once, for as many records as the rest holds at the first one's size
        // and a quarter more: a stream of smaller records grows it further as they come.
        sized = true;
        const std::size_t first = r.Position() - at + 1;
        FBySerial.reserve(FBySerial.size() + r.Remaining() / first * 5 / 4 + 16);
      }
    }
  } catch (...) {
    loader.Finish();
    throw;
  }
  loader.Finish();
  Reader->SetPosition(start + static_cast<Int64>(r.Position()));
}
