/*
 * Reads, checks and prints a binary filter expression held in a little-endian buffer. The buffer
 * has a fixed header, a node area of class, operator and operand records, and a literal area of
 * names and constant values. TExprDataReader validates the header once, then hands out
 * bounds-checked nodes, child nodes and literals, throwing EExprDataError on any inconsistency.
 * TWalker starts at the node at offset 0, recurses through operands and loops along list chains.
 * Without a field map it only validates; with one it builds a parenthesised text dump, decoding
 * each constant by the field type its code maps to.
 */
#include "platform/db/FilterExpr.h"

#include <cmath>
#include <cstring>

#include "platform/rtl/Bcd.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/QuotedText.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {

// Indexed by operator code, so index 3 prints "EQ"; CANOperatorName falls back to "op" plus the
// number for codes past the table, so an unknown operator such as 200 still prints, as "op200".
constexpr const char* kOperatorNames[] = {
    "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ",  "NE",    "GT",    "LT",         "GE",    "LE",    "NOT",
    "AND",        "OR",      "TUPLE2",   "FIELD2", "CONST2", "MINUS", "ADD",      "SUB",   "MUL",   "DIV",
    "MOD",        "REM",     "SUM",      "COUNT", "MIN",   "MAX",   "AVG",        "CONT",  "UDF2",  "CONTINUE2",
    "LIKE",       "IN",      "LIST2",    "UPPER", "LOWER", "FUNC2", "LISTELEM2",  "ASSIGN",
};

