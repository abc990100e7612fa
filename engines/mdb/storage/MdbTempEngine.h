// The temporary engine: the tables of the database "TEMP", where query results and other scratch
// tables live. A temporary table is used by the one thread that made its cursor: it takes no locks,
// has no transactions, foreign keys, constraints checks or autoincrement values, and only grows:
// records are appended (TMdbTemporaryRecordManager, which spills to a temporary file when memory
// runs out), never updated or deleted. Its indexes are B-trees in a temporary page manager behind a
// table cache; its BLOB values are appended to one temporary stream, the BLOB file.
//
// Lifetime: the table is named by the database ("TEMPORARY_TABLE_<random>_<thread id>", the name the
// client asked for is not kept) and lives while a cursor has it open. Like every table data object it
// belongs to its database: when its last cursor closes it (unless that cursor is the one creating it,
// FCreateTableStarted), the cursor asks the database to free it; DeleteTable only drops its content.
//
// BLOB value: the field's 8 bytes in the record hold the Int64 position in the BLOB file of
//   0  4  Int32  number of compressed blocks (write 10145 / read 10142)
//   4  8  Int64  uncompressed size
//  12  8  Int64  compressed size L
//  20  L         the compressed blocks, each with its block header
// A replaced value stays in the file until the table is emptied or deleted.
//
// Temporary table stream (no header, no compression), written by SaveTableToStream and read by
// LoadTableFromStream:
//   the field manager's block, the index manager's block (definitions and index pages), the record
//   block (MdbTemporaryRecordManager.h), Int64 S the BLOB file's size (11194 / 11195), S bytes of it.
// A load checks S against the bytes left; a failed load leaves the table as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engines/mdb/storage/MdbBTree.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbTemporaryRecordManager.h"

class TMdbBTreeKeyRef;
class TMdbIndex;
class TMdbTemporaryStream;
class TMdbTemporaryTableData;

inline constexpr std::int32_t kMdbTemporaryRecordsPerPage = 10;
inline constexpr std::int32_t kMdbTemporaryAllocRecordsBy = 1000;
inline constexpr std::int32_t kMdbTemporaryBLOBHeaderSize = 20;

// Fills a table through Cursor with its keys built once at the end (DeferKeys) when the cursor's
// table is temporary, has indexes and agrees; otherwise rows get their keys as they go. Finish builds the keys; a fill left unfinished (an error part way) drops its rows.
// While a temporary table's only cursor fills it and nothing reads its keys meanwhile (DeferState),
// its data state moves on once for the fill, not once a row.
class TMdbBulkFill {
 public:
  explicit TMdbBulkFill(TMdbCursor* Cursor);
  ~TMdbBulkFill();
  TMdbBulkFill(const TMdbBulkFill&) = delete;
  TMdbBulkFill& operator=(const TMdbBulkFill&) = delete;
  void Finish();

 private:
  TMdbCursor* FCursor;
  TMdbTemporaryTableData* FTable = nullptr;
};

// A temporary table's rows dropped (DiscardAllRows, the record bitmap disabled first) and filled again
// through Cursor, its only cursor: a kept statement's result at its next run. Where the table could
// defer its state (DeferState), the emptying and the rows move the data state on once, when the refill
// ends, not once for the emptying and once a row. Cursor must be a temporary table's local cursor.
class TMdbRefill {
 public:
  explicit TMdbRefill(TMdbCursor* Cursor);
  ~TMdbRefill();
  TMdbRefill(const TMdbRefill&) = delete;
  TMdbRefill& operator=(const TMdbRefill&) = delete;
  // The state moves on now; nothing at the end.
  void End() noexcept;

 private:
  // Set while the state waits for End.
  TMdbTemporaryTableData* FTable = nullptr;
};

