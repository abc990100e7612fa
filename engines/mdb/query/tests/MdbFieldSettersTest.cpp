// A table component's field setters, each read back by the component and by a query of the same row:
// a number in a DATE, TIME, DATETIME or TIMESTAMP field is the TDateTime AsFloat and AsDateTime read
// back, whichever setter, Variant kind or row copy brings it, and a number given for such a field to
// Locate, Lookup, a key, a range, a master link or a provider's parameter means the same moment; text
// into a BYTES, VARBYTES, BLOB or GRAPHIC field is narrowed through the system code page on every
// setter, as a text parameter and a text literal are, wide or not; a date-time's native form is the
// day and milliseconds of the TDateTime it stands for, rounded and refused as that TDateTime is.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbCopyRecords.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/DateTime.h"

namespace {

class MdbFieldSetters : public MdbSqlTest {
 protected:
  // A query of c's row k: its columns Columns, as the SQL tests show them.
  std::string SelectRow(const std::string& Columns, int k) {
    const std::vector<std::string> Rows =
        Select("SELECT " + Columns + " FROM c WHERE k = " + std::to_string(k));
    return Rows.size() == 1 ? Rows[0] : std::to_string(Rows.size()) + " rows";
  }
  // Makes c with an index on each date column, opens T on it and appends a row a moment of
  // kRowMoments, every date column set from it (k = its position + 1).
  void OpenIndexedMomentRows(TMdbTable& T);
};

// ---- a number in a date field ---------------------------------------------------------------------------

const char* const kDateColumns[] = {"d", "t", "dt", "ts"};

struct TMomentCase {
  double Value;  // the TDateTime, or the number set
  // What a query shows in a DATE, a TIME and a DATETIME (and TIMESTAMP) column; nullptr: refused.
  const char* Date;
  const char* Time;
  const char* DateTime;
};

const TMomentCase kMoments[] = {
    {45366, "2024/3/15", "0:00:00", "2024/3/15"},
    {45366.75, "2024/3/15", "18:00:00", "2024/3/15 18:00:00"},
    {0.5, "1899/12/30", "12:00:00", "1899/12/30 12:00:00"},
    {0, "1899/12/30", "0:00:00", "1899/12/30"},
    // Before 1899-12-30 the fraction still counts forward from the day's start.
    {-1.5, "1899/12/29", "12:00:00", "1899/12/29 12:00:00"},
    {-1, "1899/12/29", "0:00:00", "1899/12/29"},
    // The calendar's first and last days, and one day past each: a time of day has no day to leave.
    {-693593, "0001/1/1", "0:00:00", "0001/1/1"},
    {-693593.25, "0001/1/1", "6:00:00", "0001/1/1 6:00:00"},
    {2958465.5, "9999/12/31", "12:00:00", "9999/12/31 12:00:00"},
    {2958466, nullptr, "0:00:00", nullptr},
    {-693594, nullptr, "0:00:00", nullptr},
};

// The TDateTime a column of kind Column (an index into kDateColumns) keeps of Value: a date its day, a
// time its time of day.
TDateTime KeptOf(double Value, int Column) {
  const double Day = std::trunc(Value);
  return Column == 0 ? Day : Column == 1 ? std::fabs(Value - Day) : Value;
}

const char* ShownOf(const TMomentCase& C, int Column) {
  return Column == 0 ? C.Date : Column == 1 ? C.Time : C.DateTime;
}

// The values a setter takes: any, whole numbers, whole numbers not below zero, or values whose date
// is in the calendar (a text, a time stamp and another engine's date-time hold no other).
enum class TTakes { Any, Whole, Cardinal, Calendar };

// A setter of a field, or a row copy from a dataset of another engine whose field of Source's type
// holds the value.
struct TMomentSetter {
  const char* Name;
  TTakes Takes;
  std::function<void(TField&, const TMomentCase&, int Column)> Set;
  TFieldType Source = ftUnknown;  // a row copy from a field of this type
};

bool Takes(const TMomentSetter& S, const TMomentCase& C) {
  switch (S.Takes) {
    case TTakes::Any: return true;
    case TTakes::Whole: return C.Value == std::trunc(C.Value);
    case TTakes::Cardinal: return C.Value == std::trunc(C.Value) && C.Value >= 0;
    case TTakes::Calendar: return C.Date != nullptr;
  }
  return false;
}

const std::vector<TMomentSetter>& MomentSetters() {
  using C = TMomentCase;
  static const std::vector<TMomentSetter> Setters = {
      {"AsDateTime", TTakes::Any, [](TField& F, const C& V, int) { F.SetAsDateTime(V.Value); }},
      {"AsFloat", TTakes::Any, [](TField& F, const C& V, int) { F.SetAsFloat(V.Value); }},
      {"AsExtended", TTakes::Any, [](TField& F, const C& V, int) { F.SetAsExtended(V.Value); }},
      {"AsInteger", TTakes::Whole, [](TField& F, const C& V, int) { F.SetAsInteger(static_cast<int>(V.Value)); }},
      {"AsLargeInt", TTakes::Whole, [](TField& F, const C& V, int) { F.SetAsLargeInt(static_cast<Int64>(V.Value)); }},
      {"AsLongWord", TTakes::Cardinal,
       [](TField& F, const C& V, int) { F.SetAsLongWord(static_cast<Cardinal>(V.Value)); }},
      {"an integer Variant", TTakes::Whole,
       [](TField& F, const C& V, int) { F.SetAsVariant(Variant(static_cast<int>(V.Value))); }},
      {"a 64-bit integer Variant", TTakes::Whole,
       [](TField& F, const C& V, int) { F.SetAsVariant(Variant(static_cast<long long>(V.Value))); }},
      {"a double Variant", TTakes::Any, [](TField& F, const C& V, int) { F.SetAsVariant(Variant(V.Value)); }},
      {"a date Variant", TTakes::Any, [](TField& F, const C& V, int) { F.SetAsVariant(VarFromDateTime(V.Value)); }},
      {"a time stamp Variant", TTakes::Calendar,
       [](TField& F, const C& V, int) { F.SetAsVariant(VarSQLTimeStampCreate(DateTimeToSQLTimeStamp(V.Value))); }},
      {"AsString", TTakes::Calendar,
       [](TField& F, const C& V, int Column) { F.SetAsString(UTF8ToString(ShownOf(V, Column))); }},
      {"a text Variant", TTakes::Calendar,
       [](TField& F, const C& V, int Column) { F.SetAsVariant(Variant(UTF8ToString(ShownOf(V, Column)))); }},
      {"the row copy of a float field", TTakes::Any, nullptr, ftFloat},
      {"the row copy of an integer field", TTakes::Whole, nullptr, ftInteger},
      {"the row copy of a 64-bit integer field", TTakes::Whole, nullptr, ftLargeint},
      {"the row copy of a date-time field", TTakes::Calendar, nullptr, ftDateTime},
  };
  return Setters;
}

// Sets a field of the other engine's row the way its own type takes the value.
void SetSource(TField& F, double Value) {
  switch (F.DataType()) {
    case ftInteger: F.SetAsInteger(static_cast<int>(Value)); return;
    case ftLargeint: F.SetAsLargeInt(static_cast<Int64>(Value)); return;
    case ftDateTime: F.SetAsDateTime(Value); return;
    default: F.SetAsFloat(Value); return;
  }
}

TEST_F(MdbFieldSetters, ANumberInADateFieldIsTheDateTimeItReadsBackOnEverySetter) {
  Exec("CREATE TABLE c (k INTEGER, d DATE, t TIME, dt DATETIME, ts TIMESTAMP)");
  TMdbTable T(Owner.get());
  T.SetTableName(u"c");
  T.Open();
  int k = 0;
  for (const TMomentCase& C : kMoments) {
    for (const TMomentSetter& S : MomentSetters()) {
      if (!Takes(S, C)) continue;
      SCOPED_TRACE(std::to_string(C.Value) + " set by " + S.Name);
      ++k;
      // Per column the error its value met; empty when it was stored.
      std::string Errors[4];
      if (S.Set) {
        T.Append();
        T.FieldByName(u"k")->SetAsInteger(k);
        for (int i = 0; i < 4; ++i) {
          try {
            S.Set(*T.FieldByName(UTF8ToString(kDateColumns[i])), C, i);
          } catch (const Exception& E) {
            Errors[i] = StringToUTF8(E.Message());
          }
        }
        T.Post();
      } else {
        TVectorDataSet Source(nullptr);
        Source.FieldDefs().Add(u"k", ftInteger);
        for (const char* Name : kDateColumns) Source.FieldDefs().Add(UTF8ToString(Name), S.Source);
        Source.Open();
        Source.Append();
        Source.FieldByName(u"k")->SetAsInteger(k);
        for (const char* Name : kDateColumns) SetSource(*Source.FieldByName(UTF8ToString(Name)), C.Value);
        Source.Post();
        String Log;
        CopyTableRecords(&Source, &T, true, tbopCopy, true, nullptr, Log);
        for (int i = 0; i < 4; ++i) {
          const String Named = u"field '" + UTF8ToString(kDateColumns[i]) + u"'";
          if (Log.find(Named) != String::npos) Errors[i] = StringToUTF8(Log);
        }
        T.Refresh();
      }
      ASSERT_TRUE(T.Locate(u"k", Variant(k), 0));
      std::string Expected;
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kDateColumns[i]);
        const char* Shown = ShownOf(C, i);
        TField& F = *T.FieldByName(UTF8ToString(kDateColumns[i]));
        Expected += std::string(i > 0 ? " " : "") + (Shown != nullptr ? Shown : "NULL");
        if (Shown == nullptr) {
          EXPECT_NE(Errors[i], "");
          if (S.Set) {
            EXPECT_NE(Errors[i].find("30051"), std::string::npos) << Errors[i];
          }
          EXPECT_TRUE(F.IsNull());
          continue;
        }
        EXPECT_EQ(Errors[i], "");
        if (F.IsNull()) {
          ADD_FAILURE() << "not stored";
          continue;
        }
        EXPECT_NEAR(F.AsDateTime(), KeptOf(C.Value, i), 1e-9);
        EXPECT_NEAR(F.AsFloat(), KeptOf(C.Value, i), 1e-9);
      }
      EXPECT_EQ(SelectRow("d, t, dt, ts", k), Expected) << "as a query reads the row";
    }
  }
  T.Close();
}

