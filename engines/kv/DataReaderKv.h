// The binary form of a records list's values read straight into its cells, and the loader that
// attaches the records read (SaveFormatKvShared.h).
#pragma once

#include "engines/kv/SaveFormatKvShared.h"

namespace kvstream {

class TDataReaderKv {
 public:
  TDataReaderKv(std::span<const Byte> Data, TRecordsListKv& List)
      : FData(Data), FIn(Data), FList(List), FTexts(List.Texts()) {}

  TDataReader& In() { return FIn; }
  // Reads Data from its start on (the text load hands over one record's bytes at a time).
  void Reset(std::span<const Byte> Data) {
    FData = Data;
    FIn = TDataReader(Data);
  }

  // A text value of tag Tag as UTF-16 (into FText), as the component reader decodes it.
  void TextOfTag(Byte Tag) {
    switch (Tag) {
      case vaString: case vaLString: {
        const std::size_t n = Tag == vaString ? FIn.Get<Byte>() : FIn.Length32();
        const Byte* p = FIn.Take(n);
        if (IsAsciiBytes(p, n)) {
          FText.assign(p, p + n);
        } else {
          sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), FText, sys::CP_ACP);
        }
        return;
      }
      case vaUTF8String: {
        const std::size_t n = FIn.Length32();
        Utf8Text(FIn.Take(n), n);
        return;
      }
      case vaWString: {
        const auto count = FIn.Get<std::int32_t>();
        if (count < 0 || static_cast<std::size_t>(count) * 2 > FIn.Remaining()) TDataReadFail::Fail("a text");
        const Byte* p = FIn.Take(static_cast<std::size_t>(count) * 2);
        FText.resize(static_cast<std::size_t>(count));
        if (count) std::memcpy(FText.data(), p, FText.size() * 2);
        return;
      }
      default: InvalidPropertyValue();
    }
  }

  // The value of tag Tag as the component reader's ReadVariant gives it.
  Variant VariantOfTag(Byte Tag) {
    switch (Tag) {
      case vaNil: return Variant();
      case vaNull: return Null();
      case vaInt8: return Variant(static_cast<int>(FIn.Get<std::int8_t>()));
      case vaInt16: return Variant(static_cast<int>(FIn.Get<std::int16_t>()));
      case vaInt32: return Variant(static_cast<int>(FIn.Get<std::int32_t>()));
      case vaInt64: return Variant(static_cast<long long>(FIn.Get<std::int64_t>()));
      case vaExtended: return Variant(ExtendedToDouble(FIn.Take(10)));
      case vaDouble: return Variant(FIn.Get<double>());
      case vaSingle: return Variant(FIn.Get<float>());
      case vaCurrency: return Variant(Currency::FromScaled(FIn.Get<Int64>()));
      case vaDate: return VarFromDateTime(FIn.Get<double>());
      case vaString: case vaLString: case vaWString: case vaUTF8String:
        TextOfTag(Tag);
        return Variant(String(FText));
      case vaFalse: return Variant(false);
      case vaTrue: return Variant(true);
      case vaBinary: {
        const std::size_t n = FIn.Length32();
        return VarFromBytes(FIn.Take(n), n);
      }
      default: InvalidPropertyValue();
    }
  }

  void Cell(const TLoadFieldKv& F, TKvCell& C) {
    const TVarType vt = F.Kind;
    const Byte tag = FIn.Get<Byte>("a value");
    if (F.Binary) {
      if (tag != vaBinary) InvalidPropertyValue();
      const std::size_t n = FIn.Length32();
      const Byte* p = FIn.Take(n);
      if (vt == varString) {
        TKvCellAccess::SetText(C, varString, p, n, FTexts);
      } else {
        Variant arr = VarArrayCreate({0, static_cast<int>(n) - 1}, varByte);
        if (n) {
          std::memcpy(VarArrayLock(arr), p, n);
          VarArrayUnlock(arr);
        }
        TKvCellAccess::Assign(C, arr, FList);
      }
      return;
    }
    if (tag == vaNil || tag == vaNull) {
      SetNull(C);
      return;
    }
    if (!F.Reference) {
      switch (tag) {
        case vaInt8: case vaInt16: case vaInt32:
          if (vt == varInteger) {
            const std::int32_t v = tag == vaInt8 ? FIn.Get<std::int8_t>()
                                   : tag == vaInt16 ? FIn.Get<std::int16_t>() : FIn.Get<std::int32_t>();
            SetInline(C, varInteger).Int = v;
            return;
          }
          break;
        case vaExtended:
          if (vt == varDouble) {
            SetInline(C, varDouble).Dbl = ExtendedToDouble(FIn.Take(10));
            return;
          }
          break;
        case vaDate:
          if (vt == varDate) {
            SetInline(C, varDate).Dbl = FIn.Get<double>();
            return;
          }
          break;
        case vaFalse: case vaTrue:
          if (vt == varBoolean) {
            SetInline(C, varBoolean).Bool = tag == vaTrue;
            return;
          }
          break;
        case vaString: case vaLString: case vaWString: case vaUTF8String:
          if (vt == varUString || vt == varOleStr) {
            if (tag == vaUTF8String) {
              // Decoded into a buffer that grows without being cleared, then copied once into the table.
              const std::size_t n = FIn.Length32();
              const Byte* p = FIn.Take(n);
              if (FUnitsRoom < n) GrowUnits(n);
              const std::size_t units = sys::Utf8ToUtf16Quick(p, n, FUnits.get(), n);
              if (units != sys::kNotQuick) {
                TKvCellAccess::SetText(C, vt, FUnits.get(), units * 2, FTexts);
                return;
              }
              sys::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), FText);
            } else {
              TextOfTag(tag);
            }
            TKvCellAccess::SetText(C, vt, FText.data(), FText.size() * 2, FTexts);
            return;
          }
          if (vt == varString) {
            if ((tag == vaString || tag == vaLString) && sys::IsAsciiCompatible()) {
              // ASCII bytes are the same text in the code page: they are kept as they stand.
              const std::size_t at = FIn.Position();
              const std::size_t n = tag == vaString ? FIn.Get<Byte>() : FIn.Length32();
              const Byte* p = FIn.Take(n);
              if (IsAsciiBytes(p, n)) {
                TKvCellAccess::SetText(C, varString, p, n, FTexts);
                return;
              }
              FIn = TDataReader(FData, at);
            } else if (tag == vaWString) {
              // UTF-16 units go to the code page straight from the stream's bytes.
              const std::size_t at = FIn.Position();
              const auto count = FIn.Get<std::int32_t>();
              if (count >= 0 && static_cast<std::size_t>(count) * 2 <= FIn.Remaining()) {
                const auto units = static_cast<std::size_t>(count);
                const Byte* p = FIn.Take(units * 2);
                if (FAnsi.size() < units * 2) FAnsi.resize(units * 2);
                const std::size_t n = sys::Utf16ToAnsiInto(FCodePage, p, units, reinterpret_cast<Byte*>(FAnsi.data()), 2 * units);
                if (n != sys::kNotQuick) {
                  TKvCellAccess::SetText(C, varString, FAnsi.data(), n, FTexts);
                  return;
                }
              }
              FIn = TDataReader(FData, at);
            }
            TextOfTag(tag);
            sys::Utf16ToAnsiByTables(FText, FAnsi);
            TKvCellAccess::SetText(C, varString, FAnsi.data(), FAnsi.size(), FTexts);
            return;
          }
          break;
        default: break;
      }
    }
    TKvCellAccess::Assign(C, Converted(F.Field, VariantOfTag(tag)), FList);
  }

  // A new record's values (cells as NewRecord leaves them: Null, holding nothing), one per field of F,
  // then the record's closing vaNull. The tags a save writes for each field's kind are read here with
  // the cursor in a register; anything else goes through Cell from the value's tag, so every check,
  // error and conversion stays Cell's.
  void Record(const TLoadFieldKv* F, std::size_t N, TKvCell* C) {
    const Byte* const base = FData.data();
    const Byte* const end = base + FData.size();
    const Byte* p = base + FIn.Position();
    for (std::size_t i = 0; i < N; ++i) {
      if (p == end) TDataReadFail::Fail("a value");
      const Byte tag = *p;
      const auto left = static_cast<std::size_t>(end - p);
      TKvCell& c = C[i];
      switch (F[i].Step) {
        case TValueStepKv::Integer:
          if (tag == vaInt8 && left >= 2) {
            Fresh(c, varInteger).Int = static_cast<std::int8_t>(p[1]);
            p += 2;
            continue;
          }
          if (tag == vaInt16 && left >= 3) {
            Fresh(c, varInteger).Int = Load<std::int16_t>(p + 1);
            p += 3;
            continue;
          }
          if (tag == vaInt32 && left >= 5) {
            Fresh(c, varInteger).Int = Load<std::int32_t>(p + 1);
            p += 5;
            continue;
          }
          break;
        case TValueStepKv::Float:
          if (tag == vaExtended && left >= 11) {
            Fresh(c, varDouble).Dbl = ExtendedToDouble(p + 1);
            p += 11;
            continue;
          }
          break;
        case TValueStepKv::Date:
          if (tag == vaDate && left >= 9) {
            Fresh(c, varDate).Dbl = Load<double>(p + 1);
            p += 9;
            continue;
          }
          break;
        case TValueStepKv::Boolean:
          if (tag == vaFalse || tag == vaTrue) {
            Fresh(c, varBoolean).Bool = tag == vaTrue;
            ++p;
            continue;
          }
          break;
        case TValueStepKv::WideText:
          if (tag == vaUTF8String && left >= 5) {
            const std::int32_t n = Load<std::int32_t>(p + 1);
            if (n >= 0 && static_cast<std::size_t>(n) <= left - 5) {
              const auto bytes = static_cast<std::size_t>(n);
              // Decoded straight into the text table when the chunk being filled has room for as many
              // units as there are bytes; else into a buffer that grows without being cleared, then
              // added.
              if (Byte* room = FTexts.Room(2 * bytes)) {
                const std::size_t units = sys::Utf8ToUtf16Quick(p + 5, bytes, room, bytes);
                if (units != sys::kNotQuick) {
                  FreshText(c, F[i].Kind, FTexts.Commit(2 * units));
                  p += 5 + bytes;
                  continue;
                }
              } else {
                if (FUnitsRoom < bytes) GrowUnits(bytes);
                const std::size_t units = sys::Utf8ToUtf16Quick(p + 5, bytes, FUnits.get(), bytes);
                if (units != sys::kNotQuick) {
                  FreshText(c, F[i].Kind, FTexts.Add(FUnits.get(), units * 2));
                  p += 5 + bytes;
                  continue;
                }
              }
            }
          } else if (tag == vaWString && left >= 5) {
            const std::int32_t n = Load<std::int32_t>(p + 1);
            if (n >= 0 && static_cast<std::size_t>(n) <= (left - 5) / 2) {
              const std::size_t bytes = std::size_t{2} * static_cast<std::size_t>(n);
              FreshText(c, F[i].Kind, FTexts.Add(p + 5, bytes));
              p += 5 + bytes;
              continue;
            }
          } else if (tag == vaString && left >= 2) {
            const std::size_t n = p[1];
            if (n <= left - 2 && IsAsciiBytes(p + 2, n)) {
              Byte* units = FTexts.Room(2 * n);
              const bool inPlace = units != nullptr;
              if (!inPlace) {
                if (FUnitsRoom < n) GrowUnits(n);
                units = FUnits.get();
              }
              for (std::size_t k = 0; k < n; ++k) {
                units[2 * k] = p[2 + k];
                units[2 * k + 1] = 0;
              }
              FreshText(c, F[i].Kind, inPlace ? FTexts.Commit(2 * n) : FTexts.Add(units, 2 * n));
              p += 2 + n;
              continue;
            }
          }
          break;
        case TValueStepKv::AnsiText:
          if (tag == vaWString && left >= 5) {
            // UTF-16 units go to the code page straight from the stream's bytes (into the text table
            // when the chunk being filled has room for two bytes a unit).
            const std::int32_t n = Load<std::int32_t>(p + 1);
            if (n >= 0 && static_cast<std::size_t>(n) <= (left - 5) / 2) {
              const auto units = static_cast<std::size_t>(n);
              if (Byte* room = FTexts.Room(2 * units)) {
                const std::size_t bytes = sys::Utf16ToAnsiInto(FCodePage, p + 5, units, room, 2 * units);
                if (bytes != sys::kNotQuick) {
                  FreshText(c, varString, FTexts.Commit(bytes));
                  p += 5 + 2 * units;
                  continue;
                }
              } else {
                if (FAnsi.size() < 2 * units) FAnsi.resize(2 * units);
                const std::size_t bytes = sys::Utf16ToAnsiInto(FCodePage, p + 5, units, reinterpret_cast<Byte*>(FAnsi.data()), 2 * units);
                if (bytes != sys::kNotQuick) {
                  FreshText(c, varString, FTexts.Add(reinterpret_cast<const Byte*>(FAnsi.data()), bytes));
                  p += 5 + 2 * units;
                  continue;
                }
              }
            }
          } else if (tag == vaString && left >= 2 && FAsciiPage) {
            // ASCII bytes are the same text in the code page: they are kept as they stand.
            const std::size_t n = p[1];
            if (n <= left - 2 && IsAsciiBytes(p + 2, n)) {
              FreshText(c, varString, FTexts.Add(p + 2, n));
              p += 2 + n;
              continue;
            }
          }
          break;
        case TValueStepKv::General: break;
      }
      if (F[i].Step != TValueStepKv::General && (tag == vaNil || tag == vaNull)) {
        ++p;  // the cell is Null already
        continue;
      }
      FIn = TDataReader(FData, static_cast<std::size_t>(p - base));
      Cell(F[i], c);
      p = base + FIn.Position();
    }
    if (p == end || *p != vaNull) {
      FIn = TDataReader(FData, static_cast<std::size_t>(p - base));
      if (FIn.Get<Byte>() != vaNull) InvalidPropertyValue();
    }
    FIn = TDataReader(FData, static_cast<std::size_t>(p + 1 - base));
  }

  // A value the text reader took for the field (TextRecordKv.h), stored as Cell stores its binary form.
  void Put(TVarType Vt, TKvCell& C, const TTextValueKv& V, std::u16string_view Chars) {
    switch (V.Kind) {
      case TTextValueKv::Null: SetNull(C); return;
      case TTextValueKv::Integer: SetInline(C, varInteger).Int = V.Int; return;
      case TTextValueKv::Float: SetInline(C, varDouble).Dbl = V.Dbl; return;
      case TTextValueKv::Date: SetInline(C, varDate).Dbl = V.Dbl; return;
      case TTextValueKv::Boolean: SetInline(C, varBoolean).Bool = V.Bool; return;
      case TTextValueKv::Text: break;
    }
    if (Vt != varString) {
      TKvCellAccess::SetText(C, Vt, Chars.data(), Chars.size() * 2, FTexts);
      return;
    }
    if (V.Ascii) {
      FAnsi.resize(Chars.size());
      for (std::size_t i = 0; i < Chars.size(); ++i) FAnsi[i] = static_cast<char>(Chars[i]);
    } else {
      sys::Utf16ToAnsiByTables(Chars, FAnsi);
    }
    TKvCellAccess::SetText(C, varString, FAnsi.data(), FAnsi.size(), FTexts);
  }

 private:
  // UTF-8 into FText as sys::Utf8ToUtf16 decodes it: well-formed sequences of up to three bytes here,
  // anything else (four bytes, a malformed or overlong sequence, a surrogate) by the platform's routine.
  void Utf8Text(const Byte* P, std::size_t N) {
    FText.resize(N);
    const std::size_t n = sys::Utf8ToUtf16Quick(P, N, reinterpret_cast<unsigned char*>(FText.data()), N);
    if (n == sys::kNotQuick) {
      sys::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(P), N), FText);
      return;
    }
    FText.resize(n);
  }
  template <class T>
  static T Load(const Byte* P) {
    T v;
    std::memcpy(&v, P, sizeof v);
    return v;
  }
  // A new record's cell (Null, holding nothing) given a value of kind Type.
  static TKvCell& Fresh(TKvCell& C, TVarType Type) {
    C.Type = Type;
    return C;
  }
  // A new record's cell given the text H of kind Type (its number part is zero already).
  static void FreshText(TKvCell& C, TVarType Type, TBlobTable::Handle H) {
    C.Type = Type;
    C.Text = H;
  }
  void GrowUnits(std::size_t Bytes) {
    FUnitsRoom = std::max(Bytes, 2 * FUnitsRoom);
    FUnits = std::make_unique_for_overwrite<unsigned char[]>(2 * FUnitsRoom);
  }
  void SetNull(TKvCell& C) { SetInline(C, varNull); }
  TKvCell& SetInline(TKvCell& C, TVarType Type) {
    if (C.Text != 0 || C.Type == TKvCell::kBoxed) TKvCellAccess::Release(C, FTexts);
    C.Type = Type;
    C.Int = 0;
    return C;
  }
  // The stored form of a value read for Field (the component reader's value, then the field's kind).
  static Variant Converted(const TMTDataFieldKv* Field, Variant v) {
    const TVarType vt = Field->VarDataType();
    if (v.IsEmpty() || v.IsNull() || Field->DataType() == ftUnknown) return Null();
    if (VarIsStr(v) && (vt == varSQLTimeStamp || vt == varSQLTimeStampOffset)) {
      const TSQLTimeStampOffset t = ParseStampText(v.AsString());
      if (vt == varSQLTimeStampOffset) return VarSQLTimeStampOffsetCreate(t);
      return VarSQLTimeStampCreate(StampWithoutOffset(t));
    }
    if (vt == varVariant || vt == v.VType()) return v;
    try {
      return VarAsType(v, vt);
    } catch (const EVariantError&) {
      throw EReadError(u"Invalid property value");
    }
  }

  std::span<const Byte> FData;
  TDataReader FIn;
  TRecordsListKv& FList;
  TBlobTable& FTexts;
  const sys::TCodePageTables* FCodePage = sys::SystemCodePageTables();
  std::u16string FText;
  std::string FAnsi;
  std::unique_ptr<unsigned char[]> FUnits;  // UTF-16 units of a UTF-8 text, FUnitsRoom of them
  std::size_t FUnitsRoom = 0;
  const bool FAsciiPage = sys::IsAsciiCompatible();  // ASCII bytes are the same text in the code page
};

}  // namespace kvstream