// Keeps a table being filled down to the Limit rows that come first in the order of its first index
// (equal keys in the order the rows came, as the index orders them): a record that would come after
// the Limit best so far is not posted at all. A row is admitted when it comes before the last of the
// best so far (that one then drops out of the best); rows admitted are posted at once, so the best
// Limit rows of the table in index order are the admitted ones still among the best. The table gets
// the rows admitted, not only the final best; its first Limit rows in index order are the answer.
class TMdbTopFill {
 public:
  // 11497 when the cursor's table has no index.
  TMdbTopFill(TMdbCursor* Cursor, Int64 Limit);
  ~TMdbTopFill();
  TMdbTopFill(const TMdbTopFill&) = delete;
  TMdbTopFill& operator=(const TMdbTopFill&) = delete;
  // Whether the record being built in Buffer is among the Limit best so far; if so it counts as
  // posted (the caller posts it).
  bool Admit(const Byte* Buffer);
  // Lets rows be judged before they are built, from a record in another layout (Rejects): Fields[c]
  // is the field of Defs holding the table's column c, -1 where none does. A column of the order
  // must be there in its own type and size, so that its bytes compare as a copy of them would; false
  // (and no judging) otherwise.
  bool JudgeFrom(const TMdbFieldDefs& Defs, const std::vector<std::int32_t>& Fields);
  // Whether Admit would turn away the row whose record in JudgeFrom's layout is Record.
  bool Rejects(const Byte* Record);

 private:
  // The form a row is kept and compared in: its key when the index is a B-tree (made once a row, and
  // the rows stay out of the record buffer's other columns), else its whole record image.
  void MakeImage(const Byte* Buffer, Byte* Image) const;
  std::int32_t CompareImages(const Byte* A, const Byte* B);
  // The record being built in Buffer against a kept row's image.
  std::int32_t CompareRecordToImage(const Byte* Buffer, const Byte* Image);
  // Whether the kept row in slot A comes before the one in slot B.
  bool Before(std::size_t A, std::size_t B);
  Byte* Image(std::size_t Slot) { return FRows.data() + Slot * FImageSize; }

  TMdbBaseIndexManager* FIndexes = nullptr;
  std::int32_t FIndexID = 0;
  std::int32_t FColumns = 0;
  TMdbIndex* FIndex = nullptr;
  const TMdbBTreeKeyRef* FKeys = nullptr;
  bool FOpenedIndex = false;  // opened for the fill, closed with it
  std::size_t FLimit = 0;
  std::size_t FImageSize = 0;
  // The kept rows' images (FImageSize bytes a slot), their arrival numbers, and a max-heap of slots
  // whose top is the one that comes last; FIncoming holds the image of the row being judged.
  std::vector<Byte> FRows;
  std::vector<Int64> FArrival;
  std::vector<std::size_t> FHeap;
  std::vector<Byte> FIncoming;
  Int64 FArrived = 0;
  // The key's parts as JudgeFrom's records hold them; empty when rows are not judged so.
  std::vector<TMdbKeyPart> FSourceParts;
};

// A generated table name "TEMPORARY_TABLE_<random>_<thread id>".
String MdbGenerateTemporaryTableName();

class TMdbTemporaryTableData : public TMdbTableData {
  VELLUM_CLASS(TMdbTemporaryTableData)
 public:
  TMdbTemporaryTableData(TMdbDatabaseData* aDatabaseData, std::int32_t RecordsPerPage, std::int32_t AllocRecordsBy);
  ~TMdbTemporaryTableData() override;

  TMdbPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  void LockTableData(bool) override {}
  void UnlockTableData() override {}
  // 10132 without fields, 11426 for a foreign key.
  void CreateTable(TMdbCursor* Cursor, TMdbFieldDefs& FieldDefs, TMdbIndexDefs& IndexDefs,
                   TMdbConstraintDefs& ConstraintDefs) override;
  // Drops the rows and keys; the database frees the object (TMdbTableClaim::Free).
  void DeleteTable(TMdbBaseSession* Session, bool Cascade, bool DesignMode) override;
  void EmptyTable(TMdbCursor* Cursor, bool SkipFKCheck) override;
  // Drops every row while Cursor, the table's only cursor, keeps it open and sees every row (no
  // filter, range or record bitmap): a query result filled again in place when its statement runs
  // again. 11301 otherwise (rows of a temporary table never go one by one).
  void DiscardAllRows(TMdbCursor* Cursor);
  // A fill indexed afterwards: rows inserted after DeferKeys get no keys until BuildDeferredKeys
  // sorts each index's keys once and builds its tree bottom-up (the same order as key-by-key
  // inserts). Until then the indexes read empty. DeferKeys asks what DiscardAllRows asks and an empty
  // table; it answers false (keys go in row by row) otherwise. A failed build drops the rows, as
  // CancelDeferredKeys does, so no row is ever held that its indexes lack.
  bool DeferKeys(TMdbCursor* Cursor);
  void BuildDeferredKeys(TMdbCursor* Cursor);
  void CancelDeferredKeys(TMdbCursor* Cursor) noexcept;
  bool KeysDeferred() const { return FKeysDeferred; }
  // A fill whose rows move the data state on once, when it ends (EndDeferredState), rather than one
  // insert at a time: the state is shared with other sessions (the database's table list reads it
  // under its lock) while the table itself is not. Asks what DeferKeys asks, and that no index takes
  // keys row by row (none, or keys deferred); false (a state change a row) otherwise.
  bool DeferState(TMdbCursor* Cursor);
  void EndDeferredState() noexcept;
  void LoadTableFromStream(TMdbCursor* Cursor, TStream* Stream) override;
  void SaveTableToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                         std::int32_t BlockSize, bool SkipCheckIsTableOpened) override;
  void OpenTable(TMdbCursor* Cursor) override;
  void AddIndex(TMdbIndexDef* IndexDef, TMdbCursor* Cursor) override;
  Int64 RecordIDToInt64(const TMdbRecordID& RecordID) override { return TMdbTemporaryRecordManager::RecordNo(RecordID); }
  TMdbRecordID Int64ToRecordID(Int64 Value) override { return TMdbTemporaryRecordManager::RecordIDOf(Value); }
  std::int32_t CompareRecordID(const TMdbRecordID& RecordID1, const TMdbRecordID& RecordID2) override;
  // 10140 without a BLOB file.
  TMdbStream* InternalCreateBlobStream(TMdbCursor* Cursor, bool ToInsert, std::int32_t FieldNo,
                                       TMdbBLOBOpenMode OpenMode) override;
  void OpenBlobStream(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode,
                      TMdbLocalBLOBStream& Stream) override;
  // 10144 without a BLOB file; appends the value and points the field at it.
  void WriteBLOBFieldToRecordBuffer(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbLocalBLOBStream* BLOBStream) override;
  // Values live in the BLOB file: a stream writes them there.
  bool WriteBLOBValueToRecordBuffer(TMdbCursor*, std::int32_t, const void*, Int64) override { return false; }
  void ClearBLOBFieldInRecordBuffer(Byte*, std::int32_t) override {}
  // 10134 without a record manager, 10135 without a current record buffer.
  bool InsertRecord(TMdbCursor*& Cursor) override;
  bool DeleteRecord(TMdbCursor*) override { return false; }
  bool UpdateRecord(TMdbCursor*) override { return false; }
  void DeleteVisibleRecords(TMdbCursor* Cursor) override;  // 11301
  void InternalSetRecNo(TMdbCursor* Cursor, Int64 RecNo) override;  // 10136
  Int64 InternalGetRecNo(TMdbCursor* Cursor) override;              // 10137

  TMdbTemporaryRecordManager* TemporaryRecordManager() const;
  TMdbTemporaryStream* BLOBFile() const { return FBLOBFile.get(); }
  std::int32_t RecordsPerPage() const { return FRecordsPerPage; }
  std::int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

 private:
  void NewBLOBFile();
  void NewPageStore();
  // Whether Cursor is the table's only cursor and sees every row (no filter, range or record bitmap).
  bool IsSoleFullView(TMdbCursor* Cursor) const;
  // EmptyKeys empties the keys, then the rows and their BLOB file go; the table stays defined. A
  // failure at any step cancels the changes made so far.
  template <class F>
  void DropRowsAfter(F&& EmptyKeys);
  // Drops every index's pages, reporting nothing: the page manager is about to go.
  void ReleaseIndexPages() noexcept;
  void LoadFromStream(TStream* Stream);

  std::unique_ptr<TMdbTemporaryStream> FBLOBFile;
  std::int32_t FRecordsPerPage;
  std::int32_t FAllocRecordsBy;
  std::unique_ptr<TMdbPageManager> FPageManager;
  bool FKeysDeferred = false;
  bool FStateDeferred = false;
  // The last change since DeferState (rows emptied or inserted): what the state moves on for at its end.
  std::optional<TMdbLastTableOperation> FDeferredOperation;
};
