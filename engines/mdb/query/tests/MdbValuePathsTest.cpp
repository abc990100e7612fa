// One value written into one column by every path that writes values: INSERT VALUES, a prepared
// INSERT (on its own row path and through the dataset), INSERT ... SELECT (straight into the target
// and through the dataset), UPDATE row by row and in one storage step (a constant, a value read from
// the row), the dataset's Post of an engine value, a table component's field (its Variant on a new
// row and on an edited one, and the setter of the value's own kind: AsFloat, AsString, AsLargeInt,
// ...) and the bulk copy between datasets. Each path stores the same bytes, or refuses the value with
// the same reason: one conversion per source and column type.
#include <cstdio>
#include <cstdlib>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "platform/db/FieldDefs.h"

namespace {

enum class TPath {
  InsertValues,
  PreparedInsert,
  PreparedInsertViaDataSet,
  InsertSelect,
  InsertSelectViaDataSet,
  UpdateRowByRow,
  UpdateInBulk,
  UpdateInBulkFromRow,
  DataSetPost,
  TableField,
  TableFieldOnEdit,
  TableFieldByKind,
  BulkCopy,
};

const std::pair<TPath, const char*> kPaths[] = {
    {TPath::InsertValues, "INSERT VALUES"},
    {TPath::PreparedInsert, "prepared INSERT"},
    {TPath::PreparedInsertViaDataSet, "prepared INSERT through the dataset"},
    {TPath::InsertSelect, "INSERT ... SELECT"},
    {TPath::InsertSelectViaDataSet, "INSERT ... SELECT through the dataset"},
    {TPath::UpdateRowByRow, "UPDATE row by row"},
    {TPath::UpdateInBulk, "UPDATE in bulk"},
    {TPath::UpdateInBulkFromRow, "UPDATE in bulk from the row"},
    {TPath::DataSetPost, "the dataset's Post"},
    {TPath::TableField, "a table component's field"},
    {TPath::TableFieldOnEdit, "a table component's field on an edited row"},
    {TPath::TableFieldByKind, "a table component's field set by the value's kind"},
    {TPath::BulkCopy, "the bulk copy"},
};

struct TValueCase {
  const char* Column;  // the target column's type
  const char* Source;  // the value's type where a path reads it from a column
  const char* Value;   // the value as SQL writes it
  // What the column shows afterwards; nullptr: refused, every path's error holding Refusal.
  const char* Stored;
  const char* Refusal = nullptr;
  // For a MONEY column: the stored amount times 100,000, which shows a fifth decimal kept.
  const char* Scaled = nullptr;
};

constexpr const char* kCurrencyRange = "The allowed range is -922337203685477.5808 to 922337203685477.5807";

const TValueCase kCases[] = {
    // Every integer width at its bounds and one past.
    {"SHORTINT", "LARGEINT", "-128", "-128"},
    {"SHORTINT", "LARGEINT", "127", "127"},
    {"SHORTINT", "LARGEINT", "128", nullptr, "128 is not a valid value for field 'v'. The allowed range is -128 to 127"},
    {"SHORTINT", "LARGEINT", "-129", nullptr, "-129 is not a valid value for field 'v'"},
    {"BYTE", "LARGEINT", "0", "0"},
    {"BYTE", "LARGEINT", "255", "255"},
    {"BYTE", "LARGEINT", "256", nullptr, "256 is not a valid value for field 'v'. The allowed range is 0 to 255"},
    {"BYTE", "LARGEINT", "-1", nullptr, "-1 is not a valid value for field 'v'"},
    {"SMALLINT", "LARGEINT", "-32768", "-32768"},
    {"SMALLINT", "LARGEINT", "32767", "32767"},
    {"SMALLINT", "LARGEINT", "32768", nullptr, "32768 is not a valid value for field 'v'"},
    {"SMALLINT", "LARGEINT", "-32769", nullptr, "-32769 is not a valid value for field 'v'"},
    {"WORD", "LARGEINT", "65535", "65535"},
    {"WORD", "LARGEINT", "65536", nullptr, "65536 is not a valid value for field 'v'"},
    {"WORD", "LARGEINT", "-1", nullptr, "-1 is not a valid value for field 'v'"},
    {"INTEGER", "LARGEINT", "-2147483648", "-2147483648"},
    {"INTEGER", "LARGEINT", "2147483647", "2147483647"},
    {"INTEGER", "LARGEINT", "2147483648", nullptr, "2147483648 is not a valid value for field 'v'"},
    {"INTEGER", "LARGEINT", "-2147483649", nullptr, "-2147483649 is not a valid value for field 'v'"},
    {"CARDINAL", "LARGEINT", "4294967295", "4294967295"},
    {"CARDINAL", "LARGEINT", "4294967296", nullptr, "4294967296 is not a valid value for field 'v'"},
    {"CARDINAL", "LARGEINT", "-1", nullptr, "-1 is not a valid value for field 'v'"},
    {"LARGEINT", "LARGEINT", "9223372036854775807", "9223372036854775807"},
    {"LARGEINT", "LARGEINT", "-9223372036854775807", "-9223372036854775807"},
    // A float into an integer column: toward zero, then the column's range.
    {"INTEGER", "DOUBLE", "2.75", "2"},
    {"INTEGER", "DOUBLE", "-2.75", "-2"},
    {"SMALLINT", "DOUBLE", "2.5", "2"},
    {"BYTE", "DOUBLE", "255.6", "255"},
    {"BYTE", "DOUBLE", "-0.5", "0"},
    {"BYTE", "DOUBLE", "256.2", nullptr, "256 is not a valid value for field 'v'"},
    {"INTEGER", "DOUBLE", "2147483647.9", "2147483647"},
    {"INTEGER", "DOUBLE", "2147483648.5", nullptr, "is not a valid value for field 'v'"},
    {"INTEGER", "DOUBLE", "1e300", nullptr, "1E300 is not a valid value for field 'v'"},
    {"LARGEINT", "DOUBLE", "-2.75", "-2"},
    // A float past LARGEINT's range is refused, not wrapped to its smallest value.
    {"LARGEINT", "DOUBLE", "9223372036854775808.0", nullptr, "is not a valid value for field 'v'"},
    {"LARGEINT", "DOUBLE", "-9223372036854777856.0", nullptr, "is not a valid value for field 'v'"},
    {"LARGEINT", "DOUBLE", "1e300", nullptr, "1E300 is not a valid value for field 'v'"},
    {"LARGEINT", "DOUBLE", "-9223372036854774784.0", "-9223372036854774784"},
    // MONEY at and past its range.
    {"MONEY", "DOUBLE", "922337203685477", "922337203685477.000"},
    {"MONEY", "DOUBLE", "-922337203685477", "-922337203685477.000"},
    {"MONEY", "DOUBLE", "1.25", "1.250"},
    {"MONEY", "DOUBLE", "1e16", nullptr, kCurrencyRange},
    {"MONEY", "DOUBLE", "-1e16", nullptr, kCurrencyRange},
    {"MONEY", "DOUBLE", "1e300", nullptr, kCurrencyRange},
    {"MONEY", "LARGEINT", "9000000000000000000", nullptr, kCurrencyRange},
    // DOUBLE.
    {"DOUBLE", "DOUBLE", "1.5", "1.500"},
    {"DOUBLE", "DOUBLE", "-0.125", "-0.125"},
    {"DOUBLE", "LARGEINT", "7", "7.000"},
    // Dates and date-times.
    {"DATE", "DATE", "CAST('2020/01/02' AS DATE)", "2020/1/2"},
    {"DATETIME", "DATETIME", "CAST('2020/01/02 10:11:12' AS DATETIME)", "2020/1/2 10:11:12"},
    {"BOOLEAN", "BOOLEAN", "TRUE", "1"},
    {"BOOLEAN", "BOOLEAN", "FALSE", "0"},
    // Text at its width and one over, in characters of the system code page that take two bytes.
    {"VARCHAR(4)", "VARCHAR(20)", "'abcd'", "abcd"},
    {"VARCHAR(4)", "VARCHAR(20)", "'abcde'", nullptr, "does not fit field 'v' of size 4"},
    {"VARCHAR(4)", "VARCHAR(20)", "'\xE4\xB8\xAD\xE6\x96\x87'", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"VARCHAR(4)", "VARCHAR(20)", "'a\xE4\xB8\xAD\xE6\x96\x87'", nullptr, "does not fit field 'v' of size 4"},
    {"VARCHAR(4)", "VARCHAR(20)", "'\xE4\xB8\xAD\xE6\x96\x87z'", nullptr, "does not fit field 'v' of size 4"},
    {"WIDESTRING(3)", "WIDESTRING(20)", "'xyz'", "xyz"},
    {"WIDESTRING(3)", "WIDESTRING(20)", "'wxyz'", nullptr, "does not fit field 'v' of size 3"},
    {"WIDESTRING(3)", "WIDESTRING(20)", "'\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD'", "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD"},
    // Empty text is NULL.
    {"VARCHAR(4)", "VARCHAR(20)", "''", "NULL"},
    {"WIDESTRING(3)", "WIDESTRING(20)", "''", "NULL"},
    // Text into a number, MONEY or a Boolean: read as the number it spells, blanks around it ignored;
    // empty text is NULL; a Boolean is True for "1" and "TRUE".
    {"INTEGER", "VARCHAR(20)", "'2.5'", nullptr, "'2.5' is not a valid integer value for field 'v'"},
    {"INTEGER", "VARCHAR(20)", "' 7 '", "7"},
    {"INTEGER", "VARCHAR(20)", "'1'", "1"},
    {"INTEGER", "VARCHAR(20)", "''", "NULL"},
    {"INTEGER", "VARCHAR(20)", "'TRUE'", nullptr, "'TRUE' is not a valid integer value for field 'v'"},
    {"SHORTINT", "VARCHAR(20)", "'-129'", nullptr, "-129 is not a valid value for field 'v'"},
    {"BYTE", "VARCHAR(20)", "'300'", nullptr, "300 is not a valid value for field 'v'. The allowed range is 0 to 255"},
    {"CARDINAL", "VARCHAR(20)", "'4294967295'", "4294967295"},
    {"LARGEINT", "VARCHAR(20)", "'-9223372036854775808'", "-9223372036854775808"},
    {"LARGEINT", "WIDESTRING(20)", "' 12 '", "12"},
    {"DOUBLE", "VARCHAR(20)", "'2.5'", "2.500"},
    {"DOUBLE", "VARCHAR(20)", "' 7 '", "7.000"},
    {"DOUBLE", "VARCHAR(20)", "''", "NULL"},
    {"DOUBLE", "VARCHAR(20)", "'abc'", nullptr, "'abc' is not a valid floating point value for field 'v'"},
    {"SINGLE", "VARCHAR(20)", "'0.5'", "0.500"},
    {"BOOLEAN", "VARCHAR(20)", "'1'", "1"},
    {"BOOLEAN", "VARCHAR(20)", "'TRUE'", "1"},
    {"BOOLEAN", "VARCHAR(20)", "' true '", "1"},
    {"BOOLEAN", "VARCHAR(20)", "'0'", "0"},
    {"BOOLEAN", "VARCHAR(20)", "'FALSE'", "0"},
    {"BOOLEAN", "VARCHAR(20)", "''", "NULL"},
    {"MONEY", "VARCHAR(20)", "'2.5'", "2.500", nullptr, "250000.000"},
    {"MONEY", "VARCHAR(20)", "''", "NULL"},
    {"MONEY", "VARCHAR(20)", "'1.2345'", "1.234", nullptr, "123450.000"},
    {"MONEY", "VARCHAR(20)", "'x'", nullptr, "'x' is not a valid floating point value for field 'v'"},
    {"VARCHAR(4)", "VARCHAR(20)", "'TRUE'", "TRUE"},
    // Numbers into a Boolean, and a Boolean into numbers.
    {"BOOLEAN", "LARGEINT", "2", "1"},
    {"BOOLEAN", "LARGEINT", "0", "0"},
    {"BOOLEAN", "DOUBLE", "0.5", "1"},
    {"INTEGER", "BOOLEAN", "TRUE", "1"},
    {"DOUBLE", "BOOLEAN", "FALSE", "0.000"},
    // MONEY is kept to four decimals wherever it is stored: what is stored is what compares.
    {"MONEY", "DOUBLE", "1.2345", "1.234", nullptr, "123450.000"},
    {"MONEY", "DOUBLE", "0.00004", "0.000", nullptr, "0.000"},
    {"MONEY", "DOUBLE", "-0.00006", "-0.000", nullptr, "-10.000"},
    {"MONEY", "DOUBLE", "0.00006", "0.000", nullptr, "10.000"},
    {"MONEY", "DOUBLE", "2.71828", "2.718", nullptr, "271830.000"},
    {"MONEY", "LARGEINT", "7", "7.000", nullptr, "700000.000"},
    {"DOUBLE", "MONEY", "CAST(2.71828 AS MONEY)", "2.718", nullptr, "271830.000"},
    // A day number, milliseconds or a time of day that no calendar holds is refused, not stored to
    // fail every later read.
    {"DATE", "LARGEINT", "738960", "2024/3/15"},
    {"DATE", "LARGEINT", "1", "0001/1/1"},
    {"DATE", "LARGEINT", "3652059", "9999/12/31"},
    {"DATE", "LARGEINT", "0", nullptr, "30051"},
    {"DATE", "LARGEINT", "-1", nullptr, "30051"},
    {"DATE", "LARGEINT", "3652060", nullptr, "30051"},
    {"DATE", "LARGEINT", "2147483647", nullptr, "30051"},
    {"DATE", "DOUBLE", "738960.75", "2024/3/15"},
    {"TIME", "INTEGER", "49510000", "13:45:10"},
    {"TIME", "INTEGER", "0", "0:00:00"},
    {"TIME", "INTEGER", "86399999", "23:59:59"},
    {"TIME", "INTEGER", "-7", nullptr, "30051"},
    {"TIME", "INTEGER", "86400000", nullptr, "30051"},
    {"DATETIME", "LARGEINT", "738960", "2024/3/15"},
    {"DATETIME", "LARGEINT", "0", nullptr, "30051"},
    // A date and a time into numbers: the day number, the milliseconds.
    {"INTEGER", "DATE", "CAST('2024/03/15' AS DATE)", "738960"},
    {"INTEGER", "TIME", "CAST('13:45:10' AS TIME)", "49510000"},
    {"SMALLINT", "TIME", "CAST('13:45:10' AS TIME)", nullptr, "30051"},
    {"INTEGER", "DATETIME", "CAST('2024/03/15 13:45:10' AS DATETIME)", "738960"},
    // A date-time into a date is its date, into a time its time; a date into a time is midnight, a
    // time into a date-time lies on 1899-12-30.
    {"DATE", "TIMESTAMP", "CAST('1553/08/06 18:00:00' AS TIMESTAMP)", "1553/8/6"},
    {"DATE", "DATETIME", "CAST('1899/12/29 06:00:00' AS DATETIME)", "1899/12/29"},
    {"TIME", "DATETIME", "CAST('1899/12/29 06:00:00' AS DATETIME)", "6:00:00"},
    {"TIME", "DATETIME", "CAST('2024/03/15 00:00:00' AS DATETIME)", "0:00:00"},
    {"TIME", "DATE", "CAST('2024/03/15' AS DATE)", "0:00:00"},
    {"TIME", "DATETIME", "TODATE('00:00:00', 'HH24:NN:SS')", "0:00:00"},
    {"TIME", "DATETIME", "TODATE('2024-03-15 00:00:00', 'YYYY-MM-DD HH24:NN:SS')", "0:00:00"},
    {"DATETIME", "TIME", "CAST('13:45:10' AS TIME)", "1899/12/30 13:45:10"},
    {"DATETIME", "DATETIME", "CAST('1800/01/01 18:30:00' AS DATETIME)", "1800/1/1 18:30:00"},
    {"DATETIME", "DATETIME", "TODATE('1899-12-29 06:00:00', 'YYYY-MM-DD HH24:NN:SS')", "1899/12/29 6:00:00"},
    {"TIMESTAMP", "DATETIME", "CAST('1553/08/06 18:00:00' AS DATETIME)", "1553/8/6 18:00:00"},
    {"TIMESTAMP", "DATE", "CAST('2024/03/15' AS DATE)", "2024/3/15"},
    {"WIDESTRING(12)", "TIME", "CAST('13:45:10' AS TIME)", "13:45:10"},
    {"VARCHAR(12)", "DATE", "CAST('2024/03/15' AS DATE)", "2024/3/15"},
    // A Boolean or a MONEY amount has no date or time.
    {"DATE", "BOOLEAN", "TRUE", nullptr, "30052"},
    {"TIME", "BOOLEAN", "FALSE", nullptr, "30052"},
    {"DATE", "MONEY", "CAST(693594 AS MONEY)", nullptr, "30052"},
    {"DATETIME", "MONEY", "CAST(7 AS MONEY)", nullptr, "30052"},
    // Into a MEMO a value is its text, into a binary BLOB only text and bytes go.
    {"MEMO", "LARGEINT", "7", "7"},
    {"MEMO", "LARGEINT", "300", "300"},
    {"WIDEMEMO", "LARGEINT", "65", "65"},
    {"MEMO", "DOUBLE", "2.5", "2.5"},
    {"MEMO", "BOOLEAN", "TRUE", "True"},
    {"MEMO", "DATE", "CAST('2024/03/15' AS DATE)", "2024/3/15"},
    {"MEMO", "VARCHAR(20)", "'abc'", "abc"},
    {"WIDEMEMO", "WIDESTRING(20)", "'abc'", "abc"},
    {"BLOB", "LARGEINT", "7", nullptr, "30052"},
    {"BLOB", "BOOLEAN", "TRUE", nullptr, "30052"},
    {"GRAPHIC", "DOUBLE", "2.5", nullptr, "30052"},
    {"VARCHAR(20)", "MEMO", "'abc'", "abc"},
    {"VARCHAR(20)", "BLOB", "'abc'", "abc"},
    // NULL into each kind.
    {"INTEGER", "LARGEINT", "NULL", "NULL"},
    {"MONEY", "DOUBLE", "NULL", "NULL"},
    {"VARCHAR(4)", "VARCHAR(20)", "NULL", "NULL"},
    {"WIDESTRING(3)", "WIDESTRING(20)", "NULL", "NULL"},
    {"DATE", "DATE", "NULL", "NULL"},
};

bool IsDateKind(const std::string& T) { return T == "DATE" || T == "TIME" || T == "DATETIME" || T == "TIMESTAMP"; }
bool IsFloatKind(const std::string& T) { return T == "SINGLE" || T == "DOUBLE" || T == "EXTENDED"; }
bool IsIntegerKind(const std::string& T) {
  return T == "SHORTINT" || T == "SMALLINT" || T == "INTEGER" || T == "LARGEINT" || T == "BYTE" || T == "WORD" ||
         T == "CARDINAL" || T == "AUTOINC";
}

// Where a table component's field carries no engine type: a number into a date or time field is the
// platform's TDateTime, whichever setter or Variant brings it (MdbFieldSettersTest), where SQL's is the
// engine's day number; and a TIME read as a Variant or a TDateTime is a date-time on 1899-12-30 (in a
// number column its day, in a text column a date-time's text).
bool FieldLosesTheType(TPath Path, const std::string& Source, const std::string& Target) {
  const bool ThroughField =
      Path == TPath::TableField || Path == TPath::TableFieldOnEdit || Path == TPath::TableFieldByKind;
  if (ThroughField && (IsFloatKind(Source) || IsIntegerKind(Source)) && IsDateKind(Target)) return true;
  return ThroughField && Source == "TIME" && !IsDateKind(Target);
}

class MdbValuePaths : public MdbSqlTest {
 protected:
  struct TOutcome {
    std::string Shown;   // the column's value as a query shows it, or "refused"
    std::string Scaled;  // for a MONEY case, the amount times 100,000
    std::string Bytes;  // the slot's bytes in hexadecimal, "NULL" for a NULL
    std::string Error;
  };

