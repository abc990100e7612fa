// The SQL script export of a table, a view and a database (contract in MdbSQLExport.h).
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/storage/MdbSQLExport.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mdb/runtime/MdbCodecs.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbDateFormat.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbSQLText.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/QuotedText.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {

constexpr char16_t CRLF[] = u"\r\n";

String Num(Int64 V) { return IntToStr(V); }

String TypeName(TMdbAdvancedFieldType T) { return AnsiToString(TypesToTypeName(T)); }

bool IsCharacterType(TMdbAdvancedFieldType T) {
  return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString || T == aftBytes || T == aftVarBytes;
}

bool IsBlobType(TMdbAdvancedFieldType T) {
  return T == aftBlob || T == aftGraphic || T == aftMemo || T == aftFormattedMemo || T == aftWideMemo;
}

const char16_t* CompressionName(TMdbCompressionAlgorithm A) {
  switch (A) {
    case acaZLIB: return u"ZLIB";
    case acaBZIP: return u"BZIP";
    case acaPPM: return u"PPM";
    default: return u"NONE";
  }
}

// 'text' with every inner quote doubled.
String Quoted(std::u16string_view Text) {
  String Out;
  Out.reserve(Text.size() + 2);
  AppendQuoted(Out, Text);
  return Out;
}

// Bytes as the script writes a binary value: in Base64, read back by TOBLOB.
String BytesLiteral(const void* Data, Int64 Size) {
  if (Size > INT32_MAX) throw ERangeError(msg::SRangeError);
  return u"TOBLOB ('" + BufferToMIME64(Data, static_cast<std::int32_t>(Size)) + u"',MIME64)";
}

// Text of the system code page (a narrow text column's value, a MEMO's default) as the script writes
// it: quoted, as the script's text is UTF-16; bytes the code page does not read back the same (text
// written as bytes) as bytes, which a text column takes as they are.
String NarrowTextLiteral(std::string_view Bytes) {
  const std::u16string Text = sys::AnsiToUtf16(Bytes);
  if (sys::Utf16ToAnsi(Text) == Bytes) return Quoted(Text);
  return BytesLiteral(Bytes.data(), static_cast<Int64>(Bytes.size()));
}

// A binary floating-point number as the script writes it: the shortest decimal the parser reads back
// as the same double (a SINGLE is written as the double it is, which the column takes exactly), with a
// point or an exponent where it has a fraction; negative zero keeps its sign.
String FloatText(double D) {
  char Buf[64];
  const auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, D);
  std::string Text(Buf, Ec == std::errc() ? End : Buf);
  if (Text == "-0") Text = "-0.0";
  return AnsiToString(Text);
}

// An EXTENDED value: an integer it holds exactly (any LARGEINT: more digits than a double keeps) as
// that integer, any other as the double it holds.
String ExtendedText(const TMdbVariant& V) {
  TExtended80Rec Bytes{};
  std::memcpy(Bytes.data(), V.PData(), std::min<std::size_t>(Bytes.size(), static_cast<std::size_t>(V.DataSize())));
  if (std::int64_t I = 0; TryExtendedToInt64(Bytes, I) && Int64ToExtended(I) == Bytes) return IntToStr(I);
  return FloatText(ExtendedToDouble(Bytes));
}

// A date, time or date-time as TODATE reads it back: its parts from the engine's own day number and
// milliseconds (a date alone at midnight, a time alone on 1899-12-30), the year in four digits as the
// mask's YYYY reads exactly four.
String MomentText(const TMdbVariant& V) {
  const TMdbDateParts P = MdbDateParts(MdbMoment(V.AsMdbDateTime()));
  return u"TODATE('" + Num(P.Month) + u"/" + Num(P.Day) + u"/" + Format(u"%.4d", {int(P.Year)}) + u" " + Num(P.Hour) +
         u":" + Num(P.Minute) + u":" + Num(P.Second) + u":" + Num(P.MSecond) + u"','M/D/YYYY H24:N:S:Z')";
}