// ---- a number for a date field at the other doors -------------------------------------------------------

// The moments c's rows are set from, one a row (k = its position + 1): a DATE keeps the day, a TIME the
// time of day, so each column holds a value of its own on every row.
const double kRowMoments[] = {45366, 45367.75, 2.5, -1.25};

// A key of one number kind for a number: nothing where the kind cannot hold it.
struct TKeyKind {
  const char* Name;
  TFieldType MasterType;  // a master field of this type holds it
  std::function<std::optional<Variant>(double)> Make;
};

const TKeyKind kKeyKinds[] = {
    {"an integer", ftInteger,
     [](double V) { return V == std::trunc(V) ? std::optional<Variant>(Variant(static_cast<int>(V))) : std::nullopt; }},
    {"a 64-bit integer", ftLargeint,
     [](double V) {
       return V == std::trunc(V) ? std::optional<Variant>(Variant(static_cast<long long>(V))) : std::nullopt;
     }},
    {"a double", ftFloat, [](double V) { return std::optional<Variant>(Variant(V)); }},
    {"a TDateTime", ftDateTime, [](double V) { return std::optional<Variant>(VarFromDateTime(V)); }},
};

// Every door of the dataset components that takes a value for a field from their user (Locate, Lookup,
// the key buffers of SetKey/GotoKey and of ranges, a master's fields, a provider's parameters) reads a
// number for a DATE, TIME, DATETIME or TIMESTAMP field as the setters do: the TDateTime it stands for,
// of which the column keeps its day or its time of day. Each key, the value a row's field reads back
// (Locate('d', FieldByName('d')->AsFloat)) or the moment the row was set from, finds that row alone.
void MdbFieldSetters::OpenIndexedMomentRows(TMdbTable& T) {
  Exec("CREATE TABLE c (k INTEGER, d DATE, t TIME, dt DATETIME, ts TIMESTAMP)");
  for (const char* Column : kDateColumns)
    Exec(std::string("CREATE INDEX c_") + Column + " ON c (" + Column + ")");
  T.SetTableName(u"c");
  T.Open();
  for (const double M : kRowMoments) {
    T.Append();
    T.FieldByName(u"k")->SetAsInteger(T.RecordCount() + 1);
    for (const char* Column : kDateColumns) T.FieldByName(UTF8ToString(Column))->SetAsDateTime(M);
    T.Post();
  }
}

