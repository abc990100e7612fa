// The "Data" property's object text form written straight from the records' cells.
#include "engines/kv/DataWriterKv.h"

using namespace kvstream;

namespace {

// The object text form of the values, straight from the cells: each value's text is the one the
// binary-to-text conversion gives for the bytes TDataWriterKv writes for it, on a line of its own. The
// common kinds are written straight into the output block; kinds without a form of their own, and texts
// whose binary form would not carry every UTF-16 unit as it stands (a lone surrogate through UTF-8),
// are written to bytes and converted, so the two never differ.
class TDataTextWriterKv {
 public:
  // Fields: the stored structure's fields, looked up once for the whole save. Indent: the values'
  // nesting level.
  TDataTextWriterKv(TStream& Stream, const TBlobTable& Texts, const std::vector<const TMTDataFieldKv*>& Fields,
                    int Indent)
      : FOut(Stream), FTexts(Texts), FIndent(Indent) {
    for (const TMTDataFieldKv* f : Fields) FFields.push_back({f, f->DataType(), IsBinaryStoredType(f->DataType())});
    // What opens a value (a line break and the indentation) and a record (the same one level out,
    // and the parenthesis).
    std::string start(objtext::kLineBreak);
    objtext::AppendIndent(start, Indent);
    std::string record(objtext::kLineBreak);
    objtext::AppendIndent(record, Indent - 1);
    record += '(';
    if (start.size() > sizeof FValueStart || record.size() > sizeof FRecordStart) throw EWriteError(msg::SWriteError);
    FValueStartSize = start.size();
    std::memcpy(FValueStart, start.data(), start.size());
    FRecordStartSize = record.size();
    std::memcpy(FRecordStart, record.data(), record.size());
  }

  void OpenRecord() {
    char* p = Room(sizeof FRecordStart);
    std::memcpy(p, FRecordStart, sizeof FRecordStart);
    FPos = p + FRecordStartSize;
  }
  void CloseRecord() {
    char* p = Room(1);
    *p = ')';
    FPos = p + 1;
  }

  std::size_t FieldCount() const { return FFields.size(); }
  // Short texts through the window, longer ones straight to the writer.
  void Put(std::string_view Text) {
    if (Text.size() > kWindow) {
      Release();
      FOut.Put(Text.data(), Text.size());
      return;
    }
    char* p = Room(Text.size());
    std::memcpy(p, Text.data(), Text.size());
    FPos = p + Text.size();
  }
  void Flush() {
    Release();
    FOut.Flush();
  }