// A routine's text as the script writes it: without the blanks it ends in, closed by ";" unless its
// last statement is closed already (after a comment that ends the text, on a line of its own), so that
// the statement after it in the script does not run into it. Run again, the text is kept with that
// ";", and the next script writes it the same.
String ClosedStatement(const String& Text) {
  bool Closed = false;
  std::size_t ContentEnd = 0, End = Text.size();
  while (End > 0 && IsWhiteSpace(Text[End - 1])) --End;
  MdbSQLScan(
      std::u16string_view(Text).substr(0, End),
      [&](std::size_t i) {
        Closed = false;
        return ContentEnd = MdbSQLQuotedEnd(Text, i);
      },
      [&](std::size_t i) {
        if (!IsWhiteSpace(Text[i])) {
          Closed = Text[i] == u';';
          ContentEnd = i + 1;
        }
        return std::size_t(1);
      });
  const String Kept = Text.substr(0, End);
  if (Closed) return Kept;
  return Kept + (ContentEnd >= End ? u";" : u"\r\n;");
}

// The order in which the script makes the routines: each after every other one its text calls (a
// body's call is looked up when the routine is made), the registry's order otherwise; routines that call
// each other round keep the registry's order among them.
std::vector<std::int32_t> RoutineOrder(const TMdbWideStringList& Names, const TMdbWideStringList& Texts) {
  const auto n = static_cast<std::size_t>(Names.Count());
  std::vector<String> Upper(n);
  for (std::size_t i = 0; i < n; ++i) Upper[i] = UpperCaseWide(Names.Strings(static_cast<std::int32_t>(i)));
  std::vector<std::vector<std::size_t>> Calls(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      TMdbLexer L(Texts.Strings(static_cast<std::int32_t>(i)));
      while (L.GetNextCommand()) {
        const std::vector<TToken>& T = L.CurrentCommand().Tokens;
        for (std::size_t k = 0; k + 1 < T.size(); ++k) {
          if (T[k].TokenType != tktString || T[k + 1].TokenType != tktLeftParenthesis) continue;
          const String Called = UpperCaseWide(T[k].Text);
          for (std::size_t j = 0; j < n; ++j)
            if (j != i && Upper[j] == Called) Calls[i].push_back(j);
        }
      }
    } catch (const Exception&) {
      // A text the lexer refuses calls nothing it can name: it keeps its place.
    }
  }
  std::vector<Byte> Seen(n, 0);
  std::vector<std::int32_t> Order;
  Order.reserve(n);
  const auto Visit = [&](const auto& Self, std::size_t i) -> void {
    if (Seen[i] != 0) return;
    Seen[i] = 1;
    for (std::size_t j : Calls[i]) Self(Self, j);
    Order.push_back(static_cast<std::int32_t>(i));
  };
  for (std::size_t i = 0; i < n; ++i) Visit(Visit, i);
  return Order;
}

class TExporter {
 public:
  TExporter(TMdbCursor* Cursor, const TMdbSQLExportOptions& Options) : C(Cursor), O(Options) {
    IsView = C->IsView();
    Name = ObjectName(IsView ? C->ViewName() : C->FTableName);
    if (!IsView && C->FInMemory) Name = u"MEMORY " + Name;
  }

  void Run(String& Script, String& ForeignKeys) {
    if (O.ExportStructure && !IsView) {
      // Read once: the CREATE statement sets each counter so, and the rows are measured against it.
      FCounters.assign(static_cast<std::size_t>(C->FieldDefs().Count()), 0);
      for (std::int32_t i = 0; i < C->FieldDefs().Count(); ++i)
        if (C->FieldDefs().GetDef(i)->IsAutoInc()) FCounters[static_cast<std::size_t>(i)] = C->AutoincCounter(i);
    }
    if (O.ExportStructure) {
      // IF EXISTS: the script runs into a database without the object as well as over the one it
      // was taken from, where dropping a table has already dropped the views that read it.
      // CASCADE takes the views that read it and the keys between it and other tables: only a script
      // that makes those again may say it; without it the drop is refused where it would take them.
      if (O.AddDropTableCommand)
        Script += (IsView ? u"DROP VIEW IF EXISTS " : u"DROP TABLE IF EXISTS ") + Name +
                  (Cascade() ? u" CASCADE;" : u";") + CRLF;
      Script += IsView ? CreateView() : CreateTable();
    }
    if (O.ExportForeignKeys && !IsView) ForeignKeys += ForeignKeyStatements();
    if (IsView) return;
    if (O.ExportIndexes) Script += Indexes();
    if (O.ExportData) Data(Script);
  }