TEST_F(MdbFieldSetters, ANumberForADateFieldMeansTheSameDayAtEveryDoor) {
  TMdbTable T(Owner.get());
  OpenIndexedMomentRows(T);
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT k, d, t, dt, ts FROM c"));
  Q->Open();
  TVectorDataSet Master(nullptr);
  TDataSource MasterSource(nullptr);
  MasterSource.SetDataSet(&Master);
  // The k of every row a dataset shows, from its first.
  const auto Shown = [](TDataSet& D) {
    std::vector<int> Ks;
    for (D.First(); !D.Eof(); D.Next()) Ks.push_back(D.FieldByName(u"k")->AsInteger());
    return Ks;
  };
  const auto Found = [](TDataSet& D, bool Located) {
    return Located ? std::vector<int>{D.FieldByName(u"k")->AsInteger()} : std::vector<int>{};
  };
  struct TDoor {
    const char* Name;
    // The rows the door finds for Key in Column; Row is the row looked for, which only a search of
    // two fields names besides the key.
    std::function<std::vector<int>(const String& Column, const Variant& Key, const TKeyKind& Kind, int Row)> Find;
  };
  const TDoor Doors[] = {
      {"Locate",
       [&](const String& Column, const Variant& Key, const TKeyKind&, int) {
         return Found(T, T.Locate(Column, Key, 0));
       }},
      {"Locate of two fields",
       [&](const String& Column, const Variant& Key, const TKeyKind&, int Row) {
         return Found(T, T.Locate(u"k;" + Column, VarArrayOf({Variant(Row), Key}), 0));
       }},
      {"Lookup",
       [&](const String& Column, const Variant& Key, const TKeyKind&, int) {
         const Variant K = T.Lookup(Column, Key, u"k");
         return VarIsNull(K) ? std::vector<int>{} : std::vector<int>{K.AsInteger()};
       }},
      {"Locate on a query",
       [&](const String& Column, const Variant& Key, const TKeyKind&, int) {
         return Found(*Q, Q->Locate(Column, Key, 0));
       }},
      {"SetKey and GotoKey",
       [&](const String& Column, const Variant& Key, const TKeyKind&, int) {
         T.SetIndexFieldNames(Column);
         T.SetKey();
         T.FieldByName(Column)->SetAsVariant(Key);
         const bool Located = T.GotoKey();
         std::vector<int> Ks = Found(T, Located);
         T.SetIndexFieldNames(String());
         return Ks;
       }},
      {"a range",
       [&](const String& Column, const Variant& Key, const TKeyKind&, int) {
         T.SetIndexFieldNames(Column);
         T.SetRangeStart();
         T.FieldByName(Column)->SetAsVariant(Key);
         T.SetRangeEnd();
         T.FieldByName(Column)->SetAsVariant(Key);
         T.ApplyRange();
         std::vector<int> Ks = Shown(T);
         T.CancelRange();
         T.SetIndexFieldNames(String());
         return Ks;
       }},
      {"a provider's parameter",
       [&](const String& Column, const Variant& Key, const TKeyKind&, int) {
         T.SetIndexFieldNames(Column);
         TParams Params;
         Params.CreateParam(ftUnknown, String(), ptInput)->SetValue(Key);
         T.PSAssignParams(Params);
         std::vector<int> Ks = Shown(T);
         T.CancelRange();
         T.SetIndexFieldNames(String());
         return Ks;
       }},
      {"a master's field",
       [&](const String& Column, const Variant& Key, const TKeyKind& Kind, int) {
         Master.Close();
         Master.FieldDefs().Clear();
         Master.FieldDefs().Add(u"m", Kind.MasterType);
         Master.Open();
         Master.Append();
         Master.FieldByName(u"m")->SetAsVariant(Key);
         Master.Post();
         TMdbTable Detail(nullptr);
         Detail.SetTableName(u"c");
         Detail.SetIndexFieldNames(Column);
         Detail.SetMasterSource(&MasterSource);
         Detail.SetMasterFields(u"m");
         Detail.Open();
         std::vector<int> Ks = Shown(Detail);
         Detail.Close();
         return Ks;
       }},
  };
  for (int Row = 1; Row <= static_cast<int>(std::size(kRowMoments)); ++Row) {
    for (int i = 0; i < 4; ++i) {
      const String Column = UTF8ToString(kDateColumns[i]);
      ASSERT_TRUE(T.Locate(u"k", Variant(Row), 0));
      const double ReadBack = T.FieldByName(Column)->AsFloat();
      ASSERT_NEAR(ReadBack, KeptOf(kRowMoments[Row - 1], i), 1e-9);
      for (const double Number : {ReadBack, kRowMoments[Row - 1]}) {
        for (const TKeyKind& Kind : kKeyKinds) {
          const std::optional<Variant> Key = Kind.Make(Number);
          if (!Key) continue;
          for (const TDoor& Door : Doors) {
            SCOPED_TRACE(std::string(Door.Name) + " of " + Kind.Name + " " + std::to_string(Number) + " in " +
                         kDateColumns[i]);
            EXPECT_EQ(Door.Find(Column, *Key, Kind, Row), std::vector<int>{Row});
          }
        }
      }
    }
  }
  Q->Close();
  Master.Close();
  T.Close();
}

