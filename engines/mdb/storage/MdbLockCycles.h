// Circles of sessions waiting for each other's table locks. A statement takes its own tables in one
// order, so two statements alone never wait for each other in a circle; but a transaction keeps the
// tables its earlier statements took, and no order covers statements run one after another: two
// transactions may each keep a table the other's next statement waits for. Such a wait would last its
// whole lock wait, and refuse the session that waited first. So while a session waits in a table's
// queue it is listed here, with the table's lock manager, and each round of its wait asks whether its
// wait closes a circle: itself waiting for a session (a holder of a lock its request conflicts with,
// or an earlier waiter it stands behind) that waits for another, and so on back to itself. Of the
// sessions of a circle the one whose wait began last is refused at once (the lock request fails, as
// after its wait, and the statement that asked changes nothing); the others go on waiting, and are
// served once the refused session's transaction goes on and ends.
//
// Only waits for table locks are listed, and not a brief one (TMdbBriefLockWaits), which soon gives
// up and lets go what its thread holds: a session that waits for anything else (a thread hold, a
// record another session edits, its turn) or briefly is no link of a circle here, and such a wait
// ends within its bound as before. A circle found is a true one: each of its sessions is inside its wait, which
// gives nothing back, and the locks it waits for are read from their lock managers as they stand.
//
// Concurrency: one process-wide mutex guards the list; it is taken only by a session that waits (never
// on a lock granted at once), and never under a lock manager's own locks. While it is held the lock
// managers of the listed sessions are asked in turn, one at a time: a listed session is inside its
// manager's Lock, so the manager lives until the session is struck off, which needs the mutex.
#pragma once

#include <cstdint>

class TMdbTableLockManager;

class TMdbLockCycles {
 public:
  // While one stands, the session waits in Manager's queue.
  class TWaiting {
   public:
    TWaiting(TMdbTableLockManager& Manager, const void* Domain, std::int32_t SessionID);
    ~TWaiting();
    TWaiting(const TWaiting&) = delete;
    TWaiting& operator=(const TWaiting&) = delete;

   private:
    const void* FDomain;
    std::int32_t FSessionID;
    bool FListed = false;
  };

  // The waiting session's wait closes a circle in which its wait began last: it is to be refused now.
  static bool Closes(const void* Domain, std::int32_t SessionID);
};
