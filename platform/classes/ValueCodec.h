// Component-stream values (the tag table of ComponentStreaming.h) written and read straight in memory,
// for formats that stream whole tables of them: the bytes are exactly TWriter's and the answers
// exactly TReader's, without a call and a buffer check per value.
//
// Writing: each Put...At writes one value's tag and data at O, which must have room for the bound it
// names, and returns the end of what it wrote.
//
// | function        | room                 | writes                                                  |
// |-----------------|----------------------|---------------------------------------------------------|
// | PutIntegerAt    | kMaxIntegerBytes (9) | vaInt8/16/32, vaInt64 only outside 32 bits (WriteInteger) |
// | PutFloatAt      | kFloatBytes (11)     | vaExtended of a double (WriteFloat)                     |
// | PutExtendedAt   | kFloatBytes (11)     | vaExtended, the ten bytes as given (WriteExtended)       |
// | PutAsciiTextAt  | N + 5                | vaString up to 255 bytes, else vaLString; the empty text |
// |                 |                      | vaWString (WriteString of text that is all ASCII)       |
// | PutTextAt       | 5 + 3N               | WriteString of N UTF-16 units (N <= kMaxTextUnits)      |
//
// Reading: TValueCursor reads values from bytes in memory, each kind as TReader's Read... of it does
// (ReadInteger, ReadInt64, ReadFloat, ReadExtended, ReadSingle, ReadCurrency, ReadDate, ReadBoolean,
// ReadString, ReadBinary, ReadVariant). Every length and count is checked against the bytes left
// before anything is taken. A value cut short (or a length past the end) raises
// EReadError "Stream read error", a wrong tag "Invalid property value", as the component reader does.
// A cursor over a window that ends before its stream does asks first whether the values it is about
// to read are whole in it (EndOfValues, Holds) and reads more of the stream when they are not, so
// that a value cut short always means the stream itself ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/classes/ComponentStreaming.h"
#include <span>

#include "platform/rtl/Extended.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant.h"
#include "platform/sys/Utf.h"

inline constexpr std::size_t kMaxIntegerBytes = 9;
inline constexpr std::size_t kFloatBytes = 11;
// The longest text PutTextAt takes: its room, three bytes a unit, stays within a signed 32-bit length.
inline constexpr std::size_t kMaxTextUnits = static_cast<std::size_t>(INT32_MAX / 3);

[[gnu::always_inline]] inline Byte* PutIntegerAt(Byte* O, Int64 Value) {
  if (Value >= INT8_MIN && Value <= INT8_MAX) {
    O[0] = vaInt8;
    O[1] = static_cast<Byte>(static_cast<std::int8_t>(Value));
    return O + 2;
  }
  if (Value >= INT16_MIN && Value <= INT16_MAX) {
    const auto v = static_cast<std::int16_t>(Value);
    O[0] = vaInt16;
    std::memcpy(O + 1, &v, 2);
    return O + 3;
  }
  if (Value >= INT32_MIN && Value <= INT32_MAX) {
    const auto v = static_cast<std::int32_t>(Value);
    O[0] = vaInt32;
    std::memcpy(O + 1, &v, 4);
    return O + 5;
  }
  O[0] = vaInt64;
  std::memcpy(O + 1, &Value, 8);
  return O + 9;
}

[[gnu::always_inline]] inline Byte* PutFloatAt(Byte* O, double Value) {
  O[0] = vaExtended;
  DoubleToExtended(Value, O + 1);
  return O + kFloatBytes;
}

inline Byte* PutExtendedAt(Byte* O, const Byte* Ten) {
  O[0] = vaExtended;
  std::memcpy(O + 1, Ten, 10);
  return O + kFloatBytes;
}

// N at most INT32_MAX; every byte below 0x80. An empty text is vaWString of no units, as WriteString
// writes it (its UTF-8 form is not shorter than twice its units).
[[gnu::always_inline]] inline Byte* PutAsciiTextAt(Byte* O, const Byte* P, std::size_t N) {
  if (N == 0) {
    O[0] = vaWString;
    std::memset(O + 1, 0, 4);
    return O + 5;
  }
  if (N <= 255) {
    O[0] = vaString;
    O[1] = static_cast<Byte>(N);
    O += 2;
  } else {
    const auto n = static_cast<std::int32_t>(N);
    O[0] = vaLString;
    std::memcpy(O + 1, &n, 4);
    O += 5;
  }
  if (N) std::memcpy(O, P, N);
  return O + N;
}