// ---- a moment no calendar holds --------------------------------------------------------------------------

const double kInfinity = std::numeric_limits<double>::infinity();

// Moments whose day no calendar holds: a day past either end, days past every day number an Int32
// counts, with a time of day and without, and no number at all.
const double kBeyondCalendar[] = {2958466, 3e6,  -693594,   -700000,         1e10,      -1e10,     1e10 + 0.5,
                                  -3e9 - 0.25, 2147483647.0, -2147483648.0, 1e300, -1e300, kInfinity, -kInfinity,
                                  std::numeric_limits<double>::quiet_NaN()};

// A door through which a moment reaches the engine, the type it hands the moment as, and whether it
// can carry Value at all (an integer setter carries whole numbers of its width).
struct TMomentDoor {
  const char* Name;
  const char* Own;
  std::function<bool(double)> Carries;
  std::function<void(TField&, double)> Set;
  TFieldType Parameter = ftUnknown;  // with no Set: a query's parameter of this type
};

bool AnyNumber(double) { return true; }
bool WholeIn(double Value, double Low, double High) {
  return std::isfinite(Value) && Value == std::trunc(Value) && Value >= Low && Value <= High;
}

const std::vector<TMomentDoor>& MomentDoors() {
  static const std::vector<TMomentDoor> Doors = {
      {"AsDateTime", "DATETIME", AnyNumber, [](TField& F, double V) { F.SetAsDateTime(V); }},
      {"AsFloat", "FLOAT", AnyNumber, [](TField& F, double V) { F.SetAsFloat(V); }},
      {"AsInteger", "INTEGER", [](double V) { return WholeIn(V, -2147483648.0, 2147483647.0); },
       [](TField& F, double V) { F.SetAsInteger(static_cast<int>(V)); }},
      {"AsLargeInt", "SIGNEDINT64", [](double V) { return WholeIn(V, -9e18, 9e18); },
       [](TField& F, double V) { F.SetAsLargeInt(static_cast<Int64>(V)); }},
      {"AsLongWord", "UNSIGNEDINT32", [](double V) { return WholeIn(V, 0, 4294967295.0); },
       [](TField& F, double V) { F.SetAsLongWord(static_cast<Cardinal>(V)); }},
      {"a date Variant", "DATETIME", AnyNumber, [](TField& F, double V) { F.SetAsVariant(VarFromDateTime(V)); }},
      {"a double Variant", "FLOAT", AnyNumber, [](TField& F, double V) { F.SetAsVariant(Variant(V)); }},
      {"an integer Variant", "INTEGER", [](double V) { return WholeIn(V, -2147483648.0, 2147483647.0); },
       [](TField& F, double V) { F.SetAsVariant(Variant(static_cast<int>(V))); }},
      {"a date-time parameter", "DATETIME", AnyNumber, nullptr, ftDateTime},
      {"a date parameter", "DATETIME", AnyNumber, nullptr, ftDate},
      {"a time parameter", "DATETIME", AnyNumber, nullptr, ftTime},
  };
  return Doors;
}

