// The "Data" property's object text form read: the platform's object text parser reads each record and
// hands its values over as it reads them, straight into the record's cells (by direct calls: the parser
// is a template over this file's final sink).
#include "engines/kv/DataReaderKv.h"
#include "platform/classes/ObjectTextParser.h"

#include <optional>

using namespace kvstream;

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


// One record's values as the parser hands them over, stored in the record's cells: a value in the form
// the text save writes for its field's kind goes straight into its cell, as the binary reader would store
// it; any other (another kind or tag for the field, a nested list, a blob, a lone surrogate that UTF-8
// would not carry) is written in its binary form and read by the binary reader, so every check,
// conversion and error stays the binary load's.
class TRecordValuesKv final : public objtext::TWriterValueSink {
 public:
  TRecordValuesKv(TWriter& Scratch, TMemoryStream& ScratchBytes, TDataReaderKv& In,
                  std::span<const TLoadFieldKv> Fields, TBlobTable& Texts)
      : TWriterValueSink(Scratch), FScratch(ScratchBytes), FIn(In), FFields(Fields), FTexts(Texts) {}

  // The record's cells, before the parser reads its "(".
  void Start(TKvCell* Cells) {
    FCells = Cells;
    FIndex = 0;
    FDepth = 0;
  }

  void Integer(Int64 Value) override {
    if (TKvCell* c = Slot(TValueStepKv::Integer); c && Value >= INT32_MIN && Value <= INT32_MAX) {
      Put(*c, varInteger).Int = Value;
      return;
    }
    ByBinary([&] { TWriterValueSink::Integer(Value); });
  }
  void Extended(const Byte (&Bytes)[10]) override {
    if (TKvCell* c = Slot(TValueStepKv::Float)) {
      Put(*c, varDouble).Dbl = ExtendedToDouble(Bytes);
      return;
    }
    ByBinary([&] { TWriterValueSink::Extended(Bytes); });
  }
  void Decimal(const objtext::TDecimal& Value) override {
    if (TKvCell* c = Slot(TValueStepKv::Float)) {
      Put(*c, varDouble).Dbl = Value.ExtendedAsDouble();
      return;
    }
    ByBinary([&] { TWriterValueSink::Decimal(Value); });
  }
  void Date(double Value) override {
    if (TKvCell* c = Slot(TValueStepKv::Date)) {
      Put(*c, varDate).Dbl = Value;
      return;
    }
    ByBinary([&] { TWriterValueSink::Date(Value); });
  }
  void Boolean(bool Value) override {
    if (TKvCell* c = Slot(TValueStepKv::Boolean)) {
      Put(*c, varBoolean).Bool = Value;
      return;
    }
    ByBinary([&] { TWriterValueSink::Boolean(Value); });
  }
  void Nil() override {
    // Null for every field but a bytes kind, which takes only binary values.
    if (FDepth == 1 && FIndex < FFields.size() && !FFields[FIndex].Binary) {
      Put(FCells[FIndex], varNull);
      return;
    }
    ByBinary([&] { TWriterValueSink::Nil(); });
  }
  void Text(std::u16string_view Units, objtext::TTextTraits Traits) override {
    if (FDepth == 1 && FIndex < FFields.size() && StoreText(FFields[FIndex], FCells[FIndex], Units, Traits)) {
      ++FIndex;
      return;
    }
    ByBinary([&] { TWriterValueSink::Text(Units, Traits); });
  }
  void Single(float Value) override { ByBinary([&] { TWriterValueSink::Single(Value); }); }
  void Double(double Value) override { ByBinary([&] { TWriterValueSink::Double(Value); }); }
  void Currency(Int64 Scaled) override { ByBinary([&] { TWriterValueSink::Currency(Scaled); }); }
  void Ident(std::u16string_view Name) override { ByBinary([&] { TWriterValueSink::Ident(Name); }); }
  void Binary(std::span<const Byte> Bytes) override { ByBinary([&] { TWriterValueSink::Binary(Bytes); }); }

  void ListBegin() override {
    if (FDepth == 0) {
      FDepth = 1;
      return;
    }
    Open();
    TWriterValueSink::ListBegin();
  }
  void ListEnd() override {
    if (FDepth == 1) {
      // The record's end: exactly one value per field.
      if (FIndex != FFields.size()) InvalidPropertyValue();
      FDepth = 0;
      return;
    }
    TWriterValueSink::ListEnd();
    Close();
  }
  void SetBegin() override {
    Open();
    TWriterValueSink::SetBegin();
  }
  void SetEnd() override {
    TWriterValueSink::SetEnd();
    Close();
  }
  void CollectionBegin() override {
    Open();
    TWriterValueSink::CollectionBegin();
  }
  void CollectionEnd() override {
    TWriterValueSink::CollectionEnd();
    Close();
  }

