// What the Kv save format's readers and writers share (not for use outside the save format): the
// check a read falls back on, the code page cache, the writer's output block, how a value is written
// and read in the common case, and the texts of SQL time stamps.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "engines/kv/DataStructKv.h"
#include "engines/kv/IndexesKv.h"
#include "engines/kv/MemTableDataKv.h"
#include "engines/kv/RecordsListKv.h"
#include "platform/classes/ObjectText.h"
#include "platform/classes/ValueCodec.h"
#include "platform/classes/Streams.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/store/ByteStream.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/CodePageTables.h"
#include "platform/sys/Utf.h"

namespace kvstream {

inline bool IsBinaryStoredType(TFieldType Type) {
  switch (Type) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob:
      return true;
    default: return false;
  }
}

inline String AsciiToString(const char* s) {
  String r;
  for (; *s; ++s) r += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return r;
}

template <class Stamp>
inline String StampText(const Stamp& t) {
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

inline String OffsetStampText(const TSQLTimeStampOffset& t) {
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

inline int Digits(const String& s, size_t From, size_t Count, bool EmptyIsZero) {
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

inline TSQLTimeStampOffset ParseStampText(const String& s) {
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

// A stamp read from text, as a time stamp without its zone.
inline TSQLTimeStamp StampWithoutOffset(const TSQLTimeStampOffset& t) {
  TSQLTimeStamp plain;
  plain.Year = t.Year;
  plain.Month = t.Month;
  plain.Day = t.Day;
  plain.Hour = t.Hour;
  plain.Minute = t.Minute;
  plain.Second = t.Second;
  plain.Fractions = t.Fractions;
  return plain;
}

// ---- the "Data" property, straight between cells and bytes ------------------------------------------
//
// The values go out and come in as the writer and reader of the value table put them (same tags, same
// bytes), without a Variant per value: texts are copied or converted once between the text table and
// the stream, numbers are encoded in place. A kind without a fast form (a boxed cell, an unusual tag
// for the field) goes through the value table's Variant routines, so both routes always agree.

[[noreturn]] inline void InvalidPropertyValue() { throw EReadError(u"Invalid property value", TFailureKind::fkDamaged); }

inline bool IsAsciiBytes(const Byte* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}


// How a record's value of a field is written or read in the common case: a save writes a cell of the
// field's own kind inline, a load takes inline the tags a save writes for that kind; anything else (a
// Null, another kind, any other tag, a value that would not pass a check) goes the general way.
enum class TValueStepKv : std::uint8_t { Integer, Float, Date, Boolean, WideText, AnsiText, General };

inline TValueStepKv ValueStepOf(TVarType Kind, bool Binary, bool Reference) {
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


// What a load needs to know of a field, looked up once per load rather than per value.
struct TLoadFieldKv {
  const TMTDataFieldKv* Field;
  TVarType Kind;   // the kind its values are stored as
  bool Binary;     // a bytes kind: only vaBinary is taken
  bool Reference;  // an object reference: always read as Null
  TValueStepKv Step;
};

}  // namespace kvstream