  // The one row of c: its column v as shown and as stored. Empty when c holds no row.
  void ReadBack(TOutcome& Out, bool Scaled) {
    const std::vector<std::string> Rows = Select("SELECT v FROM c");
    if (Rows.size() != 1) {
      Out.Shown = Rows.empty() ? "no row" : std::to_string(Rows.size()) + " rows";
      return;
    }
    Out.Shown = Rows[0];
    if (Scaled) Out.Scaled = Select("SELECT CAST(v AS DOUBLE) * 100000.0 FROM c")[0];
    TMdbTable Table(Owner.get());
    Table.SetTableName(u"c");
    Table.Open();
    TMdbVariant V;
    Table.GetFieldValue(&V, 0);
    if (V.IsNull()) {
      Out.Bytes = "NULL";
    } else {
      static const char* const kHex = "0123456789ABCDEF";
      const auto* B = static_cast<const Byte*>(V.PData());
      for (std::int32_t i = 0; i < V.DataSize(); ++i) {
        Out.Bytes += kHex[B[i] >> 4];
        Out.Bytes += kHex[B[i] & 15];
      }
    }
    Table.Close();
  }

  // The paths that change c's one existing row rather than add one.
  static bool Updating(TPath Path) {
    return Path == TPath::UpdateRowByRow || Path == TPath::UpdateInBulk || Path == TPath::UpdateInBulkFromRow ||
           Path == TPath::TableFieldOnEdit;
  }

