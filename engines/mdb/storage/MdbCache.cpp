/*
 * Caches database pages in memory for one page manager, per database and per table. Each cache
 * keeps a shared list of committed pages that every session reads, and a change set that one
 * session at a time builds and then applies to storage or cancels. A page handed out by GetPage
 * carries a use count until PutPage; a page dropped while held is detached and freed on its last
 * PutPage. Each applied change set is logged as a step of states, and shared pages are carried
 * forward through those steps lazily, or dropped when their state does not fit. One background
 * thread refreshes a coarse tick and periodically evicts idle shared pages from every registered
 * cache; the first registered cache creates it and MdbStorageShutdown ends it.
 */
#include "engines/mdb/storage/MdbCache.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The settings as the caches and the cleaning thread read them: each on its own, without a lock (a
// page access reads the clock of its cache's settings).
struct TSharedSettings {
  // Defaults come from a default-constructed TMdbCacheSettings, so the shared values match it
  // until SetMdbCacheSettings stores others.
  std::atomic<std::uint32_t> SweepPeriod{TMdbCacheSettings{}.SweepPeriod};
  std::atomic<std::uint32_t> IdleTime{TMdbCacheSettings{}.IdleTime};
  std::atomic<Int64> MemoryThreshold{TMdbCacheSettings{}.MemoryThreshold};
  std::atomic<std::uint32_t> ThreadSleep{TMdbCacheSettings{}.ThreadSleep};
  // Null means the tick count is used; a non-null Clock also makes Touch skip the coarse tick.
  std::atomic<std::uint32_t (*)()> Clock{nullptr};
  // Null means CanEvict asks the memory manager for its total allocation instead.
  std::atomic<Int64 (*)()> MemoryInUse{nullptr};
};

// A function-local static built on first use, so the settings exist before any cache or the thread
// reads them.
TSharedSettings& SharedSettings() {
  static TSharedSettings Settings;
  return Settings;
}

std::uint32_t (*SettingsClock())() { return SharedSettings().Clock.load(std::memory_order_relaxed); }

}  // namespace

namespace {


// Formats only the low 32 bits of the address, as eight hex digits, for exception arguments.
String AddressText(const void* p) {
  return IntToHex(static_cast<Int64>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu), 8);
}

// Holds a sync's write lock for a scope when the sync exists.
class TOptionalWriteLock {
 public:
  explicit TOptionalWriteLock(TMdbReadWriteThreadSync* Sync) : FSync(Sync) {
    if (FSync) FSync->WaitAndLockForWrite();
  }
  ~TOptionalWriteLock() {
    if (FSync) FSync->Unlock();
  }
  TOptionalWriteLock(const TOptionalWriteLock&) = delete;
  TOptionalWriteLock& operator=(const TOptionalWriteLock&) = delete;

 private:
  TMdbReadWriteThreadSync* FSync;
};

// ---- the cleaning thread --------------------------------------------------------------------------------

// Access times only feed the idle test (an hour by default), so fetches read a tick the cleaning thread
// refreshes on every wake-up instead of the clock: reading the clock on each fetch cost a fifth of an
// index insert. Zero until a thread runs; Touch then reads the clock.
std::atomic<std::uint32_t> CoarseTicks{0};

class TMdbCacheManagerThread {
 public:
  TMdbCacheManagerThread()
      : FDatabaseThreadSync(nullptr, "DatabaseSync"), FTableThreadSync(nullptr, "TableSync"), FThread([this] { Execute(); }) {
    // Seeds the coarse tick at once, so Touch does not fall back to the clock before the thread's
    // first wake-up.
    CoarseTicks.store(CurrentTickCount(), std::memory_order_relaxed);
  }
  ~TMdbCacheManagerThread() {
    Stop();
    // Back to zero, so Touch reads the clock again while no thread runs.
    CoarseTicks.store(0, std::memory_order_relaxed);
  }

