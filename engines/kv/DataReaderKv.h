// The binary form of a records list's values read straight into its cells, and the loader that
// attaches the records read (SaveFormatKvShared.h).
#pragma once

#include "engines/kv/SaveFormatKvShared.h"

namespace kvstream {

class TDataReaderKv {
 public:
  TDataReaderKv(std::span<const Byte> Data, TRecordsListKv& List) : FIn(nullptr, nullptr), FList(List), FTexts(List.Texts()) {
    Reset(Data);
  }

  // Reads Data from its start on (the text load hands over one record's bytes at a time).
  void Reset(std::span<const Byte> Data) {
    // An empty span may have no address; the cursor needs one to measure from.
    FBase = Data.empty() ? reinterpret_cast<const Byte*>("") : Data.data();
    FIn.Reset(FBase, FBase + Data.size());
  }
  TValueCursor& In() { return FIn; }
  // Bytes taken since the start of the data.
  std::size_t Position() const { return static_cast<std::size_t>(FIn.Pos() - FBase); }

  // The next value as stored for field F into the cell C (a cell of any state).
  void Cell(const TLoadFieldKv& F, TKvCell& C) {
    const TVarType vt = F.Kind;
    if (F.Binary) {
      const std::span<const Byte> bytes = FIn.Binary();
      if (vt == varString) {
        TKvCellAccess::SetText(C, varString, bytes.data(), bytes.size(), FTexts);
      } else {
        Variant arr = VarArrayCreate({0, static_cast<int>(bytes.size()) - 1}, varByte);
        if (!bytes.empty()) {
          std::memcpy(VarArrayLock(arr), bytes.data(), bytes.size());
          VarArrayUnlock(arr);
        }
        TKvCellAccess::Assign(C, arr, FList);
      }
      return;
    }
    if (FIn.NilOrNull()) {
      SetNull(C);
      return;
    }
    const Byte tag = FIn.Next();
    if (!F.Reference) {
      switch (tag) {
        case vaInt8: case vaInt16: case vaInt32:
          if (vt == varInteger) {
            SetInline(C, varInteger).Int = FIn.Integer();
            return;
          }
          break;
        case vaExtended:
          if (vt == varDouble) {
            SetInline(C, varDouble).Dbl = FIn.Float();
            return;
          }
          break;
        case vaDate:
          if (vt == varDate) {
            SetInline(C, varDate).Dbl = FIn.DateValue();
            return;
          }
          break;
        case vaFalse: case vaTrue:
          if (vt == varBoolean) {
            SetInline(C, varBoolean).Bool = FIn.Boolean();
            return;
          }
          break;
        case vaString: case vaLString: case vaWString: case vaUTF8String:
          if (vt == varUString || vt == varOleStr) {
            FIn.Text(FText);
            TKvCellAccess::SetText(C, vt, FText.data(), FText.size() * 2, FTexts);
            return;
          }
          if (vt == varString) {
            const Byte* const at = FIn.Pos();
            const Byte* p;
            std::size_t n;
            FIn.TextBytes(p, n);
            if (tag != vaWString && tag != vaUTF8String && FAsciiPage && IsAsciiBytes(p, n)) {
              // ASCII bytes are the same text in the code page: they are kept as they stand.
              TKvCellAccess::SetText(C, varString, p, n, FTexts);
              return;
            }
            if (tag == vaWString) {
              // UTF-16 units go to the code page straight from the stream's bytes.
              if (FAnsi.size() < n * 2) FAnsi.resize(n * 2);
              const std::size_t bytes = sys::Utf16ToAnsiInto(FCodePage, p, n, reinterpret_cast<Byte*>(FAnsi.data()), 2 * n);
              if (bytes != sys::kNotQuick) {
                TKvCellAccess::SetText(C, varString, FAnsi.data(), bytes, FTexts);
                return;
              }
            }
            FIn.Rewind(at);
            FIn.Text(FText);
            sys::Utf16ToAnsiByTables(FText, FAnsi);
            TKvCellAccess::SetText(C, varString, FAnsi.data(), FAnsi.size(), FTexts);
            return;
          }
          break;
        default: break;
      }
    }
    TKvCellAccess::Assign(C, Converted(F.Field, FIn.VariantValue()), FList);
  }

