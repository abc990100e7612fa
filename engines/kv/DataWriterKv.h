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
