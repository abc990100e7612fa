// A client of the tests that run several Mdb sessions on threads of their own: a session of its own,
// made on the thread that uses it (its engine session's id is that thread's), with a database held
// open, and the statements and table components it runs bound to both.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MdbFieldText.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/rtl/String.h"

class TMdbTestClient {
 public:
  explicit TMdbTestClient(const std::string& Name, const char* DatabaseName = "MEMORY")
      : FName(Name.c_str()), FDatabaseName(DatabaseName) {
    FSession = std::make_unique<TMdbSession>(nullptr);
    FSession->SetSessionName(FName);
    // The session owns its databases and frees this one with itself.
    FDatabase = new TMdbDatabase(FSession.get());
    FDatabase->SetDatabaseName(FDatabaseName);
    FDatabase->SetKeepConnection(true);
    FDatabase->Open();
  }
  ~TMdbTestClient() {
    // A transaction a failed check left open goes back first, unless the client leaves it to its
    // session's end on purpose.
    try {
      if (!FLeaveOpen && InTransaction()) Exec("ROLLBACK");
    } catch (...) {
    }
  }
  TMdbTestClient(const TMdbTestClient&) = delete;
  TMdbTestClient& operator=(const TMdbTestClient&) = delete;

  // The client goes with its transaction open: its session's end rolls it back.
  void LeaveTransactionOpen() { FLeaveOpen = true; }

  TMdbDatabase& Database() { return *FDatabase; }
  bool InTransaction() { return FDatabase->Handle() != nullptr && FDatabase->Handle()->GetInTransaction(); }

  // Runs SQL for its effect; the rows it changed are returned.
  int Exec(const std::string& SQL) {
    TMdbQuery Q(nullptr);
    Setup(Q, SQL);
    Q.ExecSQL();
    return Q.RowsAffected();
  }
  // Runs SQL (a SELECT's rows read through): "through", or "refused: " and the error's message.
  std::string Outcome(const std::string& SQL) {
    try {
      if (SQL.rfind("SELECT", 0) == 0) Select(SQL);
      else Exec(SQL);
    } catch (const Exception& E) {
      return "refused: " + StringToUTF8(E.Message());
    }
    return "through";
  }
  // Every row of SQL, each its values joined by blanks.
  std::vector<std::string> Select(const std::string& SQL) {
    TMdbQuery Q(nullptr);
    Setup(Q, SQL);
    Q.Open();
    std::vector<std::string> R;
    for (Q.First(); !Q.Eof(); Q.Next()) R.push_back(RowText(Q));
    return R;
  }
  // The first row of SQL, its values joined by blanks.
  std::string Row(const std::string& SQL) {
    TMdbQuery Q(nullptr);
    Setup(Q, SQL);
    return Row(Q);
  }
  // The first row of Q (a statement of this client's, kept between runs), which is closed again so
  // that it can run anew.
  static std::string Row(TMdbQuery& Q) {
    Q.Open();
    std::string Line = RowText(Q);
    Q.Close();
    return Line;
  }
  // The value of a statement that gives one row with one number: no row, a second row or a NULL is an
  // error rather than a number a check could take for a count.
  long long Number(const std::string& SQL) {
    TMdbQuery Q(nullptr);
    Setup(Q, SQL);
    Q.Open();
    Q.First();
    if (Q.Eof()) throw std::runtime_error("no row from " + SQL);
    TField* F = Q.Fields()[0];
    if (F->IsNull()) throw std::runtime_error("NULL from " + SQL);
    const long long N = F->AsLargeInt();
    Q.Next();
    if (!Q.Eof()) throw std::runtime_error("more than one row from " + SQL);
    return N;
  }
  // A statement of this client's session, not yet run; Live asks for rows it can edit.
  std::unique_ptr<TMdbQuery> Query(const std::string& SQL, bool Live = false) {
    auto Q = std::make_unique<TMdbQuery>(nullptr);
    Setup(*Q, SQL);
    Q->SetRequestLive(Live);
    return Q;
  }
  // A statement of this client's session, prepared: kept between its runs, as a client that runs it
  // again and again keeps it.
  std::unique_ptr<TMdbQuery> Prepared(const std::string& SQL) {
    std::unique_ptr<TMdbQuery> Q = Query(SQL);
    Q->Prepare();
    return Q;
  }
  // A table component of this client's session, closed.
  std::unique_ptr<TMdbTable> Table(const String& Name) {
    auto T = std::make_unique<TMdbTable>(nullptr);
    Bind(*T);
    T->SetTableName(Name);
    return T;
  }
  // The same, open.
  std::unique_ptr<TMdbTable> OpenTable(const String& Name) {
    std::unique_ptr<TMdbTable> T = Table(Name);
    T->Open();
    return T;
  }
  // The shared table data of Table, which outlives the table component that found it.
  TMdbAdvancedTableData* TableData(const String& Table) {
    const std::unique_ptr<TMdbTable> T = OpenTable(Table);
    auto* C = dynamic_cast<TMdbLocalCursor*>(T->Handle());
    auto* Data = C != nullptr ? dynamic_cast<TMdbAdvancedTableData*>(C->TableData()) : nullptr;
    if (Data == nullptr) throw std::runtime_error("no shared table data");
    return Data;
  }
  // The tables of the database, by name.
  std::vector<std::string> TableNames() {
    std::vector<std::string> Names;
    for (const TMdbTableInfo& I : FDatabase->GetTablesInfo(true)) Names.push_back(StringToUTF8(I.TableName));
    return Names;
  }

 private:
  void Bind(TMdbDataSet& D) {
    D.SetSessionName(FName);
    D.SetDatabaseName(FDatabaseName);
  }
  void Setup(TMdbQuery& Q, const std::string& SQL) {
    Bind(Q);
    Q.SQL().SetText(UTF8ToString(SQL));
  }
  // The row Q stands on, its values joined by blanks.
  static std::string RowText(TMdbQuery& Q) {
    std::string Line;
    for (int i = 0; i < Q.Fields().Count(); ++i) Line += (i ? " " : "") + MdbFieldText(Q.Fields()[i]);
    return Line;
  }

  AnsiString FName;
  AnsiString FDatabaseName;
  std::unique_ptr<TMdbSession> FSession;
  TMdbDatabase* FDatabase;  // owned by FSession
  bool FLeaveOpen = false;
};