// The kind each column of c is refused as: a time stamp is a date-time.
const char* const kMomentKinds[] = {"DATE", "TIME", "DATETIME", "DATETIME"};

// A TDateTime whose day no calendar holds, set into a DATE, DATETIME or TIMESTAMP field of the table
// component by any setter, or handed as a date or date-time parameter, meets one refusal whatever its
// size: 30051 naming the type the value came as and the kind it was to be (the field's, or the
// parameter's own), and nothing is stored. A TIME keeps no day: it takes the time of day of any moment
// of a number. A moment of no number is refused everywhere.
TEST_F(MdbFieldSetters, AMomentNoCalendarHoldsMeetsOneRefusalAtEveryDoor) {
  Exec("CREATE TABLE c (k INTEGER, d DATE, t TIME, dt DATETIME, ts TIMESTAMP)");
  TMdbTable T(Owner.get());
  T.SetTableName(u"c");
  T.Open();
  const auto Refusal = [](const char* Own, const char* Kind) {
    return std::string("Cannot cast from '") + Own + "' to '" + Kind + "' - Native error: 30051";
  };
  int k = 0;
  for (const double Value : kBeyondCalendar) {
    for (const TMomentDoor& Door : MomentDoors()) {
      if (!Door.Carries(Value)) continue;
      SCOPED_TRACE(std::to_string(Value) + " by " + Door.Name);
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kDateColumns[i]);
        const bool Time = i == 1;
        // A parameter of a kind of its own is refused as that kind, whatever column it is for.
        const char* Kind = Door.Parameter == ftDate ? "DATE"
                           : Door.Parameter == ftTime ? "TIME"
                           : Door.Parameter != ftUnknown ? "DATETIME"
                                                        : kMomentKinds[i];
        const bool TakesTimeOfDay = std::strcmp(Kind, "TIME") == 0 && std::isfinite(Value);
        // (A time parameter goes into the TIME column alone.)
        if (Door.Parameter == ftTime && !Time) continue;
        ++k;
        std::string Error;
        try {
          if (Door.Set) {
            T.Append();
            T.FieldByName(u"k")->SetAsInteger(k);
            try {
              Door.Set(*T.FieldByName(UTF8ToString(kDateColumns[i])), Value);
            } catch (...) {
              T.Post();
              throw;
            }
            T.Post();
          } else {
            std::unique_ptr<TMdbQuery> Q(NewQuery(std::string("INSERT INTO c (k, ") + kDateColumns[i] + ") VALUES (:k, :v)"));
            Q->Prepare();
            Q->Params()[0]->SetAsInteger(k);
            TParam& P = *Q->Params()[1];
            P.SetDataType(Door.Parameter);
            P.SetValue(VarFromDateTime(Value));
            Q->ExecSQL();
          }
        } catch (const Exception& E) {
          Error = StringToUTF8(E.Message());
        }
        const std::string Row = SelectRow(kDateColumns[i], k);
        if (TakesTimeOfDay) {
          EXPECT_EQ(Error, "");
          const double Day = std::trunc(Value), Fraction = std::fabs(Value - Day);
          EXPECT_EQ(Row, Fraction == 0.5 ? "12:00:00" : Fraction == 0.25 ? "6:00:00" : "0:00:00");
          continue;
        }
        EXPECT_EQ(Error, Refusal(Door.Own, Kind));
        // Nothing of the value is stored: the row a field's Post made holds no day.
        EXPECT_EQ(Row, Door.Set ? "NULL" : "0 rows");
      }
    }
  }
  T.Close();
}

