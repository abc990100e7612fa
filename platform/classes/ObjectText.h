// The object text form of component streams, both ways, and the test that tells the forms apart.
//
// Text form (bytes; ASCII except identifiers, which are UTF-8; the file starts with the UTF-8 preamble
// EF BB BF when any identifier needs more than ASCII):
//
//   object Name: TClass [childpos]      "inherited" / "inline" for those prefix flags; no "Name:" when empty
//     Prop = value
//     object Child: TOther ... end
//   end
//
// | binary value                | text                                                            |
// |-----------------------------|-----------------------------------------------------------------|
// | vaInt8/16/32/64             | decimal                                                         |
// | vaExtended                  | decimal, shortest that gives the same 10 bytes back             |
// | vaSingle / vaDouble         | decimal with suffix s / r                                       |
// | vaCurrency                  | exact decimal (up to 4 places) with suffix c                    |
// | vaDate                      | decimal with suffix d, shortest that gives the same 8 bytes back|
// | texts (all four tags)       | 'runs' and #nnn (control characters, the apostrophe and every   |
// |                             | character beyond ASCII by its UTF-16 code), joined; long texts  |
// |                             | continue on the next line after " +"                            |
// | vaIdent                     | the identifier                                                  |
// | vaFalse/vaTrue/vaNil/vaNull | False / True / nil / Null                                       |
// | vaList                      | ( values )                                                      |
// | vaSet                       | [a, b]                                                          |
// | vaBinary                    | { hex }                                                         |
// | vaCollection                | < item props end ... >                                          |
//
// Text back to binary writes texts with TWriter::WriteString, integers with the smallest tag, so a
// stream made by TWriter comes back byte for byte; floats and dates come back bit for bit.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/classes/Streams.h"

VELLUM_DECLARE_EXCEPTION(EParserError, Exception)

class TWriter;

enum class TStreamOriginalFormat { sofUnknown, sofBinary, sofText, sofUTF8Text };

// Reads the signature and one object from Input (binary) and writes its text to Output. Raises the
// reader's EReadError on a bad stream; then Output gets nothing and Input keeps its position.
void ObjectBinaryToText(TStream* Input, TStream* Output);
// Reads object text (with or without the UTF-8 preamble) from Input's position to its end and writes
// the binary stream to Output. Raises EParserError "Line %d: ..." on bad text; then Output gets nothing
// and Input keeps its position.
void ObjectTextToBinary(TStream* Input, TStream* Output);

// Looks at up to four bytes at the stream's position and puts the position back: 0xFF first, "TPF0"
// or nothing but zero bytes (an empty stream too) mean binary; tab, vertical tab, CR, space, "i", "I",
// "o", "O" first mean text; EF BB BF means UTF-8 text; anything else is unknown.
TStreamOriginalFormat TestStreamFormat(TStream* Stream);