  // A new record's values (cells as NewRecord leaves them: Null, holding nothing), one per field of F,
  // then the record's closing vaNull. The tags a save writes for each field's kind are read here with
  // a copy of the cursor in registers; anything else goes through Cell from the value's tag, so every
  // check, error and conversion stays Cell's.
  void Record(const TLoadFieldKv* F, std::size_t N, TKvCell* C) {
    TValueCursor r = FIn;
    for (std::size_t i = 0; i < N; ++i) {
      const Byte tag = r.Next();
      TKvCell& c = C[i];
      const Byte* const at = r.Pos();
      const Byte* p;
      std::size_t n;
      switch (F[i].Step) {
        case TValueStepKv::Integer:
          if (tag == vaInt8 || tag == vaInt16 || tag == vaInt32) {
            Fresh(c, varInteger).Int = r.Integer();
            continue;
          }
          break;
        case TValueStepKv::Float:
          if (tag == vaExtended) {
            Fresh(c, varDouble).Dbl = r.Float();
            continue;
          }
          break;
        case TValueStepKv::Date:
          if (tag == vaDate) {
            Fresh(c, varDate).Dbl = r.DateValue();
            continue;
          }
          break;
        case TValueStepKv::Boolean:
          if (tag == vaFalse || tag == vaTrue) {
            Fresh(c, varBoolean).Bool = r.Boolean();
            continue;
          }
          break;
        case TValueStepKv::WideText:
          if (tag == vaUTF8String) {
            r.TextBytes(p, n);
            // Decoded straight into the text table when the chunk being filled has room for as many
            // units as there are bytes; else into a buffer that grows without being cleared, then
            // added.
            if (Byte* room = FTexts.Room(2 * n)) {
              const std::size_t units = sys::Utf8ToUtf16Quick(p, n, room, n);
              if (units != sys::kNotQuick) {
                FreshText(c, F[i].Kind, FTexts.Commit(2 * units));
                continue;
              }
            } else {
              if (FUnitsRoom < n) GrowUnits(n);
              const std::size_t units = sys::Utf8ToUtf16Quick(p, n, FUnits.get(), n);
              if (units != sys::kNotQuick) {
                FreshText(c, F[i].Kind, FTexts.Add(FUnits.get(), units * 2));
                continue;
              }
            }
            r.Rewind(at);
          } else if (tag == vaWString) {
            r.TextBytes(p, n);
            FreshText(c, F[i].Kind, FTexts.Add(p, 2 * n));
            continue;
          } else if (tag == vaString) {
            r.TextBytes(p, n);
            if (IsAsciiBytes(p, n)) {
              Byte* units = FTexts.Room(2 * n);
              const bool inPlace = units != nullptr;
              if (!inPlace) {
                if (FUnitsRoom < n) GrowUnits(n);
                units = FUnits.get();
              }
              for (std::size_t k = 0; k < n; ++k) {
                units[2 * k] = p[k];
                units[2 * k + 1] = 0;
              }
              FreshText(c, F[i].Kind, inPlace ? FTexts.Commit(2 * n) : FTexts.Add(units, 2 * n));
              continue;
            }
            r.Rewind(at);
          }
          break;
        case TValueStepKv::AnsiText:
          if (tag == vaWString) {
            // UTF-16 units go to the code page straight from the stream's bytes (into the text table
            // when the chunk being filled has room for two bytes a unit).
            r.TextBytes(p, n);
            if (Byte* room = FTexts.Room(2 * n)) {
              const std::size_t bytes = sys::Utf16ToAnsiInto(FCodePage, p, n, room, 2 * n);
              if (bytes != sys::kNotQuick) {
                FreshText(c, varString, FTexts.Commit(bytes));
                continue;
              }
            } else {
              if (FAnsi.size() < 2 * n) FAnsi.resize(2 * n);
              const std::size_t bytes = sys::Utf16ToAnsiInto(FCodePage, p, n, reinterpret_cast<Byte*>(FAnsi.data()), 2 * n);
              if (bytes != sys::kNotQuick) {
                FreshText(c, varString, FTexts.Add(reinterpret_cast<const Byte*>(FAnsi.data()), bytes));
                continue;
              }
            }
            r.Rewind(at);
          } else if (tag == vaString && FAsciiPage) {
            // ASCII bytes are the same text in the code page: they are kept as they stand.
            r.TextBytes(p, n);
            if (IsAsciiBytes(p, n)) {
              FreshText(c, varString, FTexts.Add(p, n));
              continue;
            }
            r.Rewind(at);
          }
          break;
        case TValueStepKv::General: break;
      }
      if (F[i].Step != TValueStepKv::General && r.NilOrNull()) continue;  // the cell is Null already
      FIn = r;
      Cell(F[i], c);
      r = FIn;
    }
    r.ListEnd();
    FIn = r;
  }

 private:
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
      throw EReadError(u"Invalid property value", TFailureKind::fkDamaged);
    }
  }

  const Byte* FBase = nullptr;  // where the data handed over begins
  TValueCursor FIn;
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

  // What the load knows of each field, in the order of a record's values.
  std::span<const kvstream::TLoadFieldKv> Fields() const { return FFields; }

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

  // A new record, its cells filled by Fill (they start Null, holding nothing), then attached (or left
  // for Finish to attach); freed if Fill or the attaching raises.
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

 private:
  TRecordsListKv& FList;
  std::vector<kvstream::TLoadFieldKv> FFields;
  bool FQuiet = false;
  std::size_t FFirst = 0;  // the serial table's size when the loader began
  int FCount = 0;          // values per record
  TRowPool* FPool = nullptr;  // where the records' slots come from
};
