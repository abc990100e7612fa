// What the storage layer needs of the query processing, which stands above it: the expression that
// filters, Locate and foreign-key checks evaluate, the SQL processor that sessions run for views, and
// the stored-function manager each memory database keeps.
//
// The query processing installs its factories at start-up (SetMdbExpressionFactory,
// SetMdbSQLProcessorFactory, SetMdbStoredFunctionManagerFactory). Until it has, asking for an expression or a processor raises 30900
// "Error - %s is not available: no query processor is installed", naming what was asked for; so does
// every stored-function operation of the empty manager that would need to parse or run SQL.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/runtime/MdbNameArray.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/rtl/Variant.h"

class TMdbCursor;
class TMdbIndexDef;
class TMdbConstraintDef;


inline constexpr int kMdbQueryNotAvailableCode = 30900;
[[noreturn]] void RaiseMdbQueryNotAvailable(const String& What);

// A compiled Boolean expression over a cursor's record buffers.
class TMdbExpression : public TMdbBaseExpression {
 public:
  // Parses Filter as one Boolean expression over Cursor's fields (30119 for an empty text);
  // case-insensitive when asked or when the cursor is.
  virtual void ParseForFilter(TMdbCursor* Cursor, const String& Filter, bool CaseInsensitive, bool PartialKey) = 0;
  // The AND of one equality per name of FieldNames (split at ";" or ","); KeyValues holds one value
  // per name (30112 otherwise); no name at all: 12389.
  virtual void ParseForLocate(TMdbCursor* Cursor, const String& FieldNames, const Variant& KeyValues,
                              bool CaseInsensitive, bool PartialKey) = 0;
  // Rebinds a parsed expression to Cursor: its case handling, session and fields.
  virtual void AssignCursor(TMdbCursor* Cursor) = 0;
  // Every field node reads from Buffer from now on.
  virtual void AssignCursorBuffer(const Byte* Buffer) = 0;
  // The value for the buffer last assigned; 30110 without a root node.
  virtual bool GetResult() = 0;
  virtual bool IsEmpty() = 0;
  // An equality of a string field with a constant longer than the field: nothing can match.
  virtual bool IsIncompatible() = 0;
  virtual void PrepareForeignKeyCheck(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor, TMdbIndexDef* PrimaryIndex,
                                      TMdbConstraintDef* ConstraintDef) = 0;
  virtual void PrepareForeignKeyActionFilter(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor,
                                             TMdbIndexDef* PrimaryIndex, TMdbConstraintDef* ConstraintDef) = 0;
};

using TMdbExpressionFactory = std::function<std::unique_ptr<TMdbExpression>(TMdbBaseSession* Session, TMdbSQLParams* Params)>;
void SetMdbExpressionFactory(TMdbExpressionFactory Factory);
// A new, empty expression bound to Session and Params (nil allowed); the caller owns it.
std::unique_ptr<TMdbExpression> MdbCreateExpression(TMdbBaseSession* Session, TMdbSQLParams* Params);

// The SQL processor the query module installs (SetMdbSQLProcessorFactory), as the layers below it
// see it: the sessions open views through it and the query component runs its text through it. The
// query module's mdbsql::TMdbLocalSQLProcessor is the one that runs every statement.
class TMdbInstalledSQLProcessor : public TMdbSQLProcessor {
 public:
  using TMdbSQLProcessor::TMdbSQLProcessor;
  // Lets the result dataset of the current (else the last) query let go of its result cursor, which
  // then outlives the processor.
  virtual void ResetRootAOCursorInResultDataset() = 0;
  // Adds the tables the current (else the last) statement reads to TableNames (none here).
  virtual void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
    (void)Session;
    (void)TableNames;
  }
  TMdbSQLDatabaseParams FDefaultDatabaseParams;
};

using TMdbSQLProcessorFactory = std::function<std::unique_ptr<TMdbInstalledSQLProcessor>(TObject* Query, bool CaseIns)>;
void SetMdbSQLProcessorFactory(TMdbSQLProcessorFactory Factory);
std::unique_ptr<TMdbInstalledSQLProcessor> MdbCreateLocalSQLProcessor(TObject* Query, bool CaseIns);