  // The flag is set under the wake mutex so Execute cannot test it and then miss the notify; the
  // join waits for any sweep in progress to end.
  void Stop() {
    {
      std::lock_guard<std::mutex> G(FWakeLock);
      FTerminated = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }
  void AddCache(TMdbCache* Cache) {
    // A stopped thread takes no new caches; such a cache is never swept.
    if (FTerminated) return;
    auto& [List, Sync] = ListOf(Cache);
    TMdbLockGuard G(*Sync, true);
    List.push_back(Cache);
  }
  void RemoveCache(TMdbCache* Cache) {
    auto& [List, Sync] = ListOf(Cache);
    TMdbLockGuard G(*Sync, true);
    std::erase(List, Cache);
  }
  // Table caches are swept before database caches, and each list's lock is held for the whole
  // walk, so AddCache and RemoveCache wait until it ends.
  void SweepAll() {
    for (auto* L : {&FTableCaches, &FDatabaseCaches}) {
      TMdbLockGuard G(*L->second, false);
      for (TMdbCache* C : L->first) {
        try {
          C->ClearSharedCache();
        } catch (...) {
          // A failed sweep of one cache leaves it as it was; the next sweep tries again.
        }
      }
    }
  }

 private:
  using TList = std::pair<std::vector<TMdbCache*>, TMdbQueuedReadWriteThreadSync*>;
  TList& ListOf(TMdbCache* Cache) { return Cache->IsDatabaseCache() ? FDatabaseCaches : FTableCaches; }
  // Same clock choice as TMdbCache::Now, so sweep periods and idle times are measured on one
  // clock.
  std::uint32_t Now() const {
    const auto Clock = SettingsClock();
    return Clock ? Clock() : CurrentTickCount();
  }
  void Execute() {
    // The first sweep comes only after more than a full SweepPeriod has passed since the thread
    // started.
    std::uint32_t LastSweep = Now();
    std::unique_lock<std::mutex> L(FWakeLock);
    while (!FTerminated) {
      // The wake mutex is released during the work, so Stop can set the flag and notify without
      // waiting for a sweep.
      L.unlock();
      CoarseTicks.store(CurrentTickCount(), std::memory_order_relaxed);
      // Settings are reread on each pass, so a new SweepPeriod or ThreadSleep takes effect from
      // the next one; with ThreadSleep 1000 the loop checks about once a second and sweeps on the
      // first pass where more than SweepPeriod ticks have gone by.
      if (TickDifference(Now(), LastSweep) > MdbCacheSettings().SweepPeriod) {
        SweepAll();
        LastSweep = Now();
      }
      L.lock();
      // Sleeps ThreadSleep milliseconds; the predicate ends the wait early only once Stop has set
      // FTerminated.
      FWake.wait_for(L, std::chrono::milliseconds(MdbCacheSettings().ThreadSleep), [this] { return FTerminated.load(); });
    }
  }

  TMdbQueuedReadWriteThreadSync FDatabaseThreadSync;
  TMdbQueuedReadWriteThreadSync FTableThreadSync;
  TList FDatabaseCaches{{}, &FDatabaseThreadSync};
  TList FTableCaches{{}, &FTableThreadSync};
  std::mutex FWakeLock;
  std::condition_variable FWake;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;  // last: started once everything above exists
};

std::mutex ThreadLock;
TMdbCacheManagerThread* CacheThread = nullptr;

// Created lazily under ThreadLock, so the first cache after startup, or after a shutdown, starts a
// fresh thread.
void RegisterCache(TMdbCache* Cache) {
  std::lock_guard<std::mutex> G(ThreadLock);
  if (CacheThread == nullptr) CacheThread = new TMdbCacheManagerThread();  // owned by the storage unit
  CacheThread->AddCache(Cache);
}

// With no thread, after shutdown, there is nothing to remove.
void UnregisterCache(TMdbCache* Cache) {
  std::lock_guard<std::mutex> G(ThreadLock);
  if (CacheThread) CacheThread->RemoveCache(Cache);
}

}  // namespace

// Each field is loaded on its own, so a snapshot taken during SetMdbCacheSettings can mix old and
// new values.
TMdbCacheSettings MdbCacheSettings() {
  const TSharedSettings& S = SharedSettings();
  TMdbCacheSettings R;
  R.SweepPeriod = S.SweepPeriod.load(std::memory_order_relaxed);
  R.IdleTime = S.IdleTime.load(std::memory_order_relaxed);
  R.MemoryThreshold = S.MemoryThreshold.load(std::memory_order_relaxed);
  R.ThreadSleep = S.ThreadSleep.load(std::memory_order_relaxed);
  R.Clock = S.Clock.load(std::memory_order_relaxed);
  R.MemoryInUse = S.MemoryInUse.load(std::memory_order_relaxed);
  return R;
}

void SetMdbCacheSettings(const TMdbCacheSettings& Settings) {
  TSharedSettings& S = SharedSettings();
  S.SweepPeriod.store(Settings.SweepPeriod, std::memory_order_relaxed);
  S.IdleTime.store(Settings.IdleTime, std::memory_order_relaxed);
  S.MemoryThreshold.store(Settings.MemoryThreshold, std::memory_order_relaxed);
  S.ThreadSleep.store(Settings.ThreadSleep, std::memory_order_relaxed);
  S.Clock.store(Settings.Clock, std::memory_order_relaxed);
  S.MemoryInUse.store(Settings.MemoryInUse, std::memory_order_relaxed);
}

void MdbStorageStartup() {
  AcquireMemoryManager();
  RegisterMdbBTreeIndex();
}

// The thread is stopped before the memory manager is released, since a sweep frees pages and
// CanEvict may ask the memory manager for its allocation.
void MdbStorageShutdown() {
  {
    std::lock_guard<std::mutex> G(ThreadLock);
    delete CacheThread;  // stops and joins
    CacheThread = nullptr;
  }
  ReleaseMemoryManager();
}

// Runs a sweep on the caller's thread while holding ThreadLock, so shutdown cannot delete the
// thread object during it.
void MdbSweepCachesNow() {
  std::lock_guard<std::mutex> G(ThreadLock);
  if (CacheThread) CacheThread->SweepAll();
}

bool MdbCacheThreadRunning() {
  std::lock_guard<std::mutex> G(ThreadLock);
  return CacheThread != nullptr;
}

// ---- TMdbCache ----------------------------------------------------------------------------------------

TMdbCache::TMdbCache(TMdbPageManager* aPageManager)
    : FSharedPages(std::make_unique<TMdbSortedPageArray>(0, 10, 1000)),
      FSharedSync(std::make_unique<TMdbQueuedReadWriteThreadSync>(this, "SharedSync")),
      LPageManager(aPageManager),
      FAddedPages(std::make_unique<TMdbPageArray>(0, 1, 100)),
      FDeletedPages(std::make_unique<TMdbPageArray>(0, 1, 100)),
      FUpdatedPages(std::make_unique<TMdbSortedPageArray>(0, 10, 1000)),
      FActiveSync(std::make_unique<TMdbQueuedReadWriteThreadSync>(this, "ActiveSync")) {
  // The members are built before this check; when it throws, their unique_ptrs free them.
  if (aPageManager == nullptr) throw EMdbException(EMdbNilPointer11867);
}

