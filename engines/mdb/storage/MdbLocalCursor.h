// The local cursor: the one concrete cursor of the engine. It keeps no records of its own: it finds
// the shared table data object of its table in its session's database data and delegates every record
// operation to it, passing itself so that the table data reads and writes its buffers and position.
// What it owns is per client: the record-buffer geometry, copies of the table's field, index and
// constraint definitions, the visible (projected) field list, the BLOB streams opened through it, the
// filter expression and the record bitmap.
//
// Contract:
// - Created closed by the session's cursor factory; the client sets the open flags, then opens
//   (OpenTableByFieldDefs, or OpenTable on a table data another party opened). Record operations are
//   valid only while open.
// - A refused or failed post, edit, cancel or delete raises EMdbRecordRefused: which refusal (-1 insert,
//   -2 update, -3 delete failed; -8 when the table data marked a constraint; -9 edit, -10 delete, -11
//   cancel on a temporary table) and the native code of the exception that caused it.
// - One writer per BLOB field: a second stream opened for writing on the same field raises 10115;
//   any number of readers may be open beside it. Post and cancel settle the write streams; close frees
//   every stream. A released stream is kept (a few at most) and opened again for the next value.
// - The cursor holds its table data through a counted handle (TMdbTableHandle) of the database data
//   from the moment it finds or makes it until it lets it go: while open, for a table operation's run,
//   and while closed when it keeps the table (after CreateTable, or SaveTableToStream with
//   DoNotCloseTable). Another session's drop waits for the handle; a drop by the cursor's own session
//   makes a closed cursor that keeps the table forget it.
// - The table operations (create, delete, empty, rename, repair, streams, index definitions) close the
//   cursor first and leave it closed; see MdbLocalCursorTable.cpp. A table an open transaction lists is
//   not loaded over (10838).
// - Field numbers are never negative: a negative number is refused with the operation's code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalBLOBStream.h"
#include "engines/mdb/storage/MdbQueryServices.h"

class TMdbTableData;

class TMdbLocalCursor : public TMdbCursor {
  VELLUM_CLASS(TMdbLocalCursor)
 public:
  TMdbLocalCursor() = default;
  ~TMdbLocalCursor() override;