// The stored-function manager every memory database makes (and one more for each database stream it
// loads, staged until the whole stream was read). Until the query module installs its own, a
// database gets a TMdbUnparsedStoredFunctionManager; nil restores that. A factory's managers must
// write and read the stream block below, so that a saved database loads under either.
using TMdbStoredFunctionManagerFactory =
    std::function<std::unique_ptr<TMdbStoredFunctionsManager>(TMdbDatabaseData* DatabaseData)>;
void SetMdbStoredFunctionManagerFactory(TMdbStoredFunctionManagerFactory Factory);
std::unique_ptr<TMdbStoredFunctionsManager> MdbCreateStoredFunctionManager(TMdbDatabaseData* DatabaseData);

// The registry of one memory database's stored functions: each function's header, name, SQL text
// and parsed object, index-aligned, under one reader/writer lock. Storage keeps the registry, its
// lookups, listing, export and the stream block; what needs the SQL parser (parsing a text, renaming
// inside a text, running a function) goes through the protected hooks, which raise 30900 here and
// which the query module's manager (installed through the factory at its start-up) fills in.
//
// Contract:
// - Names match without regard to case (the upper-cased name's CRC, then the upper-cased text).
// - A parsed object is shared: the registry holds one reference, every statement that calls it
//   another while its calls run, so dropping, altering or reloading a function while it runs frees it
//   only when the last run ends.
// - After a load a slot stays empty until the function is first needed; the parse then happens
//   outside the lock and is stored once, under the write lock (a racing parse of the same text is
//   thrown away). A reload keeps the parsed objects whose name and text are unchanged.
// - Generation() changes with every change of the registry, so a caller may keep a function it found
//   for as long as the generation it found it in lasts.
//
// Stored-function block of the database stream (Save / Load):
//   0  Int32   Count (12017 / 12013)
//   4  UInt32  State: steps (wrapping) at each create and drop
//   8  Count headers of 24 bytes, one write (12018 / 12014): Double CreationDate, Double
//      LastModificationDate, UInt32 NameCRC, UInt32 SQLCRC
//   .. function names, then SQL texts, each a name array (11954; a read failure raises 12015 / 12016,
//      a write failure 12019 / 12020)
// A reader checks Count >= 0 and Count x 24 against the bytes left before it reads a header (12471)
// and that both arrays hold Count entries; a load is staged: a failed one leaves the manager as it was.
struct TMdbStoredFunctionHeader {
  double CreationDate = 0;
  double LastModificationDate = 0;
  std::uint32_t NameCRC = 0;
  std::uint32_t SQLCRC = 0;
};
static_assert(sizeof(TMdbStoredFunctionHeader) == 24);

class TMdbUnparsedStoredFunctionManager : public TMdbStoredFunctionsManager {
  VELLUM_CLASS(TMdbUnparsedStoredFunctionManager)
 public:
  using TFunctionPtr = std::shared_ptr<TMdbStoredFunction>;

  explicit TMdbUnparsedStoredFunctionManager(TMdbDatabaseData* DatabaseData);
  ~TMdbUnparsedStoredFunctionManager() override;