  // Sets Dest from Source by the setter of Source's own kind.
  static void SetByKind(TField& Dest, TField& Source) {
    if (Source.IsNull()) {
      Dest.Clear();
      return;
    }
    switch (Source.DataType()) {
      case ftString:
      case ftWideString:
      case ftMemo:
      case ftWideMemo:
      case ftBlob:
      case ftGraphic:
      case ftBytes: Dest.SetAsString(Source.AsString()); return;
      case ftFloat: Dest.SetAsFloat(Source.AsFloat()); return;
      case ftCurrency: Dest.SetAsCurrency(Source.AsCurrency()); return;
      case ftBoolean: Dest.SetAsBoolean(Source.AsBoolean()); return;
      case ftDate:
      case ftTime:
      case ftDateTime:
      case ftTimeStamp: Dest.SetAsDateTime(Source.AsDateTime()); return;
      case ftLargeint:
      case ftLongWord: Dest.SetAsLargeInt(Source.AsLargeInt()); return;
      default: Dest.SetAsInteger(Source.AsInteger()); return;
    }
  }

  TOutcome Run(const TValueCase& C, TPath Path) {
    Exec(std::string("CREATE TABLE s (v ") + C.Source + ")");
    Exec(std::string("INSERT INTO s VALUES (") + C.Value + ")");
    Exec(std::string("CREATE TABLE c (v ") + C.Column + ", src " + C.Source + ")");
    if (Updating(Path)) Exec("INSERT INTO c (src) SELECT v FROM s");
    TMdbTable Source(Owner.get());
    Source.SetTableName(u"s");
    Source.Open();
    TMdbDatabase* D = Source.Database();
    const bool ViaDataSet = Path == TPath::PreparedInsertViaDataSet || Path == TPath::InsertSelectViaDataSet ||
                            Path == TPath::UpdateRowByRow;
    // An insert or update event sends the rows through the dataset.
    if (ViaDataSet) {
      D->AfterInsertRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) {};
      D->AfterUpdateRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&,
                                const std::vector<TMdbVariant*>&) {};
    }
    TOutcome Out;
    try {
      Write(C, Path);
    } catch (const Exception& E) {
      Out.Error = StringToUTF8(E.Message());
    }
    D->AfterInsertRecord = nullptr;
    D->AfterUpdateRecord = nullptr;
    Source.Close();
    try {
      ReadBack(Out, C.Scaled != nullptr);
    } catch (const Exception& E) {
      Out.Shown = "unreadable: " + StringToUTF8(E.Message());
    }
    Exec("DROP TABLE c");
    Exec("DROP TABLE s");
    return Out;
  }

  void Write(const TValueCase& C, TPath Path) {
    switch (Path) {
      case TPath::InsertValues:
        Exec(std::string("INSERT INTO c (v) VALUES (") + C.Value + ")");
        return;
      case TPath::PreparedInsert:
      case TPath::PreparedInsertViaDataSet: {
        TMdbTable Source(Owner.get());
        Source.SetTableName(u"s");
        Source.Open();
        std::unique_ptr<TMdbQuery> Q(NewQuery("INSERT INTO c (v) VALUES (:v)"));
        Q->Prepare();
        Q->Params()[0]->AssignField(*Source.Fields()[0]);
        Q->ExecSQL();
        Source.Close();
        return;
      }
      case TPath::InsertSelect:
      case TPath::InsertSelectViaDataSet:
        Exec("INSERT INTO c (v) SELECT v FROM s");
        return;
      case TPath::UpdateRowByRow:
      case TPath::UpdateInBulk:
        Exec(std::string("UPDATE c SET v = ") + C.Value);
        return;
      case TPath::UpdateInBulkFromRow:
        Exec("UPDATE c SET v = src");
        return;
      case TPath::DataSetPost:
      case TPath::TableField:
      case TPath::TableFieldOnEdit:
      case TPath::TableFieldByKind: {
        TMdbTable Source(Owner.get());
        Source.SetTableName(u"s");
        Source.Open();
        TMdbTable Target(Owner.get());
        Target.SetTableName(u"c");
        Target.Open();
        if (Path == TPath::TableFieldOnEdit) Target.Edit();
        else Target.Insert();
        try {
          if (Path == TPath::DataSetPost) {
            TMdbVariant V;
            Source.GetFieldValue(&V, 0);
            Target.SetFieldValue(&V, 0);
          } else if (Path == TPath::TableFieldByKind) {
            SetByKind(*Target.Fields()[0], *Source.Fields()[0]);
          } else {
            Target.Fields()[0]->SetAsVariant(Source.Fields()[0]->AsVariant());
          }
          Target.Post();
        } catch (...) {
          Target.Cancel();
          throw;
        }
        return;
      }
      case TPath::BulkCopy: {
        TMdbTable Source(Owner.get());
        Source.SetTableName(u"s");
        Source.Open();
        TMdbTable Target(Owner.get());
        Target.SetTableName(u"c");
        Target.Open();
        String Log;
        CopyTableRecords(&Source, &Target, true, tbopCopy, true, nullptr, Log);
        if (!Log.empty()) throw Exception(Log);
        return;
      }
    }
  }
};

