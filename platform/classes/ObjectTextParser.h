// The object text parser (ObjectText.h) as a template over the sink its values go to, for a reader that
// keeps them in a form of its own (a table's records): with a sink class of the reader's own, the calls
// per value are direct, and the sink may take a plain decimal before it is made an extended value
// (TObjectTextSink::Decimal). ObjectText.cpp runs the same parser over TObjectTextSink and the writer's
// sink; this header is for the few readers that need it, not for every caller of ObjectText.h.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/classes/ComponentStreaming.h"
#include "platform/classes/ObjectText.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/String.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePageTables.h"

namespace objtext::parse {

using UInt128 = unsigned __int128;

// Powers of ten up to 10^24 (the most fraction digits a fast value is given).
constexpr UInt128 Pow10(int N) {
  UInt128 p = 1;
  for (int i = 0; i < N; ++i) p *= 10;
  return p;
}
inline constexpr auto kPow10 = [] {
  std::array<UInt128, 25> t{};
  for (int i = 0; i < 25; ++i) t[static_cast<size_t>(i)] = Pow10(i);
  return t;
}();
constexpr UInt64 Pow10u(int N) { return static_cast<UInt64>(kPow10[static_cast<size_t>(N)]); }

// The number of decimal digits at P (8 readable bytes there), up to 8. A byte b is not a digit when
// b + 0x46 or b - 0x30 has its top bit set; digits carry nothing into the next byte, so the lowest byte
// flagged is the first that is not one.
inline int LeadingDigits(const char* P) {
  UInt64 w;
  std::memcpy(&w, P, 8);
  const UInt64 other = ((w + 0x4646464646464646u) | (w - 0x3030303030303030u)) & 0x8080808080808080u;
  return other == 0 ? 8 : std::countr_zero(other) >> 3;
}

// The value of the Count (1..8) digits at P (8 readable bytes there): moved to the top of the word, as
// the last digits of an eight-digit number with zeros in front, then combined pairwise in three steps.
inline std::uint32_t DigitsValue(const char* P, int Count) {
  UInt64 w;
  std::memcpy(&w, P, 8);
  w = (w & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - Count));
  w = (w * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return static_cast<std::uint32_t>(((w & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
}

// 10^0 to 10^27, each exact in the 64-bit extended format.
inline constexpr auto kExtendedPowers = [] {
  std::array<long double, 28> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// True where long double is the 64-bit extended format itself, so one of its divisions of two exact
// values is the extended value nearest the quotient (ties to even).
inline constexpr bool kLongDoubleIsExtended = LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384;

enum class Tok { End, Ident, Integer, Float, String, Symbol };

// A number token ("1.5", "2d", "-3e5s", "7.25c") written as TextToBinary writes it; a bad one raises
// TNumberError with the parser's words.
struct TNumberError {
  const char* What;
};

// A number token's digits, gathered by the tokenizer in the pass that finds the token's end. Plain:
// the token is "[-]digits[.digits]" of at most 27 digits (leading zeros counted), then at most its
// suffix; for any other token (a "+" sign, an exponent, a second point, more digits) the text decides.
struct TNumberScan {
  // Every digit as one integer, in two halves: kept apart, they are written and read as the registers
  // they are made in (a 128-bit copy of halves just written waits for both stores).
  UInt64 Low = 0;
  UInt64 High = 0;
  int Digits = 0;
  int AfterPoint = 0;
  bool Point = false;
  bool Negative = false;
  bool Plain = false;
  UInt128 N() const { return UInt128{High} << 64 | Low; }
};

// The most digits TNumberScan gathers: N then stays below 10^27 < 2^90.
inline constexpr int kMaxScanDigits = 27;

// The digits of "digits[.digits]" from P on into S (P after any sign), eight a word while eight bytes
// are held; answers the first byte after them.
inline const char* GatherDigits(const char* P, const char* End, TNumberScan& S) {
  UInt64 head = 0;  // the digits while 19 or fewer, which always fit
  UInt128 n = 0;    // all of them past that
  int count = 0, before = -1;
  for (;;) {
    for (;;) {
      int k;
      UInt64 value;
      const bool word = End - P >= 8;
      if (word) {
        k = LeadingDigits(P);
        if (k == 0) break;
        value = DigitsValue(P, k);
      } else if (P != End && *P >= '0' && *P <= '9') {
        k = 1;
        value = static_cast<UInt64>(*P - '0');
      } else {
        break;
      }
      if (count + k <= 19) {
        head = head * Pow10u(k) + value;
      } else if (count + k <= kMaxScanDigits) {
        if (count <= 19) n = head;
        n = n * Pow10u(k) + value;
      }
      count += k;
      P += k;
      // A word with fewer than eight digits holds the run's end.
      if (word && k < 8) break;
    }
    if (P == End || *P != '.' || before >= 0) break;
    before = count;
    ++P;
  }
  if (count <= 19) n = head;
  S.Low = static_cast<UInt64>(n);
  S.High = static_cast<UInt64>(n >> 64);
  S.Digits = count;
  S.Point = before >= 0;
  S.AfterPoint = before < 0 ? 0 : count - before;
  S.Plain = count > 0 && count <= kMaxScanDigits;
  return P;
}

// N / 10^K (N below 2^63, K <= 22) correctly rounded to double, for N beyond a double's 53 bits (a date
// of 17 digits): both are exact in the 64-bit extended format, so its one division rounds the quotient
// correctly to 64 bits; rounding that to 53 bits gives the correctly rounded double unless it stands
// exactly halfway between two doubles (its 11 bits below a double's all but the top one clear), where
// the first rounding may have decided the second. False there, and where long double is not that format.
inline bool ExtendedQuotient(UInt64 N, int K, double& Out) {
  if constexpr (!kLongDoubleIsExtended) {
    return false;
  } else {
    if (N >> 63 != 0) return false;
    const long double q = static_cast<long double>(N) / kExtendedPowers[static_cast<size_t>(K)];
    UInt64 mantissa;
    std::memcpy(&mantissa, &q, 8);
    if ((mantissa & 0x7FF) == 0x400) return false;
    Out = static_cast<double>(q);
    return true;
  }
}

// The correctly rounded double of a plain scan, when it is had without a decimal reader: N and 10^K
// both exact doubles (one division then rounds correctly), or ExtendedQuotient's case.
inline bool PlainDouble(const TNumberScan& S, double& Out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!S.Plain || S.AfterPoint > 22 || S.High != 0) return false;
  const UInt64 n = S.Low;
  double v;
  if (n <= (UInt64{1} << 53)) {
    v = static_cast<double>(n) / kPowers[S.AfterPoint];
  } else if (!ExtendedQuotient(n, S.AfterPoint, v)) {
    return false;
  }
  Out = S.Negative ? -v : v;
  return true;
}

// A number token ("1.5", "2d", "-3e5s", "7.25c") handed to Sink as the conversion writes it, read from
// its text; a bad one raises TNumberError with the parser's words.
void NumberTokenValue(std::string_view Token, TObjectTextSink& Sink);

// The same from the digits the tokenizer gathered (Scan) where they decide the value: a plain decimal,
// or a date or double of one; any other token is read from its text.
template <class TSink>
void NumberValue(std::string_view Token, const TNumberScan& Scan, TSink& Sink) {
  const char last = Token.back();
  if (last == 'd' || last == 'r') {
    double v;
    if (PlainDouble(Scan, v)) return last == 'd' ? Sink.Date(v) : Sink.Double(v);
  } else if (last != 's' && last != 'c' && Scan.Plain && (Scan.Low | Scan.High) != 0 && Scan.AfterPoint <= 26) {
    return Sink.Decimal(TDecimal{Scan.Low, Scan.High, Scan.AfterPoint, Scan.Negative});
  }
  NumberTokenValue(Token, Sink);
}

// True when P (eight readable bytes) starts with exactly five digits, the length of the code of every
// CJK character, with their value in Code. One test of a word: bytes 0-4 digits and byte 5 not.
inline bool FiveDigitCode(const char* P, unsigned& Code) {
  UInt64 w;
  std::memcpy(&w, P, 8);
  const UInt64 other = ((w + 0x4646464646464646u) | (w - 0x3030303030303030u)) & 0x8080808080808080u;
  if ((other & 0x0000808080808080u) != 0x0000800000000000u) return false;
  Code = DigitsValue(P, 5);
  return true;
}

// Space, tab, line feed, vertical tab, form feed and carriage return, as bits of a byte's value.
inline constexpr std::uint64_t kBlankBits = 0x100003E00u;
inline constexpr std::uint64_t kEightSpaces = 0x2020202020202020u;

// Bytes of W flagged (top bit) where it holds the byte B; exact up to the first one flagged.
constexpr std::uint64_t BytesEqual(std::uint64_t W, char B) {
  const std::uint64_t v = W ^ (0x0101010101010101u * static_cast<Byte>(B));
  return (v - 0x0101010101010101u) & ~v & 0x8080808080808080u;
}

// The parser: objects and property names go to Writer (null when only a value is read), values to Sink.
// Over a sink class of the reader's own (marked final), each value is handed over by a direct call the
// compiler can inline; over TObjectTextSink itself, through its virtual functions.
template <class TSink>
class TTextParser {
 static_assert(std::is_base_of_v<TObjectTextSink, TSink>);

 public:
  TTextParser(std::string_view Text, TWriter* Writer, TSink& Sink, TTextPieces& Pieces, size_t Pos = 0)
      : FText(Text), FWriter(Writer), FSink(Sink), FPos(Pos), FString(&Pieces.Piece), FJoined(&Pieces.Joined) {
    Next();
  }

  void Root() {
    FWriter->WriteSignature();
    Object();
  }

  // One value; answers where the token after it starts (the text's end when none follows).
  size_t OneValue() {
    Value();
    return FTok == Tok::End ? FText.size() : FTokenAt;
  }

 private:
  void Object() {
    Enter();
    TFilerFlags flags = 0;
    if (IsWord("inherited"))
      flags = ffInherited;
    else if (IsWord("inline"))
      flags = ffInline;
    else if (!IsWord("object"))
      Error("object expected");
    Next();
    String name;
    String class_name = ExpectIdent();
    if (IsSymbol(':')) {
      Next();
      name = class_name;
      class_name = ExpectIdent();
    }
    int child_pos = 0;
    if (IsSymbol('[')) {
      Next();
      child_pos = static_cast<int>(ExpectInteger());
      flags |= ffChildPos;
      ExpectSymbol(']');
    }
    if (flags != 0) {
      FWriter->WriteByte(static_cast<Byte>(kFilerPrefixMask | flags));
      if (flags & ffChildPos) FWriter->WriteInteger(child_pos);
    }
    FWriter->WriteObjectName(class_name);
    FWriter->WriteObjectName(name);
    while (!IsWord("end") && !IsWord("object") && !IsWord("inherited") && !IsWord("inline")) Property();
    FWriter->WriteListEnd();
    while (!IsWord("end")) Object();
    FWriter->WriteListEnd();
    Next();
    Leave();
  }

  void Property() {
    FWriter->WriteStr(ExpectIdent());
    ExpectSymbol('=');
    Value();
  }

  void Value() {
    if (!ScalarValue()) CompoundValue();
  }

  // A value of one token (a number, a text and its continuations, a word): read, handed over, true; false
  // at any other token. The values of a list take this without a call of their own.
  [[gnu::always_inline]] bool ScalarValue() {
    switch (FTok) {
      case Tok::Integer: {
        Int64 v = 0;
        if (FNumber.Plain && FNumber.Digits <= 18) {
          // Gathered as the token was found; 18 digits cannot overflow.
          v = static_cast<Int64>(FNumber.Low);
          if (FNumber.Negative) v = -v;
        } else {
          const auto [end, ec] = std::from_chars(FToken.data(), FToken.data() + FToken.size(), v);
          if ((ec != std::errc() || end != FToken.data() + FToken.size()) && !TryStrToInt64(Str(FToken), v))
            Error("integer out of range");
        }
        ReadToken();
        FSink.Integer(v);
        return true;
      }
      case Tok::Float: Number(); return true;
      case Tok::String: StringValue(); return true;
      case Tok::Ident: {
        switch (KnownWord()) {
          case TWord::False: FSink.Boolean(false); break;
          case TWord::True: FSink.Boolean(true); break;
          case TWord::Nil: FSink.Nil(); break;
          case TWord::Null:
          case TWord::Other: FSink.Ident(UTF8ToString(FToken)); break;
        }
        ReadToken();
        return true;
      }
      case Tok::Symbol:
      case Tok::End: break;
    }
    return false;
  }

  // A list, a set, binary, a collection, or a sign glued to INF or NAN.
  void CompoundValue() {
    if (FTok == Tok::End) Error("value expected");
    if ((FToken == "-" || FToken == "+") && SignedSpecialFollows()) {
      // The sign and the word after it are one token of the text.
      const size_t sign = FTokenAt;
      Next();
      FToken = FText.substr(sign, FToken.size() + 1);
      FNumber.Plain = false;
      return Number();
    }
    switch (FToken[0]) {
      case '(':
        Enter();
        Next();
        FSink.ListBegin();
        while (!IsSymbol(')')) {
          // vaNull closes a list: a Null inside one would end it early and corrupt what follows.
          if (KnownWord() == TWord::Null) Error("Null is not allowed in a list");
          if (!ScalarValue()) CompoundValue();
        }
        FSink.ListEnd();
        Next();
        Leave();
        return;
      case '[':
        Next();
        FSink.SetBegin();
        while (!IsSymbol(']')) {
          FSink.SetElement(ExpectIdent());
          if (IsSymbol(',')) Next();
          else if (!IsSymbol(']')) Error("',' or ']' expected");
        }
        FSink.SetEnd();
        Next();
        return;
      case '{': return BinaryValue();
      case '<':
        Enter();
        Next();
        FSink.CollectionBegin();
        while (!IsSymbol('>')) {
          bool indexed = false;
          Int64 index = 0;
          if (IsSymbol('[')) {
            Next();
            indexed = true;
            index = ExpectInteger();
            ExpectSymbol(']');
          }
          if (!IsWord("item")) Error("item expected");
          Next();
          FSink.ItemBegin(indexed, index);
          while (!IsWord("end")) {
            FSink.PropertyName(ExpectIdent());
            ExpectSymbol('=');
            Value();
          }
          FSink.ItemEnd();
          Next();
        }
        FSink.CollectionEnd();
        Next();
        Leave();
        return;
      default: Error("value expected");
    }
  }

  // The value goes out before the next token is read, while the digits gathered are still the
  // current token's; a bad number is reported after it, as a token the next one fails on goes first.
  void Number() {
    const char* bad = nullptr;
    try {
      NumberValue(FToken, FNumber, FSink);
    } catch (const TNumberError& e) {
      bad = e.What;
    }
    ReadToken();
    if (bad) Error(bad);
  }

  // Runs of 'quoted' text and #nnn codes, joined directly or across lines with "+". The first piece
  // is taken over rather than copied, and the buffers stay with the caller's pieces for the next text.
  void StringValue() {
    std::swap(FJoined, FString);
    size_t length = FLength;
    TTextTraits traits = FTextTraits;
    ReadToken();
    // "+INF" and "+NAN" after a text in a list are values of their own, not a continuation; only "+"
    // joins: a text on the next line is the next value of the list.
    while (IsSymbol('+') && !SignedSpecialFollows()) {
      Next();
      if (FTok != Tok::String) Error("string expected after '+'");
      if (FJoined->size() - length < FLength) FJoined->resize(length + FLength);
      std::copy_n(FString->data(), FLength, FJoined->data() + length);
      length += FLength;
      traits.Ascii &= FTextTraits.Ascii;
      traits.Surrogate |= FTextTraits.Surrogate;
      Next();
    }
    FSink.Text(std::u16string_view(FJoined->data(), length), traits);
  }

  void BinaryValue() {
    // Hex digits up to '}', blanks between them ignored; read straight from the text.
    std::vector<Byte> bytes;
    int pending = -1;
    for (;; ++FPos) {
      if (FPos >= FText.size()) Error("'}' expected");
      const char c = FText[FPos];
      if (c == '}') break;
      if (c == '\n') ++FLine;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (d < 0) Error("invalid binary value");
      if (pending < 0) {
        pending = d;
      } else {
        bytes.push_back(static_cast<Byte>(pending * 16 + d));
        pending = -1;
      }
    }
    if (pending >= 0) Error("odd number of hex digits");
    ++FPos;
    Next();
    FSink.Binary(bytes);
  }

  // The current token is a sign glued to INF or NAN.
  bool SignedSpecialFollows() const {
    return FTok == Tok::Symbol && FPos < FText.size() && (FText[FPos] == 'I' || FText[FPos] == 'N');
  }

  // ---- tokens ----
  // What a byte can start or continue, by one look-up: a token's first byte decides its kind.
  enum class TByteKind : Byte { Other, Letter, Digit, Sign, Quote };
  static constexpr auto kByteKinds = [] {
    std::array<TByteKind, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
      TByteKind& k = kinds[static_cast<size_t>(c)];
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80) k = TByteKind::Letter;
      else if (c >= '0' && c <= '9') k = TByteKind::Digit;
      else if (c == '-' || c == '+') k = TByteKind::Sign;
      else if (c == '\'' || c == '#') k = TByteKind::Quote;
    }
    return kinds;
  }();
  static TByteKind KindOf(char c) { return kByteKinds[static_cast<Byte>(c)]; }
  static bool IdentPart(char c) { return KindOf(c) == TByteKind::Letter || KindOf(c) == TByteKind::Digit || c == '.'; }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // A saved value stands on a line of its own after the indentation: spaces are passed eight at a
  // time, other blanks one at a time, counting lines for the error messages.
  void SkipBlanks() {
    const char* const text = FText.data();
    const size_t size = FText.size();
    size_t pos = FPos;
    // A saved value's line break and indentation of eight spaces are checked in one step and passed over
    // by a constant, so the token after them does not wait for a loop over the bytes.
    if (size - pos > 10) {
      std::uint16_t line_break;
      std::uint64_t w;
      std::memcpy(&line_break, text + pos, 2);
      std::memcpy(&w, text + pos + 2, 8);
      const auto b = static_cast<Byte>(text[pos + 10]);
      if (line_break == ('\r' | '\n' << 8) && w == kEightSpaces && (b > ' ' || ((std::uint64_t{1} << b) & kBlankBits) == 0)) {
        ++FLine;
        FPos = pos + 10;
        return;
      }
    }
    for (;;) {
      // A run of spaces is passed to its first other byte by one look at each eight.
      while (size - pos >= 8) {
        std::uint64_t w;
        std::memcpy(&w, text + pos, 8);
        const std::uint64_t other = w ^ kEightSpaces;
        if (other != 0) {
          pos += static_cast<size_t>(std::countr_zero(other)) >> 3;
          break;
        }
        pos += 8;
      }
      if (pos >= size) break;
      const auto b = static_cast<Byte>(text[pos]);
      if (b > ' ' || ((std::uint64_t{1} << b) & kBlankBits) == 0) break;
      if (b == '\n') ++FLine;
      ++pos;
    }
    FPos = pos;
  }

  // The next token. Next is the one the rest of the parser calls; the values of a list, where nearly all
  // the tokens of a large property are, read theirs by ReadToken, built into the value's own code.
  void Next() { ReadToken(); }
  [[gnu::always_inline]] void ReadToken() {
    SkipBlanks();
    FTokenAt = FPos;
    if (FPos >= FText.size()) {
      FToken = {};
      FTok = Tok::End;
      return;
    }
    const size_t start = FPos;
    const char c = FText[FPos];
    const TByteKind kind = KindOf(c);
    if (kind == TByteKind::Letter) {
      ++FPos;
      while (FPos < FText.size() && IdentPart(FText[FPos])) ++FPos;
      FToken = FText.substr(start, FPos - start);
      FTok = Tok::Ident;
      return;
    }
    if (kind == TByteKind::Digit ||
        (kind == TByteKind::Sign && FPos + 1 < FText.size() && (Digit(FText[FPos + 1]) || FText[FPos + 1] == '.'))) {
      // "[-]digits[.digits]" is gathered as it is passed over; whatever else a token holds is passed over
      // as before and leaves the text to decide its value.
      const char* const text = FText.data();
      FNumber.Negative = c == '-';
      const bool plus = c == '+';
      if (FNumber.Negative || plus) ++FPos;
      FPos = static_cast<size_t>(GatherDigits(text + FPos, text + FText.size(), FNumber) - text);
      if (plus) FNumber.Plain = false;
      bool is_float = FNumber.Point;
      while (FPos < FText.size()) {
        const char d = FText[FPos];
        if (Digit(d)) {
          ++FPos;
        } else if (d == '.' || d == 'e' || d == 'E') {
          is_float = true;
          FNumber.Plain = false;
          ++FPos;
          if ((d == 'e' || d == 'E') && FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
        } else {
          break;
        }
      }
      if (FPos < FText.size() && (FText[FPos] == 's' || FText[FPos] == 'c' || FText[FPos] == 'd' || FText[FPos] == 'r')) {
        is_float = true;
        ++FPos;
      }
      FToken = FText.substr(start, FPos - start);
      FTok = is_float ? Tok::Float : Tok::Integer;
      return;
    }
    if (kind == TByteKind::Quote) {
      StringToken();
      FToken = FText.substr(start, FPos - start);
      FTok = Tok::String;
      return;
    }
    ++FPos;
    FToken = FText.substr(start, 1);
    FTok = Tok::Symbol;
  }

  // A plain run of a quoted text stops at its first quote, line break or byte beyond ASCII (or the
  // text's end); PlainRunStops flags those among eight bytes, exactly up to the first one.
  static bool PlainRunStop(char B) { return B == '\'' || B == '\n' || B == '\r' || static_cast<Byte>(B) >= 0x80; }
  static std::uint64_t PlainRunStops(std::uint64_t W) {
    return BytesEqual(W, '\'') | BytesEqual(W, '\n') | BytesEqual(W, '\r') | (W & 0x8080808080808080u);
  }

  // Room for Count more units after the FLength held in FString-> The buffer only grows: its size is
  // what it can hold, FLength what the current token holds.
  char16_t* Room(size_t Count) {
    if (FString->size() - FLength < Count) FString->resize(std::max(FLength + Count, 2 * FString->size() + 64));
    return FString->data() + FLength;
  }

  // The text token at FPos: its FLength units into FString->
  void StringToken() {
    FLength = 0;
    FTextTraits = {};
    const char* const text = FText.data();
    const size_t size = FText.size();
    while (FPos < size && (text[FPos] == '\'' || text[FPos] == '#')) {
      if (text[FPos] == '#') {
        unsigned code = 0;
        if (size - FPos >= 9 && FiveDigitCode(text + FPos + 1, code)) {
          // A run of five-digit codes (a text of CJK characters) is taken code after code, the position
          // moving on by a constant, so that the next code's bytes do not wait for this one's value.
          size_t pos = FPos + 1;
          size_t length = FLength;
          bool ascii = FTextTraits.Ascii, surrogate = FTextTraits.Surrogate;
          for (;;) {
            if (code > 0xFFFF) Error("character code out of range");
            if (FString->size() == length) FString->resize(2 * length + 64);
            (*FString)[length++] = static_cast<char16_t>(code);
            ascii &= code < 0x80;
            surrogate |= code - 0xD800u < 0x800u;
            pos += 5;
            if (size - pos < 9 || text[pos] != '#' || !FiveDigitCode(text + pos + 1, code)) break;
            ++pos;
          }
          FPos = pos;
          FLength = length;
          FTextTraits = {ascii, surrogate};
          continue;
        }
        ++FPos;
        // Up to seven digits from one word when eight bytes are held (a CJK character's code is five);
        // eight or more, or the text's last bytes, digit by digit. A value that grows past a unit
        // somewhere along its digits is past it at the end, so one test serves.
        const int digits = size - FPos >= 8 ? LeadingDigits(text + FPos) : 8;
        if (digits == 0) Error("character code expected");
        if (digits < 8) {
          code = DigitsValue(text + FPos, digits);
          if (code > 0xFFFF) Error("character code out of range");
          FPos += static_cast<size_t>(digits);
        } else {
          size_t n = 0;
          while (FPos < size && Digit(text[FPos])) {
            code = code * 10 + static_cast<unsigned>(text[FPos++] - '0');
            if (code > 0xFFFF) Error("character code out of range");
            ++n;
          }
          if (n == 0) Error("character code expected");
        }
        *Room(1) = static_cast<char16_t>(code);
        ++FLength;
        FTextTraits.Ascii &= code < 0x80;
        FTextTraits.Surrogate |= code - 0xD800u < 0x800u;
        continue;
      }
      // A quoted run: '' is an apostrophe; the bytes inside are UTF-8 when someone typed them.
      ++FPos;
      {
        // The common run, plain ASCII up to its closing quote, goes straight in: eight bytes a step are
        // widened and stored before their stops are looked at (units past the run's end are written
        // over later), so the copy does not wait for the search. Nothing is kept unless the run ends
        // at a lone quote; any other run is read again below.
        size_t pos = FPos;
        size_t length = FLength;
        for (;;) {
          if (size - pos < 8) {
            for (; pos < size && !PlainRunStop(text[pos]); ++pos) {
              if (FString->size() == length) FString->resize(2 * length + 64);
              (*FString)[length++] = static_cast<Byte>(text[pos]);
            }
            break;
          }
          if (FString->size() - length < 8) FString->resize(std::max(length + 8, 2 * FString->size() + 64));
          std::uint64_t w;
          std::memcpy(&w, text + pos, 8);
          sys::WidenEight(w, reinterpret_cast<unsigned char*>(FString->data() + length));
          const std::uint64_t stops = PlainRunStops(w);
          if (stops != 0) {
            const auto k = static_cast<size_t>(std::countr_zero(stops)) >> 3;
            pos += k;
            length += k;
            break;
          }
          pos += 8;
          length += 8;
        }
        if (pos < size && text[pos] == '\'' && (pos + 1 >= size || text[pos + 1] != '\'')) {
          FLength = length;
          FPos = pos + 1;
          continue;
        }
      }
      std::string run;
      for (;;) {
        if (FPos >= size || text[FPos] == '\n' || text[FPos] == '\r') Error("unterminated string");
        if (text[FPos] == '\'') {
          if (FPos + 1 < size && text[FPos + 1] == '\'') {
            run += '\'';
            FPos += 2;
            continue;
          }
          ++FPos;
          break;
        }
        run += text[FPos++];
      }
      const String units = UTF8ToString(run);
      std::copy(units.begin(), units.end(), Room(units.size()));
      FLength += units.size();
      for (const char16_t u : units) {
        FTextTraits.Ascii &= u < 0x80;
        FTextTraits.Surrogate |= u - 0xD800u < 0x800u;
      }
    }
  }

  // The words that stand for values, told apart by their length and one load of their bytes (ASCII
  // letters, without case: bit 0x20 set on each byte makes a letter lower case and leaves no other byte
  // looking like one). The word is loaded whole where eight bytes are held, so no store waits for it.
  enum class TWord { False, True, Nil, Null, Other };
  TWord KnownWord() const {
    const size_t n = FToken.size();
    if (FTok != Tok::Ident || n < 3 || n > 5) return TWord::Other;
    const char* const p = FToken.data();
    std::uint64_t w = 0;
    if (static_cast<size_t>(FText.data() + FText.size() - p) >= 8) {
      std::memcpy(&w, p, 8);
    } else {
      for (size_t i = n; i-- > 0;) w = w << 8 | static_cast<Byte>(p[i]);
    }
    const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
    w = (w | 0x2020202020202020u) & mask;
    constexpr auto word = [](std::string_view W) {
      std::uint64_t v = 0;
      for (size_t i = W.size(); i-- > 0;) v = v << 8 | static_cast<Byte>(W[i]);
      return v;
    };
    switch (n) {
      case 3: return w == word("nil") ? TWord::Nil : TWord::Other;
      case 4: return w == word("true") ? TWord::True : w == word("null") ? TWord::Null : TWord::Other;
      default: return w == word("false") ? TWord::False : TWord::Other;
    }
  }

  bool IsWord(const char* word) const {
    if (FTok != Tok::Ident) return false;
    // ASCII words, compared without case and without building texts.
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
      if (i >= FToken.size()) return false;
      char a = FToken[i], b = word[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) return false;
    }
    return i == FToken.size();
  }
  bool IsSymbol(char c) const { return FTok == Tok::Symbol && FToken[0] == c; }
  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Error(std::string("'") + c + "' expected");
    Next();
  }
  String ExpectIdent() {
    if (FTok != Tok::Ident) Error("identifier expected");
    String s = UTF8ToString(FToken);
    Next();
    return s;
  }
  Int64 ExpectInteger() {
    Int64 v = 0;
    if (FTok != Tok::Integer || !TryStrToInt64(Str(FToken), v)) Error("integer expected");
    Next();
    return v;
  }
  // Met at the end of the text, the error says the text is cut short; met anywhere else, that it is
  // damaged.
  [[noreturn]] void Error(const std::string& what) const {
    const bool atEnd = FTok == Tok::End || FPos >= FText.size();
    // The line is kept for the program; a user is told what was met.
    throw EParserError(Format(u"Line %d: %s", {FLine, Str(what)}),
                       TFailureCause(atEnd ? TFailureKind::fkCutShort : TFailureKind::fkDamaged, 0, String(), Str(what)));
  }
  void Enter() {
    if (++FDepth > kMaxNestingDepth) Error("nesting too deep");
  }
  void Leave() { --FDepth; }

  std::string_view FText;
  TWriter* FWriter;
  TSink& FSink;
  size_t FPos = 0;
  size_t FTokenAt = 0;  // where the current token starts
  int FLine = 1;
  Tok FTok = Tok::End;
  std::string_view FToken;  // the current token's bytes in FText
  TNumberScan FNumber;      // the current number token's digits
  // The current text token's units (FLength of them) and the text value being gathered: the caller's two
  // pieces, which trade places when a value takes the token over.
  String* FString;
  String* FJoined;
  size_t FLength = 0;
  TTextTraits FTextTraits;  // what the current text token's units hold
  int FDepth = 0;
};
}  // namespace objtext::parse