// A moment no calendar holds set by AsDateTime or as a date Variant into a field of another type is no
// date-time to convert: refused as a date-time column refuses it, not stored as a day number or as a
// text no date reads as. Within the calendar the same moment converts as before.
TEST_F(MdbFieldSetters, AMomentNoCalendarHoldsIsRefusedByAFieldOfAnotherType) {
  Exec("CREATE TABLE c (k INTEGER, i LARGEINT, f FLOAT, s VARCHAR(40), w WIDESTRING(40))");
  TMdbTable T(Owner.get());
  T.SetTableName(u"c");
  T.Open();
  const char* const Columns[] = {"i", "f", "s", "w"};
  const std::function<void(TField&, double)> Setters[] = {
      [](TField& F, double V) { F.SetAsDateTime(V); },
      [](TField& F, double V) { F.SetAsVariant(VarFromDateTime(V)); },
  };
  int k = 0;
  for (const double Value : kBeyondCalendar) {
    for (const auto& Set : Setters) {
      for (const char* Column : Columns) {
        SCOPED_TRACE(std::to_string(Value) + " into " + Column);
        ++k;
        T.Append();
        T.FieldByName(u"k")->SetAsInteger(k);
        std::string Error;
        try {
          Set(*T.FieldByName(UTF8ToString(Column)), Value);
        } catch (const Exception& E) {
          Error = StringToUTF8(E.Message());
        }
        T.Post();
        EXPECT_EQ(Error, "Cannot cast from 'DATETIME' to 'DATETIME' - Native error: 30051");
        EXPECT_EQ(SelectRow(Column, k), "NULL");
      }
    }
  }
  // The calendar's last moment still converts: its text, its day number.
  T.Append();
  T.FieldByName(u"k")->SetAsInteger(++k);
  T.FieldByName(u"i")->SetAsDateTime(2958465);
  T.FieldByName(u"s")->SetAsVariant(VarFromDateTime(2958465.5));
  T.Post();
  EXPECT_EQ(SelectRow("i, s", k), "3652059 9999/12/31 12:00:00");
  T.Close();
}

// A key past the calendar, of any size, is searched as the first day past its end is: a key, a range
// bound, Locate and Lookup meet no range error where a moment an Int32 day number counts meets an
// answer.
TEST_F(MdbFieldSetters, AKeyPastTheCalendarIsSearchedAsAnyDayBeyondIt) {
  TMdbTable T(Owner.get());
  OpenIndexedMomentRows(T);
  // What a door answers for Key in Column: the rows it finds, or its error.
  const auto Answer = [&](const String& Column, double Key) {
    std::string Shown;
    try {
      const Variant K = VarFromDateTime(Key);
      Shown += T.Locate(Column, K, 0) ? "found" : "not found";
      Shown += ", " + StringToUTF8(VarToStr(T.Lookup(Column, K, u"k")));
      T.SetIndexFieldNames(Column);
      T.SetKey();
      T.FieldByName(Column)->SetAsDateTime(Key);
      Shown += T.GotoKey() ? ", key found" : ", no key";
      // A range from the key to the other end of the days.
      T.SetRangeStart();
      T.FieldByName(Column)->SetAsDateTime(Key > 0 ? -693593 : Key);
      T.SetRangeEnd();
      T.FieldByName(Column)->SetAsDateTime(Key > 0 ? Key : 2958465);
      T.ApplyRange();
      Shown += ", " + std::to_string(T.RecordCount()) + " in the range";
    } catch (const Exception& E) {
      Shown += " error: " + StringToUTF8(E.Message());
    }
    T.CancelRange();
    T.SetIndexFieldNames(String());
    return Shown;
  };
  for (const char* Column : kDateColumns) {
    const String Name = UTF8ToString(Column);
    const std::string Past = Answer(Name, 2958466), Before = Answer(Name, -693594);
    EXPECT_EQ(Past.find("Range check"), std::string::npos) << Past;
    for (const double Key : {3e6, 1e10, 2147483647.0, 1e300, kInfinity}) {
      // (An endless moment has no time of day for a TIME key.)
      if (Key == kInfinity && std::strcmp(Column, "t") == 0) continue;
      SCOPED_TRACE(std::string(Column) + " " + std::to_string(Key));
      EXPECT_EQ(Answer(Name, Key), Past);
      EXPECT_EQ(Answer(Name, -Key), Before);
    }
  }
  T.Close();
}