TEST_F(MdbValuePaths, EveryPathStoresOrRefusesAValueAlike) {
  for (const TValueCase& C : kCases) {
    SCOPED_TRACE(std::string(C.Value) + " into " + C.Column + " from " + C.Source);
    std::string Bytes;  // the stored bytes of the first path that stored the case's value
    for (const auto& [Path, Name] : kPaths) {
      if (FieldLosesTheType(Path, C.Source, C.Column)) continue;
      SCOPED_TRACE(Name);
      const TOutcome Out = Run(C, Path);
      if (std::getenv("MDB_VALUE_PATHS_DUMP") != nullptr)
        std::printf("%-14s %-40s %-38s | %s | %s | %s\n", C.Column, C.Value, Name, Out.Shown.c_str(), Out.Bytes.c_str(),
                    Out.Error.c_str());
      if (C.Stored == nullptr) {
        ASSERT_NE(C.Refusal, nullptr);
        EXPECT_NE(Out.Error.find(C.Refusal), std::string::npos) << "error: " << Out.Error;
        // A refused value leaves the table as it was: no new row, the updated one unchanged. The bulk
        // copy logs the field's failure and posts its row without the value.
        EXPECT_EQ(Out.Shown, Updating(Path) || Path == TPath::BulkCopy ? "NULL" : "no row");
        continue;
      }
      EXPECT_EQ(Out.Error, "");
      EXPECT_EQ(Out.Shown, C.Stored);
      if (C.Scaled != nullptr) {
        EXPECT_EQ(Out.Scaled, C.Scaled);
      }
      if (Bytes.empty()) Bytes = Out.Bytes;
      EXPECT_EQ(Out.Bytes, Bytes);
    }
  }
}

// A text column's MINVALUE and MAXVALUE meet the text a row holds, whether the column keeps it in the
// row (VARCHAR, WIDESTRING) or in a block of its own (every MEMO kind, compressed or not, in one block
// or in several): a value within the bounds, at either one included, is stored on every path, one
// outside them is refused with the bound as it was written, and a refused row is not stored (not
// even by the bulk copy, which posts a row without a value its column refuses: here the row itself
// is refused).
TEST_F(MdbValuePaths, ATextColumnsBoundsMeetTheTextOnEveryPath) {
  const std::string LongC(3000, 'c'), LongN(3000, 'n');
  const std::string Below = "Value in field 'v' cannot be lower then 'b'";
  const std::string Above = "Value in field 'v' cannot be greater then 'm'";
  const char* const Bounded[] = {
      "VARCHAR(20) MINVALUE 'b' MAXVALUE 'm'",   "WIDESTRING(20) MINVALUE 'b' MAXVALUE 'm'",
      "MEMO MINVALUE 'b' MAXVALUE 'm'",          "FORMATTEDMEMO MINVALUE 'b' MAXVALUE 'm'",
      "WIDEMEMO MINVALUE 'b' MAXVALUE 'm'",
      "MEMO BLOBBLOCKSIZE 1024 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6 MINVALUE 'b' MAXVALUE 'm'",
      "WIDEMEMO BLOBBLOCKSIZE 1024 BLOBCOMPRESSIONALGORITHM ZLIB MINVALUE 'b' MAXVALUE 'm'",
  };
  const struct {
    const char* Value;
    const char* Stored;    // nullptr: refused
    const char* Refusal;   // the words of the refusal
    bool LargeOnly;        // a value only a large column holds
  } Values[] = {
      {"'c'", "c", nullptr, false},          {"'b'", "b", nullptr, false},   {"'m'", "m", nullptr, false},
      {"'ba'", "ba", nullptr, false},        {"'a'", nullptr, Below.c_str(), false},
      {"'n'", nullptr, Above.c_str(), false}, {"NULL", "NULL", nullptr, false},      {"REPEAT('c', 3000)", LongC.c_str(), nullptr, true},
      {"REPEAT('n', 3000)", nullptr, Above.c_str(), true},
  };
  for (const char* Column : Bounded) {
    const std::string Kind = Column;
    const bool Large = Kind.find("MEMO") != std::string::npos || Kind.find("CLOB") != std::string::npos;
    const bool Wide = Kind.starts_with("WIDE");
    for (const auto& V : Values) {
      if (V.LargeOnly && !Large) continue;
      // The value comes from a column of the target's own width without bounds.
      const TValueCase C{Column, Large ? (Wide ? "WIDEMEMO" : "MEMO") : (Wide ? "WIDESTRING(20)" : "VARCHAR(20)"), V.Value,
                         V.Stored, V.Refusal};
      SCOPED_TRACE(std::string(V.Value) + " into " + Column);
      for (const auto& [Path, Name] : kPaths) {
        SCOPED_TRACE(Name);
        const TOutcome Out = Run(C, Path);
        if (V.Stored == nullptr) {
          EXPECT_NE(Out.Error.find(V.Refusal), std::string::npos) << "error: " << Out.Error;
          EXPECT_EQ(Out.Shown, Updating(Path) ? "NULL" : "no row");
          continue;
        }
        EXPECT_EQ(Out.Error, "");
        EXPECT_EQ(Out.Shown, V.Stored);
      }
    }
  }
}

}  // namespace