// Little-endian reads from any alignment, independent of host byte order; callers must already
// have checked that the bytes lie inside the buffer.
std::uint16_t ReadU16(const Byte* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t ReadU32(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Every structural error goes through here, so all validation failures surface as one exception
// type with a common message prefix.
[[noreturn]] void Malformed(const String& What) { throw EExprDataError(u"Malformed filter buffer: " + What); }

String Num(Int64 V) { return IntToStr(V); }

}  // namespace

// The number of 16-bit operands that follow a node's header for each class; -1 marks a class with
// no known layout, which ReadNode turns into zero operands so Walk can still report the class.
int FilterNodeOperandCount(TFilterNodeClass Class) {
  switch (Class) {
    case ncUnary: return 1;
    case ncBinary: return 2;
    case ncCompare: return 4;
    case ncField: return 2;
    case ncConst: return 3;
    case ncFunction: return 2;
    case ncListElem: return 2;
    default: return -1;
  }
}

String CANOperatorName(std::uint32_t Operator) {
  if (Operator < std::size(kOperatorNames)) return Str(kOperatorNames[Operator]);
  return u"op" + Num(Operator);
}

// ---- reader ------------------------------------------------------------------------------------------

TExprDataReader::TExprDataReader(std::span<const Byte> Data) : FData(Data) {
  // All header checks run once here: version at byte 0, total size at 2, marker at 4, node start
  // at 6, literal start at 8. After this the accessors only bound-check offsets against
  // NodeAreaSize() and FLiteralStart.
  if (FData.size() < static_cast<std::size_t>(kExprHeaderSize)) Malformed(u"shorter than its header");
  if (FData.size() > static_cast<std::size_t>(kExprMaxSize)) Malformed(u"larger than 65535 bytes");
  const Byte* p = FData.data();
  if (ReadU16(p) != kExprVersion) Malformed(u"version " + Num(ReadU16(p)) + u" instead of 2");
  // The size recorded in the header must equal the span exactly; both trailing and missing bytes
  // reject the buffer.
  if (ReadU16(p + 2) != FData.size())
    Malformed(u"header size " + Num(ReadU16(p + 2)) + u" but " + Num(static_cast<Int64>(FData.size())) + u" bytes");
  if (ReadU16(p + 4) != kExprMarker) Malformed(u"no 0xFFFF marker");
  if (ReadU16(p + 6) != kExprNodeStart) Malformed(u"node area does not start at 10");
  // The literal area must start at least one node header past the node start, and may begin
  // exactly at the buffer end, leaving it empty.
  FLiteralStart = ReadU16(p + 8);
  if (FLiteralStart < kExprNodeStart + kExprNodeHeaderSize || static_cast<std::size_t>(FLiteralStart) > FData.size())
    Malformed(u"literal area start " + Num(FLiteralStart) + u" out of bounds");
}

// Offset counts from the node area start. The low byte of Class picks the operand layout, and the
// header and all its operands must fit inside NodeAreaSize().
TExprDataReader::Node TExprDataReader::ReadNode(int Offset) const {
  if (Offset < 0 || Offset + kExprNodeHeaderSize > NodeAreaSize())
    Malformed(u"node offset " + Num(Offset) + u" outside the node area");
  const Byte* p = FData.data() + kExprNodeStart + Offset;
  Node n;
  n.Offset = Offset;
  n.Class = ReadU32(p);
  n.Operator = ReadU32(p + 4);
  const int count = FilterNodeOperandCount(static_cast<TFilterNodeClass>(n.Class & 0xFF));
  n.OperandCount = count < 0 ? 0 : count;
  // Checked before the loop so no operand read leaves the node area; a binary node whose header
  // ends two bytes before the area end fails here, since its two operands need four.
  if (Offset + kExprNodeHeaderSize + 2 * n.OperandCount > NodeAreaSize())
    Malformed(u"operands of the node at " + Num(Offset) + u" run past the node area");
  for (int i = 0; i < n.OperandCount; ++i) n.Operands[i] = ReadU16(p + kExprNodeHeaderSize + 2 * i);
  return n;
}

// Operand values are node offsets. Requiring each child to lie strictly after its parent makes
// offsets grow along every path, so a self-referencing or cyclic buffer is rejected and every walk
// ends.
TExprDataReader::Node TExprDataReader::ReadChild(const Node& Parent, int OperandIndex) const {
  if (OperandIndex < 0 || OperandIndex >= Parent.OperandCount)
    Malformed(u"operand " + Num(OperandIndex) + u" of the node at " + Num(Parent.Offset) + u" does not exist");
  const int offset = Parent.Operands[OperandIndex];
  if (offset <= Parent.Offset)
    Malformed(u"the node at " + Num(Parent.Offset) + u" names the node at " + Num(offset) + u" before it");
  return ReadNode(offset);
}

// Offset is relative to FLiteralStart, and the returned span points into Data. A zero Size ending
// exactly at the buffer end is accepted.
std::span<const Byte> TExprDataReader::Literal(int Offset, int Size) const {
  if (Offset < 0 || Size < 0 || static_cast<std::size_t>(FLiteralStart) + Offset + Size > FData.size())
    Malformed(u"literal of " + Num(Size) + u" bytes at " + Num(Offset) + u" runs past the buffer");
  return FData.subspan(static_cast<std::size_t>(FLiteralStart + Offset), static_cast<std::size_t>(Size));
}

// Returns the bytes before the first NUL. The search stays within MaxBytes when it is positive and
// runs to the buffer end otherwise; a range with no NUL raises. The view points into the buffer.
std::string_view TExprDataReader::LiteralText(int Offset, int MaxBytes) const {
  const std::size_t start = static_cast<std::size_t>(FLiteralStart) + static_cast<std::size_t>(Offset);
  if (Offset < 0 || start >= FData.size()) Malformed(u"text literal at " + Num(Offset) + u" outside the buffer");
  std::size_t end = FData.size();
  if (MaxBytes > 0) end = std::min(end, start + static_cast<std::size_t>(MaxBytes));
  const Byte* first = FData.data() + start;
  const void* zero = std::memchr(first, 0, end - start);
  if (!zero) Malformed(u"text literal at " + Num(Offset) + u" has no terminator");
  return std::string_view(reinterpret_cast<const char*>(first), static_cast<const Byte*>(zero) - first);
}

// Same bounds as LiteralText but in 16-bit little-endian units: reading stops at a zero unit, and
// a final odd byte is never read, so MaxBytes 5 examines only two units.
String TExprDataReader::LiteralWideText(int Offset, int MaxBytes) const {
  const std::size_t start = static_cast<std::size_t>(FLiteralStart) + static_cast<std::size_t>(Offset);
  if (Offset < 0 || start >= FData.size()) Malformed(u"text literal at " + Num(Offset) + u" outside the buffer");
  std::size_t end = FData.size();
  if (MaxBytes > 0) end = std::min(end, start + static_cast<std::size_t>(MaxBytes));
  String out;
  for (std::size_t i = start; i + 1 < end; i += 2) {
    const char16_t c = ReadU16(FData.data() + i);
    if (c == 0) return out;
    out += c;
  }
  // Reached only when no zero unit was found; Malformed never returns, so no value is needed.
  Malformed(u"text literal at " + Num(Offset) + u" has no terminator");
}

// ---- validation and dump -------------------------------------------------------------------------------

namespace {

// The field type a constant's code and size stand for under Map: the first type (by ordinal) that
// maps to the code and whose literal has that size. ftUnknown when none.
TFieldType ConstantFieldType(const TFieldMap& Map, int Code, int Size) {
  // The wide-text code bypasses the map; any other code must fit in a byte to match a map entry.
  if (Code == kWideTextTypeCode) return ftWideString;
  if (Code < 0 || Code > 255) return ftUnknown;
  // Text needs at least its terminator byte, numbers and dates their fixed width, BCD 18 bytes
  // (two header bytes plus 16 digit bytes) and timestamps 16.
  auto fits = [&](TFieldType t) {
    switch (t) {
      case ftString: case ftFixedChar: case ftGuid: case ftMemo: case ftFmtMemo: return Size >= 1;
      case ftSmallint: case ftWord: case ftShortint: case ftByte: case ftBoolean: return Size == 2;
      case ftInteger: case ftAutoInc: case ftDate: case ftTime: case ftSingle: return Size == 4;
      case ftLargeint: case ftLongWord: case ftFloat: case ftCurrency: case ftExtended: case ftDateTime:
        return Size == 8;
      case ftBCD: case ftFMTBcd: return Size == 18;
      case ftTimeStamp: case ftOraTimeStamp: case ftTimeStampOffset: return Size == 16;
      default: return false;
    }
  };
  // When several types share a code, the size separates them; if two still fit, the lower ordinal
  // wins.
  for (int t = 0; t < kFieldTypeCount; ++t)
    if (Map[static_cast<std::size_t>(t)] == Code && fits(static_cast<TFieldType>(t))) return static_cast<TFieldType>(t);
  return ftUnknown;
}

String Quote(const String& S, const char16_t* Prefix) {
  String out = Prefix;
  AppendQuoted(out, S);
  return out;
}

// Two uppercase digits per byte: bytes 0A and FF give "0x0AFF", and an empty span gives "0x".
String Hex(std::span<const Byte> Bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String out = u"0x";
  for (Byte b : Bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A day count of zero or below is printed raw as "day N"; a positive one is shifted by DateDelta
// before DecodeDate.
String DateText(std::int32_t Days) {
  if (Days <= 0) return u"day " + Num(Days);
  std::uint16_t y, m, d;
  DecodeDate(static_cast<double>(Days - DateDelta), y, m, d);
  return Format(u"%.4d-%.2d-%.2d", {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)});
}

// 3723004 gives "01:02:03.004". Hours are not wrapped, so 90000000 prints "25:00:00.000".
String TimeText(Int64 MSecs) {
  const Int64 h = MSecs / 3600000, mi = MSecs / 60000 % 60, s = MSecs / 1000 % 60, ms = MSecs % 1000;
  return Format(u"%.2d:%.2d:%.2d.%.3d", {static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), static_cast<int>(ms)});
}

// Type comes from ConstantFieldType, whose size rules keep the fixed-width reads below inside L. A
// literal that fails any further check here breaks out and is printed as hex.
String DecodeConstant(TFieldType Type, std::span<const Byte> L) {
  const Byte* p = L.data();
  switch (Type) {
    case ftString: case ftFixedChar: case ftGuid: case ftMemo: case ftFmtMemo: {
      // A text literal must end in its NUL, which is dropped before the code page conversion.
      if (L.back() != 0) break;
      return Quote(sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), L.size() - 1)), u"");
    }
    case ftWideString: {
      if (L.size() < 2) break;
      const std::size_t n = ReadU16(p);
      // The first unit is the byte count of the text after it, so it must be even and cover every
      // remaining byte: 8 bytes in all means a count of 6 and three characters.
      if (n % 2 != 0 || n + 2 != L.size()) break;
      String s;
      for (std::size_t i = 0; i < n; i += 2) s += static_cast<char16_t>(ReadU16(p + 2 + i));
      return Quote(s, u"u");
    }
    case ftSmallint: case ftShortint: return Num(static_cast<std::int16_t>(ReadU16(p)));
    case ftWord: case ftByte: return Num(ReadU16(p));
    case ftBoolean: return ReadU16(p) != 0 ? u"true" : u"false";
    case ftInteger: case ftAutoInc: return Num(static_cast<std::int32_t>(ReadU32(p)));
    case ftLargeint: case ftLongWord: {
      std::int64_t v;
      std::memcpy(&v, p, 8);
      return Num(v);
    }
    case ftFloat: case ftCurrency: case ftExtended: {
      double v;
      std::memcpy(&v, p, 8);
      return FloatToStr(v, TFormatSettings::Invariant());
    }
    case ftSingle: {
      float v;
      std::memcpy(&v, p, 4);
      return FloatToStr(v, TFormatSettings::Invariant());
    }
    // Digits are packed two per byte, high nibble first. Precision counts digits, the low six bits
    // of SignSpecialPlaces count those after the point, and bit 7 is the sign. Precision 4, places
    // 2 and bytes 12 34 give bcd(12.34); Precision 2, places 2 and byte 05 give bcd(0.05).
    case ftBCD: case ftFMTBcd: {
      TBcd bcd;
      bcd.Precision = p[0];
      bcd.SignSpecialPlaces = p[1];
      std::memcpy(bcd.Fraction, p + 2, 16);
      if (bcd.Precision < 1 || bcd.Precision > 32 || (bcd.SignSpecialPlaces & 0x3F) > bcd.Precision) break;
      String text;
      const int places = bcd.SignSpecialPlaces & 0x3F;
      if (bcd.SignSpecialPlaces & 0x80) text += u'-';
      for (int i = 0; i < bcd.Precision; ++i) {
        if (i == bcd.Precision - places) text += i == 0 ? u"0." : u".";
        const int digit = (i % 2 == 0) ? bcd.Fraction[i / 2] >> 4 : bcd.Fraction[i / 2] & 15;
        text += static_cast<char16_t>(u'0' + digit);
      }
      return u"bcd(" + text + u")";
    }
    case ftDate: return DateText(static_cast<std::int32_t>(ReadU32(p)));
    case ftTime: return TimeText(static_cast<std::int32_t>(ReadU32(p)));
    // The double is taken as milliseconds: a value that is non-finite, negative or above 1e15
    // falls back to hex. Otherwise it is rounded and split into whole days and the milliseconds
    // within the day.
    case ftDateTime: {
      double v;
      std::memcpy(&v, p, 8);
      if (!std::isfinite(v) || v < 0 || v > 1e15) break;
      const Int64 ms = static_cast<Int64>(std::llround(v));
      return DateText(static_cast<std::int32_t>(ms / MSecsPerDay)) + u" " + TimeText(ms % MSecsPerDay);
    }
    // The 16 bytes are copied into TSQLTimeStamp and its fields are printed without range checks.
    case ftTimeStamp: case ftOraTimeStamp: case ftTimeStampOffset: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, p, 16);
      return Format(u"ts(%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d)",
                    {static_cast<int>(ts.Year), static_cast<int>(ts.Month), static_cast<int>(ts.Day),
                     static_cast<int>(ts.Hour), static_cast<int>(ts.Minute), static_cast<int>(ts.Second),
                     static_cast<int>(ts.Fractions)});
    }
    default: break;
  }
  return Hex(L);
}