// ---- text in a byte field -------------------------------------------------------------------------------

// (The tests run in code page 936, which holds Chinese but not 'Ä': that becomes '?'. SQL keeps a
// literal of Chinese, and one of a letter the page lacks, as wide text.)
const char16_t* const kTexts[] = {u"abc", u"\u4E2Db", u"\u00C4bc"};

struct TTextSetter {
  const char* Name;
  std::function<void(TField&, const String&)> Set;
  TFieldType Source = ftUnknown;     // a row copy from a field of this type; or of INSERT:
  TFieldType Parameter = ftUnknown;  // a text parameter of this type
  bool Literal = false;              // a text literal
};

const std::vector<TTextSetter>& TextSetters() {
  static const std::vector<TTextSetter> Setters = {
      {"AsString", [](TField& F, const String& V) { F.SetAsString(V); }},
      {"AsWideString", [](TField& F, const String& V) { F.SetAsWideString(V); }},
      {"AsAnsiString", [](TField& F, const String& V) { F.SetAsAnsiString(sys::Utf16ToAnsi(V)); }},
      {"a text Variant", [](TField& F, const String& V) { F.SetAsVariant(Variant(V)); }},
      {"an 8-bit text Variant",
       [](TField& F, const String& V) { F.SetAsVariant(VarFromAnsi(sys::Utf16ToAnsi(V))); }},
      {"the row copy of a wide text field", nullptr, ftWideString},
      {"the row copy of a text field", nullptr, ftString},
      {"a text parameter", nullptr, ftUnknown, ftString},
      {"a wide text parameter", nullptr, ftUnknown, ftWideString},
      {"a text literal", nullptr, ftUnknown, ftUnknown, true},
  };
  return Setters;
}

std::string Hex(const TBytes& Bytes) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string S;
  for (const Byte B : Bytes) {
    if (!S.empty()) S += ' ';
    S += kHex[B >> 4];
    S += kHex[B & 15];
  }
  return S;
}

TEST_F(MdbFieldSetters, TextInAByteFieldIsNarrowedThroughTheCodePageOnEverySetter) {
  const char* const Columns[] = {"BYTES(6)", "VARBYTES(6)", "BLOB", "GRAPHIC"};
  for (const char* Column : Columns) {
    SCOPED_TRACE(Column);
    Exec(std::string("CREATE TABLE c (k INTEGER, v ") + Column + ")");
    int k = 0;
    for (const char16_t* Each : kTexts) {
      const String Text(Each);
      const AnsiString Narrow = sys::Utf16ToAnsi(Text);
      TBytes Expected(Narrow.begin(), Narrow.end());
      // A fixed BYTES column holds its whole size, the rest zeros.
      if (std::string(Column) == "BYTES(6)") Expected.resize(6, 0);
      for (const TTextSetter& S : TextSetters()) {
        SCOPED_TRACE(StringToUTF8(Text) + " set by " + S.Name);
        ++k;
        if (S.Literal) {
          Exec("INSERT INTO c VALUES (" + std::to_string(k) + ", '" + StringToUTF8(Text) + "')");
        } else if (S.Parameter != ftUnknown) {
          std::unique_ptr<TMdbQuery> Q(NewQuery("INSERT INTO c VALUES (:k, :v)"));
          Q->Prepare();
          Q->Params()[0]->SetAsInteger(k);
          Q->Params()[1]->SetDataType(S.Parameter);
          Q->Params()[1]->SetValue(Variant(Text));
          Q->ExecSQL();
        } else {
          TMdbTable T(Owner.get());
          T.SetTableName(u"c");
          T.Open();
          if (S.Set) {
            T.Append();
            T.FieldByName(u"k")->SetAsInteger(k);
            S.Set(*T.FieldByName(u"v"), Text);
            T.Post();
          } else {
            TVectorDataSet Source(nullptr);
            Source.FieldDefs().Add(u"k", ftInteger);
            Source.FieldDefs().Add(u"v", S.Source, 10);
            Source.Open();
            Source.Append();
            Source.FieldByName(u"k")->SetAsInteger(k);
            Source.FieldByName(u"v")->SetAsString(Text);
            Source.Post();
            String Log;
            CopyTableRecords(&Source, &T, true, tbopCopy, true, nullptr, Log);
            EXPECT_EQ(StringToUTF8(Log), "");
          }
          T.Close();
        }
        TMdbTable T(Owner.get());
        T.SetTableName(u"c");
        T.Open();
        ASSERT_TRUE(T.Locate(u"k", Variant(k), 0));
        EXPECT_EQ(Hex(T.FieldByName(u"v")->AsBytes()), Hex(Expected)) << "as the table component reads it";
        T.Close();
        std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT v FROM c WHERE k = " + std::to_string(k)));
        Q->Open();
        ASSERT_FALSE(Q->Eof());
        EXPECT_EQ(Hex(Q->Fields()[0]->AsBytes()), Hex(Expected)) << "as a query reads it";
      }
    }
    Exec("DROP TABLE c");
  }
}