TMdbCache::~TMdbCache() {
  // Unregistering first keeps the thread from sweeping this cache while it is torn down;
  // ClearAllSharedPages and CancelChanges detach any page still held, so the loop below frees both
  // kinds.
  Unregister();
  ClearAllSharedPages();
  try {
    CancelChanges();
  } catch (const Exception& E) {
    MdbStorageDiagnostic(E.Message());
  }
  // Destroying the cache ends every page, held or not.
  for (TMdbPage* P : FDetached) FreePageObject(P);
  FDetached.clear();
}

void TMdbCache::Unregister() noexcept {
  // FRegistered makes this idempotent: derived destructors and this base destructor both call it,
  // and only the first reaches UnregisterCache.
  if (!FRegistered) return;
  FRegistered = false;
  try {
    UnregisterCache(this);
  } catch (...) {
  }
}

std::uint32_t TMdbCache::Now() const {
  const auto Clock = SettingsClock();
  return Clock ? Clock() : CurrentTickCount();
}

void TMdbCache::Touch(TMdbPage* Page) const {
  // With a Clock in the settings, access times come from that clock and not the coarse tick;
  // without one, a zero coarse tick (no thread running) falls back to CurrentTickCount.
  const std::uint32_t Coarse = SettingsClock() ? 0 : CoarseTicks.load(std::memory_order_relaxed);
  Page->FLastAccessTime = Coarse != 0 ? Coarse : Now();
}

void TMdbCache::FreePageObject(TMdbPage* Page) noexcept {
  // Taking ownership and letting the unique_ptr go out of scope deletes the page.
  std::unique_ptr<TMdbPage> Owned(Page);
}

void TMdbCache::ReleasePage(TMdbPage* Page) noexcept {
  // A held page is not deleted under its holder: it is marked deleted, cut from its list and kept
  // in FDetached until PutPage sees its last use. An unheld page is deleted at once.
  if (Page->FUseCount > 0) {
    Page->FDeleted = true;
    Page->SetParent(nullptr);
    try {
      FDetached.push_back(Page);
      return;
    } catch (...) {
      // No room to keep it: the holder's pointer must stay valid, so it is kept alive unowned-by-list
      // only through this leak report.
      MdbStorageDiagnostic(u"A held page could not be detached");
      return;
    }
  }
  FreePageObject(Page);
}

TMdbPage* TMdbCache::CreatePage(std::int32_t PageNo, TMdbDBStateType StateType, TMdbSortedPageArray* List,
                                std::uint32_t State) {
  // Held by a unique_ptr until the end, so a throw from InitPage or the lock frees it; the caller
  // receives ownership and must put the page in a list or free it.
  auto P = std::make_unique<TMdbPage>(LPageManager, this);
  P->SetPageNo(PageNo);
  LPageManager->InitPage(P.get());
  P->FState = State;
  P->FStateType = StateType;
  P->SetParent(List);
  // Table caches overwrite this with their own table id.
  P->FTableID = -1;
  // A page made for any list but the shared one starts as changed, which lets SetPageState and
  // SyncPage accept it whatever its state.
  P->FUpdated = List != FSharedPages.get();
  {
    // The cleaning thread moves the generation on (SyncAllShared) under the shared lock.
    TMdbLockGuard S(*FSharedSync, false);
    // A new page counts as through every step logged so far, so SyncPage applies only later ones.
    P->FCheckedGeneration = CurrentGeneration();
  }
  Touch(P.get());
  return P.release();
}

void TMdbCache::BeginModification(std::int32_t SessionID, TMdbDBStateType StateType, std::uint32_t State) {
  // One session at a time owns the change set: once session 5 has begun, session 7 gets
  // EMdbModificationStarted, while session 5 may call again and replace the stored state. Table
  // metadata states go to FState2, all others to FState1; LogCommit records them as the step's
  // reference states.
  if (FActiveSessionID != -1 && FActiveSessionID != SessionID)
    throw EMdbException(EMdbModificationStarted,
                        {SessionID, FActiveSessionID.load(), int(StateType), Int64(State), ClassName(), AddressText(this)});
  if (FActiveSessionID == -1) FActiveSessionID = SessionID;
  if (StateType == dbstTableMetaData) FState2 = State;
  else FState1 = State;
}

void TMdbCache::ReloadPage(TMdbPage* Page) {
  // The page's own lock is held across the read, so anyone who locks the page sees the buffer
  // either before or after it.
  const TMdbLockGuard Hold(Page->ThreadSync(), true);
  LPageManager->DirectReadPage(Page);
}

void TMdbCache::CopyPage(TMdbPage* Source, TMdbPage* Dest) {
  // Dest must already have a buffer of at least the source's page size; the source stays locked so
  // its bytes and state are taken together.
  Source->Lock();
  std::memcpy(Dest->PageBuffer(), Source->PageBuffer(), static_cast<std::size_t>(Source->PageSize()));
  Dest->FState = Source->FState;
  Dest->FStateType = Source->FStateType;
  Source->Unlock();
  Touch(Dest);
}

void TMdbCache::OwnCopy(TMdbPage* Page) {
  // A page whose buffer is not its own gets one of page size before it is changed; a page that
  // owns its buffer is left as is.
  if (!Page->OwnBuffer()) Page->EnlargePageBuffer(Page->PageSize());
}

void TMdbCache::MakePageShared(TMdbPage* Page) {
  // Only marks the page as shared; PutIntoShared places it in the list.
  Touch(Page);
  Page->FUpdated = false;
  Page->SetParent(FSharedPages.get());
}

bool TMdbCache::SetPageState(TMdbPage* Page, std::uint32_t State1, std::uint32_t State2, TMdbDBStateType StateType2) {
  // A step's metadata state applies only when the step names a state type and the page has that
  // type. Example: FState1 10 and State1 11; an unchanged page at 10 or 11 moves to 11, one at 9
  // is refused and left at 9, and a changed page always moves to 11.
  const bool Meta = StateType2 != dbstNone && StateType2 == Page->FStateType;
  const std::uint32_t Target = Meta ? State2 : State1;
  const std::uint32_t Reference = Meta ? FState2 : FState1;
  if (!Page->FUpdated && Page->FState != Target && Page->FState != Reference) return false;
  Page->FState = Target;
  return true;
}