// With FMap null, every node and literal is still read and checked, but nothing is appended and no
// constant is decoded; CheckFilterExprData relies on this. FUnicode selects 16-bit rather than
// 8-bit name literals.
class TWalker {
 public:
  TWalker(std::span<const Byte> Data, const TFieldMap* Map, bool UnicodeNames)
      : FReader(Data), FMap(Map), FUnicode(UnicodeNames) {}

  // Appends the dump of the tree to Out (nothing is appended while only checking, Map null).
  void Root(String& Out) { Walk(FReader.ReadNode(0), Out); }

 private:
  void Put(String& Out, std::u16string_view Text) {
    if (FMap) Out += Text;
  }

  // Recursion depth is bounded because child offsets strictly increase. The output forms are (OP a
  // b), [name:number], #code:value, name(args) and {a, b}.
  void Walk(const TExprDataReader::Node& N, String& Out) {
    const auto cls = static_cast<TFilterNodeClass>(N.Class & 0xFF);
    const std::uint32_t op = N.Operator & 0xFF;
    switch (cls) {
      case ncUnary:
        // A NOT over field A with number 3 prints "(NOT [A:3])".
        Put(Out, u"(" + CANOperatorName(op) + u" ");
        Walk(FReader.ReadChild(N, 0), Out);
        Put(Out, u")");
        break;
      case ncBinary:
        Put(Out, u"(" + CANOperatorName(op) + u" ");
        Walk(FReader.ReadChild(N, 0), Out);
        Put(Out, u" ");
        // IN's right operand is a list chain, walked element by element and wrapped in braces
        // rather than walked as one node.
        if (op == coIN) {
          Put(Out, u"{");
          List(FReader.ReadChild(N, 1), Out);
          Put(Out, u"}");
        } else {
          Walk(FReader.ReadChild(N, 1), Out);
        }
        Put(Out, u")");
        break;
      case ncCompare: {
        // Operand 0 is a 0 or 1 case flag shown as /ci. Operand 1, when nonzero, is shown as /p
        // plus its value. Operands 2 and 3 are the compared children.
        if (N.Operands[0] > 1) Malformed(u"case flag " + Num(N.Operands[0]) + u" at node " + Num(N.Offset));
        String head = u"(" + CANOperatorName(op);
        if (N.Operands[0]) head += u"/ci";
        if (N.Operands[1]) head += u"/p" + Num(N.Operands[1]);
        Put(Out, head + u" ");
        Walk(FReader.ReadChild(N, 2), Out);
        Put(Out, u" ");
        Walk(FReader.ReadChild(N, 3), Out);
        Put(Out, u")");
        break;
      }
      case ncField: {
        String name;
        // The Literal call first confirms the whole fixed name slot lies inside the buffer; the
        // text is then read within that slot. Operand 0 is printed after the colon.
        if (FUnicode) {
          FReader.Literal(N.Operands[1], kWideFieldNameSlot);
          name = FReader.LiteralWideText(N.Operands[1], kWideFieldNameSlot);
        } else {
          FReader.Literal(N.Operands[1], kFieldNameSlot);
          // Without a map the text is still scanned for its terminator, so a bad name raises in
          // check mode too, but it is not converted.
          if (FMap) name = sys::AnsiToUtf16(FReader.LiteralText(N.Operands[1], kFieldNameSlot));
          else FReader.LiteralText(N.Operands[1], kFieldNameSlot);
        }
        Put(Out, u"[" + name + u":" + Num(N.Operands[0]) + u"]");
        break;
      }
      case ncConst: {
        // Operand 0 is the type code, operand 1 the literal's byte size and operand 2 its offset
        // in the literal area.
        const int code = N.Operands[0], size = N.Operands[1];
        // Rejected in both modes, before text decoding would read the last byte of an empty
        // literal.
        if (size == 0) Malformed(u"constant of 0 bytes at node " + Num(N.Offset));
        std::span<const Byte> literal = FReader.Literal(N.Operands[2], size);
        // The wide-text byte count is checked here as well, so check mode rejects what a dump
        // would otherwise print as hex.
        if (code == kWideTextTypeCode && (size < 2 || ReadU16(literal.data()) + 2 != size))
          Malformed(u"wide text constant with a wrong byte count at node " + Num(N.Offset));
        if (FMap) Out += u"#" + Num(code) + u":" + DecodeConstant(ConstantFieldType(*FMap, code, size), literal);
        break;
      }
      case ncFunction: {
        String name;
        // Function names have no fixed slot; the name runs to its terminator anywhere before the
        // buffer end.
        if (FUnicode) name = FReader.LiteralWideText(N.Operands[0]);
        else if (FMap) name = sys::AnsiToUtf16(FReader.LiteralText(N.Operands[0]));
        else FReader.LiteralText(N.Operands[0]);
        Put(Out, name + u"(");
        // An operand of 0 means no arguments; 0 can never name a child, because a child must lie
        // after its parent.
        if (N.Operands[1] != 0) List(FReader.ReadChild(N, 1), Out);
        Put(Out, u")");
        break;
      }
      case ncListElem:
        Put(Out, u"{");
        List(N, Out);
        Put(Out, u"}");
        break;
      default:
        // Also catches the classes ReadNode gave zero operands.
        Malformed(u"node class " + Num(N.Class) + u" at node " + Num(N.Offset));
    }
  }

