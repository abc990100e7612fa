#include "engines/mdb/storage/MdbTransaction.h"

#include <algorithm>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableLockManager.h"

TMdbTransaction::TMdbTransaction(TMdbBaseSession* aSession, TMdbDatabaseData* aDatabaseData)
    : FSession(aSession),
      FSessionID(aSession ? aSession->SessionID : 0),
      FTurns(LockTurnsOf(aSession)),
      FDatabaseData(aDatabaseData) {
  if (FTurns != nullptr) FTurns->TransactionBegins();
}

TMdbTransaction::~TMdbTransaction() {
  if (!FIsFinished) {
    try {
      Rollback();
    } catch (...) {
    }
  }
  if (FTurns != nullptr) FTurns->TransactionEnds();
}

bool TMdbTransaction::AddTableData(TMdbTableData* TableData) {
  if (TableData == nullptr) throw EMdbException(EMdbNilPointer11908);
  auto* T = dynamic_cast<TMdbAdvancedTableData*>(TableData);
  if (T == nullptr || std::find(FTableDataList.begin(), FTableDataList.end(), T) != FTableDataList.end()) return false;
  FTableDataList.push_back(T);
  return true;
}

bool TMdbTransaction::TryToLockAllForCommit() {
  try {
    std::vector<TMdbAdvancedTableData*> Left;
    for (TMdbAdvancedTableData* T : FTableDataList)
      if (T->TransactionSessionID() != -1) Left.push_back(T);
    if (Left.empty()) return true;
    // Another session's read lock goes when that session's read is done: the wait sleeps between
    // rounds instead of keeping a core busy beside it. One wait for all the tables, as long as the
    // longest lock wait among them: a table with a longer wait is not refused after a shorter one's.
    std::uint32_t Longest = 0;
    for (const TMdbAdvancedTableData* T : Left) Longest = std::max(Longest, T->GetMaxWaitLockTime());
    // Taken in the tables' one order, each only once those before it are: the commit waits for a
    // table holding none after it, as a statement waits for its tables. Taken in the order they
    // joined, or each as it came free, it could hold one a reader's statement waits for while it waits
    // for that reader's read of a table before it: one of the two refused, a commit going back.
    std::sort(Left.begin(), Left.end(),
              [](const TMdbAdvancedTableData* A, const TMdbAdvancedTableData* B) { return MdbThreadHolds::Before(A, B); });
    std::size_t Taken = 0;
    const TMdbLockWait Wait(Longest);
    return MdbPollFor(Wait.Limit(), [&] {
      while (Taken < Left.size() && Left[Taken]->TryToLockRWForCommit(FSessionID)) ++Taken;
      return Taken == Left.size();
    });
  } catch (...) {
    return false;
  }
}

void TMdbTransaction::Commit(bool FlushFileBuffers) {
  if (!TryToLockAllForCommit()) {
    Rollback();
    throw EMdbException(EMdbCommitFailed);
  }
  // Every check that can refuse a table runs before the first table is written: a refusal leaves
  // every table as it was before the transaction, not the first ones committed and the rest not.
  try {
    for (TMdbAdvancedTableData* T : FTableDataList) T->PrepareCommit(FSessionID);
  } catch (...) {
    Rollback();
    throw;
  }
  std::size_t Done = 0;
  try {
    for (; Done < FTableDataList.size(); ++Done) FTableDataList[Done]->Commit(FSessionID, FTurns);
  } catch (...) {
    // Only memory or the storage itself failing gets here: what was written cannot be taken back, so
    // the tables committed so far keep their changes and the others go back.
    for (std::size_t i = Done; i < FTableDataList.size(); ++i) {
      try {
        FTableDataList[i]->Rollback(FSessionID, FTurns);
      } catch (...) {
      }
    }
    FIsFinished = true;
    throw;
  }
  if (FlushFileBuffers && FDatabaseData) {
    try {
      FDatabaseData->FlushFileBuffers();
    } catch (...) {
    }
  }
  FIsFinished = true;
}

void TMdbTransaction::Rollback() {
  FIsFinished = true;
  for (TMdbAdvancedTableData* T : FTableDataList) {
    try {
      T->Rollback(FSessionID, FTurns);
    } catch (...) {
    }
  }
}

// ---- TMdbWholeChange ----------------------------------------------------------------------------------

TMdbWholeChange::TMdbWholeChange(TMdbBaseSession* Session, bool Needed) {
  // Asked first: a one-row statement runs through here at every execution.
  if (!Needed) return;
  auto* L = dynamic_cast<TMdbLocalSession*>(Session);
  if (L == nullptr || L->DatabaseData() == nullptr || L->DatabaseData()->FTemporary) return;
  if (TMdbTransaction* T = L->Transaction()) {
    FTransaction = T;
    FSession = L;
    FMarks.reserve(T->Tables().size());
    for (TMdbAdvancedTableData* Table : T->Tables()) {
      const TMdbAdvancedTableData::TNotedChangesMark M = Table->NotedChangesMark(L->SessionID);
      FMarks.push_back({Table, M.Changes, M.DeferredFrees});
    }
  } else {
    L->StartTransaction();
    L->Transaction()->SetOfOneChange();
    FOwnTransaction = L;
  }
  // Whatever this change does can be undone from here: its restrict and NO ACTION keys wait for its end.
  if (L->FChangeNotes == nullptr) {
    FNotes = TMdbTableData::NewForeignKeyNotes();
    FNotesSession = L;
    L->FChangeNotes = FNotes.get();
  }
}

TMdbWholeChange::~TMdbWholeChange() {
  if (FNotesSession != nullptr) FNotesSession->FChangeNotes = nullptr;
  if (FOwnTransaction) {
    try {
      FOwnTransaction->Rollback();
    } catch (...) {
    }
  } else if (FTransaction) {
    // Tables that joined during the change had nothing noted before it: back to an empty mark.
    const auto& Tables = FTransaction->Tables();
    for (auto T = Tables.rbegin(); T != Tables.rend(); ++T) {
      TMdbAdvancedTableData::TNotedChangesMark Mark;
      for (const TMark& M : FMarks)
        if (M.Table == *T) Mark = {M.Changes, M.DeferredFrees};
      (*T)->UndoRecordChangesSince(Mark, FSession);
    }
  }
}

bool TMdbWholeChange::UnderWay(TMdbBaseSession* Session) {
  // The outermost change lends the session its notes for as long as it lasts.
  const auto* L = dynamic_cast<const TMdbLocalSession*>(Session);
  return L != nullptr && L->FChangeNotes != nullptr;
}

void TMdbWholeChange::Commit() {
  if (FNotes) {
    // A refusal leaves the change to be undone by the destructor, as any other failure does.
    TMdbTableData::RunKeyChecksAtEnd(*FNotes);
    FNotesSession->FChangeNotes = nullptr;
    FNotesSession = nullptr;
    FNotes.reset();
  }
  FTransaction = nullptr;
  if (!FOwnTransaction) return;
  TMdbLocalSession* S = FOwnTransaction;
  FOwnTransaction = nullptr;
  S->Commit(false);
}