// Every column type of the dialect as the source of a value, at its bounds, before 1899-12-30 and at
// midnight, into every column type, on every path: one answer on all of them, the same value shown
// and stored or a refusal, and a stored value that reads back.
namespace {

struct TSourceValues {
  const char* Type;
  std::vector<const char*> Values;
};

const TSourceValues kSources[] = {
    {"SHORTINT", {"-128", "127"}},
    {"SMALLINT", {"-32768", "7"}},
    {"INTEGER", {"-2147483648", "738960"}},
    {"LARGEINT", {"9223372036854775807", "0"}},
    {"BYTE", {"255"}},
    {"WORD", {"65535"}},
    {"CARDINAL", {"4294967295"}},
    {"AUTOINC", {"7"}},
    {"SINGLE", {"0.5"}},
    {"DOUBLE", {"738960.5", "-2.75"}},
    {"EXTENDED", {"49510000.25"}},
    {"MONEY", {"CAST(693594 AS MONEY)", "CAST(-922337203685477.5807 AS MONEY)"}},
    {"BOOLEAN", {"TRUE", "FALSE"}},
    {"CHAR(30)", {"'abc'"}},
    {"VARCHAR(30)", {"'65'"}},
    {"WIDECHAR(30)", {"CAST('2024/03/15' AS WIDECHAR(30))"}},
    {"WIDESTRING(30)", {"CAST('13:45:10' AS WIDESTRING(30))"}},
    {"DATE",
     {"CAST('0001/01/01' AS DATE)", "CAST('1800/01/01' AS DATE)", "CAST('2024/03/15' AS DATE)",
      "CAST('9999/12/31' AS DATE)"}},
    {"TIME", {"CAST('00:00:00' AS TIME)", "CAST('13:45:10' AS TIME)", "CAST('23:59:59' AS TIME)"}},
    {"DATETIME",
     {"CAST('1899/12/29 06:00:00' AS DATETIME)", "CAST('2024/03/15 00:00:00' AS DATETIME)",
      "CAST('1553/08/06 18:00:00' AS DATETIME)"}},
    {"TIMESTAMP", {"CAST('1800/01/01 18:30:00' AS TIMESTAMP)", "CAST('2024/03/15 13:45:10' AS TIMESTAMP)"}},
    {"MEMO", {"'abc'"}},
    {"WIDEMEMO", {"CAST('7' AS WIDESTRING(30))", "CAST('abc' AS WIDESTRING(30))"}},
    {"BLOB", {"'xyz'"}},
    {"GRAPHIC", {"'xyz'"}},
    {"BYTES(4)", {"NULL"}},
};

const char* const kTargets[] = {
    "SHORTINT", "SMALLINT", "INTEGER", "LARGEINT", "BYTE",   "WORD",     "CARDINAL",    "AUTOINC",
    "SINGLE",   "DOUBLE",   "EXTENDED", "MONEY",   "BOOLEAN", "CHAR(30)", "VARCHAR(30)", "WIDECHAR(30)",
    "WIDESTRING(30)", "DATE", "TIME", "DATETIME", "TIMESTAMP", "MEMO", "WIDEMEMO", "BLOB", "GRAPHIC", "BYTES(4)",
};


}  // namespace

bool ReadsTheSourceColumn(TPath Path) {
  return Path == TPath::InsertSelect || Path == TPath::InsertSelectViaDataSet || Path == TPath::UpdateInBulkFromRow;
}

TEST_F(MdbValuePaths, EveryColumnTypeIntoEveryOtherAlikeOnEveryPath) {
  const bool Dump = std::getenv("MDB_VALUE_PATHS_DUMP") != nullptr;
  for (const TSourceValues& S : kSources) {
    for (const char* Value : S.Values) {
      for (const char* Target : kTargets) {
        const TValueCase C{Target, S.Type, Value, ""};
        SCOPED_TRACE(std::string(Value) + " into " + Target + " from " + S.Type);
        bool First = true;
        TOutcome Expected;
        for (const auto& [Path, Name] : kPaths) {
          // A date or time field's float setter takes the platform's day count, as its float reads:
          // a float set by its kind is no engine value.
          if (FieldLosesTheType(Path, S.Type, Target)) continue;
          SCOPED_TRACE(Name);
          const TOutcome Out = Run(C, Path);
          if (Dump)
            std::printf("%-16s %-44s %-12s %-38s | %s | %s | %s\n", S.Type, Value, Target, Name, Out.Shown.c_str(),
                        Out.Bytes.c_str(), Out.Error.c_str());
          const bool Refused = !Out.Error.empty();
          // A refused value leaves the table as it was (the bulk copy posts its row without it).
          if (Refused) {
            // (An AUTOINC column numbers the row an updating path starts from.)
            const char* Untouched = std::string(Target) == "AUTOINC" ? "1" : "NULL";
            EXPECT_EQ(Out.Shown, Updating(Path) || Path == TPath::BulkCopy ? Untouched : "no row");
          }
          // Whatever is stored reads back.
          EXPECT_EQ(Out.Shown.find("not a valid"), std::string::npos) << Out.Shown;
          // (A NULL into an AUTOINC column: a new row is numbered, an updated one keeps the NULL.)
          if (std::string(Value) == "NULL" && std::string(Target) == "AUTOINC") continue;
          // A statement that reads the value from its column is refused by the column's type before
          // any row, whatever the rows hold (NULLs here), where the target takes no value of the type:
          // BYTES into anything but a large text or bytes.
          if (ReadsTheSourceColumn(Path) && std::string(S.Type) == "BYTES(4)") {
            const std::string T = Target;
            const bool TakesBytes = T == "MEMO" || T == "WIDEMEMO" || T == "BLOB" || T == "GRAPHIC" || T == "BYTES(4)";
            EXPECT_EQ(Out.Error.find("Cannot cast from 'BYTES'") != std::string::npos, !TakesBytes) << Out.Error;
            continue;
          }
          if (First) {
            Expected = Out;
            First = false;
            continue;
          }
          EXPECT_EQ(Refused, !Expected.Error.empty()) << "error: " << Out.Error << " first: " << Expected.Error;
          if (!Refused && Expected.Error.empty()) {
            EXPECT_EQ(Out.Shown, Expected.Shown);
            EXPECT_EQ(Out.Bytes, Expected.Bytes);
          }
        }
      }
    }
  }
}