 private:
  // The cell of the record's next value when its field is read by Step; null otherwise.
  TKvCell* Slot(TValueStepKv Step) const {
    return FDepth == 1 && FIndex < FFields.size() && FFields[FIndex].Step == Step ? FCells + FIndex : nullptr;
  }
  // Cell (a new record's: Null, holding nothing) given a value of kind Type; the record moves on.
  TKvCell& Put(TKvCell& Cell, TVarType Type) {
    Cell.Type = Type;
    Cell.Int = 0;
    ++FIndex;
    return Cell;
  }
  bool StoreText(const TLoadFieldKv& Field, TKvCell& Cell, std::u16string_view Units, objtext::TTextTraits Traits) {
    if (Field.Step != TValueStepKv::WideText && Field.Step != TValueStepKv::AnsiText) return false;
    if (Traits.Surrogate) return false;
    if (Field.Step == TValueStepKv::WideText) {
      TKvCellAccess::SetText(Cell, Field.Kind, Units.data(), Units.size() * 2, FTexts);
      return true;
    }
    if (Traits.Ascii) {
      // ASCII is the same bytes in a code page that keeps it; elsewhere the binary reader converts.
      if (!FAsciiPage) return false;
      FAnsi.resize(Units.size());
      for (std::size_t i = 0; i < Units.size(); ++i) FAnsi[i] = static_cast<char>(Units[i]);
    } else {
      sys::Utf16ToAnsiByTables(Units, FAnsi);
    }
    TKvCellAccess::SetText(Cell, varString, FAnsi.data(), FAnsi.size(), FTexts);
    return true;
  }

  // A value of the record that takes the binary way starts (Open) and is complete (Close) at the
  // record's level; inside it, everything goes to the scratch writer as it comes.
  void Open() {
    if (FDepth == 1) {
      if (FIndex >= FFields.size()) InvalidPropertyValue();
      Writer().FlushBuffer();
      FScratch.SetPosition(0);
    }
    ++FDepth;
  }
  void Close() {
    if (--FDepth != 1) return;
    Writer().FlushBuffer();
    const auto n = static_cast<std::size_t>(FScratch.Position());
    FIn.Reset({static_cast<const Byte*>(FScratch.Memory()), n});
    FIn.Cell(FFields[FIndex], FCells[FIndex]);
    if (FIn.Position() != n) InvalidPropertyValue();
    ++FIndex;
  }
  template <class WriteValue>
  void ByBinary(WriteValue&& Write) {
    if (FDepth == 0) InvalidPropertyValue();
    Open();
    Write();
    Close();
  }

  TMemoryStream& FScratch;
  TDataReaderKv& FIn;
  std::span<const TLoadFieldKv> FFields;
  TBlobTable& FTexts;
  TKvCell* FCells = nullptr;
  std::size_t FIndex = 0;  // the record's next value
  int FDepth = 0;          // 0 before the record's "(", 1 among its values, more inside one of them
  std::string FAnsi;
  const bool FAsciiPage = sys::IsAsciiCompatible();
};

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


bool TRecordsListKv::ReadDataText(TTextSourceKv& Source, size_t& Pos) {
  Clear();
  std::size_t pos = Pos;
  if (pos >= Source.Text().size() || Source.Text()[pos] != '(') return false;
  ++pos;
  TRecordLoaderKv loader(*this);
  TDataReaderKv in({}, *this);
  TMemoryStream scratch;
  TWriter writer(&scratch);
  TRecordValuesKv values(writer, scratch, in, loader.Fields(), Texts());
  objtext::TTextPieces pieces;
  // One parser reads record after record while the text held stays where it is: after a record it has
  // read the token that follows (the next record's "(" at pos), which the next record starts from.
  using TParser = objtext::parse::TTextParser<TRecordValuesKv>;
  std::optional<TParser> parser;
  std::size_t parserAt = 0;  // where the parser's current token starts
  // Read on while less than this is left, so that a record seldom runs past what is held.
  constexpr std::size_t kAhead = std::size_t{64} << 10;
  auto readOn = [&](std::size_t Drop) {
    parser.reset();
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
      bool parsed = pos < Source.Text().size() && Source.Text()[pos] == '(';
      if (parsed) {
        try {
          if (!parser || pos != parserAt) parser.emplace(Source.Text(), nullptr, values, pieces, start);
          loader.Make([&](TKvCell* Cells) {
            values.Start(Cells);
            pos = parser->OneValue();
          });
          parserAt = pos;
        } catch (const EParserError&) {
          parser.reset();
          parsed = false;
        }
      }
      if (!parsed) {
        // Nothing held, no record, or text cut off by the end of what is held: more text may bring
        // one. Else the text is not the form, and the conversion of the whole text decides.
        pos = start;
        if (!readOn(start)) {
          loader.Finish();
          return false;
        }
      }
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