void TMdbCache::LogCommit(std::uint32_t State1, TMdbDBStateType StateType2, std::uint32_t State2) {
  // Breaks and MetaSteps are running totals over the log, so SyncPage can tell from two entries
  // whether a range holds a break or a metadata step.
  std::uint32_t Breaks = 0, MetaSteps = 0;
  bool Break = false;
  if (!FCommitLog.empty()) {
    const TCommitStep& Last = FCommitLog.back();
    Breaks = Last.Breaks;
    MetaSteps = Last.MetaSteps;
    // A break means this change set did not start from the previous step's result: the last step
    // set 11, this one began at 20 and ends at 21, so 11 matches neither and Breaks grows by one.
    // Steps 10 to 11 then 11 to 12 make no break.
    Break = Last.State1 != FState1 && Last.State1 != State1;
  }
  FCommitLog.push_back({State1, State2, FState1, FState2, StateType2, Breaks + (Break ? 1u : 0u),
                        MetaSteps + (StateType2 != dbstNone ? 1u : 0u)});
}

bool TMdbCache::SyncPage(TMdbPage* Page) {
  // Generation g maps to log entry g - FGenerationBase, and a page checked at g has passed every
  // step before it; pages checked before the base are taken as at the base, since SyncAllShared
  // folds steps into the base only after walking every shared page through them.
  const std::uint64_t Now = CurrentGeneration();
  std::uint64_t g = std::max(Page->FCheckedGeneration, FGenerationBase);
  if (g >= Now) return true;
  const auto At = [&](std::uint64_t Generation) -> const TCommitStep& {
    return FCommitLog[static_cast<std::size_t>(Generation - FGenerationBase)];
  };
  const TCommitStep& First = At(g);
  const TCommitStep& Last = At(Now - 1);
  // The running totals make the range test cheap: with no metadata step from g to Now - 1,
  // MetaBefore equals Last.MetaSteps.
  const std::uint32_t MetaBefore = g == FGenerationBase ? 0 : At(g - 1).MetaSteps;
  if (Last.MetaSteps == MetaBefore) {
    // Only plain steps: the page passes the first one on its own state, then the chain.
    if (!Page->FUpdated && Page->FState != First.State1 && Page->FState != First.Reference1) return false;
    // A break after the first step means a later step did not start where an earlier one ended, so
    // the page cannot be carried through. Example: base 100, steps 10 to 11, 11 to 12, 12 to 13 at
    // generations 100 to 102, and a page at 11 checked at 101: it matches step 101's reference 11,
    // no break follows, and it moves to 13 at generation 103.
    if (Last.Breaks != First.Breaks) return false;
    Page->FState = Last.State1;
    Page->FUpdated = false;
    Page->FCheckedGeneration = Now;
    return true;
  }
  // With metadata steps in range, each step is tested on its own, using State2 and Reference2 only
  // for steps whose type matches the page's.
  for (; g < Now; ++g) {
    const TCommitStep& S = At(g);
    const bool Meta = S.StateType2 != dbstNone && S.StateType2 == Page->FStateType;
    const std::uint32_t Target = Meta ? S.State2 : S.State1;
    const std::uint32_t Reference = Meta ? S.Reference2 : S.Reference1;
    if (!Page->FUpdated && Page->FState != Target && Page->FState != Reference) return false;
    Page->FState = Target;
    Page->FUpdated = false;
  }
  Page->FCheckedGeneration = Now;
  return true;
}

void TMdbCache::SyncAllShared() {
  // Walked from the end so DeleteAt does not shift entries not yet visited; a failing page is
  // released, which detaches it if held. Callers hold the shared lock.
  for (std::int32_t i = FSharedPages->Count() - 1; i >= 0; --i) {
    TMdbPage* P = FSharedPages->GetValue(i);
    if (!SyncPage(P)) {
      FSharedPages->DeleteAt(i);
      ReleasePage(P);
    }
  }
  // Every shared page is now through the whole log; the generation numbers stay as they are.
  FGenerationBase += FCommitLog.size();
  FCommitLog.clear();
}

void TMdbCache::PutIntoShared(TMdbPage* Page) {
  // The page is taken as matching the newest step; ApplyChanges sets its state before calling
  // this.
  Page->FCheckedGeneration = CurrentGeneration();
  TMdbPage* Old = nullptr;
  const std::int32_t i = FSharedPages->Find(Page->PageNo(), Old);
  if (i >= 0) {
    // The same object already in the slot is left alone; a different object of that page number is
    // replaced and released, which waits for PutPage if it is held.
    if (Old != Page) {
      FSharedPages->SetValue(i, Page);
      ReleasePage(Old);
    }
  } else {
    FSharedPages->Insert(Page->PageNo(), Page);
  }
  Page->SetParent(FSharedPages.get());
}