// Values no column can hold, from every source that can bring one: a query's own result (a date past
// the calendar's ends, a time of -1 or 86,400,000 ms, the smallest INTEGER, text longer than the
// column) through INSERT VALUES, INSERT ... SELECT, UPDATE, the bulk copy from a query and ALTER's row
// copy; a table component's typed setters and a prepared INSERT's parameters (a day past the calendar
// as a TDateTime or a float, the smallest INTEGER, over-long text). Each is refused, the table is as it
// was, and a plain read of the whole table still succeeds. Moments that round to midnight are the next
// day's start on both sides of 1899-12-30.
namespace {

constexpr const char* kCalendar = "Native error: 30051";
// Date arithmetic whose result no calendar holds, refused where it is computed.
constexpr const char* kOffCalendarResult = "Native error: 30053";
constexpr const char* kTooLong = "Native error: 30033";

enum class TQueryPath { InsertValues, InsertSelect, InsertSelectViaDataSet, UpdateRowByRow, UpdateInBulk, BulkCopy, Alter };

const std::pair<TQueryPath, const char*> kQueryPaths[] = {
    {TQueryPath::InsertValues, "INSERT VALUES"},
    {TQueryPath::InsertSelect, "INSERT ... SELECT"},
    {TQueryPath::InsertSelectViaDataSet, "INSERT ... SELECT through the dataset"},
    {TQueryPath::UpdateRowByRow, "UPDATE row by row"},
    {TQueryPath::UpdateInBulk, "UPDATE in bulk"},
    {TQueryPath::BulkCopy, "the bulk copy from a query"},
    {TQueryPath::Alter, "ALTER TABLE ... MODIFY"},
};

struct TQueryValueCase {
  const char* Column;
  const char* Value;  // an expression whose result the column cannot hold
  const char* Refusal;
  // For ALTER's row copy: a column type that holds Value, whose column is then changed to Column;
  // nullptr where no stored column can hold the value.
  const char* AlterFrom = nullptr;
};

const TQueryValueCase kQueryValueCases[] = {
    // A time of day before midnight or at the next midnight.
    {"TIME", "CAST('00:00:00' AS TIME) - 1", kOffCalendarResult},
    {"TIME", "CAST('23:59:59.999' AS TIME) + 1", kOffCalendarResult},
    {"TIME", "-1", kCalendar, "INTEGER"},
    {"TIME", "86400000", kCalendar, "INTEGER"},
    {"TIME", "-2147483648", kCalendar, "INTEGER"},
    {"DATETIME", "CAST('23:59:59.999' AS TIME) + 1", kOffCalendarResult},
    {"TIMESTAMP", "CAST('23:59:59.999' AS TIME) + 1", kOffCalendarResult},
    // A day after 9999-12-31 or before 0001-01-01.
    {"DATETIME", "CAST('9999/12/31' AS DATETIME) + 1", kOffCalendarResult},
    {"TIMESTAMP", "CAST('9999/12/31' AS DATETIME) + 1", kOffCalendarResult},
    {"DATE", "CAST('9999/12/31' AS DATETIME) + 1", kOffCalendarResult},
    {"DATE", "CAST('9999/12/31' AS DATE) + 1", kOffCalendarResult},
    {"DATE", "CAST('2000/01/01' AS DATE) - 800000", kOffCalendarResult},
    {"DATETIME", "CAST('2000/01/01' AS DATE) - 800000", kOffCalendarResult},
    {"DATE", "3652060", kCalendar, "INTEGER"},
    {"DATETIME", "3652060", kCalendar, "INTEGER"},
    {"DATE", "0", kCalendar, "LARGEINT"},
    // The smallest INTEGER is no day either (it is the engine's own mark of a missing date).
    {"DATETIME", "-2147483648", kCalendar, "INTEGER"},
    {"TIMESTAMP", "-2147483648", kCalendar, "INTEGER"},
    {"DATE", "-2147483648", kCalendar, "INTEGER"},
    {"DATETIME", "CAST(-2147483648 AS DOUBLE)", kCalendar, "DOUBLE"},
    // Text longer than every sized column.
    {"CHAR(4)", "'abcdefgh'", kTooLong, "VARCHAR(20)"},
    {"VARCHAR(4)", "'abcdefgh'", kTooLong, "VARCHAR(20)"},
    {"WIDECHAR(3)", "'abcdefgh'", kTooLong, "WIDESTRING(20)"},
    {"WIDESTRING(3)", "'abcdefgh'", kTooLong, "WIDESTRING(20)"},
    {"BYTES(4)", "'abcdefgh'", kTooLong, "BYTES(20)"},
    {"VARBYTES(4)", "'abcdefgh'", kTooLong, "VARBYTES(20)"},
};

class MdbColumnRefusals : public MdbValuePaths {
 protected:
  // The whole table: a plain read of it must succeed (one that fails shows its error), and its rows
  // are shown as a table component's fields read them (which show a bytes column's bytes).
  std::vector<std::string> ReadAll(const char* Table) {
    try {
      Select(std::string("SELECT * FROM ") + Table);
      TMdbTable T(Owner.get());
      T.SetTableName(UTF8ToString(Table));
      T.Open();
      std::vector<std::string> R = Rows(&T);
      T.Close();
      return R;
    } catch (const Exception& E) {
      return {"unreadable: " + StringToUTF8(E.Message())};
    }
  }

  // Whether the last bulk copy ran: a query whose own result leaves the calendar is refused as it is
  // opened, before any row is copied.
  bool Copied = false;

  // Writes C.Value into column v of table c by Path; the error raised or logged, empty when none.
  std::string WriteQueryValue(const TQueryValueCase& C, TQueryPath Path) {
    const bool ViaDataSet = Path == TQueryPath::InsertSelectViaDataSet || Path == TQueryPath::UpdateRowByRow;
    TMdbTable Events(Owner.get());
    Events.SetTableName(u"one");
    Events.Open();
    TMdbDatabase* D = Events.Database();
    if (ViaDataSet) {
      D->AfterInsertRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) {};
      D->AfterUpdateRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&,
                                const std::vector<TMdbVariant*>&) {};
    }
    std::string Error;
    Copied = false;
    try {
      switch (Path) {
        case TQueryPath::InsertValues: Exec(std::string("INSERT INTO c (v) VALUES (") + C.Value + ")"); break;
        case TQueryPath::InsertSelect:
        case TQueryPath::InsertSelectViaDataSet:
          Exec(std::string("INSERT INTO c (v) SELECT ") + C.Value + " FROM one");
          break;
        case TQueryPath::UpdateRowByRow:
        case TQueryPath::UpdateInBulk: Exec(std::string("UPDATE c SET v = ") + C.Value); break;
        case TQueryPath::BulkCopy: {
          std::unique_ptr<TMdbQuery> Q(NewQuery(std::string("SELECT ") + C.Value + " AS v, 2 AS k FROM one"));
          Q->Open();
          TMdbTable Target(Owner.get());
          Target.SetTableName(u"c");
          Target.Open();
          String Log;
          Copied = true;
          CopyTableRecords(Q.get(), &Target, true, tbopCopy, true, nullptr, Log);
          Error = StringToUTF8(Log);
          break;
        }
        case TQueryPath::Alter: Exec(std::string("ALTER TABLE c MODIFY (v ") + C.Column + ")"); break;
      }
    } catch (const Exception& E) {
      Error = StringToUTF8(E.Message());
    }
    D->AfterInsertRecord = nullptr;
    D->AfterUpdateRecord = nullptr;
    Events.Close();
    return Error;
  }
};

TEST_F(MdbColumnRefusals, EveryQueryPathRefusesAValueNoColumnHoldsAndTheTableStillReads) {
  Exec("CREATE TABLE one (k INTEGER)");
  Exec("INSERT INTO one VALUES (1)");
  for (const TQueryValueCase& C : kQueryValueCases) {
    SCOPED_TRACE(std::string(C.Value) + " into " + C.Column);
    for (const auto& [Path, Name] : kQueryPaths) {
      if (Path == TQueryPath::Alter && C.AlterFrom == nullptr) continue;
      SCOPED_TRACE(Name);
      if (Path == TQueryPath::Alter) {
        Exec(std::string("CREATE TABLE c (v ") + C.AlterFrom + ", k INTEGER)");
        Exec(std::string("INSERT INTO c VALUES (") + C.Value + ", 1)");
      } else {
        Exec(std::string("CREATE TABLE c (v ") + C.Column + ", k INTEGER)");
        if (Path == TQueryPath::UpdateRowByRow || Path == TQueryPath::UpdateInBulk) Exec("INSERT INTO c (k) VALUES (1)");
      }
      std::vector<std::string> Before = ReadAll("c");
      const std::string Error = WriteQueryValue(C, Path);
      EXPECT_NE(Error.find(C.Refusal), std::string::npos) << "error: " << Error;
      // The bulk copy logs the field's failure and posts its row without the value.
      if (Path == TQueryPath::BulkCopy && Copied) Before.push_back("NULL 2");
      EXPECT_EQ(ReadAll("c"), Before);
      Exec("DROP TABLE c");
    }
  }
}

enum class TSetter { DateTime, Float, Text, VariantDate, VariantText, Integer };

const std::pair<TSetter, const char*> kSetters[] = {
    {TSetter::DateTime, "AsDateTime"}, {TSetter::Float, "AsFloat"},         {TSetter::Text, "AsString"},
    {TSetter::VariantDate, "a date Variant"}, {TSetter::VariantText, "a text Variant"}, {TSetter::Integer, "AsLargeInt"},
};