  // The value of field Index on its own line.
  void Cell(std::size_t Index, const TKvCell& C) {
    const TFieldTextKv& f = FFields[Index];
    if (f.Binary) {
      if (C.Type == varNull) {
        Slow().clear();
        objtext::AppendBinary(FSlow, nullptr, 0, FIndent);
        PutSlow();
      } else if (C.Type == varString) {
        const std::span<const Byte> b = FTexts.Bytes(C.Text);
        Slow().clear();
        objtext::AppendBinary(FSlow, b.data(), b.size(), FIndent);
        PutSlow();
      } else {
        ByVariant(f.Field, C);
      }
      return;
    }
    switch (C.Type) {
      case varNull: return Literal("nil");
      case varString: return AnsiText(C.Text);
      case varEmpty: case TKvCell::kBoxed: return ByVariant(f.Field, C);
      default: break;
    }
    if (f.Type == ftUnknown) return Literal("nil");
    switch (C.Type) {
      case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
      case varInt64: {
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutInteger(p, C.Int));
        return;
      }
      case varUInt64: {
        if (C.Int < 0) throw EWriteError(msg::SWriteError);
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutInteger(p, C.Int));
        return;
      }
      case varDouble: {
        Byte bytes[10];
        DoubleToExtended(C.Dbl, bytes);
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutExtended(p, bytes));
        return;
      }
      case varDate: {
        char* p = Start(objtext::kNumberRoom);
        Done(objtext::PutDate(p, C.Dbl));
        return;
      }
      case varBoolean: return Literal(C.Bool ? std::string_view("True") : std::string_view("False"));
      case varSingle: {
        Slow().clear();
        objtext::AppendSingle(FSlow, C.Sgl);
        return PutSlow();
      }
      case varCurrency: {
        Slow().clear();
        objtext::AppendCurrency(FSlow, C.Int);
        return PutSlow();
      }
      case varUString: case varOleStr: {
        const std::span<const Byte> b = FTexts.Bytes(C.Text);
        const std::size_t units = b.size() / 2;
        char* p = Start(objtext::TextRoom(units, FIndent));
        bool surrogate = false;
        char* end = objtext::PutUtf16Text(p, b.data(), units, FIndent, &surrogate);
        if (!surrogate) return Done(end);
        Done(p);
        FText.resize(units);
        if (units != 0) std::memcpy(FText.data(), b.data(), units * 2);
        return BinaryText();
      }
      default: return ByVariant(f.Field, C);
    }
  }

 private:
  struct TFieldTextKv {
    const TMTDataFieldKv* Field;
    TFieldType Type;
    bool Binary;
  };

  // The values are written into a window of the writer's block, asked for a window at a time rather
  // than per value: [FPos, FEnd) is room not yet used, handed back (committed) before any other use of
  // the writer.
  static constexpr std::size_t kWindow = 16 * 1024;
  char* Room(std::size_t Size) {
    if (static_cast<std::size_t>(FEnd - FPos) < Size) {
      Release();
      const std::size_t size = std::max(Size, kWindow);
      FPos = reinterpret_cast<char*>(FOut.Room(size));
      FEnd = FPos + size;
    }
    return FPos;
  }
  void Release() {
    if (FPos) FOut.Commit(reinterpret_cast<const Byte*>(FPos));
    FPos = FEnd = nullptr;
  }
  // Room for the line break, the indentation and Size bytes of value; the value's position in it.
  char* Start(std::size_t Size) {
    char* p = Room(sizeof FValueStart + Size);
    std::memcpy(p, FValueStart, sizeof FValueStart);  // the whole array: one fixed-size copy
    return p + FValueStartSize;
  }
  void Done(char* End) { FPos = End; }
  void Literal(std::string_view Text) {
    char* p = Start(8);
    std::memcpy(p, Text.data(), Text.size());
    FPos = p + Text.size();
  }
  std::string& Slow() {
    FPos = Start(0);
    return FSlow;
  }
  void PutSlow() { Put(FSlow); }

  void AnsiText(TBlobTable::Handle H) {
    const std::span<const Byte> b = FTexts.Bytes(H);
    if (IsAsciiBytes(b.data(), b.size())) {
      char* p = Start(objtext::TextRoom(b.size(), FIndent));
      Done(objtext::PutAsciiText(p, b.data(), b.size(), FIndent));
      return;
    }
    sys::AnsiToUtf16ByTables(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), FText);
    char* p = Start(objtext::TextRoom(FText.size(), FIndent));
    bool surrogate = false;
    char* end = objtext::PutText(p, FText, FIndent, &surrogate);
    if (!surrogate) return Done(end);
    Done(p);
    BinaryText();
  }
  // FText (which holds a surrogate) as the conversion shows it after the binary writer's choice of form.
  void BinaryText() {
    FScratch.SetSize(0);
    {
      TDataWriterKv w(FScratch, FTexts);
      w.Text(FText);
      w.Flush();
    }
    Convert();
  }
  void ByVariant(const TMTDataFieldKv* Field, const TKvCell& C) {
    FScratch.SetSize(0);
    {
      TWriter w(&FScratch);
      Field->WriteDataToWriter(TKvCellAccess::ToVariant(C, FTexts), &w);
      w.FlushBuffer();
    }
    Done(Start(0));
    Convert();
  }
  void Convert() {
    FScratch.SetPosition(0);
    FSlow.clear();
    objtext::AppendValue(FSlow, &FScratch, FIndent);
    PutSlow();
  }

  TByteWriter FOut;
  char* FPos = nullptr;
  char* FEnd = nullptr;
  const TBlobTable& FTexts;
  const int FIndent;
  std::vector<TFieldTextKv> FFields;
  char FValueStart[48] = {};
  std::size_t FValueStartSize = 0;
  char FRecordStart[48] = {};
  std::size_t FRecordStartSize = 0;
  const sys::TCodePageTables* FCodePage = sys::SystemCodePageTables();
  std::u16string FText;
  std::string FSlow;
  TMemoryStream FScratch;
};

}  // namespace

void TRecordsListKv::WriteDataText(TStream* Stream, int Indent) const {
  const TMTDataStructKv* s = DataStruct();
  std::vector<const TMTDataFieldKv*> fields;
  for (int i = 0; s && i < s->Count(); ++i) fields.push_back(s->DataFields(i));
  TDataTextWriterKv text(*Stream, *FTexts, fields, Indent + 2);
  text.Put("(");
  for (const TMemoryRecordKv *r = FTree.First(), *next = nullptr; r; r = next) {
    // The next record is found (and its cells asked for) before this one is written, so that fetching
    // it from memory overlaps the writing.
    next = TRecordTreeKv::Next(r);
    if (next) __builtin_prefetch(next->Cells());
    if (r->FUpdateStatus == usDeleted) continue;  // a pending cached delete is no row of the table
    text.OpenRecord();
    const TKvCell* cells = r->Cells();
    if (static_cast<size_t>(r->FCount) > text.FieldCount()) throw EWriteError(msg::SWriteError);
    for (int i = 0; i < r->FCount; ++i) text.Cell(static_cast<size_t>(i), cells[i]);
    text.CloseRecord();
  }
  text.Put(")");
  text.Flush();
}