  // Parses SQLScript (outside the lock; 12012 when it does not parse) and registers it (12175 for a
  // taken name).
  void CreateStoredFunction(TMdbBaseSession* Session, const String& SQLScript) override;
  // Registers a parsed definition; the registry takes it over, also when it refuses it.
  void CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript) override;
  void ParseStoredFunction(TMdbBaseSession* Session, TMdbLexer* Lexer, TToken* Token, TMdbStoredFunction*& StoredFunction,
                           String& SQLScript) override;
  // 12085 for an unknown name.
  void DropStoredFunction(TMdbBaseSession* Session, const String& FunctionName) override;
  // 12206 for an unknown name, 12207 when the new text does not parse (the registry unchanged).
  void AlterStoredFunction(TMdbBaseSession* Session, const String& FunctionName, const String& NewSQLScript) override;
  // 12222 for an unknown name, 12175 when another function has the new name; the name inside the
  // stored text is rewritten too, so that the text (and the export) creates the function it names.
  void AlterStoredFunctionRename(TMdbBaseSession* Session, const String& FunctionName,
                                 const String& NewFunctionName) override;
  bool ExecuteStoredFunction(TMdbBaseSession* Session, const String& FunctionName, TMdbVariant* ResultValue,
                             TMdbSQLParams* Params) override;
  // The SQL text of the function of that name; empty when none.
  String FindStoredFunction(const String& FunctionName) override;
  // The parsed object (parsed now when needed; 12086 when its text does not parse); nil for an
  // unknown name. The pointer lives as long as the registry keeps it: a caller that runs it holds
  // FindParsedFunction's reference instead.
  TMdbStoredFunction* GetStoredFunctionByName(const String& FunctionName, TMdbBaseSession* Session) override;
  TFunctionPtr FindParsedFunction(const String& FunctionName, TMdbBaseSession* Session);
  TMdbStoredFunction* ParseStoredFunctionParams(TMdbBaseSession* Session, TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction, TToken* Token,
                                     TMdbExpressions*& Params) override;
  void GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts, bool SortNamesByAlphabet) override;
  void GetStoredFunctions(TMdbWideStringList* FunctionNames, TMdbWideStringList* FunctionSQLScripts,
                          bool SortNamesByAlphabet) override;
  // 12134 / 12135 / 12136 / 12137 when the names, texts, slots or headers do not number Count; then
  // each function's SQL text, preceded by CR LF when SQL is not empty.
  void ExportStoredFunctionsToSQL(String& SQL) override;
  // Registers a function by its name and SQL text without parsing it (parsed on first use).
  void AddStoredFunction(const String& Name, const String& SQLScript);
  void Save(TStream* Stream) override;
  void Load(TStream* Stream, bool SkipSFMHeader) override;
  // Takes Other's functions over (under the write lock); Other is left empty. A function whose name
  // and text are unchanged keeps the parsed object this manager held for it.
  void TakeOver(TMdbStoredFunctionsManager& Other) override;
  // Replaces this manager's functions by a copy of Other's (their parsed objects shared); Other keeps
  // its own.
  void CopyRegistry(TMdbUnparsedStoredFunctionManager& Other);

  std::int32_t Count() const { return FCount; }
  std::uint32_t State() const { return FState; }
  std::uint64_t Generation() const override { return FGeneration.load(std::memory_order_acquire); }
  TMdbStoredFunctionHeader Header(std::int32_t Index) const { return FHeaders.at(static_cast<std::size_t>(Index)); }
  // Whether the function of that name holds a parsed object now (no parse is made).
  bool IsParsed(const String& FunctionName);
  // Tests set State to show its wrap.
  void SetState(std::uint32_t State) { FState = State; }

 protected:
  // ---- hooks of the query module (here: 30900) -----------------------------------------------------
  // A parsed definition of SQLScript; nil with ErrorText when it does not parse.
  virtual TFunctionPtr ParseDefinitionText(TMdbBaseSession* Session, const String& SQLScript, String& ErrorText);
  // Takes a definition a statement parsed into shared ownership.
  virtual TFunctionPtr Adopt(TMdbStoredFunction* StoredFunction);
  // The name written inside a parsed definition.
  virtual String DefinitionName(const TMdbStoredFunction& StoredFunction) const;
  // SQLScript with the function's name replaced by NewName.
  virtual String RenameInDefinition(const String& SQLScript, const String& NewName) const;

  TMdbDatabaseData* FDatabaseData;
  TMdbQueuedReadWriteThreadSync FThreadSync;

 private:
  // Index of the function of that name, -1 when none; the caller holds the lock.
  std::int32_t IndexOfFunction(const String& Name) const;
  // The four counts against FCount, with the codes of the calling operation.
  void CheckCount(const int (&Codes)[4]) const;
  void InternalCreateStoredFunction(TFunctionPtr StoredFunction, const String& SQLScript);
  // A new generation, published to the database when this is its manager (under the write lock).
  void Changed();

  std::int32_t FCount = 0;
  std::uint32_t FState = 0;
  std::vector<TMdbStoredFunctionHeader> FHeaders;
  std::unique_ptr<TMdbObjectNameArray> FNames;
  std::unique_ptr<TMdbObjectNameArray> FSQLTexts;
  std::vector<TFunctionPtr> FFunctions;
  std::atomic<std::uint64_t> FGeneration;
};
