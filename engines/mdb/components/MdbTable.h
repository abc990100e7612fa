// The table component: a dataset component bound to one named table of one database. Besides showing
// the table's rows it runs the whole-table operations (create, delete, empty, rename, streams), keys,
// ranges, indexes, master/detail links and foreign keys.
//
// Contract:
// - Every whole-table operation runs in one bracket: the component must be closed; database flag 3
//   holds the database; a short-lived engine cursor is made for the table name; one cursor operation
//   runs; the cursor is freed and the flag cleared, also on failure. The component stays closed and its
//   TableName unchanged after a failure.
// - CreateTable in the memory database replaces a table of that name. LoadTableFromStream takes the
//   table name stored in the stream (a temporary component keeps its own), replacing that table as a
//   drop with cascade and a create would: other tables' foreign keys on the old table go, from both
//   sides; the loaded table's own keys stand again, on both sides, where their parents hold the key of
//   every row, and go otherwise (a key whose parent is not there stays, refusing all but NULL).
// - SaveTableToFile checks the component and the table first and replaces the file whole
//   (MdbSaveFileReplacing): a failed save keeps the old file, and a file that cannot be made or
//   written raises 10104 with the system's reason.
//   LoadTableFromFile on an open component raises before it opens the file.
// - Key buffers (six, in the cursor's key layout; header at KeyOffset: Byte modified, Byte exclusive,
//   Int32 key field count, 0 meaning every field of the current index): 0 SetKey/GotoKey, 1 and 2 the
//   range being edited, 3 and 4 the range handed to the cursor last, 5 the copy taken when a key edit
//   starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engines/mdb/components/MdbDataSet.h"

class TMdbDatabase;

enum TMdbTableOperation : Byte {
  tbopImport, tbopExport, tbopCopy, tbopRestructure, tbopRepair, tbopBatchAppend, tbopBatchUpdate,
  tbopBatchAppendUpdate, tbopBatchCopy, tbopBatchDelete
};
using TMdbTableProgress =
    std::function<void(TComponent* Sender, double Progress, TMdbTableOperation Operation, bool& Abort)>;

// The record allocation step handed to the engine for in-memory tables.
inline constexpr std::int32_t kDefaultMemoryTableAllocBy = 1000;

class TMdbTable : public TMdbDataSet {
  VELLUM_CLASS(TMdbTable)
 public:
  explicit TMdbTable(TComponent* AOwner);
  ~TMdbTable() override;

