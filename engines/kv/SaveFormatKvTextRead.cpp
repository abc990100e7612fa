// The "Data" property's object text form read: records in the common form straight into their
// values, any other record through the platform's text-to-binary parser and the binary reader.
#include "engines/kv/DataReaderKv.h"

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
  // A record in the common form is read straight into its values; any other record's text becomes its
  // binary form in a small scratch stream through the object text conversion, read as ReadData reads it.
  std::vector<TTextFieldKindKv> kinds;
  for (int i = 0; i < RecValCount(); ++i) kinds.push_back(TextKindOf(DataStruct()->DataFields(i)));
  TTextRecordReaderKv direct(std::move(kinds), sys::IsAsciiCompatible());
  TMemoryStream binary;
  TWriter writer(&binary);
  objtext::TTextPieces pieces;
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
        pos = objtext::ReadValueText(Source.Text(), start, writer, pieces);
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
      in.In().ListBegin();
      loader.Read(in);
      if (in.Position() != n) InvalidPropertyValue();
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