TMdbPage* TMdbCache::GetPage(std::int32_t SessionID, std::int32_t PageNo, TMdbDBStateType StateType, std::uint32_t State,
                             bool ReadPage, bool UpdatePage, bool MakeCopy) {
  // MakeCopy needs UpdatePage, and session -1 is never valid; both raise EMdbInvalidGetPage before
  // any lock is taken.
  if ((MakeCopy && !UpdatePage) || SessionID == -1) throw EMdbException(EMdbInvalidGetPage, {PageNo, SessionID});
  if (UpdatePage) BeginModification(SessionID, StateType, State);
  const bool Owner = IsOwner(SessionID);
  // Every page returned counts one use and must go back through PutPage.
  const auto Use = [this](TMdbPage* P) {
    ++P->FUseCount;
    Touch(P);
    return P;
  };
  // The change-set lock is taken by its owner only, always before the shared lock.
  TOptionalWriteLock Active(Owner ? FActiveSync.get() : nullptr);
  if (Owner) {
    // The owner's own changed page wins over the shared one and needs no shared lock.
    if (TMdbPage* P = FUpdatedPages->ValueOf(PageNo)) return Use(P);
  }
  TOptionalWriteLock Shared(FSharedSync.get());
  return Use(FetchShared(SessionID, PageNo, StateType, State, ReadPage, UpdatePage, MakeCopy));
}

TMdbPage* TMdbCache::FetchShared(std::int32_t SessionID, std::int32_t PageNo, TMdbDBStateType StateType,
                                 std::uint32_t State, bool ReadPage, bool UpdatePage, bool MakeCopy) {
  // The caller holds the shared lock, and the change-set owner the change-set lock as well.
  TMdbPage* P = FSharedPages->ValueOf(PageNo);
  if (P != nullptr && !IsCurrent(P)) {
    // Fallen behind a commit: it goes, and the page is read as if it had not been cached.
    FSharedPages->Delete(PageNo, true);
    ReleasePage(P);
    P = nullptr;
  }
  if (P != nullptr && ReadPage && P->FUseCount > 0 && (P->FState != State || P->FStateType != StateType)) {
    // Read afresh while somebody holds it: readers of a table share it, and one may be reading these
    // very bytes. The fresh read goes into a page of its own in its place; the held one is detached,
    // as a page somebody holds always is, and goes with its last use.
    FSharedPages->Delete(PageNo, true);
    ReleasePage(P);
    P = nullptr;
  }
  if (P != nullptr) {
    P->SetParent(FSharedPages.get());
    // A cached page whose state or type differs from the one asked for is read again; if that read
    // fails the page leaves the list, so no half-read bytes stay cached.
    if (ReadPage && (P->FState != State || P->FStateType != StateType)) {
      try {
        ReloadPage(P);
      } catch (...) {
        FSharedPages->Delete(PageNo, true);
        ReleasePage(P);
        throw;
      }
    }
    // Read-only requests get the shared object itself.
    if (!UpdatePage) return P;
    P->FUpdated = true;
    // The change set works on a copy and the shared object stays where it is until the commit puts
    // the copy in its slot: its holders keep reading the committed bytes, and the shared list is not
    // shifted twice per change (taking the object out and putting it back cost O(cached pages)).
    std::unique_ptr<TMdbPage> Copy(CreatePage(PageNo, StateType, FUpdatedPages.get(), State));
    Copy->OwnBufferForOverwrite();
    CopyPage(P, Copy.get());
    Copy->FUpdated = true;
    Copy->FSessionID = SessionID;
    FUpdatedPages->Insert(PageNo, Copy.get());
    return Copy.release();
  }
  // Not cached.
  std::unique_ptr<TMdbPage> New(CreatePage(PageNo, StateType, UpdatePage ? FUpdatedPages.get() : FSharedPages.get(), State));
  if (ReadPage) ReloadPage(New.get());
  if (UpdatePage) {
    std::unique_ptr<TMdbPage> SharedCopy;
    // With MakeCopy a second, separately read object goes into the shared list, so other sessions
    // see the stored bytes while this session changes its own.
    if (MakeCopy) {
      SharedCopy.reset(CreatePage(PageNo, StateType, FSharedPages.get(), State));
      if (ReadPage) ReloadPage(SharedCopy.get());
    }
    OwnCopy(New.get());
    New->FSessionID = SessionID;
    FUpdatedPages->Insert(PageNo, New.get());
    if (SharedCopy) {
      try {
        FSharedPages->Insert(PageNo, SharedCopy.get());
      } catch (...) {
        FUpdatedPages->Delete(PageNo, true);
        throw;
      }
      SharedCopy.release();
    }
  } else {
    FSharedPages->Insert(PageNo, New.get());
  }
  return New.release();
}

// The owner test is made once, so a run that starts as owner looks in the change set for all its
// pages.
TMdbCache::TReadRun::TReadRun(TMdbCache& Cache, std::int32_t SessionID)
    : FCache(Cache), FSessionID(SessionID), FOwner(Cache.IsOwner(SessionID)) {
  // In GetPage's order: the change-set lock (its owner only) before the shared lock.
  if (FOwner) FCache.FActiveSync->WaitAndLockForWrite();
  try {
    FCache.FSharedSync->WaitAndLockForWrite();
  } catch (...) {
    if (FOwner) FCache.FActiveSync->Unlock();
    throw;
  }
}

TMdbCache::TReadRun::~TReadRun() {
  FCache.FSharedSync->Unlock();
  if (FOwner) FCache.FActiveSync->Unlock();
}

// Pages are looked up in the owner's change set, then through ReadyShared, then by a full
// FetchShared read; unlike GetPage, nothing here raises FUseCount.
TMdbPage* TMdbCache::TReadRun::Page(std::int32_t PageNo, TMdbDBStateType StateType, std::uint32_t State) {
  if (FSessionID == -1) throw EMdbException(EMdbInvalidGetPage, {PageNo, FSessionID});
  TMdbPage* P = FOwner ? FCache.FUpdatedPages->ValueOf(PageNo) : nullptr;
  if (P == nullptr) P = FCache.ReadyShared(PageNo, StateType, State);
  if (P == nullptr) P = FCache.FetchShared(FSessionID, PageNo, StateType, State, true, false, false);
  FCache.Touch(P);
  return P;
}