// The text of single values exactly as ObjectBinaryToText writes them, appended to Out, for code that
// writes the text of a large property straight from its own data instead of converting its binary.
// Indent is the value's nesting level (two spaces each), which long texts and binary continue at.
namespace objtext {
inline constexpr std::string_view kLineBreak = "\r\n";
void AppendIndent(std::string& Out, int Indent);
void AppendInteger(std::string& Out, Int64 Value);
void AppendExtended(std::string& Out, const Byte (&Bytes)[10]);  // vaExtended's ten bytes
void AppendDate(std::string& Out, double Value);                 // vaDate, with its suffix
void AppendSingle(std::string& Out, float Value);                // vaSingle, with its suffix
void AppendCurrency(std::string& Out, Int64 Scaled);             // vaCurrency, with its suffix
void AppendText(std::string& Out, std::u16string_view Text, int Indent);
void AppendBinary(std::string& Out, const Byte* Data, size_t Count, int Indent);
// The same number texts written at At in a buffer of the caller's own, which must have kNumberRoom
// bytes there (past the text's end they may be overwritten); each answers the text's end.
inline constexpr size_t kNumberRoom = 72;
char* PutInteger(char* At, Int64 Value);
char* PutExtended(char* At, const Byte (&Bytes)[10]);
char* PutDate(char* At, double Value);  // with its suffix
// Texts likewise, at At with TextRoom(Units, Indent) bytes; *Surrogate (when given) is set if a unit is
// a surrogate. The units may come as bytes: UTF-16 code units in the machine's order, at any alignment,
// or 8-bit ASCII.
inline size_t TextRoom(size_t Units, int Indent) {
  // A unit takes at most 7 bytes ("'#65535"), so a line (broken once it holds 64 bytes) holds at least
  // ten units; each break takes its quote, " +", the line break and the indentation.
  const size_t indent = static_cast<size_t>(Indent + 1 > 0 ? Indent + 1 : 0) * 2;
  return 16 + Units * 7 + (Units / 9 + 1) * (6 + indent);
}
char* PutText(char* At, std::u16string_view Text, int Indent, bool* Surrogate = nullptr);
char* PutUtf16Text(char* At, const Byte* Units, size_t Count, int Indent, bool* Surrogate = nullptr);
char* PutAsciiText(char* At, const Byte* Text, size_t Count, int Indent);
// One binary value (tag and data) read from Input's position, for kinds without a form of their own.
void AppendValue(std::string& Out, TStream* Input, int Indent);
// The other way: one number token of the text form, with its suffix ("2.5", "30660d", "1.5s", "7c"),
// written as the conversion to binary writes it. Raises EParserError on a token it would refuse.
void WriteNumber(std::string_view Token, TWriter& Writer);
// One whole value of the text form (a list with everything in it, say) from Pos in Text on, written as
// the conversion to binary writes it; answers where the next token starts, past the blanks after the
// value. Raises EParserError on text the conversion refuses, and on a value that Text ends inside of
// (the line in the message counts from Pos).
size_t ReadValueText(std::string_view Text, size_t Pos, TWriter& Writer);
// What the parser makes of the values it reads, handed over one by one as each token is read (numbers
// parsed in the pass that finds their end, texts joined into UTF-16): the conversion to binary writes
// them through a TWriter (TWriterValueSink), and a reader of its own (a table's records) can store them
// straight, with no binary form in between. A sink may raise to stop the parse; the exception passes
// through unchanged.
// What the parser saw of a text's units as it read them, so that a sink need not look at them again.
struct TTextTraits {
  bool Ascii = true;       // every unit below 0x80
  bool Surrogate = false;  // some unit is a surrogate (half of a pair, or alone)
};

// A plain decimal of the text, "[-]digits[.digits]" without a suffix: N / 10^AfterPoint, N (in two
// halves) not zero and of at most 27 digits, AfterPoint at most 26. The parser hands it over as it is,
// so that a sink that keeps a double need not make the exact extended value first.
struct TDecimal {
  UInt64 Low = 0;
  UInt64 High = 0;
  int AfterPoint = 0;
  bool Negative = false;
  // The nearest extended value's ten bytes (ties to even): what the conversion to binary writes.
  void ToExtended(Byte (&Bytes)[10]) const;
  // The double those ten bytes read as (ExtendedToDouble), bit for bit, most often without making them.
  double ExtendedAsDouble() const;
};

class TObjectTextSink {
 public:
  virtual ~TObjectTextSink() = default;
  virtual void Integer(Int64 Value) = 0;
  virtual void Extended(const Byte (&Bytes)[10]) = 0;  // a number without a suffix, as vaExtended's bytes
  // A plain decimal without a suffix; by default its extended value's bytes go to Extended.
  virtual void Decimal(const TDecimal& Value);
  virtual void Single(float Value) = 0;                // suffix s
  virtual void Double(double Value) = 0;               // suffix r
  virtual void Date(double Value) = 0;                 // suffix d
  virtual void Currency(Int64 Scaled) = 0;             // suffix c, in ten-thousandths
  virtual void Text(std::u16string_view Units, TTextTraits Traits) = 0;  // every piece joined
  virtual void Boolean(bool Value) = 0;
  virtual void Nil() = 0;
  virtual void Ident(std::u16string_view Name) = 0;    // any other word, Null among them
  virtual void Binary(std::span<const Byte> Bytes) = 0;
  virtual void ListBegin() = 0;
  virtual void ListEnd() = 0;
  // A set: SetBegin, each element's name, SetEnd.
  virtual void SetBegin() = 0;
  virtual void SetElement(std::u16string_view Name) = 0;
  virtual void SetEnd() = 0;
  // A collection: CollectionBegin; per item ItemBegin (with its index when the text gives one), each
  // property as PropertyName then its value, ItemEnd; CollectionEnd after the last item.
  virtual void CollectionBegin() = 0;
  virtual void ItemBegin(bool HasIndex, Int64 Index) = 0;
  virtual void PropertyName(std::u16string_view Name) = 0;
  virtual void ItemEnd() = 0;
  virtual void CollectionEnd() = 0;
};

// Each value as the conversion to binary writes it, through Writer.
class TWriterValueSink : public TObjectTextSink {
 public:
  explicit TWriterValueSink(TWriter& Writer) : FWriter(Writer) {}
  void Integer(Int64 Value) override;
  void Extended(const Byte (&Bytes)[10]) override;
  void Decimal(const TDecimal& Value) override;
  void Single(float Value) override;
  void Double(double Value) override;
  void Date(double Value) override;
  void Currency(Int64 Scaled) override;
  void Text(std::u16string_view Units, TTextTraits Traits) override;
  void Boolean(bool Value) override;
  void Nil() override;
  void Ident(std::u16string_view Name) override;
  void Binary(std::span<const Byte> Bytes) override;
  void ListBegin() override;
  void ListEnd() override;
  void SetBegin() override;
  void SetElement(std::u16string_view Name) override;
  void SetEnd() override;
  void CollectionBegin() override;
  void ItemBegin(bool HasIndex, Int64 Index) override;
  void PropertyName(std::u16string_view Name) override;
  void ItemEnd() override;
  void CollectionEnd() override;
  TWriter& Writer() const { return FWriter; }

 private:
  TWriter& FWriter;
};

// The buffers a value's texts are gathered in, for a caller that reads many values in turn (the records
// of a large property): kept from one value to the next, reading one allocates nothing.
struct TTextPieces {
  std::u16string Piece;
  std::u16string Joined;
};
size_t ReadValueText(std::string_view Text, size_t Pos, TWriter& Writer, TTextPieces& Pieces);
// The same value handed to Sink as it is read.
size_t ReadValueText(std::string_view Text, size_t Pos, TObjectTextSink& Sink, TTextPieces& Pieces);
// The common float token, "[-]digits.digits" without a suffix (up to 27 significant digits and 26 after
// the point), as the ten vaExtended bytes WriteNumber writes for it; false for any other token, which
// then takes WriteNumber's route.
bool DecimalToExtended(std::string_view Token, Byte (&Bytes)[10]);
}  // namespace objtext

// The same three under the names the memory-table code knows them by.
inline void ComponentBinaryToText(TStream* Input, TStream* Output) { ObjectBinaryToText(Input, Output); }
inline void ComponentTextToBinary(TStream* Input, TStream* Output) { ObjectTextToBinary(Input, Output); }
inline TStreamOriginalFormat DetectComponentStreamFormat(TStream* Stream) { return TestStreamFormat(Stream); }