 private:
  String ObjectName(const String& N) const { return SQLNameText(N, O.UseBracketsForNames); }

  // Whether the DROP may say CASCADE: what it takes with it (views, foreign keys) is made again.
  bool Cascade() const {
    if (!O.ViewsMadeAgain) return false;
    if (IsView || O.ExportForeignKeys) return true;
    for (std::int32_t i = 0; i < C->ConstraintDefs().Count(); ++i) {
      const TMdbConstraintType T = C->ConstraintDefs().GetDef(i)->ConstraintType();
      if (T == ctFK || T == ctFKAction) return false;
    }
    return true;
  }

  // A value as the script writes it, in the form the engine's SQL reads back as the same value: text
  // quoted (a large text's value ends at its terminator), numbers with "." and every digit they
  // need, dates through TODATE, byte strings and binary BLOB bytes through TOBLOB as the rows' are.
  String ValueText(const TMdbVariant& V) const {
    if (V.IsNull()) return u"NULL";
    const TMdbBaseFieldType T = V.DataType();
    if (T == bftBlob) {
      const TBlobColumnBytes Bytes(bftBlob, V);
      return BytesLiteral(Bytes.Data(), Bytes.Size());
    }
    if (T == bftBytes || T == bftVarBytes) return BytesLiteral(V.PData(), V.DataSize());
    if (IsWideStringBaseType(T)) {
      String Text = V.AsWideString();
      if (const std::size_t End = Text.find(u'\0'); End != String::npos) Text.resize(End);
      return Quoted(Text);
    }
    if (IsStringBaseType(T)) {
      const auto* Data = reinterpret_cast<const char*>(V.PData());
      const auto Size = static_cast<std::size_t>(std::max(V.DataSize(), 0));
      const void* End = Data != nullptr ? std::memchr(Data, 0, Size) : nullptr;
      return NarrowTextLiteral(std::string_view(Data, End != nullptr ? static_cast<const char*>(End) - Data : Size));
    }
    if (IsDateTimeBaseType(T)) return MomentText(V);
    if (T == bftSingle || T == bftDouble) return FloatText(V.AsDouble());
    if (T == bftExtended) return ExtendedText(V);
    String Text = AnsiToString(V.AsString());
    if (V.IsNumericDataType()) {
      const char16_t Sep = FormatSettings().DecimalSeparator;
      if (Sep != u'.')
        for (char16_t& c : Text)
          if (c == Sep) c = u'.';
    }
    return Text;
  }

  String ColumnList(const TMdbIndexDef& I, const char16_t* Separator, bool Indented) const {
    String Out;
    for (std::int32_t k = 0; k < I.ColumnCount(); ++k) {
      const TMdbIndexColumn& Col = I.GetIndexColumn(k);
      if (k > 0) Out += Separator;
      if (Indented) Out += u'\t';
      Out += ObjectName(Col.FieldName);
      if (Col.Descending) Out += u" DESC";
      if (Col.CaseInsensitive) Out += u" NOCASE";
    }
    return Out;
  }

