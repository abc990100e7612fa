// The query component: a dataset component that runs SQL text against the Mdb database. It holds the
// text as a list of lines, turns positional "?" markers into named parameters (":Mdb_MS_Param0", ...),
// keeps the parameter list, and on Prepare makes an SQL processor through storage's factory
// (MdbCreateLocalSQLProcessor; the query module installs it at start-up). Open shows the cursor of the
// script's last command; ExecSQL runs the script for its effect and keeps the rows it changed. A data
// source makes it a detail of a master dataset; the database component's BeforeExecuteSQL and
// AfterExecuteSQL surround every run.
//
// Contract:
// - The result cursor belongs to the processor; the query only borrows it while it is open.
// - A query without parameters frees its processor when it closes; the next Open, ExecSQL or Prepare
//   makes a new one (it is never run through a freed one, also after an explicit Prepare). A query
//   with parameters keeps it until UnPrepare, a change of the text or destruction, and later runs only
//   hand it the new values.
// - RowsAffected is -1 until a run; after an ExecSQL that unprepared the query it is the count the
//   processor had.
#pragma once

#include <cstdint>
#include <memory>

#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "platform/db/FieldDefs.h"

class TMdbSQLProcessor;
class TMdbInstalledSQLProcessor;
class TMdbQueryDataLink;

class TMdbQuery : public TMdbDataSet {
  VELLUM_CLASS(TMdbQuery)
 public:
  explicit TMdbQuery(TComponent* AOwner);
  ~TMdbQuery() override;

  // ---- properties ----------------------------------------------------------------------------------
  TMdbWideStringList& SQL() { return *FSQL; }
  // Takes Value's lines (closing and unpreparing the query when the text differs).
  void SetSQL(const String& Value);
  TParams& Params() { return FParams; }
  // The values of Value's parameters go to the parameters of the same names.
  void SetParams(const TParams& Value);
  std::uint16_t ParamCount() const { return static_cast<std::uint16_t>(FParams.Count()); }
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  const String& Text() const { return FText; }
  std::int32_t RowsAffected() const;
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  TMdbSQLProcessor* StmtHandle() const;
  // Adds the tables the prepared statement reads to TableNames (none while unprepared).
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) const;

  // ---- operations ----------------------------------------------------------------------------------
  void Prepare();
  void UnPrepare();
  void ExecSQL();
  void SetDatabaseFlag(int Flag, bool Value) override;
  void CloseForDatabase() override;

  // ---- master / detail -----------------------------------------------------------------------------
  // A query with a data source takes every parameter not bound from the master's field of its name
  // before each run (a parameter without such a field raises), and runs again whenever the master
  // moves to another record or opens.
  void SetDataSource(TDataSource* Value);
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

  // ---- provider support ----------------------------------------------------------------------------
  // A provider's statement text in the engine's dialect: identifiers the provider quoted with at signs
  // become bracketed names (the query module's lexer does the rewrite).
  static String ProviderSQLToSQL(const String& Text);
  String PSGetUpdateTableName() override;
  void PSAssignCommandText(const String& Text) override;
  void PSRunCommand() override { ExecSQL(); }
  TParams* PSGetCommandParams() override { return &FParams; }
  void PSAssignParams(const TParams& AParams) override;
  std::unique_ptr<TIndexDef> PSGetOrderIndexDef() override;

 protected:
  void StartCursor(bool InfoQuery) override;
  void StopCursor() override;
  // A copied result lives in the statement's own temporary table, which only the next run refills.
  bool CursorRowsFixed() const override;
  TDataSource* GetDataSource() const override;
  // ParamData: the parameters with their types and values, so a stored query keeps what was set.
  void DefineProperties(TFiler* Filer) override;

 private:
  friend class TMdbQueryDataLink;
  void SetParamsFromMaster();
  void RefreshParams();
  void ReadParamData(TReader* Reader);
  void WriteParamData(TWriter* Writer) const;
  void QueryChanged();
  void ReplaceMarkers();
  void SetPrepare(bool Value);
  void PrepareSQL(const String& Text);
  TMdbCursor* ExecuteStatement(bool Open);
  TMdbCursor* RunStatement(bool Open);
  void FreeStatement();

  std::unique_ptr<TMdbInstalledSQLProcessor> FStmtHandle;
  // Counts the statements made; the definitions read at an open belong to the one of that count.
  std::uint64_t FStatementNo = 0;
  std::uint64_t FDefinitionsStatementNo = 0;
  // The result cursor the definitions were read from at the last open, and its table's number
  // (TMdbSQLProcessor::FResultTableNo; 0: not known).
  const TMdbCursor* FDefinitionsCursor = nullptr;
  std::uint64_t FDefinitionsTableNo = 0;
  std::unique_ptr<TMdbWideStringList> FSQL;
  bool FPrepared = false;
  TParams FParams;
  String FText;
  std::int32_t FRowsAffected = -1;
  bool FRequestLive = false;
  bool FParamCheck = true;
  bool FExecSQL = false;
  bool FCheckRowsAffected = false;
  bool FDoNotCallFixParam = false;
  std::unique_ptr<TMdbQueryDataLink> FDataLink;
  // A text parameter's bytes in the system code page on their way to the statement.
  AnsiString FAnsiScratch;
};

// The link through which a master dataset feeds a query's parameters.
class TMdbQueryDataLink : public TDetailDataLink {
  VELLUM_CLASS(TMdbQueryDataLink)
 public:
  explicit TMdbQueryDataLink(TMdbQuery* Query) : FQuery(Query) {}
  ~TMdbQueryDataLink() override { SetDataSource(nullptr); }
  TDataSet* GetDetailDataSet() const override { return FQuery; }

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TMdbQuery* FQuery;
};

// The table named after the first FROM of an SQL text (its last part when qualified, "db.t" gives
// "t"); empty when there is none.
String MdbTableNameOfSQL(std::u16string_view SQL);
// The order of an SQL text's ORDER BY as an index definition without owner or name (columns by name;
// DESC columns in DescFields, NOCASE ones in CaseInsFields); nil without ORDER BY or when it orders by
// anything but plain column names.
std::unique_ptr<TIndexDef> MdbIndexDefOfOrderBy(std::u16string_view SQL);
// The names of the ":name" parameters of an SQL text, in order of first appearance (quoted texts,
// bracketed and back-quoted names and comments are skipped; "::" is no parameter).
std::vector<String> MdbParamNamesOfSQL(std::u16string_view SQL);
// The text with every "?" outside quotes and comments replaced by ":Mdb_MS_Param" and its number
// from 0; a text without one comes back unchanged.
String MdbReplacePositionalMarkers(std::u16string_view SQL);