// TWriter::WriteString's bytes for the N UTF-16LE units at P (any alignment, not inside the room at
// O): vaWString when UTF-8 would take twice the units or more, else vaString/vaLString for ASCII and
// vaUTF8String. The UTF-8 form is made in place behind the longest header, then the choice; the
// encoder stops as soon as the UTF-16 form is sure to win.
[[gnu::always_inline]] inline Byte* PutTextAt(Byte* O, const Byte* P, std::size_t N) {
  bool nonAscii = false;
  const std::size_t u8 = sys::Utf16ToUtf8Into(P, N, reinterpret_cast<char*>(O + 5), nonAscii, 2 * N);
  if (u8 >= 2 * N) {
    const auto n = static_cast<std::int32_t>(N);
    O[0] = vaWString;
    std::memcpy(O + 1, &n, 4);
    if (N) std::memcpy(O + 5, P, 2 * N);
    return O + 5 + 2 * N;
  }
  if (!nonAscii && u8 <= 255) {
    O[0] = vaString;
    O[1] = static_cast<Byte>(u8);
    std::memmove(O + 2, O + 5, u8);
    return O + 2 + u8;
  }
  const auto n = static_cast<std::int32_t>(u8);
  O[0] = nonAscii ? vaUTF8String : vaLString;
  std::memcpy(O + 1, &n, 4);
  return O + 5 + u8;
}

// Where the Count values from P end, when the bytes up to E hold them whole; nullptr when E cuts one
// short. A value whose size cannot be told (a tag no value starts with, a negative length, a
// collection) ends the scan there as if it were whole: the bytes before it are, and a reader meets the
// fault itself when it gets there. Lists are followed to their end however deeply they nest.
inline const Byte* EndOfValues(const Byte* P, const Byte* E, std::size_t Count = 1) {
  std::size_t depth = 0;  // lists open around the value being scanned
  const auto left = [&] { return static_cast<std::size_t>(E - P); };
  while (Count != 0) {
    if (P == E) return nullptr;
    const Byte tag = *P++;
    std::size_t size;  // bytes after the tag (and after its length, for a counted value)
    switch (tag) {
      case vaNull:
        if (depth != 0) --depth;
        size = 0;
        break;
      case vaList: ++depth; continue;
      case vaFalse: case vaTrue: case vaNil: size = 0; break;
      case vaInt8: size = 1; break;
      case vaInt16: size = 2; break;
      case vaInt32: case vaSingle: size = 4; break;
      case vaCurrency: case vaDate: case vaInt64: case vaDouble: size = 8; break;
      case vaExtended: size = 10; break;
      case vaString: case vaIdent:
        if (P == E) return nullptr;
        size = *P++;
        break;
      case vaBinary: case vaLString: case vaUTF8String: case vaWString: {
        if (left() < 4) return nullptr;
        std::int32_t n;
        std::memcpy(&n, P, 4);
        if (n < 0) return P - 1;
        P += 4;
        size = tag == vaWString ? 2 * static_cast<std::size_t>(n) : static_cast<std::size_t>(n);
        break;
      }
      case vaSet:
        for (;;) {
          if (P == E) return nullptr;
          const Byte n = *P++;
          if (n == 0) break;
          if (left() < n) return nullptr;
          P += n;
        }
        size = 0;
        break;
      default: return P - 1;
    }
    if (left() < size) return nullptr;
    P += size;
    if (depth == 0) --Count;
  }
  return P;
}

// The text of a text value (tag Tag, Count bytes at Bytes, or Count UTF-16 units for vaWString) as
// TReader::ReadString gives it, into Out: vaString and vaLString in the system code page, vaUTF8String
// UTF-8. ASCII bytes and UTF-8 of up to three bytes a character are widened straight into Out.
void DecodeTextValue(Byte Tag, const Byte* Bytes, std::size_t Count, String& Out);

// A currency of a float or integer value, as TReader::ReadCurrency converts them; a value outside the
// currency's range is a wrong value (EReadError "Invalid property value").
Currency CurrencyOfFloat(double Value);
Currency CurrencyOfInteger(Int64 Value);

class TValueCursor {
 public:
  TValueCursor(const Byte* Begin, const Byte* End) : P(Begin), E(End) {}
  const Byte* Pos() const { return P; }
  void Rewind(const Byte* At) { P = At; }
  // Reads Begin..End from now on (a window read on).
  void Reset(const Byte* Begin, const Byte* End) {
    P = Begin;
    E = End;
  }
  std::size_t Left() const { return static_cast<std::size_t>(E - P); }
  const Byte* End() const { return E; }
  // The next Count values are whole in the bytes in hand.
  bool Holds(std::size_t Count = 1) const { return EndOfValues(P, E, Count) != nullptr; }

  [[noreturn, gnu::noinline, gnu::cold]] static void Short() { throw EReadError(String(msg::SReadError), TFailureKind::fkCutShort); }
  [[noreturn, gnu::noinline, gnu::cold]] static void Bad() { throw EReadError(String(msg::SInvalidPropertyValue), TFailureKind::fkDamaged); }

