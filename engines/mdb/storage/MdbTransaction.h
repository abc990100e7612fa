// The transaction a session holds while one is open: the tables it touched, committed or rolled back
// together.
//
// Contract:
// - A table joins on its first access inside the transaction (AddTableData). The first write makes
//   the session the table's writer: from then on its changes stay pending (index pages) or are noted
//   for undoing (records and their BLOB blocks) until the transaction ends.
// - Commit first takes RW for commit on every table the transaction wrote, trying again every
//   millisecond up to the first table's lock wait limit; when that fails everything is rolled back and
//   10826 raised. Then every written table is checked for what its commit could be refused for (a corrupted
//   page, 12295, and the page manager's write checks) before the first one writes: a refusal rolls
//   every table back and passes on. Then each table commits in the order it joined; only a failure
//   of memory or of the storage itself can stop that part-way, and it rolls back the rest.
// - Rollback leaves every written table's records, BLOBs and keys as they were when it joined.
// - A transaction destroyed while open rolls back.
// - While it is open, its session's waits for table locks hold the turns of the sessions whose
//   transactions end meanwhile until it ends (TMdbLockTurns); its own end yields to the sessions
//   waiting for its tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/classes/Classes.h"

class TMdbBaseSession;
class TMdbLocalSession;
class TMdbDatabaseData;
class TMdbTableData;
class TMdbAdvancedTableData;
class TMdbLockTurns;

// What the outermost whole change of a session keeps for its end: the child changes its parent rows
// set off, and the old keys its restrict and NO ACTION checks judge when it ends (MdbForeignKeys.cpp).
class TMdbForeignKeyNotes;
struct TMdbForeignKeyNotesDeleter {
  void operator()(TMdbForeignKeyNotes* Notes) const noexcept;
};

class TMdbTransaction : public TObject {
  VELLUM_CLASS(TMdbTransaction)
 public:
  TMdbTransaction(TMdbBaseSession* aSession, TMdbDatabaseData* aDatabaseData);
  ~TMdbTransaction() override;
  TMdbTransaction(const TMdbTransaction&) = delete;
  TMdbTransaction& operator=(const TMdbTransaction&) = delete;

  // True when TableData (an advanced table data) joined now; False when it was listed already or is
  // of another kind; nil raises 11908.
  bool AddTableData(TMdbTableData* TableData);
  // Takes back a join whose lock was refused: the table is not the transaction's to commit or roll back.
  void RemoveTableData(TMdbAdvancedTableData* TableData) noexcept { std::erase(FTableDataList, TableData); }
  void Commit(bool FlushFileBuffers);
  void Rollback();

  bool IsFinished() const { return FIsFinished; }
  const std::vector<TMdbAdvancedTableData*>& Tables() const { return FTableDataList; }
  // The transaction a whole change outside the session's own runs in: to the other sessions its
  // writes are writes outside a transaction, and a refused lock names the mode such a write asks for.
  bool OfOneChange() const { return FOfOneChange; }
  void SetOfOneChange() { FOfOneChange = true; }

 private:
  bool TryToLockAllForCommit();

  TMdbBaseSession* FSession;
  std::int32_t FSessionID;
  TMdbLockTurns* FTurns;
  TMdbDatabaseData* FDatabaseData;
  bool FIsFinished = false;
  bool FOfOneChange = false;
  std::vector<TMdbAdvancedTableData*> FTableDataList;
};

// A change that succeeds or fails as a whole: a statement, or a record change whose foreign-key
// actions reach other records. Outside a transaction it runs in one of its own, committed by Commit
// and rolled back when the change ends without it. Inside the session's transaction it marks where
// each table the transaction holds stands; ending without Commit puts back what was done since, in
// every table, and leaves the transaction's earlier work to its Commit or Rollback. The undo costs
// what the change noted, one entry per record changed. The outermost whole change of a session keeps
// the foreign-key notes of everything done inside it (the session reaches them while it lasts) and
// checks, when it commits, that no child row is left referencing a parent key it took away under
// restrict or NO ACTION (TMdbTableData::RunKeyChecksAtEnd); a refusal undoes it like any failure.
// Needed False, a session that is not a local one, an unbound one or one of the temporary database:
// nothing is done.
class TMdbWholeChange {
 public:
  TMdbWholeChange(TMdbBaseSession* Session, bool Needed);
  ~TMdbWholeChange();
  TMdbWholeChange(const TMdbWholeChange&) = delete;
  TMdbWholeChange& operator=(const TMdbWholeChange&) = delete;
  void Commit();
  // A whole change of Session is under way: whatever Session changes now goes back with it, should
  // it fail.
  static bool UnderWay(TMdbBaseSession* Session);

 private:
  struct TMark {
    TMdbAdvancedTableData* Table;
    std::size_t Changes;
    std::size_t DeferredFrees;
  };
  TMdbLocalSession* FOwnTransaction = nullptr;
  TMdbTransaction* FTransaction = nullptr;
  TMdbLocalSession* FSession = nullptr;
  std::vector<TMark> FMarks;
  // Held by the outermost change only, which lends them to FNotesSession while it lasts.
  std::unique_ptr<TMdbForeignKeyNotes, TMdbForeignKeyNotesDeleter> FNotes;
  TMdbLocalSession* FNotesSession = nullptr;
};