// Records read one at a time into the list. When nobody hears of them as they come (a load into scratch
// data) they are attached in one go by Finish, else each as it is read. Finish runs on failure too: the
// records read so far then belong to the list, which the caller drops.
class TRecordLoaderKv {
 public:
  explicit TRecordLoaderKv(TRecordsListKv& List) : FList(List) {
    const TMTDataStructKv* s = List.DataStruct();
    const int count = List.RecValCount();
    for (int i = 0; i < count; ++i) {
      const TMTDataFieldKv* f = s->DataFields(i);
      const bool binary = kvstream::IsBinaryStoredType(f->DataType()), reference = f->DataType() == ftUnknown;
      FFields.push_back({f, f->VarDataType(), binary, reference, kvstream::ValueStepOf(f->VarDataType(), binary, reference)});
    }
    FQuiet = List.FIndexes->Count() == 0 && List.FUpdateCount == 0 &&
             (!List.FMemTableData ||
              (List.FMemTableData->NotificatorCount() == 0 && !List.FMemTableData->OnFieldCalculation()));
    FFirst = List.FBySerial.size();
    FCount = count;
    FPool = &List.PoolFor(count);
  }

  // The record's values from In (its vaList tag read) up to its closing vaNull.
  void Read(kvstream::TDataReaderKv& In) {
    Make([&](TKvCell* cells) { In.Record(FFields.data(), FFields.size(), cells); });
  }

