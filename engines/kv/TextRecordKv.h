// One record of the "Data" text (the text save form, RecordsListKv.h) read in one pass over its bytes
// into typed values, with no binary form in between: the text load's common path.
//
// Only the form the text save writes for the common kinds is taken, each value in the one reading the
// text-to-binary conversion and the binary reader give it:
//
// | field kind                | text taken                               | value                          |
// |---------------------------|------------------------------------------|--------------------------------|
// | any but bytes kinds       | nil                                      | Null                           |
// | 32-bit integer            | [-]digits, within 32 bits                | the integer                    |
// | double                    | [-]digits.digits (objtext::Decimal...)   | the extended value, as double  |
// | date-time                 | [-]digits[.digits]d                      | the double, correctly rounded  |
// | Boolean                   | True / False, any case                   | the Boolean                    |
// | UTF-16 text, 8-bit text   | 'runs' and #codes glued, no surrogate    | the UTF-16 units               |
//
// Anything else (another kind, token or layout, a "+" joining texts, a value count that is not the
// structure's, the text held ending inside the record) answers false, and the caller reads the record
// the general way, which takes or refuses it as before. So this path decides nothing on its own: it
// only skips the binary form where the outcome is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

enum class TTextFieldKindKv : std::uint8_t { Bytes, Other, Integer, Float, Date, Boolean, WideText, AnsiText };

struct TTextValueKv {
  enum TKind : std::uint8_t { Null, Integer, Float, Date, Boolean, Text };
  TKind Kind = Null;
  bool Ascii = false;      // Text: every unit below 0x80
  std::uint32_t At = 0;    // Text: the first unit in Chars()
  std::uint32_t Length = 0;
  union {
    std::int32_t Int = 0;
    double Dbl;
    bool Bool;
  };
};

class TTextRecordReaderKv {
 public:
  // One kind per value of a record, in structure order. AsciiKeepsBytes: ASCII text is the same bytes
  // in the system code page (else 8-bit text fields take the general way).
  TTextRecordReaderKv(std::vector<TTextFieldKindKv> Kinds, bool AsciiKeepsBytes);

  // The record "(" values ")" at Pos in Text: true with Pos past its ")" and the values in Values();
  // false, Pos unchanged, when the record is not in the form above.
  bool Read(std::string_view Text, std::size_t& Pos);
  std::span<const TTextValueKv> Values() const { return FValues; }
  std::u16string_view Chars(const TTextValueKv& V) const { return {FChars.get() + V.At, V.Length}; }

 private:
  // Each reads one value from P on and answers the position after it, or nullptr when the value is not
  // in the form.
  const char* Value(TTextFieldKindKv Kind, const char* P, const char* End, TTextValueKv& Out);
  const char* Number(TTextFieldKindKv Kind, const char* P, const char* End, TTextValueKv& Out);
  const char* Text(TTextFieldKindKv Kind, const char* P, const char* End, TTextValueKv& Out);
  // Where the next unit goes, with room for Count more.
  char16_t* Room(std::size_t Count);
  // The same with the units up to At kept (At points into the buffer, or is its start).
  char16_t* Grow(char16_t* At, std::size_t Count);

  std::vector<TTextFieldKindKv> FKinds;
  bool FAsciiKeepsBytes;
  std::vector<TTextValueKv> FValues;
  // The record's text units, one after another.
  std::unique_ptr<char16_t[]> FChars;
  std::size_t FCharCount = 0;
  std::size_t FCharCapacity = 0;
};
