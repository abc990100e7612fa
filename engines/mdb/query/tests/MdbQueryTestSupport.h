// What the SQL tests share: the started engine, components and query module around each test, small
// tables made from a column list and rows, and a query's rows as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "MdbFieldText.h"
#include "engines/mdb/components/tests/MdbComponentsTestSupport.h"
#include "platform/db/Fields.h"

// One column: name, type, size (strings).
struct TTestColumn {
  const char16_t* Name;
  TFieldType Type;
  int Size = 0;
};

// Values as text; "NULL" is NULL.
using TTestRow = std::vector<std::string>;

class MdbSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MdbComponentsStartup();
    MdbQueryStartup();
    Owner = std::make_unique<TComponent>(nullptr);
  }
  void TearDown() override {
    Owner.reset();
    MdbQueryShutdown();
    MdbComponentsShutdown();
  }

  TMdbTable* MakeTable(const String& Name, std::initializer_list<TTestColumn> Columns,
                       const std::vector<TTestRow>& Rows, const String& IndexFields = String()) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(Name);
    for (const TTestColumn& C : Columns) T->FieldDefs().Add(C.Name, C.Type, C.Size);
    if (!IndexFields.empty()) T->IndexDefs().Add(Name + u"_index", IndexFields, {});
    T->CreateTable();
    FillRows(T, Rows);
    return T;
  }

  // Appends Rows to T, each value as text and "NULL" as a null, and leaves T closed.
  static void FillRows(TMdbTable* T, const std::vector<TTestRow>& Rows) {
    T->Open();
    for (const TTestRow& R : Rows) {
      T->Append();
      for (std::size_t i = 0; i < R.size(); ++i) {
        TField* F = T->Fields()[static_cast<int>(i)];
        if (R[i] == "NULL") F->Clear();
        else F->SetAsString(UTF8ToString(R[i]));
      }
      T->Post();
    }
    T->Close();
  }

  // A new query over SQL (not opened).
  TMdbQuery* NewQuery(const std::string& SQL, bool RequestLive = false) {
    auto* Q = new TMdbQuery(Owner.get());
    Q->SetRequestLive(RequestLive);
    Q->SQL().SetText(UTF8ToString(SQL));
    return Q;
  }

  // Every row of an open dataset, values joined by blanks, from the first row on.
  static std::vector<std::string> Rows(TDataSet* D) {
    std::vector<std::string> R;
    D->First();
    while (!D->Eof()) {
      std::string Line;
      for (int i = 0; i < D->Fields().Count(); ++i) Line += (i ? " " : "") + MdbFieldText(D->Fields()[i]);
      R.push_back(Line);
      D->Next();
    }
    return R;
  }

  // The rows in sorted order, for results whose order is not promised.
  static std::vector<std::string> Sorted(std::vector<std::string> R) {
    std::sort(R.begin(), R.end());
    return R;
  }

  // The rows of SQL run through a fresh query.
  std::vector<std::string> Select(const std::string& SQL, bool RequestLive = false) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL, RequestLive));
    Q->Open();
    return Rows(Q.get());
  }

  // The sorted rows of SQL run in a session that follows the one case rule or the other.
  std::vector<std::string> SelectIn(const std::string& SQL, bool Insensitive) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->SetCaseInsensitive(Insensitive);
    Q->Open();
    return Sorted(Rows(Q.get()));
  }

  // Runs Body with the engine session of Table, open for the call.
  template <class F>
  static void WithSession(TMdbTable* Table, F&& Body) {
    Table->Open();
    try {
      Body(Table->GetBaseSession());
    } catch (...) {
      Table->Close();
      throw;
    }
    Table->Close();
  }

  // Runs SQL for its effect through a fresh query; the rows it reports changed.
  int Exec(const std::string& SQL) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->ExecSQL();
    return Q->RowsAffected();
  }
  // The native code Exec(SQL) raises (-1: none).
  int ExecError(const std::string& SQL) {
    return MdbErrorOf([&] { Exec(SQL); });
  }

  // The native code SQL raises, its rows read in a session that follows the one case rule or the other
  // (-1: none; 0: an error of the platform).
  int ErrorIn(const std::string& SQL, bool Insensitive) {
    try {
      SelectIn(SQL, Insensitive);
    } catch (const EMdbException& E) {
      return E.NativeError;
    } catch (const Exception&) {
      return 0;
    }
    return -1;
  }

  // The native code SQL raises (-1: none).
  int ErrorOf(const std::string& SQL) {
    try {
      Select(SQL);
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
    return -1;
  }

  // A result column by column: with Header its type and width first, then what Cell(Query, i) makes
  // of each row's value in column i; or the native code SQL was refused with (0: an error of the
  // platform).
  struct TShownColumns {
    int Code = -1;
    std::vector<std::string> Columns;
  };
  template <class TCell>
  TShownColumns ShowColumns(const std::string& SQL, bool Header, TCell&& Cell) {
    TShownColumns R;
    try {
      std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
      Q->Open();
      for (int i = 0; i < Q->FieldDefs().Count(); ++i) {
        const TFieldDef* F = Q->FieldDefs().Items(i);
        R.Columns.push_back(Header ? std::to_string(int(F->DataType())) + ":" + std::to_string(F->Size()) : std::string());
      }
      for (Q->First(); !Q->Eof(); Q->Next())
        for (int i = 0; i < static_cast<int>(R.Columns.size()); ++i) R.Columns[static_cast<std::size_t>(i)] += Cell(*Q, i);
    } catch (const EMdbException& E) {
      R.Code = E.NativeError;
    } catch (const Exception&) {
      R.Code = 0;
    }
    return R;
  }

  std::unique_ptr<TComponent> Owner;
};

inline std::vector<std::string> Lines(std::initializer_list<const char*> L) { return {L.begin(), L.end()}; }