enum class TSetterPath { NewRow, EditedRow, Parameter, ParameterViaDataSet };

const std::pair<TSetterPath, const char*> kSetterPaths[] = {
    {TSetterPath::NewRow, "a table component's field on a new row"},
    {TSetterPath::EditedRow, "a table component's field on an edited row"},
    {TSetterPath::Parameter, "a prepared INSERT's parameter"},
    {TSetterPath::ParameterViaDataSet, "a prepared INSERT's parameter through the dataset"},
};

// The paths a case is for: a number into a date column is a TDateTime through a field and the
// engine's day number or milliseconds through a parameter.
enum class TSetterWhere { Everywhere, Fields, Parameters };

struct TSetterCase {
  const char* Column;
  TSetter Setter;
  double Number;  // the TDateTime, float or integer set
  const char* Text;
  // What the column shows afterwards; nullptr: refused with Refusal.
  const char* Stored;
  const char* Refusal = nullptr;
  TSetterWhere Where = TSetterWhere::Everywhere;
};


const TSetterCase kSetterCases[] = {
    // Days past either end of the calendar, as a TDateTime.
    {"DATETIME", TSetter::DateTime, 2958466, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::DateTime, 3e6, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::DateTime, -693594, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::DateTime, -700000, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::DateTime, -1e9, nullptr, nullptr, kCalendar},
    // A TDateTime of no Int32 day number meets the same refusal, not the conversion's range error.
    {"DATETIME", TSetter::DateTime, 1e300, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::DateTime, -1e300, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::Float, 2958466, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::Float, -693594, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::VariantDate, 2958466, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::VariantDate, -693594, nullptr, nullptr, kCalendar},
    {"DATETIME", TSetter::Text, 0, "10000/01/01", nullptr, kCalendar},
    {"DATE", TSetter::DateTime, 2958466, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::DateTime, 3e6, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::DateTime, -693594, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::DateTime, -700000, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::DateTime, -1e9, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::Float, 3e6, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::Float, -700000, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::VariantDate, 3e6, nullptr, nullptr, kCalendar},
    {"TIMESTAMP", TSetter::DateTime, 2958466, nullptr, nullptr, kCalendar},
    {"TIMESTAMP", TSetter::DateTime, 3e6, nullptr, nullptr, kCalendar},
    {"TIMESTAMP", TSetter::DateTime, -693594, nullptr, nullptr, kCalendar},
    {"TIMESTAMP", TSetter::DateTime, -1e9, nullptr, nullptr, kCalendar},
    {"TIMESTAMP", TSetter::VariantDate, -700000, nullptr, nullptr, kCalendar},
    // The first and last days hold.
    {"DATETIME", TSetter::DateTime, 2958465.5, nullptr, "9999/12/31 12:00:00"},
    {"DATE", TSetter::DateTime, -693593, nullptr, "0001/1/1"},
    {"TIMESTAMP", TSetter::DateTime, -693593, nullptr, "0001/1/1"},
    // A moment that rounds to the millisecond at the end of its day is the next day's start, before
    // 1899-12-30 (where a TDateTime is negative and its fraction counts forward) as after it.
    {"DATETIME", TSetter::DateTime, -1.9999999965, nullptr, "1899/12/30"},
    {"DATETIME", TSetter::Float, -1.9999999965, nullptr, "1899/12/30"},
    {"DATETIME", TSetter::VariantDate, -1.9999999965, nullptr, "1899/12/30"},
    {"DATETIME", TSetter::DateTime, -2.9999999965, nullptr, "1899/12/29"},
    {"DATETIME", TSetter::DateTime, -692967.9999999965, nullptr, "0002/9/20"},
    {"DATETIME", TSetter::DateTime, 1.9999999965, nullptr, "1900/1/1"},
    {"DATETIME", TSetter::DateTime, -1.25, nullptr, "1899/12/29 6:00:00"},
    {"DATE", TSetter::DateTime, -1.9999999965, nullptr, "1899/12/30"},
    {"DATE", TSetter::DateTime, -692967.9999999965, nullptr, "0002/9/20"},
    {"TIMESTAMP", TSetter::DateTime, -1.9999999965, nullptr, "1899/12/30"},
    {"TIMESTAMP", TSetter::DateTime, -692967.9999999965, nullptr, "0002/9/20"},
    {"TIMESTAMP", TSetter::DateTime, 1.9999999965, nullptr, "1900/1/1"},
    {"TIME", TSetter::DateTime, -1.9999999965, nullptr, "0:00:00"},
    {"TIME", TSetter::DateTime, -1.25, nullptr, "6:00:00"},
    // The smallest INTEGER is no day.
    {"DATETIME", TSetter::Integer, -2147483648.0, nullptr, nullptr, kCalendar},
    {"TIMESTAMP", TSetter::Integer, -2147483648.0, nullptr, nullptr, kCalendar},
    {"DATE", TSetter::Integer, -2147483648.0, nullptr, nullptr, kCalendar},
    {"TIME", TSetter::Integer, -1, nullptr, nullptr, kCalendar, TSetterWhere::Parameters},
    {"TIME", TSetter::Integer, 86400000, nullptr, nullptr, kCalendar, TSetterWhere::Parameters},
    // Through a field the same numbers are days: a time of day, midnight.
    {"TIME", TSetter::Integer, -1, nullptr, "0:00:00", nullptr, TSetterWhere::Fields},
    {"TIME", TSetter::Integer, 86400000, nullptr, "0:00:00", nullptr, TSetterWhere::Fields},
    // Over-long text into every sized column, and text that fits.
    {"CHAR(4)", TSetter::Text, 0, "abcdefgh", nullptr, kTooLong},
    {"VARCHAR(4)", TSetter::Text, 0, "abcdefgh", nullptr, kTooLong},
    {"WIDECHAR(3)", TSetter::Text, 0, "abcdefgh", nullptr, kTooLong},
    {"WIDESTRING(3)", TSetter::Text, 0, "abcdefgh", nullptr, kTooLong},
    {"BYTES(4)", TSetter::Text, 0, "abcdefgh", nullptr, kTooLong},
    {"VARBYTES(4)", TSetter::Text, 0, "abcdefgh", nullptr, kTooLong},
    {"VARBYTES(8)", TSetter::Text, 0, "abcdefghijklmnopqrst", nullptr, kTooLong},
    {"CHAR(4)", TSetter::VariantText, 0, "abcdefgh", nullptr, kTooLong},
    {"VARCHAR(4)", TSetter::VariantText, 0, "abcdefgh", nullptr, kTooLong},
    {"WIDESTRING(3)", TSetter::VariantText, 0, "abcdefgh", nullptr, kTooLong},
    {"BYTES(4)", TSetter::VariantText, 0, "abcdefgh", nullptr, kTooLong},
    {"VARBYTES(4)", TSetter::VariantText, 0, "abcdefgh", nullptr, kTooLong},
    {"VARCHAR(4)", TSetter::Text, 0, "abcd", "abcd"},
    {"WIDESTRING(3)", TSetter::Text, 0, "xyz", "xyz"},
    {"BYTES(4)", TSetter::Text, 0, "abcd", "abcd"},
    {"VARBYTES(4)", TSetter::Text, 0, "abcd", "abcd"},
    {"VARBYTES(4)", TSetter::VariantText, 0, "abcd", "abcd"},
    {"VARBYTES(4)", TSetter::Text, 0, "ab", "ab"},
};