void TMdbCache::PutPage(TMdbPage* Page) {
  // Null is accepted and ignored.
  if (Page == nullptr) return;
  {
    // A shared page (most returns) is guarded by the shared lock alone; its list and flags change
    // only under it.
    TOptionalWriteLock Shared(FSharedSync.get());
    // This scope ends before the slow path because the change-set lock must come before the shared
    // lock, never while holding it.
    if (Page->Parent() == FSharedPages.get() && !Page->FDeleted) {
      if (Page->FUseCount > 0) --Page->FUseCount;
      Touch(Page);
      return;
    }
  }
  TOptionalWriteLock Active(FActiveSync.get());
  TOptionalWriteLock Shared(FSharedSync.get());
  // Flags are tested again under both locks, since they may have changed between the two scopes;
  // the use count never goes below zero.
  if (Page->FUseCount > 0) --Page->FUseCount;
  Touch(Page);
  if (!Page->FDeleted || Page->FUseCount > 0) return;
  // A deleted page goes with its last use: from FDetached if ReleasePage put it there, or from the
  // change set if RemovePage only flagged it.
  const auto It = std::find(FDetached.begin(), FDetached.end(), Page);
  if (It != FDetached.end()) {
    FDetached.erase(It);
    FreePageObject(Page);
    return;
  }
  if (FUpdatedPages) {
    TMdbPage* InSet = nullptr;
    const std::int32_t i = FUpdatedPages->Find(Page->PageNo(), InSet);
    if (i >= 0 && InSet == Page) {
      FUpdatedPages->DeleteAt(i);
      FreePageObject(Page);
    }
  }
}

TMdbPage* TMdbCache::AddPage(std::int32_t SessionID, TMdbDBStateType StateType, std::uint32_t State, bool DoNotUse) {
  BeginModification(SessionID, StateType, State);
  TMdbLockGuard G(*FActiveSync, true);
  std::int32_t PageNo = -1;
  // Numbers removed in this change set are reused first, the latest first, unless the change set
  // still holds an object of that number, such as a removed page still in use.
  for (std::int32_t i = FDeletedPages->Count() - 1; i >= 0; --i) {
    const std::int32_t n = FDeletedPages->GetItem(i);
    TMdbPage* Existing = nullptr;
    if (FUpdatedPages->Find(n, Existing) < 0) {
      PageNo = n;
      FDeletedPages->DeleteByPosition(i);
      break;
    }
  }
  if (PageNo < 0) {
    // Otherwise the page manager adds a page, and the number is recorded so CancelChanges can
    // remove it again.
    PageNo = LPageManager->DirectAddPage();
    FAddedPages->Insert(PageNo, true);
  }
  std::unique_ptr<TMdbPage> P(CreatePage(PageNo, StateType, FUpdatedPages.get(), State));
  // A new page starts from zeroed, stamped bytes of its own, whatever the slot held before.
  P->AllocPageBuffer();
  P->FStateType = StateType;
  // With DoNotUse the caller has no use to return; otherwise it holds one and must call PutPage.
  P->FUseCount = DoNotUse ? 0 : 1;
  P->FSessionID = SessionID;
  P->FUpdated = true;
  Touch(P.get());
  FUpdatedPages->Insert(PageNo, P.get());
  return P.release();
}

void TMdbCache::RemovePage(std::int32_t SessionID, std::int32_t PageNo, TMdbDBStateType StateType, std::uint32_t State) {
  BeginModification(SessionID, StateType, State);
  TMdbLockGuard G(*FActiveSync, true);
  // Removing the same number twice in one change set raises EMdbPageAlreadyExists11807.
  const std::int32_t Index = FDeletedPages->Find(PageNo);
  if (Index >= 0) throw EMdbException(EMdbPageAlreadyExists11807, {PageNo, Index});
  TMdbPage* P = nullptr;
  const std::int32_t i = FUpdatedPages->Find(PageNo, P);
  if (i >= 0) {
    // An unheld changed page is freed now; a held one is only flagged and leaves on its last
    // PutPage.
    if (P->FUseCount <= 0) {
      FUpdatedPages->DeleteAt(i);
      FreePageObject(P);
    } else {
      P->FDeleted = true;
    }
  }
  // A number added in this change set stays in the added list too: cancelling gives it back.
  FDeletedPages->Insert(PageNo, true);
}

void TMdbCache::UpdatePage(std::int32_t SessionID, TMdbPage* Page, TMdbDBStateType StateType, std::uint32_t State,
                           bool MakeCopy) {
  BeginModification(SessionID, StateType, State);
  TMdbLockGuard A(*FActiveSync, true);
  TMdbLockGuard S(*FSharedSync, true);
  TMdbPage* InSet = nullptr;
  // A page already in the change set needs nothing more.
  if (FUpdatedPages->Find(Page->PageNo(), InSet) >= 0 && InSet == Page) return;
  TMdbPage* InShared = nullptr;
  std::int32_t SharedIndex = FSharedPages->Find(Page->PageNo(), InShared);
  // The shared object of this number is brought up to date first; one that cannot be is dropped
  // and its slot forgotten.
  if (SharedIndex >= 0 && !SyncPage(InShared)) {
    FSharedPages->DeleteAt(SharedIndex);
    ReleasePage(InShared);
    SharedIndex = -1;
  }
  // With MakeCopy the shared list keeps a copy of the current bytes and Page itself moves into the
  // change set; the copy takes Page's use count less one, so a page held 3 times leaves a copy
  // counted at 2.
  if (MakeCopy) {
    std::unique_ptr<TMdbPage> Copy(CreatePage(Page->PageNo(), Page->FStateType, FSharedPages.get(), Page->FState));
    OwnCopy(Copy.get());
    CopyPage(Page, Copy.get());
    Copy->FUseCount = Page->FUseCount > 0 ? Page->FUseCount - 1 : 0;
    OwnCopy(Page);
    FUpdatedPages->Insert(Page->PageNo(), Page);
    if (SharedIndex >= 0) {
      FSharedPages->SetValue(SharedIndex, Copy.release());
      // The slot held another object of this page, which nothing else owns: it goes now, or when
      // its last holder puts it back.
      if (InShared != Page) ReleasePage(InShared);
    } else {
      FSharedPages->Insert(Page->PageNo(), Copy.release());
    }
  } else {
    OwnCopy(Page);
    FUpdatedPages->Insert(Page->PageNo(), Page);
    // Without a copy, Page leaves the shared list only when it was the object in that slot.
    if (SharedIndex >= 0 && InShared == Page) FSharedPages->DeleteAt(SharedIndex);
  }
  Page->FSessionID = SessionID;
  Page->FUpdated = true;
  Page->SetParent(FUpdatedPages.get());
}