  // An autoincrement column's type and counter: its INITIALVALUE is where the counter stands (State),
  // the state a table is made with, so that the table the script makes hands out what this one would.
  static String CounterDefinition(const TMdbFieldDef& F, Int64 State) {
    return TypeName(aftAutoInc) + u" (" + TypeName(F.FAdvancedFieldType) + u" INITIALVALUE " + Num(State) +
           u" INCREMENT " + Num(F.FAutoincIncrement) + u" " +
           (F.FAutoincMinValue == 0 ? String(u"NOMINVALUE") : u"MINVALUE " + Num(F.FAutoincMinValue)) + u" " +
           (F.FAutoincMaxValue == INT64_MAX ? String(u"NOMAXVALUE") : u"MAXVALUE " + Num(F.FAutoincMaxValue)) + u" " +
           (F.FAutoincCycled ? u"CYCLED" : u"NOCYCLED") + u")";
  }

  // FieldNo: the column's number in the table's field definitions.
  String ColumnDefinition(const TMdbFieldDef& F, std::int32_t FieldNo) const {
    String Out = ObjectName(F.Name());
    const TMdbAdvancedFieldType T = F.FAdvancedFieldType;
    if (IsAutoIncAdvancedType(T)) {
      Out += u"  " + CounterDefinition(F, FCounters[static_cast<std::size_t>(FieldNo)]);
    } else {
      Out += u" " + TypeName(T);
      if (IsCharacterType(T)) Out += u" (" + Num(F.FFieldSize) + u")";
    }
    if (IsBlobType(T))
      Out += u" BLOBBLOCKSIZE " + Num(F.FBLOBBlockSize) + u" BLOBCOMPRESSIONALGORITHM " +
             CompressionName(F.FBLOBCompressionAlgorithm) + u" BLOBCOMPRESSIONMODE " + Num(F.FBLOBCompressionMode);
    if (F.FDefaultValue && !F.FDefaultValue->IsNull()) Out += u" DEFAULT " + ValueText(*F.FDefaultValue);
    const String Upper = UpperCaseWide(F.Name());
    for (std::int32_t i = 0; i < C->ConstraintDefs().Count(); ++i) {
      const TMdbConstraintDef* D = C->ConstraintDefs().GetDef(i);
      if (const auto* N = dynamic_cast<const TMdbConstraintDefNotNull*>(D)) {
        if (UpperCaseWide(N->ColumnName) == Upper) Out += u" NOT NULL";
      } else if (const auto* K = dynamic_cast<const TMdbConstraintDefCheck*>(D)) {
        if (UpperCaseWide(K->ColumnName) != Upper) continue;
        if (K->MinValue && !K->MinValue->IsNull()) Out += u" MINVALUE " + ValueText(*K->MinValue);
        if (K->MaxValue && !K->MaxValue->IsNull()) Out += u" MAXVALUE " + ValueText(*K->MaxValue);
      }
    }
    return Out;
  }

  String Comment() const {
    // The comment is quoted like any text: a quote inside it would otherwise end the statement.
    return C->Comment().empty() ? String() : u" COMMENT " + Quoted(C->Comment());
  }

  String CreateTable() const {
    String Out = u"CREATE TABLE " + Name + u" (" + CRLF;
    for (std::int32_t i = 0; i < C->FieldDefs().Count(); ++i) {
      if (i > 0) Out += String(u",") + CRLF;
      Out += u"\t";
      Out += ColumnDefinition(*C->FieldDefs().GetDef(i), i);
    }
    for (std::int32_t i = 0; i < C->IndexDefs().Count(); ++i) {
      const TMdbIndexDef& I = *C->IndexDefs().GetDef(i);
      if (!I.FPrimary) continue;
      Out += String(u",") + CRLF + u"PRIMARY KEY " + ObjectName(I.Name()) + u" (" + ColumnList(I, u", ", false) + u")";
    }
    return Out + CRLF + u")" + Comment() + u";" + CRLF;
  }

  String CreateView() const {
    String Out = u"CREATE VIEW " + Name + u" ";
    // Each name as the script writes every other: a name that needs its brackets reads back only in them.
    const std::vector<String>& Columns = C->ViewColumnNames();
    for (std::size_t i = 0; i < Columns.size(); ++i) Out += (i == 0 ? u"(" : u",") + ObjectName(Columns[i]);
    if (!Columns.empty()) Out += u") ";
    Out += String(u"AS") + CRLF + C->ViewSelect() + CRLF;
    if (C->IsViewWithCheckOption()) Out += u"WITH CHECK OPTION";
    return Out + Comment() + u";" + CRLF;
  }