  // ---- table operations ----------------------------------------------------------------------------
  void CreateTable(TMdbFieldDefs* FieldDefs, TMdbIndexDefs* IndexDefs, TMdbConstraintDefs* ConstraintDefs) override;
  void DeleteTable(bool Cascade) override;
  void EmptyTable() override;
  void PrepareForRows(Int64 Rows, Int64 BlobBytes) override;
  void RenameTable(const String& NewTableName) override;
  void RenameField(const String& FieldName, const String& NewFieldName) override;
  bool RepairTable(AnsiString& Log, TMdbBaseSession* NewSession, TMdbConstraintDefs* ConstraintDefs) override;
  void AddForeignKey(TMdbConstraintDefForeignKey* ConstraintDef) override;
  void DeleteConstraint(const String& Name, bool Cascade, bool FKPartialDelete) override;
  void LoadTableFromStream(TStream* Stream) override;
  void SaveTableToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                         std::int32_t BlockSize, bool SkipCheckIsTableOpened, bool DoNotCloseTable) override;
  void UpdateTableDefinitions() override;
  TMdbIndexDefs* GetIndexDefs() override;
  void AddIndex(TMdbIndexDef* IndexDef) override;
  void DeleteIndex(const String& Name) override;
  void DeleteAllIndexes() override;
  String FindIndex(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AscDescList,
                   TMdbWideStringList* CaseSensitivityList) override;

  // ---- open and close ------------------------------------------------------------------------------
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TMdbFieldDefs* FieldDefs, TMdbIndexDefs* IndexDefs,
                            TMdbConstraintDefs* ConstraintDefs) override;
  void CloseTable() override;
  bool Park() override;

  // ---- records -------------------------------------------------------------------------------------
  // The base's, and for an insert each BLOB column's default in a block of the record's own.
  void InternalInitRecord(Byte* RecordBuffer, bool InsertMode) override;
  bool IsTemporaryTable() override;
  bool IsMemoryTable() override;
  bool IsRecordExists() override;
  Int64 GetRecordCount() override;
  TMdbGetRecordResult GetRecordBuffer(TMdbGetRecordMode GetRecordMode) override;
  void SetRecNo(Int64 Value) override;
  Int64 GetRecNo() override;
  void InternalEdit() override;
  void InternalCancel(bool ToInsert) override;
  void ClearTemporaryBLOBValues(Byte* RecordBuffer) override;
  void InternalPost(bool ToInsert) override;
  void InternalDelete() override;
  void DeleteVisibleRecords() override;
  void UpdateVisibleRecords(TMdbWideStringList* FieldNames, const std::vector<TMdbVariant*>& Values,
                            bool SkipFKCheck, const TMdbRowValues& RowValues = {}) override;
  void DisableRecordBitmap() override;
  void ActivateFilters(const String& FilterText, bool CaseInsensitive, bool PartialKey) override;
  void DeactivateFilters() override;
  bool Locate(const String& KeyFields, const Variant& KeyValues, bool CaseInsensitive, bool PartialKey) override;
  bool FindKey(TMdbSearchCondition SearchCondition) override;
  void ResetRange() override;
  void ApplyRange(Byte* StartBuffer, Byte* EndBuffer, std::int32_t StartKeyFieldCount, std::int32_t EndKeyFieldCount,
                  bool StartExclusive, bool EndExclusive) override;
  void SetSQLFilter(std::unique_ptr<TMdbBaseExpression> FilterExpr) override;
  TMdbStream* InternalCreateBlobStream(bool ToInsert, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode) override;
  void InternalCloseBLOB(std::int32_t FieldNo) override;
  TMdbStream* InternalCreateBlobStreamAt(bool ToInsert, std::int32_t TableFieldNo, TMdbBLOBOpenMode OpenMode) override;
  void InternalCloseBLOBAt(std::int32_t TableFieldNo) override;
  bool WriteBLOBValue(std::int32_t FieldNo, const void* Data, Int64 Count) override;
  void ClearBLOBStreams(bool WriteOnly) override;
  Int64 LastAutoincValue(std::int32_t FieldNo) override;
  void SetLastAutoincValue(Int64 Value, std::int32_t FieldNo) override;
  Int64 AutoincCounter(std::int32_t FieldNo) override;
  TMdbTableState GetTableState() override;
  void LockTable(bool bWriteMode) override;
  void UnlockTable(bool bWriteMode) override;
  TMdbAdvancedTableData* SharedTableData() const override;

  TMdbTableData* TableData() const { return FTableData.get(); }
  // Called by a table data object this cursor holds (see HoldTableData) as the object goes.
  void ForgetTableData(const TMdbTableData* TableData) noexcept;

 private:
  // The engine's own state of the cursor, set and read by its operations alone: the table data it
  // works on (other storage classes read it through TableData()), the database data, and what closing
  // must leave alone.
  TMdbTableHandle FTableData;
  TMdbDatabaseData* FDatabaseData = nullptr;
  bool FDoNotUnlockTable = false;

  // The session's database data; Code with "Nil pointer occured" when the session is not bound.
  TMdbDatabaseData* RequireDatabaseData(int Code);
  void ReloadDefinitionCopies();
  // The table data's constraints, or nil when it keeps none.
  const TMdbConstraintDefs* TableConstraintDefs() const;
  // Code with "Table not found, table name = %s" when the cursor holds no table data or stands for a
  // view.
  void RequireTableData(int Code) const;
  // Deletes the table of Old (the database frees it) now that New stands in its place; when the delete
  // is refused, New goes instead and the old table stays.
  void ReplaceTableData(TMdbTableHandle& Old, TMdbTableClaim& New, bool Cascade);
  // Frees a table this cursor just made that does not take its place after all.
  static void DiscardTableData(TMdbTableClaim& New) noexcept;
  // The session's database data (11761-style failure left to each caller).
  TMdbDatabaseData* SessionDatabaseData() const;
  // Closes FTableData for this cursor and lets it go; a temporary table whose last cursor this was goes
  // (its database frees it), unless this cursor is creating it.
  void CloseTableData();
  // A closed cursor that keeps FTableData after an operation registers with it, so that it forgets
  // the object when another cursor deletes or replaces the table; StopHoldingTableData undoes that.
  void HoldTableData();
  void StopHoldingTableData() noexcept;
  // Takes one BLOB stream of FBLOBStreams at Index out of the list and frees (or keeps) it; a component
  // wrapper over it is told and its value written back.
  void ReleaseBLOBStream(std::size_t Index, std::int32_t TableFieldNo, bool WriteBack);
  // Keeps a released stream of this cursor for the next InternalCreateBlobStream, or frees it.
  void RecycleBLOBStream(std::unique_ptr<TMdbStream> S) noexcept;
  bool IsDefinitionDifferent(const TMdbFieldDefs& Fields, const TMdbIndexDefs* Indexes,
                             const TMdbConstraintDefs* Constraints) const;
  void CopyRecordsForRepair(TMdbLocalCursor* Target, AnsiString& Log);

  TMdbTableData* FHeldTableData = nullptr;
  static constexpr std::size_t kSpareBLOBStreams = 4;
  // Released BLOB streams kept for reuse (each with a small buffer); freed when the table closes.
  std::vector<std::unique_ptr<TMdbLocalBLOBStream>> FSpareBLOBStreams;
  // The search expression of the last Locate, kept so that the next one on the same fields only sets
  // new values; it goes when the table closes.
  std::unique_ptr<TMdbExpression> FLocateExpression;
};