void TMdbCache::CheckChangeSetWritable() const {
  // Deleted pages are skipped because they are never written.
  for (std::int32_t i = 0; i < FUpdatedPages->Count(); ++i) {
    const TMdbPage* P = FUpdatedPages->GetValue(i);
    if (P->FDeleted) continue;
    if (P->IsHeaderCorrupted())
      throw EMdbException(EMdbCannotWriteCorruptedPage12295,
                          {P->PageNo(), int(P->FStateType), LPageManager->ClassName(), AddressText(LPageManager)});
    LPageManager->CheckPageWritable(P);
  }
}

void TMdbCache::PrepareApplyChanges() {
  // With no active change set there is nothing to check or reserve; calling this before
  // ApplyChanges lets the checks and allocations fail before anything is written.
  if (FActiveSessionID == -1) return;
  TMdbLockGuard A(*FActiveSync, true);
  TMdbLockGuard S(*FSharedSync, true);
  CheckChangeSetWritable();
  // The commit step and every changed page joining the shared list find their room taken.
  FCommitLog.reserve(FCommitLog.size() + 1);
  FSharedPages->Reserve(FSharedPages->Count() + FUpdatedPages->Count());
}

void TMdbCache::ApplyChanges(std::uint32_t State1, TMdbDBStateType StateType2, std::uint32_t State2) {
  if (FActiveSessionID == -1) return;
  TMdbLockGuard A(*FActiveSync, true);
  TMdbLockGuard S(*FSharedSync, true);
  // A page the manager would refuse is found before anything is written: a failed apply leaves the
  // stored bytes as they were and the change set in place for CancelChanges.
  CheckChangeSetWritable();
  for (std::int32_t i = 0; i < FUpdatedPages->Count(); ++i) {
    TMdbPage* P = FUpdatedPages->GetValue(i);
    if (P->FDeleted) continue;
    LPageManager->DirectWritePage(P);
  }
  // The step is logged before the changed pages join the shared list: they are already in its state.
  LogCommit(State1, StateType2, State2);
  // Deleted pages are released, not shared; the rest take the step's states and join the shared
  // list, replacing any older object of their number.
  for (std::int32_t i = 0; i < FUpdatedPages->Count(); ++i) {
    TMdbPage* P = FUpdatedPages->GetValue(i);
    if (P->FDeleted) {
      ReleasePage(P);
      continue;
    }
    SetPageState(P, State1, State2, StateType2);
    MakePageShared(P);
    PutIntoShared(P);
  }
  FUpdatedPages->SetSize(0);
  // Counts every ended change set, whether applied here or cancelled.
  FChangeSetEnds.fetch_add(1, std::memory_order_acq_rel);
  for (std::int32_t i = 0; i < FDeletedPages->Count(); ++i) {
    const std::int32_t n = FDeletedPages->GetItem(i);
    // A failure to remove a stored page is ignored; its cached object still leaves the shared
    // list.
    try {
      LPageManager->DirectRemovePage(n);
    } catch (...) {
    }
    TMdbPage* Old = nullptr;
    const std::int32_t k = FSharedPages->Find(n, Old);
    if (k >= 0) {
      FSharedPages->DeleteAt(k);
      ReleasePage(Old);
    }
  }
  FDeletedPages->SetSize(0);
  FAddedPages->SetSize(0);
  // The log is folded once it reaches 64 steps or the shared page count, whichever is larger: with
  // 200 shared pages that is every 200 commits, with 10 pages every 64, so one walk over the
  // shared list is paid per at least that many steps.
  if (FCommitLog.size() >= std::max<std::size_t>(64, static_cast<std::size_t>(FSharedPages->Count()))) SyncAllShared();
  FActiveSessionID = -1;
}

void TMdbCache::CancelChanges() {
  if (FActiveSessionID == -1) return;
  TMdbLockGuard A(*FActiveSync, true);
  TMdbLockGuard S(*FSharedSync, true);
  // The session is freed first; pages added in this change set are removed from storage with
  // failures ignored, removed numbers are forgotten so those pages stay stored, and changed pages
  // are released, held ones on their last PutPage.
  FActiveSessionID = -1;
  FChangeSetEnds.fetch_add(1, std::memory_order_acq_rel);
  for (std::int32_t i = 0; i < FAddedPages->Count(); ++i) {
    try {
      LPageManager->DirectRemovePage(FAddedPages->GetItem(i));
    } catch (...) {
    }
  }
  FAddedPages->SetSize(0);
  FDeletedPages->SetSize(0);
  for (std::int32_t i = 0; i < FUpdatedPages->Count(); ++i) ReleasePage(FUpdatedPages->GetValue(i));
  FUpdatedPages->SetSize(0);
}