  [[gnu::always_inline]] void Need(std::size_t N) const {
    if (Left() < N) Short();
  }
  [[gnu::always_inline]] Byte Tag() {
    Need(1);
    return *P++;
  }
  [[gnu::always_inline]] Byte Next() const {
    Need(1);
    return *P;
  }
  bool EndOfList() const { return Next() == vaNull; }
  void Check(Byte T) {
    if (Tag() != T) Bad();
  }
  void ListBegin() { Check(vaList); }
  void ListEnd() { Check(vaNull); }
  template <class T>
  [[gnu::always_inline]] T Raw() {
    Need(sizeof(T));
    T v;
    std::memcpy(&v, P, sizeof(T));
    P += sizeof(T);
    return v;
  }
  // The data of an integer tag (vaInt8/16/32/64); any other tag is a wrong value.
  [[gnu::always_inline]] Int64 IntOfTag(Byte T) {
    switch (T) {
      case vaInt8: return Raw<std::int8_t>();
      case vaInt16: return Raw<std::int16_t>();
      case vaInt32: return Raw<std::int32_t>();
      case vaInt64: return Raw<Int64>();
      default: Bad();
    }
  }
  // TReader::ReadInteger: vaInt8/16/32.
  [[gnu::always_inline]] int Integer() {
    const Byte t = Tag();
    if (t == vaInt64) Bad();
    return static_cast<int>(IntOfTag(t));
  }
  // TReader::ReadInt64: those and vaInt64.
  Int64 Int64Value() { return IntOfTag(Tag()); }
  // TReader::ReadFloat: vaExtended, vaDouble or any integer tag.
  [[gnu::always_inline]] double Float() {
    const Byte t = Tag();
    if (t == vaExtended) {
      Need(10);
      const double v = ExtendedToDouble(P);
      P += 10;
      return v;
    }
    if (t == vaDouble) return Raw<double>();
    return static_cast<double>(IntOfTag(t));
  }
  // TReader::ReadExtended: the ten bytes as stored; vaDouble and integers widened exactly.
  TExtended80Rec Extended() {
    const Byte t = Tag();
    if (t == vaExtended) {
      Need(10);
      TExtended80Rec v;
      std::memcpy(v.data(), P, 10);
      P += 10;
      return v;
    }
    if (t == vaDouble) return DoubleToExtended(Raw<double>());
    return Int64ToExtended(IntOfTag(t));
  }
  [[gnu::always_inline]] bool Boolean() {
    const Byte t = Tag();
    if (t == vaTrue) return true;
    if (t == vaFalse) return false;
    Bad();
  }
  // A text value as stored (vaString, vaLString, vaUTF8String, vaWString): its tag, its bytes and
  // their count (UTF-16 units for vaWString).
  [[gnu::always_inline]] Byte TextBytes(const Byte*& Bytes, std::size_t& Count) {
    const Byte t = Tag();
    std::int64_t n;
    switch (t) {
      case vaString: n = Raw<Byte>(); break;
      case vaLString: case vaUTF8String: case vaWString: n = Raw<std::int32_t>(); break;
      default: Bad();
    }
    if (n < 0) throw EReadError(String(msg::SReadError), TFailureKind::fkCutShort);
    const std::int64_t bytes = t == vaWString ? 2 * n : n;
    if (bytes > static_cast<std::int64_t>(Left())) Short();
    Bytes = P;
    Count = static_cast<std::size_t>(n);
    P += bytes;
    return t;
  }
  void SkipText() {
    const Byte* b;
    std::size_t n;
    TextBytes(b, n);
  }
  // TReader::ReadString into Out (its buffer reused).
  void Text(String& Out) {
    const Byte* b;
    std::size_t n;
    const Byte t = TextBytes(b, n);
    DecodeTextValue(t, b, n, Out);
  }
  // TReader::ReadSingle: vaSingle or any integer tag.
  float Single() {
    const Byte t = Tag();
    if (t == vaSingle) return Raw<float>();
    return static_cast<float>(IntOfTag(t));
  }
  // TReader::ReadCurrency: vaCurrency as stored, vaExtended, vaDouble and integer tags converted.
  Currency CurrencyValue() {
    const Byte t = Tag();
    switch (t) {
      case vaCurrency: return Currency::FromScaled(Raw<Int64>());
      case vaExtended: {
        Need(10);
        const double v = ExtendedToDouble(P);
        P += 10;
        return CurrencyOfFloat(v);
      }
      case vaDouble: return CurrencyOfFloat(Raw<double>());
      default: return CurrencyOfInteger(IntOfTag(t));
    }
  }
  // TReader::ReadDate: vaDate or any integer tag.
  [[gnu::always_inline]] TDateTime DateValue() {
    const Byte t = Tag();
    if (t == vaDate) return Raw<double>();
    return static_cast<double>(IntOfTag(t));
  }
  // TReader::ReadBinary's bytes where they stand.
  std::span<const Byte> Binary() {
    Check(vaBinary);
    const auto n = Raw<std::int32_t>();
    if (n < 0) Short();
    Need(static_cast<std::size_t>(n));
    P += n;
    return {P - n, static_cast<std::size_t>(n)};
  }
  // Takes a vaNil or vaNull (the values TReader::ReadVariant gives as Unassigned and Null) when one
  // comes next; false, taking nothing, for any other value.
  [[gnu::always_inline]] bool NilOrNull() {
    const Byte t = Next();
    if (t != vaNil && t != vaNull) return false;
    ++P;
    return true;
  }
  // TReader::ReadVariant.
  Variant VariantValue();

 private:
  const Byte* P;
  const Byte* E;
};