  // The values the text reader took, one per field.
  void Read(kvstream::TDataReaderKv& In, const TTextRecordReaderKv& Text) {
    Make([&](TKvCell* cells) {
      const std::span<const TTextValueKv> values = Text.Values();
      for (std::size_t i = 0; i < FFields.size(); ++i)
        In.Put(FFields[i].Kind, cells[i], values[i], Text.Chars(values[i]));
    });
  }

  void Finish() {
    if (!FQuiet) return;
    // The records made since the loader began stand in the serial table in the order read, so the tree
    // is built from there, without a second list of them growing as they come. A record that failed was
    // freed and left an empty slot.
    const auto& made = FList.FBySerial;
    const auto loaded = std::span<TMemoryRecordKv* const>(made).subspan(std::min(FFirst, made.size()));
    if (loaded.empty()) return;
    if (std::find(loaded.begin(), loaded.end(), nullptr) == loaded.end()) {
      FList.FTree.Build(loaded);
    } else {
      std::vector<TMemoryRecordKv*> kept;
      for (TMemoryRecordKv* r : loaded)
        if (r) kept.push_back(r);
      FList.FTree.Build(kept);
    }
    FFirst = made.size();
  }

 private:
  // A new record, its cells filled by Fill, then attached (or left for Finish to attach); freed if Fill
  // or the attaching raises.
  template <class FillCells>
  void Make(FillCells&& Fill) {
    TMemoryRecordKv* rec = FList.NewRecordIn(*FPool, FCount);
    try {
      Fill(rec->MutableCells());
      if (FQuiet) {
        rec->FAttached = true;
        rec->FUpdateStatus = usUnmodified;
        rec->FEditState = resBrowseKv;
      } else {
        FList.FetchRecord(rec);
      }
    } catch (...) {
      if (!rec->FAttached) FList.FreeRecord(rec);
      throw;
    }
  }

  TRecordsListKv& FList;
  std::vector<kvstream::TLoadFieldKv> FFields;
  bool FQuiet = false;
  std::size_t FFirst = 0;  // the serial table's size when the loader began
  int FCount = 0;          // values per record
  TRowPool* FPool = nullptr;  // where the records' slots come from
};