void TMdbCache::ClearAllSharedPages() {
  TMdbLockGuard S(*FSharedSync, true);
  // Held pages are detached and freed on their last PutPage; the rest go now.
  for (std::int32_t i = 0; i < FSharedPages->Count(); ++i) ReleasePage(FSharedPages->GetValue(i));
  FSharedPages->SetSize(0);
}

bool TMdbCache::CanEvict(const TMdbPage* Page) const {
  if (Page->FUseCount != 0) return false;
  const TMdbCacheSettings Settings = MdbCacheSettings();
  // A page idle longer than IdleTime goes in any case; one used more recently goes only while
  // memory in use has reached MemoryThreshold.
  if (TickDifference(Now(), Page->FLastAccessTime) > Settings.IdleTime) return true;
  const Int64 InUse = Settings.MemoryInUse ? Settings.MemoryInUse() : MdbMemoryManager->TotalMemAllocated();
  return InUse >= Settings.MemoryThreshold;
}

void TMdbCache::ClearSharedCache() {
  TMdbLockGuard S(*FSharedSync, true);
  // Syncing first drops pages that fell behind a commit; CanEvict then passes only pages with no
  // use, so those are freed directly.
  SyncAllShared();
  for (std::int32_t i = FSharedPages->Count() - 1; i >= 0; --i) {
    TMdbPage* P = FSharedPages->GetValue(i);
    if (CanEvict(P)) {
      FSharedPages->DeleteAt(i);
      FreePageObject(P);
    }
  }
}

// Counted after a sync, so pages that cannot follow the log are not counted.
std::int32_t TMdbCache::SharedCount() {
  TMdbLockGuard S(*FSharedSync, true);
  SyncAllShared();
  return FSharedPages->Count();
}
std::int32_t TMdbCache::UpdatedCount() {
  TOptionalWriteLock A(FActiveSync.get());
  return FUpdatedPages ? FUpdatedPages->Count() : 0;
}
std::int32_t TMdbCache::DetachedCount() {
  TMdbLockGuard S(*FSharedSync, true);
  // A sync can detach held pages, so it runs before counting.
  SyncAllShared();
  return static_cast<std::int32_t>(FDetached.size());
}

// ---- TMdbDatabaseCache / TMdbTableCache ------------------------------------------------------------------

TMdbDatabaseCache::TMdbDatabaseCache(TMdbPageManager* aPageManager) : TMdbCache(aPageManager) {
  // Registration happens in the derived constructor, after the base is built; the thread files the
  // cache by IsDatabaseCache.
  RegisterCache(this);
  FRegistered = true;
}

// Unregisters before the base destructor runs, so the thread stops sweeping this cache first.
TMdbDatabaseCache::~TMdbDatabaseCache() { Unregister(); }

void TMdbDatabaseCache::AddChild(TMdbCache* Cache) {
  TMdbLockGuard G(FChildrenSync, true);
  FChildren.push_back(Cache);
}
void TMdbDatabaseCache::DeleteChildren(TMdbCache* Cache) {
  TMdbLockGuard G(FChildrenSync, true);
  std::erase(FChildren, Cache);
}
std::int32_t TMdbDatabaseCache::ChildCount() {
  TMdbLockGuard G(FChildrenSync, true);
  return static_cast<std::int32_t>(FChildren.size());
}

TMdbTableCache::TMdbTableCache(TMdbPageManager* aPageManager, TMdbDatabaseCache* aParentCache, std::int32_t aTableID)
    : TMdbCache(aPageManager), FTableID(aTableID) {
  LParentCache = aParentCache;
  // A cache without a parent is allowed; it then has nothing to export to.
  if (aParentCache) {
    aParentCache->AddChild(this);
    FAddedToParentCache = true;
  }
  RegisterCache(this);
  FRegistered = true;
}

TMdbTableCache::~TMdbTableCache() {
  // The change set is cancelled before the shared pages go to the parent, and failures in either
  // are swallowed; the base destructor then finds the shared list empty after an export.
  Unregister();
  try {
    CancelChanges();
  } catch (...) {
  }
  try {
    ExportPagesToParent();
  } catch (...) {
  }
  if (FAddedToParentCache && LParentCache) static_cast<TMdbDatabaseCache*>(LParentCache)->DeleteChildren(this);
}

TMdbPage* TMdbTableCache::CreatePage(std::int32_t PageNo, TMdbDBStateType StateType, TMdbSortedPageArray* List,
                                     std::uint32_t State) {
  TMdbPage* P = TMdbCache::CreatePage(PageNo, StateType, List, State);
  P->FTableID = FTableID;
  return P;
}

void TMdbTableCache::ExportPagesToParent() {
  // Only a table cache with a parent and a table id hands its pages on.
  if (LParentCache == nullptr || FTableID == -1) return;
  if (FAddedToParentCache) {
    static_cast<TMdbDatabaseCache*>(LParentCache)->DeleteChildren(this);
    FAddedToParentCache = false;
  }
  // Own shared lock before the parent's. Pages are synced against this cache's log, then rehomed
  // with SetCache and put into the parent, whose PutIntoShared marks them current there and
  // replaces any object of the same number; the own list is emptied without releasing, since the
  // parent now owns them.
  TMdbLockGuard Own(*FSharedSync, true);
  TMdbLockGuard Parent(*LParentCache->FSharedSync, true);
  SyncAllShared();
  for (std::int32_t i = 0; i < FSharedPages->Count(); ++i) {
    TMdbPage* P = FSharedPages->GetValue(i);
    P->SetCache(LParentCache);
    LParentCache->PutIntoShared(P);
  }
  FSharedPages->SetSize(0);
}