  // A chain of ncListElem nodes, walked along "next" without recursion.
  void List(TExprDataReader::Node N, String& Out) {
    for (bool first = true;; first = false) {
      // Every link must be a list element; a next pointer to a node of any other class raises.
      if ((N.Class & 0xFF) != ncListElem)
        Malformed(u"a list holds a node of class " + Num(N.Class) + u" at " + Num(N.Offset));
      if (!first) Put(Out, u", ");
      Walk(FReader.ReadChild(N, 0), Out);
      // A next operand of 0 ends the chain.
      if (N.Operands[1] == 0) break;
      N = FReader.ReadChild(N, 1);
    }
  }

  TExprDataReader FReader;
  const TFieldMap* FMap;
  bool FUnicode;
};

}  // namespace

// Raises EExprDataError at the first structural fault and returns normally otherwise; the output
// string stays empty.
void CheckFilterExprData(std::span<const Byte> Data, bool UnicodeNames) {
  String none;
  TWalker(Data, nullptr, UnicodeNames).Root(none);
}

// Returns the text built from the root node; a buffer holding a NOT over field A with number 3
// dumps as "(NOT [A:3])".
String DumpFilterExpr(std::span<const Byte> Data, const TFieldMap& FieldMap, bool UnicodeNames) {
  String out;
  TWalker(Data, &FieldMap, UnicodeNames).Root(out);
  return out;
}