  String Indexes() const {
    String Out;
    for (std::int32_t i = 0; i < C->IndexDefs().Count(); ++i) {
      const TMdbIndexDef& I = *C->IndexDefs().GetDef(i);
      if (I.FPrimary) continue;
      const String IndexName = ObjectName(I.Name());
      if (O.AddDropIndexCommand) Out += u"DROP INDEX IF EXISTS " + Name + u"." + IndexName + u";" + CRLF;
      Out += String(u"CREATE ") + (I.FUnique ? u"UNIQUE " : u"") + u"INDEX " + IndexName + u" ON " + Name + u" (" + CRLF +
             ColumnList(I, u",\r\n", true) + CRLF + u");" + CRLF;
    }
    return Out;
  }

  String ForeignKeyStatements() const {
    String Out;
    bool First = true;
    for (std::int32_t i = 0; i < C->ConstraintDefs().Count(); ++i) {
      const TMdbConstraintDef* D = C->ConstraintDefs().GetDef(i);
      if (D->ConstraintType() != ctFK) continue;
      const auto* K = static_cast<const TMdbConstraintDefForeignKeyAction*>(D);
      if (!First) Out += CRLF;
      First = false;
      Out += u"ALTER TABLE " + Name + u" ADD FOREIGN KEY " + ObjectName(K->Name()) + u" (";
      for (std::size_t k = 0; k < K->Columns.size(); ++k) {
        if (k > 0) Out += u", ";
        Out += ObjectName(K->Columns[k].ColumnName);
      }
      Out += u") REFERENCES " + ObjectName(K->ReferencedTableName) + u" ";
      if (K->MatchType == cfkmtFull) Out += u"MATCH FULL ";
      if (K->MatchType == cfkmtPartial) Out += u"MATCH PARTIAL ";
      Out += Action(K->DeleteAction, u"ON DELETE ") + Action(K->UpdateAction, u" ON UPDATE ") + u";";
    }
    return Out;
  }

  static String Action(TMdbConstraintForeignKeyAction A, const char16_t* Lead) {
    switch (A) {
      case cfkaCascade: return Lead + String(u"CASCADE");
      case cfkaSetNull: return Lead + String(u"SET NULL");
      case cfkaSetDefault: return Lead + String(u"SET DEFAULT");
      case cfkaNoAction: return Lead + String(u"NO ACTION");
      default: return String();
    }
  }

  // A BLOB field's value: NULL when empty, else its bytes in Base64; a wide MEMO's text quoted, as an
  // INSERT stores the bytes of a binary value in it as 8-bit text.
  String BlobText(std::int32_t FieldNo, bool WideText) {
    TMdbStream* S = C->InternalCreateBlobStream(false, FieldNo, bomRead);
    struct TClose {
      TMdbCursor* C;
      std::int32_t FieldNo;
      ~TClose() {
        try {
          C->InternalCloseBLOB(FieldNo);
        } catch (...) {
        }
      }
    } Close{C, FieldNo};
    const Int64 Size = S ? S->Size() : 0;
    if (Size <= 0) return u"NULL";
    if (Size > INT32_MAX) throw ERangeError(msg::SRangeError);
    TMdbBufferOwner Bytes;
    Bytes.Reset(MdbMemoryManager->AllocMem(static_cast<std::int32_t>(Size)));
    S->SetPosition(0);
    S->ReadBuffer(Bytes.Get(), Size);
    if (WideText) {
      std::u16string Text(static_cast<std::size_t>(Size / 2), u'\0');
      std::memcpy(Text.data(), Bytes.Get(), Text.size() * 2);
      if (const std::size_t End = Text.find(u'\0'); End != std::u16string::npos) Text.resize(End);
      return Text.empty() ? String(u"NULL") : Quoted(Text);
    }
    return BytesLiteral(Bytes.Get(), Size);
  }