// ---- the native date-time form --------------------------------------------------------------------------

constexpr double kMSecsPerDay = 86400000.0;
constexpr double kDayOfDayZero = 693594;  // 1899-12-30, counted from 0001-01-01 = day 1

// A native date-time written as it is stands for one TDateTime: it is stored as that TDateTime set by
// AsDateTime is, rounded to the millisecond and refused alike, and its native form is that moment's
// day times 86,400,000 plus its milliseconds.
TEST_F(MdbFieldSetters, ANativeDateTimeIsStoredAsTheDateTimeItStandsFor) {
  const double Nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* What;
    double Native;
    TDateTime Moment;
  };
  const double Evening = (45366 + kDayOfDayZero) * kMSecsPerDay + 0.75 * kMSecsPerDay;
  const Case Cases[] = {
      {"2024-03-15 18:00", Evening, 45366.75},
      {"less than half a millisecond later", Evening + 0.4, 45366.75 + 0.4 / kMSecsPerDay},
      {"more than half a millisecond later", Evening + 0.6, 45366.75 + 0.6 / kMSecsPerDay},
      {"the calendar's first day", kMSecsPerDay, -693593},
      {"the calendar's last millisecond", (3652059 + 1) * kMSecsPerDay - 1, 2958465 + 86399999 / kMSecsPerDay},
      {"before 1899-12-30", (kDayOfDayZero - 1) * kMSecsPerDay + 0.25 * kMSecsPerDay, -1.25},
      {"day zero", 0, -693594},
      {"a day before day zero", -kMSecsPerDay, -693595},
      {"past the calendar", (3652059 + 1) * kMSecsPerDay, 2958466},
      {"no number", Nan, Nan},
      {"no day number", 1e300, 1e300},
  };
  Exec("CREATE TABLE c (k INTEGER, dt DATETIME)");
  TMdbTable T(Owner.get());
  T.SetTableName(u"c");
  T.Open();
  int k = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    std::string Errors[2];
    for (int Native = 0; Native < 2; ++Native) {
      T.Append();
      T.FieldByName(u"k")->SetAsInteger(++k);
      TField& F = *T.FieldByName(u"dt");
      try {
        if (Native == 1)
          F.SetData(TConstValueBuffer(reinterpret_cast<const Byte*>(&C.Native), sizeof C.Native), true);
        else
          F.SetAsDateTime(C.Moment);
      } catch (const Exception& E) {
        Errors[Native] = StringToUTF8(E.Message());
      }
      T.Post();
    }
    EXPECT_EQ(Errors[1], Errors[0]) << "the native form's refusal";
    EXPECT_EQ(SelectRow("dt", k), SelectRow("dt", k - 1)) << "as a query reads the rows";
    double Read[2] = {Nan, Nan};
    for (int Native = 0; Native < 2; ++Native) {
      ASSERT_TRUE(T.Locate(u"k", Variant(k - 1 + Native), 0));
      TField& F = *T.FieldByName(u"dt");
      if (!F.IsNull()) F.GetData(TValueBuffer(reinterpret_cast<Byte*>(&Read[Native]), sizeof(double)), true);
    }
    if (Errors[0].empty()) {
      // Whole milliseconds of the engine's day and time.
      EXPECT_EQ(Read[1], Read[0]);
      EXPECT_EQ(Read[0], std::nearbyint(C.Native));
    } else {
      EXPECT_TRUE(std::isnan(Read[0]) && std::isnan(Read[1]));
    }
  }
  T.Close();
}

}  // namespace