class MdbSetterRefusals : public MdbColumnRefusals {
 protected:
  static void Set(TField& F, const TSetterCase& C) {
    switch (C.Setter) {
      case TSetter::DateTime: F.SetAsDateTime(C.Number); return;
      case TSetter::Float: F.SetAsFloat(C.Number); return;
      case TSetter::Text: F.SetAsString(UTF8ToString(C.Text)); return;
      case TSetter::VariantDate: F.SetAsVariant(VarFromDateTime(C.Number)); return;
      case TSetter::VariantText: F.SetAsVariant(Variant(UTF8ToString(C.Text))); return;
      case TSetter::Integer: F.SetAsLargeInt(static_cast<Int64>(C.Number)); return;
    }
  }
  static void Set(TParam& P, const TSetterCase& C) {
    switch (C.Setter) {
      case TSetter::DateTime: P.SetAsDateTime(C.Number); return;
      case TSetter::Text: P.SetAsString(UTF8ToString(C.Text)); return;
      case TSetter::VariantDate: P.SetValue(VarFromDateTime(C.Number)); return;
      case TSetter::VariantText: P.SetValue(Variant(UTF8ToString(C.Text))); return;
      case TSetter::Integer: P.SetAsLargeInt(static_cast<Int64>(C.Number)); return;
      // A parameter's float is a number, not a TDateTime: no path for a date.
      case TSetter::Float: return;
    }
  }

  // Sets C's value by Path into column v of c; the error raised, empty when none.
  std::string WriteSetterValue(const TSetterCase& C, TSetterPath Path) {
    try {
      if (Path == TSetterPath::NewRow || Path == TSetterPath::EditedRow) {
        TMdbTable Target(Owner.get());
        Target.SetTableName(u"c");
        Target.Open();
        if (Path == TSetterPath::EditedRow) Target.Edit();
        else Target.Insert();
        try {
          Set(*Target.FieldByName(u"v"), C);
          Target.Post();
        } catch (...) {
          Target.Cancel();
          throw;
        }
        return "";
      }
      TMdbTable Events(Owner.get());
      Events.SetTableName(u"c");
      Events.Open();
      TMdbDatabase* D = Events.Database();
      if (Path == TSetterPath::ParameterViaDataSet)
        D->AfterInsertRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) {};
      std::string Error;
      try {
        std::unique_ptr<TMdbQuery> Q(NewQuery("INSERT INTO c (v) VALUES (:v)"));
        Q->Prepare();
        Set(*Q->Params()[0], C);
        Q->ExecSQL();
      } catch (const Exception& E) {
        Error = StringToUTF8(E.Message());
      }
      D->AfterInsertRecord = nullptr;
      Events.Close();
      return Error;
    } catch (const Exception& E) {
      return StringToUTF8(E.Message());
    }
  }
};

TEST_F(MdbSetterRefusals, EveryTypedSetterAndParameterRefusesAValueNoColumnHoldsAndTheTableStillReads) {
  for (const TSetterCase& C : kSetterCases) {
    const char* SetterName = "";
    for (const auto& [S, Name] : kSetters)
      if (S == C.Setter) SetterName = Name;
    SCOPED_TRACE(std::string(C.Column) + " set by " + SetterName + " to " +
                 (C.Text != nullptr ? std::string(C.Text) : std::to_string(C.Number)));
    for (const auto& [Path, Name] : kSetterPaths) {
      const bool ByParameter = Path == TSetterPath::Parameter || Path == TSetterPath::ParameterViaDataSet;
      if (ByParameter && C.Setter == TSetter::Float) continue;
      if (C.Where == (ByParameter ? TSetterWhere::Fields : TSetterWhere::Parameters)) continue;
      SCOPED_TRACE(Name);
      Exec(std::string("CREATE TABLE c (v ") + C.Column + ", k INTEGER)");
      if (Path == TSetterPath::EditedRow) Exec("INSERT INTO c (k) VALUES (1)");
      const std::vector<std::string> Before = ReadAll("c");
      const std::string Error = WriteSetterValue(C, Path);
      if (C.Stored == nullptr) {
        EXPECT_NE(Error.find(C.Refusal), std::string::npos) << "error: " << Error;
        EXPECT_EQ(ReadAll("c"), Before);
      } else {
        EXPECT_EQ(Error, "");
        const std::vector<std::string> After = ReadAll("c");
        EXPECT_EQ(After, std::vector<std::string>{std::string(C.Stored) + (Path == TSetterPath::EditedRow ? " 1" : " NULL")});
        // The same value written by SQL is stored alike.
        if (C.Text != nullptr) {
          Exec("DELETE FROM c");
          Exec(std::string("INSERT INTO c (v, k) VALUES ('") + C.Text + "', " + (Path == TSetterPath::EditedRow ? "1" : "NULL") + ")");
          EXPECT_EQ(ReadAll("c"), After) << "as SQL stores it";
        }
      }
      Exec("DROP TABLE c");
    }
  }
}

}  // namespace

// Text that spells no value of a number, MONEY or date column's kind, from every text kind of source,
// on every path that writes a value: refused with the engine's cast error (30051), naming the text, and
// the table left as it was. A Boolean column reads any such text as False.
namespace {

struct TTextKindCase {
  const char* Column;
  const char* Text;
  const char* Refusal;  // nullptr: stored, as Stored shows it
  const char* Stored = nullptr;
};

constexpr const char* kNoValue = "Native error: 30051";

const TTextKindCase kTextKindCases[] = {
    {"SHORTINT", "'ab'", "'ab' is not a valid integer value for field 'v'"},
    {"SMALLINT", "'ab'", "'ab' is not a valid integer value for field 'v'"},
    {"INTEGER", "'ab'", "'ab' is not a valid integer value for field 'v'"},
    {"INTEGER", "'2.5'", "'2.5' is not a valid integer value for field 'v'"},
    {"INTEGER", "'1 2'", "'1 2' is not a valid integer value for field 'v'"},
    {"LARGEINT", "'ab'", "'ab' is not a valid integer value for field 'v'"},
    {"BYTE", "'ab'", "'ab' is not a valid integer value for field 'v'"},
    {"WORD", "'x1'", "'x1' is not a valid integer value for field 'v'"},
    {"CARDINAL", "'ab'", "'ab' is not a valid integer value for field 'v'"},
    {"SINGLE", "'ab'", "'ab' is not a valid floating point value for field 'v'"},
    {"DOUBLE", "'ab'", "'ab' is not a valid floating point value for field 'v'"},
    {"DOUBLE", "'1.5.1'", "'1.5.1' is not a valid floating point value for field 'v'"},
    {"EXTENDED", "'ab'", "'ab' is not a valid floating point value for field 'v'"},
    {"MONEY", "'ab'", "'ab' is not a valid floating point value for field 'v'"},
    {"DATE", "'ab'", "Cannot cast"},
    {"TIME", "'ab'", "Cannot cast"},
    {"DATETIME", "'ab'", "Cannot cast"},
    {"TIMESTAMP", "'ab'", "Cannot cast"},
    {"BOOLEAN", "'ab'", nullptr, "0"},
};

const char* const kTextSources[] = {"VARCHAR(20)", "CHAR(20)", "WIDESTRING(20)", "WIDECHAR(20)"};

}  // namespace

TEST_F(MdbValuePaths, TextThatSpellsNoValueOfTheColumnsKindIsRefusedAlikeOnEveryPath) {
  for (const TTextKindCase& K : kTextKindCases) {
    for (const char* Source : kTextSources) {
      SCOPED_TRACE(std::string(K.Text) + " into " + K.Column + " from " + Source);
      const TValueCase C{K.Column, Source, K.Text, K.Stored};
      for (const auto& [Path, Name] : kPaths) {
        SCOPED_TRACE(Name);
        const TOutcome Out = Run(C, Path);
        if (K.Refusal == nullptr) {
          EXPECT_EQ(Out.Error, "");
          EXPECT_EQ(Out.Shown, K.Stored);
          continue;
        }
        EXPECT_NE(Out.Error.find(K.Refusal), std::string::npos) << "error: " << Out.Error;
        EXPECT_NE(Out.Error.find(kNoValue), std::string::npos) << "error: " << Out.Error;
        EXPECT_EQ(Out.Shown, Updating(Path) || Path == TPath::BulkCopy ? "NULL" : "no row");
      }
    }
  }
}