  void Data(String& Script) {
    const TMdbFieldDefs& Fields = C->VisibleFieldDefs();
    bool HasBlob = false;
    for (std::int32_t i = 0; i < Fields.Count(); ++i) HasBlob |= Fields.GetDef(i)->IsBlob();
    String Columns;
    if (HasBlob && !O.ExportBLOBFields) {
      Columns = u"(";
      bool First = true;
      for (std::int32_t i = 0; i < Fields.Count(); ++i) {
        if (Fields.GetDef(i)->IsBlob()) continue;
        if (!First) Columns += u", ";
        First = false;
        Columns += ObjectName(Fields.GetDef(i)->Name());
      }
      Columns += u") ";
    }
    const String Head = u"INSERT INTO " + Name + u" " + Columns + u"VALUES (" + CRLF;
    // Where each counter the CREATE statement sets stands once the rows are in (they move it as an
    // INSERT's own values do, TMdbSequenceDef::Follow), and the column it counts.
    struct TRunBack {
      std::int32_t Visible, Column;
      Int64 Increment, State;
    };
    std::vector<TRunBack> Counters;
    if (O.ExportStructure)
      for (std::int32_t i = 0; i < Fields.Count(); ++i) {
        const TMdbFieldDef& F = *Fields.GetDef(i);
        if (!F.IsAutoInc()) continue;
        const std::int32_t Column = F.FFieldNoReference >= 0 && F.FFieldNoReference < C->FieldDefs().Count() ? F.FFieldNoReference : i;
        Counters.push_back({i, Column, F.FAutoincIncrement, FCounters[static_cast<std::size_t>(Column)]});
      }

    // The cursor's place and record buffer come back whatever happens below.
    const TMdbSavedPosition Saved(*C);
    const TMdbRecordBuffer Fresh = C->AllocateRecordBuffer();
    const TMdbRecordBufferLoan Loan(*C, Fresh.get());
    C->ClearBLOBStreams(false);
    TMdbVariant Value;
    C->InternalFirst();
    while (C->GetRecordBuffer(grmNext) == grrOK) {
      Script += Head;
      bool First = true;
      for (std::int32_t i = 0; i < Fields.Count(); ++i) {
        const bool Blob = Fields.GetDef(i)->IsBlob();
        if (Blob && !O.ExportBLOBFields) continue;
        if (!First) Script += String(u",") + CRLF;
        First = false;
        Script += u'\t';
        if (Blob) {
          Script += BlobText(i, Fields.GetDef(i)->FBaseFieldType == bftWideClob);
        } else {
          C->GetFieldValue(&Value, i, false, false);
          Script += ValueText(Value);
        }
      }
      Script += CRLF + String(u");") + CRLF;
      for (TRunBack& R : Counters) {
        C->GetFieldValue(&Value, R.Visible, false, false);
        if (!Value.IsNull()) R.State = TMdbSequenceDef::Followed(R.State, Value.AsInt64(), R.Increment);
      }
    }
    // Rows that moved a counter off its state (values from before it wrapped round, or ones an UPDATE
    // put past it), or rows another session added meanwhile: the counter is set where the table's
    // stands now. ALTER ... MODIFY giving INITIALVALUE sets it so, the column as it is otherwise.
    for (const TRunBack& R : Counters) {
      const Int64 State = C->AutoincCounter(R.Column);
      if (R.State == State) continue;
      const TMdbFieldDef& F = *C->FieldDefs().GetDef(R.Column);
      Script += u"ALTER TABLE " + Name + u" MODIFY (" + ObjectName(F.Name()) + u"  " + CounterDefinition(F, State) + u");" +
                CRLF;
    }
  }

  TMdbCursor* C;
  const TMdbSQLExportOptions& O;
  bool IsView = false;
  String Name;
  // Where each autoincrement column's counter stood as the structure was written, by field number.
  std::vector<Int64> FCounters;
};

}  // namespace

