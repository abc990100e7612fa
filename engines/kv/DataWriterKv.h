// The binary form of a records list's values written straight from its cells (SaveFormatKvShared.h).
#pragma once

#include "engines/kv/SaveFormatKvShared.h"

namespace kvstream {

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
  // The same for the N UTF-16LE units at P, which may stand at any address. Very long texts take
  // the measured two-pass route, whose room is what the text needs, not three bytes a unit.
  void Units(const Byte* P, std::size_t N) {
    if (N > kMaxTextUnits) {
      SlowUnits(P, N);
      return;
    }
    FOut.Commit(PutTextAt(FOut.Room(5 + 3 * N), P, N));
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
      if (!b.empty() && b.size() <= kMaxTextUnits) {
        // Decoded into the output behind the room the UTF-16 form takes; when UTF-8 is no shorter (a
        // text of Chinese characters, say), that form is written by moving the units into place.
        const std::size_t n = b.size();
        Byte* const out = FOut.Room(5 + 3 * n);
        Byte* const units = out + 5 + n;
        std::size_t utf8;
        const std::size_t count = sys::AnsiToUtf16Into(FCodePage, b.data(), n, units, utf8);
        if (count != sys::kNotQuick) {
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
      sys::AnsiToUtf16ByTables(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), FText);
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

  TByteWriter FOut;
  const TBlobTable& FTexts;
  const sys::TCodePageTables* FCodePage = sys::SystemCodePageTables();
  std::u16string FText;
  std::u16string FSlow;
  TMemoryStream FScratch;
};

}  // namespace kvstream