  // ---- properties ----------------------------------------------------------------------------------
  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value);
  const String& Comment() const { return FComment; }
  void SetComment(const String& Value) { FComment = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  std::int32_t MemoryTableAllocBy() const { return FMemoryTableAllocBy; }
  void SetMemoryTableAllocBy(std::int32_t Value) { FMemoryTableAllocBy = Value; }
  bool Exists();
  bool IsSystemTable();
  Int64 LastAutoincValue(std::int32_t FieldIndex);
  Int64 LastAutoincValue(const String& FieldName);
  void SetLastAutoincValue(Int64 Value, std::int32_t FieldIndex);
  TMdbTableProgress OnProgress;

  // ---- whole-table operations ----------------------------------------------------------------------
  // Replaces a table of that name, if there is one.
  void CreateTable();
  // CreateTable that never replaces: False, with nothing changed, when a table of that name stands or
  // another session makes one at the same moment (one of two CREATEs of a name makes the table).
  bool CreateNewTable();
  void DeleteTable(bool Cascade = false);
  void EmptyTable();
  // Takes now, while nothing is timed or waited for, the memory the table will need to hold Rows rows
  // whose BLOB values are about BlobBytes long and to be loaded again beside them: a young process
  // then fills, saves and loads its first table as fast as its later ones. Memory already kept for
  // the table counts; it stays the table's database's until the database goes. On a closed component.
  void PrepareForRows(Int64 Rows, Int64 BlobBytes);
  // KeepViews: the views reading the table are to read the table that takes its name next (a
  // restructure's swap), so they do not refuse the rename.
  void RenameTable(const String& NewTableName, bool KeepViews = false);
  void RenameField(const String& FieldName, const String& NewFieldName);

  void SaveTableToFile(const AnsiString& FileName, TCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                       std::int32_t BlockSize, const String& FileNameUnicode = String());
  void LoadTableFromFile(const AnsiString& FileName, const String& FileNameUnicode = String());
  void SaveTableToStream(TStream* Stream, TCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                         std::int32_t BlockSize);
  void LoadTableFromStream(TStream* Stream);
  void SaveAllTablesToStream(TStream* Stream, TCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                             std::int32_t BlockSize);
  void LoadAllTablesFromStream(TStream* Stream);

  // Rebuilds the table to RestructureFieldDefs / RestructureIndexDefs / RestructureForeignKeyDefs: a new
  // table is made beside it, the rows are copied by column name, the new table takes the name, and
  // other tables' foreign keys to it move over to it under their own names. A value or a row the new
  // structure refuses refuses the rebuild at the first one met, logged with the row, the column and
  // the refusal's text. Failures are appended to Log (never raised) and give False; everything is
  // then as it was: the old table under its name with its rows, indexes and keys, nothing made
  // beside it. Views reading the table read the new one. The whole rebuild holds the table, and the
  // tables its keys reach, to the component's session (TMdbTableKept): other sessions wait for it,
  // bounded by the lock wait (MdbTableRestructure.cpp).
  bool RestructureTable(String& Log);
  // Tests only: called before each step of RestructureTable; what it raises fails that step.
  enum class TRestructureStep : Byte {
    HoldTable, Structure, OpenSource, HoldReached, CreateTemporary, OpenTemporary, Copy, CloseTemporary, StepAside,
    TakeName, ForeignKeys, DropOld
  };
  std::function<void(TRestructureStep Step)> OnRestructureStep;

  // ---- kept open between a statement's runs ----------------------------------------------------------
  // A prepared statement keeps its table component open between its runs, parked (TMdbCursor::Park):
  // any session that needs the table to itself meanwhile (an exclusive open, DDL, a load) closes the
  // parked cursor instead of meeting it in use. Park is False when the cursor cannot give way so (a
  // view's): the statement closes the component itself or keeps it open as before. Unpark ends the
  // parking before the statement uses the component again and tells whether it is still open; one
  // whose cursor gave way is closed here, and the statement opens it again, reading the definitions as
  // they are now. Closing or freeing a parked component ends its parking.
  bool Park();
  bool Unpark();

  // ---- indexes, keys, ranges -----------------------------------------------------------------------
  String IndexName() const { return FFieldsIndex ? String() : FIndexName; }
  void SetIndexName(const String& Value) { SetIndex(Value, false); }
  String IndexFieldNames() const { return FFieldsIndex ? FIndexName : String(); }
  void SetIndexFieldNames(const String& Value) { SetIndex(Value, !Value.empty()); }
  String FindIndex(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AscDescList,
                   TMdbWideStringList* CaseSensitivityList);
  TField* GetIndexField(std::int32_t Index);
  void SetIndexField(std::int32_t Index, TField* Value);
  void AddIndex(const String& Name, const String& Fields, TIndexOptions Options, const String& DescFields = String(),
                const String& CaseInsFields = String());
  void DeleteIndex(const String& Name);
  void SetKey() { SetKeyBuffer(0, true); }
  bool GotoKey();
  void SetRangeStart() { SetKeyBuffer(1, true); }
  void SetRangeEnd() { SetKeyBuffer(2, true); }
  void ApplyRange();
  void CancelRange();
  bool KeyExclusive();
  void SetKeyExclusive(bool Value);
  std::int32_t KeyFieldCount();
  void SetKeyFieldCount(std::int32_t Value);
  // Posts a key edit too (dsSetKey), however it is reached: CheckBrowseMode, and so SetRangeEnd,
  // ApplyRange and GotoKey, post the bound or key being edited through it.
  void Post() override;

  // ---- master / detail -----------------------------------------------------------------------------
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* Value);
  String MasterFields() const;
  void SetMasterFields(const String& Value);

  // ---- constraints ---------------------------------------------------------------------------------
  void AddForeignKey(TMdbForeignKeyDef* ForeignKeyDef);
  void DeleteConstraint(const String& Name, bool Cascade);

  // ---- definitions ---------------------------------------------------------------------------------
  void RefreshFieldDefs() override;
  void RefreshIndexDefs() override;
  void DispatchDataEvent(TDataEvent Event, std::intptr_t Info) override;
  void DefinitionsChanged(TObject* Sender) override;
  String PSGetKeyFields() override;
  String PSGetUpdateTableName() override { return FTableName; }
  void PSAssignCommandText(const String& Text) override;
  std::unique_ptr<TIndexDef> PSGetOrderIndexDef() override;
  // Parameters become a range on the current index (named ones set the field of their name, unnamed
  // ones the index field at their position); none cancels the range.
  void PSAssignParams(const TParams& AParams) override;

 protected:
  std::unique_ptr<TMdbCursor> OpenEngineCursor(bool DefinitionsOnly) override;
  void ApplyMasterLink() override;
  TDataSource* GetDataSource() const override;
  // A new row of a detail table takes its master's key.
  void FillNewRecord() override;

  // nil only while a form is being created (never in this program); 10915 without a database. With
  // OpenView a view of the name gives a cursor on its query, which runs over the rows only when
  // ReadsRows: any other use of a view (its definitions, an operation refused on it) plans the query,
  // so its cursor has the view's columns and no row, no routine of it is called and nothing changes.
  std::unique_ptr<TMdbCursor> CreateTableCursor(bool OpenView, bool ReadsRows = false);
  std::unique_ptr<TMdbCursor> OpenTableCursor(bool ReadsRows);
  void RunOnIndexCursor(std::int32_t NotExclusiveCode, const std::function<void(TMdbCursor&)>& Operation);
  void CheckTableName();
  String ResolveIndexName(const String& Text, bool IsFieldList);

 private:
  // Runs one whole-table operation in its bracket (see the head of this file).
  template <class F>
  void TableOperation(bool CheckName, bool CheckReadOnly, bool OpenView, int NoCursorCode, F&& Operation);
  void PrepareCursor(TMdbCursor* C);
  void CreateTableOnCursor(TMdbCursor* C);
  void SetIndex(const String& Text, bool IsFieldList);
  void SetKeyBuffer(int Index, bool Clear);
  void PostKeyBuffer();
  bool SetCursorRange();
  void SetLinkRanges(const std::vector<TField*>& MasterFields);
  void ApplyMasterRange();
  void MasterChanged(TObject* Sender);
  void MasterDisabled(TObject* Sender);
  // Every field the definition names has a field object (True while the table has none at all).
  bool IndexFieldsExist(const TIndexDef& Def) const;
  // A foreign key of another table on this one, as the restructure makes it again.
  struct TReferencingKey {
    String Table, Name, Columns;
    TMdbForeignKeyMatchType Match;
    TMdbForeignKeyAction OnDelete, OnUpdate;
  };
  std::vector<TReferencingKey> ReferencingKeys();
  // Whether the session of the component's database has a transaction open.
  bool InsideTransaction();
  // RestructureTable's steps and what puts each back (MdbTableRestructure.cpp).
  class TRebuild;
  friend class TRebuild;

  String FTableName;
  String FComment;
  bool FExclusive = false;
  String FIndexName;
  bool FFieldsIndex = false;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  std::int32_t FMemoryTableAllocBy = kDefaultMemoryTableAllocBy;
};

// A table name, and the table of that name, kept to the session of Table's database while this lives
// (TMdbBaseSession::HoldTableName): other sessions' use of the table waits until it goes (bounded by
// the lock wait, then refused), and with Private the table is not there for them at all. ALTER TABLE
// holds its table so from before it reads the structure until the rebuild ends. Raises 11893 when the
// sessions that reached the table before are not done within the lock wait; nothing is held then.
class TMdbTableKept {
 public:
  TMdbTableKept(TMdbTable& Table, const String& Name, bool Private = false);
  // Names kept together, with the tables their foreign keys reach (TMdbBaseSession::HoldTableNames):
  // a change of a table's structure, which changes its keys' other halves too, holds them all in one
  // turn, never some while it waits for the others. The first name is the table changed; the others
  // are its partners, held for their tables only: one dropped before the hold was granted is not held.
  TMdbTableKept(TMdbTable& Table, const std::vector<String>& Names);
  TMdbTableKept(const TMdbTableKept&) = delete;
  TMdbTableKept& operator=(const TMdbTableKept&) = delete;
  ~TMdbTableKept();

 private:
  TMdbBaseSession* Session() const;

  TMdbTable& FTable;
  TMdbDatabase* FDatabase;
  std::vector<String> FNames;  // each held once
};