void MdbExportTableToSQL(TMdbCursor* Cursor, const TMdbSQLExportOptions& Options, String& Script, String& ForeignKeys) {
  if (Cursor == nullptr) throw EMdbException(EMdbNilPointer12139);
  // A closed cursor knows no fields: its script would create a table without columns.
  if (!Cursor->IsView() && !Cursor->IsOpen())
    throw EMdbException(EMdbExportTableNotOpen, {Cursor->FTableName});
  TExporter(Cursor, Options).Run(Script, ForeignKeys);
}

String TMdbCursor::ExportTableToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                    bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                    bool UseBracketsForNames, bool ExportForeignKeys) {
  const TMdbSQLExportOptions O{ExportStructure, AddDropTableCommand, ExportIndexes,      AddDropIndexCommand,
                               ExportData,      ExportBLOBFields,    UseBracketsForNames, ExportForeignKeys};
  String Script, ForeignKeys;
  MdbExportTableToSQL(this, O, Script, ForeignKeys);
  return Script + ForeignKeys;
}

String TMdbLocalSession::ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                             bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                             bool UseBracketsForNames, bool ExportForeignKeys,
                                             bool ExportStoredFunctions, bool ExportViews) {
  TMdbSQLExportOptions O{ExportStructure, AddDropTableCommand, ExportIndexes,      AddDropIndexCommand,
                         ExportData,      ExportBLOBFields,    UseBracketsForNames, ExportForeignKeys};
  // Dropping a table with CASCADE takes the views reading it: this script makes them again when it
  // writes its views.
  O.ViewsMadeAgain = ExportViews;
  String Result, ForeignKeys;
  TMdbWideStringList Names;
  GetTablesList(&Names);
  if (Names.Count() == 0) return Result;
  // A routine made again over the database it was taken from is dropped first, as its tables are.
  const auto Routines = [&] {
    TMdbWideStringList RoutineNames, Texts;
    GetStoredFunctions(&RoutineNames, &Texts, false);
    for (const std::int32_t i : RoutineOrder(RoutineNames, Texts)) {
      Result += CRLF;
      if (AddDropTableCommand)
        Result += u"DROP FUNCTION IF EXISTS " + SQLNameText(RoutineNames.Strings(i), UseBracketsForNames) + u";" + CRLF;
      Result += ClosedStatement(Texts.Strings(i)) + CRLF;
    }
  };
  // The tables first, then the routines, then the views, each in list order: a view is made again only
  // once every table its query reads and every routine it calls is there.
  for (std::int32_t k = 0; k < 2 * Names.Count(); ++k) {
    const bool ViewsPass = k >= Names.Count();
    if (k == Names.Count() && ExportStoredFunctions) Routines();
    const String Name = Names.Strings(ViewsPass ? k - Names.Count() : k);
    std::unique_ptr<TMdbViewDef> View = FindView(Name);
    if (static_cast<bool>(View) != ViewsPass || (View && !ExportViews)) continue;
    // A view's script is the text of its definition: its query is neither run nor planned, so the
    // export reads no row through it, calls no routine and waits for none of the tables it reads.
    std::unique_ptr<TMdbCursor> C = View ? CreateViewDefinitionCursor(Name, *View) : CreateCursor(Name, false);
    C->FExclusive = false;
    C->FReadOnly = true;
    C->FInMemory = InMemory;
    C->FTemporary = Temporary;
    if (!C->IsView()) C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    String Keys;
    try {
      MdbExportTableToSQL(C.get(), O, Result, Keys);
    } catch (...) {
      if (!C->IsView()) C->CloseTable();
      throw;
    }
    if (!C->IsView()) C->CloseTable();
    if (!Keys.empty()) {
      if (!ForeignKeys.empty()) ForeignKeys += CRLF;
      ForeignKeys += Keys;
    }
  }
  if (ExportForeignKeys) Result += CRLF + ForeignKeys;
  return Result;
}
