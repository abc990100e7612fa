#include "engines/mdb/storage/MdbDatabaseData.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {


std::unique_ptr<TMdbDatabaseDataRegistry> GRegistry;

std::uint32_t NameKey(const String& Name) { return NameCRC32Wide(Name, true); }

}  // namespace

TMdbDatabaseData::TMdbDatabaseData()
    : FThreadSync(this, AnsiString()), FTablePages(std::make_shared<TMdbTablePages>()) {
  FThreadSync.SetRank(TMdbLockRank::Database);
}

TMdbDatabaseData::~TMdbDatabaseData() {
  FreeAllTableData();
  if (GRegistry) GRegistry->Remove(this);
}

[[noreturn]] void TMdbDatabaseData::NotOverridden(const char16_t* Method) const {
  throw EMdbException(EMdbNotOverridden, {String(Method), ClassName()});
}

std::shared_ptr<TMdbStoredFunctionsManager> TMdbDatabaseData::StoredFunctionsManager() const {
  std::lock_guard G(FFunctionsLock);
  return FStoredFunctionsManager;
}

void TMdbDatabaseData::SetStoredFunctionsManager(std::shared_ptr<TMdbStoredFunctionsManager> Manager) noexcept {
  {
    std::lock_guard G(FFunctionsLock);
    FStoredFunctionsManager.swap(Manager);
    FRoutinesGeneration.store(FStoredFunctionsManager ? FStoredFunctionsManager->Generation() : 0, std::memory_order_release);
  }
  // The manager put aside goes here, outside the lock, unless somebody holds it still.
}

void TMdbDatabaseData::RoutinesChanged(const TMdbStoredFunctionsManager* Manager, std::uint64_t Generation) noexcept {
  std::lock_guard G(FFunctionsLock);
  if (FStoredFunctionsManager.get() == Manager) FRoutinesGeneration.store(Generation, std::memory_order_release);
}

std::shared_ptr<TMdbStoredFunctionsManager> TMdbDatabaseData::RequireStoredFunctionsManager(int Code) const {
  std::shared_ptr<TMdbStoredFunctionsManager> M = StoredFunctionsManager();
  if (!M) NoStoredFunctionsManager(Code);
  return M;
}

[[noreturn]] void TMdbDatabaseData::NoStoredFunctionsManager(int Code) const {
  throw EMdbException(Code, SMdbNoStoredFunctionsManager,
                      {ClassName(), AnsiToString(FDatabaseName), FDatabaseNameUnicode, String(FInMemory ? u"True" : u"False")});
}

// ---- tables ------------------------------------------------------------------------------------------

void TMdbDatabaseData::InternalGetTablesList(TMdbBaseSession* Session, TMdbWideStringList* List) {
  if (List == nullptr) return;
  const std::int32_t Sid = Session != nullptr ? Session->SessionID : -1;
  for (const auto& T : FTableDataList)
    if (T && !HiddenFrom(T.get(), Sid)) List->Add(T->TableName(), false);
}

void TMdbDatabaseData::GetTablesList(TMdbBaseSession* Session, TMdbWideStringList* List) {
  TMdbLockGuard G(FThreadSync, false);
  InternalGetTablesList(Session, List);
}

TMdbTableInfoArray TMdbDatabaseData::GetTablesInfo(bool SortByTableName) {
  TMdbTableInfoArray Infos;
  {
    TMdbLockGuard G(FThreadSync, false);
    Infos.reserve(FTableDataList.size());
    for (const auto& T : FTableDataList) {
      // A table a rebuild is making or taking apart is the rebuild's alone: the catalog has the table
      // the rebuild stands for.
      if (!T || HiddenFrom(T.get(), -1)) continue;
      TMdbTableData::TDescription Said = T->Description();
      TMdbTableInfo I;
      I.TableName = T->TableName();
      I.Comment = std::move(Said.Comment);
      I.CreationDate = Said.CreationDate;
      I.TableState = Said.State;
      Infos.push_back(std::move(I));
    }
  }
  if (!Infos.empty() && SortByTableName) SortTableInfoArray(Infos);
  return Infos;
}

TMdbTableData* TMdbDatabaseData::FindTableDataByCRC(std::uint32_t NameCRC) const {
  for (const auto& T : FTableDataList)
    if (T && T->TableNameCRC() == NameCRC) return T.get();
  return nullptr;
}

TMdbTableState TMdbDatabaseData::GetTableState(const String& TableName) {
  if (TableName.empty()) return TMdbTableState{};
  const std::uint32_t Key = NameKey(TableName);
  TMdbLockGuard G(FThreadSync, false);
  TMdbTableData* T = FindTableDataByCRC(Key);
  return T ? T->GetTableState() : TMdbTableState{};
}

bool TMdbDatabaseData::TableExists(TMdbBaseSession* Session, const String& TableName) {
  if (TableName.empty()) return false;
  const std::uint32_t Key = NameKey(TableName);
  TMdbLockGuard G(FThreadSync, false);
  const std::int32_t Sid = Session != nullptr ? Session->SessionID : -1;
  if (const TMdbTableData* T = FindTableDataByCRC(Key)) return !HiddenFrom(T, Sid);
  // A rebuild's swap leaves the name without a table for a moment, and puts one back under it.
  std::lock_guard H(FHandleLock);
  const TTableHold* Held = NameHoldLocked(Key, Sid);
  return Held != nullptr && !Held->Private;
}

void TMdbDatabaseData::LoadDatabaseFromStream(TMdbBaseSession*, TStream*) { NotOverridden(u"LoadDatabaseFromStream"); }

void TMdbDatabaseData::SaveDatabaseToStream(TMdbBaseSession*, TStream*, TMdbCompressionAlgorithm, Byte, std::int32_t) {
  NotOverridden(u"SaveDatabaseToStream");
}

TMdbTableData* TMdbDatabaseData::CreateTableData(TMdbCursor*) { NotOverridden(u"CreateTableData"); }

TMdbTableData* TMdbDatabaseData::FindTableData(TMdbCursor* Cursor) {
  if (Cursor == nullptr) return nullptr;
  const std::uint32_t Key = NameKey(Cursor->FTableName);
  TMdbLockGuard G(FThreadSync, false);
  return FindTableDataByCRC(Key);
}

TMdbTableData* TMdbDatabaseData::FindOrCreateTableData(TMdbCursor* Cursor) {
  if (TMdbTableData* T = FindTableData(Cursor)) return T;
  return CreateTableData(Cursor);
}

void TMdbDatabaseData::CreateView(TMdbBaseSession*, const String&, std::unique_ptr<TMdbViewDef>) {
  throw EMdbException(EMdbNotSupported12562);
}

void TMdbDatabaseData::DropView(TMdbBaseSession*, const String&, bool) { throw EMdbException(EMdbNotSupported12563); }

std::unique_ptr<TMdbViewDef> TMdbDatabaseData::FindView(TMdbBaseSession*, const String&) { return nullptr; }

TMdbDatabaseData::TTakenViews TMdbDatabaseData::TakeOutViewsReading(const String&) { return {}; }

void TMdbDatabaseData::PutBackViews(TTakenViews&) noexcept {}

// ---- lists -------------------------------------------------------------------------------------------

void TMdbDatabaseData::AddTableData(TMdbTableData* TableData) {
  if (TableData == nullptr) return;
  std::unique_ptr<TMdbTableData> Owned(TableData);
  TMdbLockGuard G(FThreadSync, true);
  FTableDataList.push_back(std::move(Owned));
}

// ---- table data handles ------------------------------------------------------------------------------

TMdbTableHandle::TMdbTableHandle(TMdbTableHandle&& Other) noexcept
    : FDatabase(std::exchange(Other.FDatabase, nullptr)),
      FTable(std::exchange(Other.FTable, nullptr)),
      FSessionID(Other.FSessionID) {}

TMdbTableHandle& TMdbTableHandle::operator=(TMdbTableHandle&& Other) noexcept {
  if (this == &Other) return *this;
  // The new hold is taken before the old one goes: the same table passed on is never left unheld.
  TMdbDatabaseData* OldDatabase = std::exchange(FDatabase, std::exchange(Other.FDatabase, nullptr));
  TMdbTableData* OldTable = std::exchange(FTable, std::exchange(Other.FTable, nullptr));
  const std::int32_t OldSession = std::exchange(FSessionID, Other.FSessionID);
  if (OldDatabase != nullptr && OldTable != nullptr) OldDatabase->ReleaseHandle(OldTable, OldSession);
  return *this;
}

void TMdbTableHandle::Reset() noexcept {
  TMdbDatabaseData* D = std::exchange(FDatabase, nullptr);
  const TMdbTableData* T = std::exchange(FTable, nullptr);
  if (D != nullptr && T != nullptr) D->ReleaseHandle(T, FSessionID);
}

TMdbTableClaim::TMdbTableClaim(TMdbTableHandle Handle) : FHandle(std::move(Handle)) {
  if (FHandle.Database() != nullptr) FHandle.Database()->Claim(FHandle);
}

TMdbTableClaim::TMdbTableClaim(TMdbTableHandle Handle, TClaimed) noexcept : FHandle(std::move(Handle)) {}

TMdbTableClaim::TMdbTableClaim(TMdbTableClaim&& Other) noexcept = default;

TMdbTableClaim::~TMdbTableClaim() { End(); }

void TMdbTableClaim::End() noexcept {
  PutBack();
  if (FTakenOut) {
    try {
      Free();
    } catch (...) {
    }
  }
  if (FHandle.Database() != nullptr) FHandle.Database()->EndClaim(FHandle.get(), FHandle.SessionID());
}

TMdbTableClaim& TMdbTableClaim::operator=(TMdbTableClaim&& Other) noexcept {
  if (this == &Other) return *this;
  End();
  FHandle = std::move(Other.FHandle);
  FTakenOut = std::move(Other.FTakenOut);
  FTakenFrom = Other.FTakenFrom;
  return *this;
}

void TMdbTableClaim::Free() {
  if (FHandle.Database() == nullptr) return;
  if (FTakenOut) FHandle.Database()->FreeTakenOut(FHandle, FTakenOut);
  else FHandle.Database()->FreeClaimed(FHandle);
}

void TMdbTableClaim::TakeOut() {
  if (FHandle.Database() != nullptr && !FTakenOut) FTakenOut = FHandle.Database()->TakeOutClaimed(FHandle.get(), FTakenFrom);
}

void TMdbTableClaim::PutBack() noexcept {
  if (FHandle.Database() != nullptr && FTakenOut) FHandle.Database()->PutBackClaimed(FTakenOut, FTakenFrom);
}

void TMdbTableClaim::Reveal() noexcept {
  if (FHandle.Database() != nullptr) FHandle.Database()->RevealClaimed(FHandle.get(), FHandle.SessionID());
}

TMdbTableHandle TMdbTableClaim::Keep() noexcept {
  End();
  return std::move(FHandle);
}

namespace {
std::int32_t SessionIDOf(const TMdbBaseSession* Session) { return Session != nullptr ? Session->SessionID : -1; }
std::int32_t SessionIDOf(const TMdbCursor* Cursor) { return Cursor != nullptr ? SessionIDOf(Cursor->Session()) : -1; }
}  // namespace

std::uint32_t TMdbDatabaseData::HandleWait() const { return LockWaitTime(FLockParams); }

namespace {
// The moment a wait for handles, claims or holds begun now (Wait) ends at the latest.
std::chrono::steady_clock::time_point DeadlineOf(const TMdbLockWait& Wait) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(Wait.Limit());
}
}  // namespace

TMdbTableHandle TMdbDatabaseData::MakeHandle(TMdbTableData* Table, std::int32_t SessionID) noexcept {
  TMdbTableHandle H;
  H.FDatabase = this;
  H.FTable = Table;
  H.FSessionID = SessionID;
  return H;
}

bool TMdbDatabaseData::CountHandleLocked(TMdbTableData* Table, std::int32_t SessionID) {
  FThreadSync.AssertHeld("TMdbDatabaseData::CountHandleLocked");
  for (THandleCount& H : FHandles)
    if (H.Table == Table && H.SessionID == SessionID) {
      // A session that holds the table already is one the claim waits for: kept from its next handle
      // (a statement's plan opening the table again), it would wait for the claim while the claim
      // waits for it, and each would wait out its bound. It goes on, and gives them all back at its end.
      ++H.Count;
      return true;
    }
  for (const TClaimEntry& C : FClaims)
    if (C.Table == Table && C.SessionID != SessionID) return false;
  FHandles.push_back({Table, SessionID, 1});
  return true;
}

bool TMdbDatabaseData::WaitForChange(std::uint64_t Seen, std::chrono::steady_clock::time_point Deadline) {
  std::unique_lock L(FHandleLock);
  return FClaimsChanged.wait_until(L, Deadline, [&] { return FHandleChanges != Seen; });
}

void TMdbDatabaseData::ChangedLocked() {
  ++FHandleChanges;
  FClaimsChanged.notify_all();
}

const TMdbDatabaseData::TTableHold* TMdbDatabaseData::OtherHoldLocked(std::uint32_t Key, std::int32_t SessionID) const {
  for (const TTableHold& H : FTableHolds)
    if (H.Key == Key && H.SessionID != SessionID) return &H;
  return nullptr;
}

const TMdbDatabaseData::TTableHold* TMdbDatabaseData::NameHoldLocked(std::uint32_t Key, std::int32_t SessionID) const {
  for (const TTableHold& H : FTableHolds)
    if (H.Key == Key && H.SessionID != SessionID && (H.Granted || H.Private)) return &H;
  return nullptr;
}

const TMdbDatabaseData::TTableHold* TMdbDatabaseData::BlockingHoldLocked(std::uint32_t Key, std::int32_t SessionID) const {
  const TTableHold* Held = OtherHoldLocked(Key, SessionID);
  if (Held == nullptr || Held->Granted || Held->Private) return Held;
  // A hold still waiting for the sessions that reached its tables before it lets them on: one that
  // uses a table of it (a writer whose transaction lists the parent) may take the others too, else it
  // would wait for the hold while the hold waits for it.
  for (const TTableHold& H : FTableHolds) {
    if (H.SessionID != Held->SessionID || H.Granted) continue;
    const TMdbTableData* T = FindTableDataByCRC(H.Key);
    if (T != nullptr && UsesTableLocked(T, SessionID)) return nullptr;
  }
  return Held;
}

bool TMdbDatabaseData::UsesTableLocked(const TMdbTableData* Table, std::int32_t SessionID) const {
  if (std::any_of(FHandles.begin(), FHandles.end(),
                  [&](const THandleCount& H) { return H.Table == Table && H.SessionID == SessionID; }))
    return true;
  const auto* A = dynamic_cast<const TMdbAdvancedTableData*>(Table);
  return A != nullptr && A->LockManager()->HasTransactionLocks(SessionID);
}

bool TMdbDatabaseData::OthersUseTableLocked(const TMdbTableData* Table, std::int32_t SessionID) const {
  if (std::any_of(FHandles.begin(), FHandles.end(),
                  [&](const THandleCount& H) { return H.Table == Table && H.SessionID != SessionID; }))
    return true;
  // A transaction keeps the table listed past its cursors and handles: its commit needs none.
  const auto* A = dynamic_cast<const TMdbAdvancedTableData*>(Table);
  return A != nullptr && A->LockManager()->OtherTransactionLocks(SessionID);
}

void TMdbDatabaseData::ReleaseHandle(const TMdbTableData* Table, std::int32_t SessionID) noexcept {
  std::lock_guard G(FHandleLock);
  // A table freed meanwhile (this session's own drop) has no counts left: nothing to give back.
  auto It = std::find_if(FHandles.begin(), FHandles.end(),
                         [&](const THandleCount& H) { return H.Table == Table && H.SessionID == SessionID; });
  if (It == FHandles.end()) return;
  if (--It->Count == 0) FHandles.erase(It);
  ChangedLocked();
}

TMdbTableHandle TMdbDatabaseData::AcquireTableData(TMdbCursor* Cursor) {
  if (Cursor == nullptr) return {};
  // A wait for other sessions' handles, claims or holds of a table, made under no database lock.
  MdbThreadHolds::WaitingForTable();
  const std::uint32_t Key = NameKey(Cursor->FTableName);
  const std::int32_t Sid = SessionIDOf(Cursor);
  // From the first look that finds the table kept (a table free at once waits for nothing).
  std::optional<TMdbLockWait> Wait;
  std::chrono::steady_clock::time_point Deadline;
  for (;;) {
    std::uint64_t Seen;
    {
      TMdbLockGuard G(FThreadSync, false);
      TMdbTableData* T = FindTableDataByCRC(Key);
      std::lock_guard H(FHandleLock);
      const TTableHold* Held = OtherHoldLocked(Key, Sid);
      // Another session's table in the making (or in the taking apart) is not there for this one.
      if (Held != nullptr && Held->Private) return {};
      if (Held != nullptr) Held = BlockingHoldLocked(Key, Sid);
      // A rebuild's swap leaves the name without a table for a moment: the name is waited for too. A
      // hold still waiting its turn holds the tables that stand; a name without one is free.
      if (T == nullptr && (Held == nullptr || NameHoldLocked(Key, Sid) == nullptr)) return {};
      if (Held == nullptr && CountHandleLocked(T, Sid)) return MakeHandle(T, Sid);
      Seen = FHandleChanges;
    }
    // Another session is dropping the table, or holds it for a rebuild: once its claim or hold ends
    // the name leads to what is left.
    if (!Wait) Deadline = DeadlineOf(Wait.emplace(HandleWait()));
    if (!WaitForChange(Seen, Deadline))
      throw EMdbLockRefused(11913, SMdbCannotLockTableInSession, {String(u"IS"), Cursor->FTableName, Sid});
  }
}

TMdbTableClaim TMdbDatabaseData::CreateClaimedTableData(TMdbCursor* Cursor) {
  std::unique_ptr<TMdbTableData> Refused;
  String Name;
  {
    // The writer may lock again: CreateTableData registers the object under the same lock, so no other
    // session finds it before it is held and claimed.
    TMdbLockGuard G(FThreadSync, true);
    TMdbTableData* T = CreateTableData(Cursor);
    if (T == nullptr) return TMdbTableClaim(TMdbTableHandle(), TMdbTableClaim::TClaimed{});
    const std::int32_t Sid = SessionIDOf(Cursor);
    {
      // The name is claimed here, under the lock every table joins the list under: a table of that
      // name this session holds no handle on (another session's, made or being made since the caller
      // looked), a view of it, or another session's claim or hold on it keeps it.
      const std::uint32_t Key = T->TableNameCRC();
      const bool Claimed = NameClaimedLocked(Key, T->TableName(), Sid);
      std::lock_guard H(FHandleLock);
      const bool Taken = Claimed ||
                         std::any_of(FTableDataList.begin(), FTableDataList.end(), [&](const auto& Other) {
                           return Other && Other.get() != T && Other->TableNameCRC() == Key &&
                                  std::none_of(FHandles.begin(), FHandles.end(), [&](const THandleCount& C) {
                                    return C.Table == Other.get() && C.SessionID == Sid;
                                  });
                         });
      if (!Taken) {
        FHandles.reserve(FHandles.size() + 1);
        FClaims.reserve(FClaims.size() + 1);
        CountHandleLocked(T, Sid);
        FClaims.push_back({T, Sid, true});
        return TMdbTableClaim(MakeHandle(T, Sid), TMdbTableClaim::TClaimed{});
      }
    }
    Name = T->TableName();
    Refused = TakeOutTableData(T);
  }
  // Nobody saw the new object; it goes outside the lock, as every freed table does.
  Refused.reset();
  throw EMdbException(EMdbTableExists, {Name});
}

bool TMdbDatabaseData::NameClaimedLocked(std::uint32_t Key, const String& Name, std::int32_t SessionID) const {
  FThreadSync.AssertHeld("TMdbDatabaseData::NameClaimedLocked");
  if (ViewNamedLocked(Name) || std::any_of(FNameClaims.begin(), FNameClaims.end(), [&](const TNameClaim& C) {
        return C.Key == Key && C.SessionID != SessionID;
      }))
    return true;
  std::lock_guard H(FHandleLock);
  return NameHoldLocked(Key, SessionID) != nullptr;
}

bool TMdbDatabaseData::NameTakenLocked(const String& Name, std::int32_t SessionID) const {
  FThreadSync.AssertHeld("TMdbDatabaseData::NameTakenLocked");
  const std::uint32_t Key = NameKey(Name);
  return FindTableDataByCRC(Key) != nullptr || NameClaimedLocked(Key, Name, SessionID);
}

void TMdbDatabaseData::DropNameClaim(const TNameClaim& Claim) noexcept {
  try {
    TMdbLockGuard G(FThreadSync, true);
    const auto It = std::find(FNameClaims.begin(), FNameClaims.end(), Claim);
    if (It != FNameClaims.end()) FNameClaims.erase(It);
  } catch (...) {
    // The database lock could not be had: the name stays claimed until the database goes.
  }
}

void TMdbDatabaseData::RenameTableData(TMdbTableData* Table, const String& NewName, std::int32_t SessionID,
                                       const std::function<void()>& Follow) {
  const TNameClaim Claim{NameKey(NewName), Table, SessionID};
  {
    // The claim CREATE makes: of a rename and a CREATE of one name, or of two renames, one gets it, and
    // the other is refused before it changed anything (Follow has not run).
    TMdbLockGuard G(FThreadSync, true);
    if (NameTakenLocked(NewName, SessionID)) throw EMdbException(EMdbRenameExists, {Table->TableName(), NewName});
    FNameClaims.push_back(Claim);
  }
  try {
    Follow();
    TMdbLockGuard G(FThreadSync, true);
    Table->SetTableName(NewName);
  } catch (...) {
    DropNameClaim(Claim);
    throw;
  }
  DropNameClaim(Claim);
}

void TMdbDatabaseData::HoldTableName(std::int32_t SessionID, const String& Name, bool Private) {
  HoldTableNames(SessionID, {Name}, Private, false);
}

std::vector<String> TMdbDatabaseData::HoldTableNames(std::int32_t SessionID, const std::vector<String>& Names, bool Private,
                                                     bool WithKeyPartners) {
  MdbThreadHolds::WaitingForTable();
  const TMdbLockWait Wait(HandleWait());
  const auto Deadline = DeadlineOf(Wait);
  std::vector<String> Held;
  std::vector<std::uint32_t> Keys;
  // Partners let go at a grant for want of a table: a key half naming one does not bring it back.
  std::vector<std::uint32_t> Gone;
  const auto Add = [&](const String& Name) {
    const std::uint32_t Key = NameKey(Name);
    if (std::find(Keys.begin(), Keys.end(), Key) != Keys.end() || std::find(Gone.begin(), Gone.end(), Key) != Gone.end())
      return;
    Keys.push_back(Key);
    Held.push_back(Name);
  };
  for (const String& Name : Names) Add(Name);
  if (Keys.empty()) return Held;
  const std::size_t FirstPartner = WithKeyPartners ? 1 : Keys.size();
  std::uint64_t Ticket;
  {
    std::lock_guard L(FHandleLock);
    Ticket = ++FNextHoldTicket;
    FHoldRequests.push_back({Ticket, SessionID, Keys});
  }
  for (;;) {
    TakeTurn(Ticket, SessionID, Private, Held, Deadline);
    try {
      WaitOutUsers(SessionID, Keys, Held, FirstPartner, Gone, Deadline);
    } catch (...) {
      std::lock_guard L(FHandleLock);
      DropHoldsLocked(SessionID, Keys);
      throw;
    }
    if (!WithKeyPartners) return Held;
    // Read once held: nobody else changes the keys of the tables now.
    const std::size_t Before = Keys.size();
    {
      TMdbLockGuard G(FThreadSync, false);
      for (std::size_t i = 0; i < Before; ++i)
        if (const TMdbTableData* T = FindTableDataByCRC(Keys[i]))
          for (const String& Partner : T->KeyPartnerTables()) Add(Partner);
    }
    if (Keys.size() == Before) return Held;
    // The keys reach tables the request did not name: all are asked for again together, in the turn
    // the request had, rather than these kept while those are waited for.
    std::lock_guard L(FHandleLock);
    DropHoldsLocked(SessionID, {Keys.begin(), Keys.begin() + static_cast<std::ptrdiff_t>(Before)});
    const auto At = std::find_if(FHoldRequests.begin(), FHoldRequests.end(),
                                 [&](const THoldRequest& R) { return R.Ticket > Ticket; });
    FHoldRequests.insert(At, {Ticket, SessionID, Keys});
  }
}

void TMdbDatabaseData::TakeTurn(std::uint64_t Ticket, std::int32_t SessionID, bool Private, const std::vector<String>& Names,
                                std::chrono::steady_clock::time_point Deadline) {
  std::unique_lock L(FHandleLock);
  const auto Request = [&] {
    return std::find_if(FHoldRequests.begin(), FHoldRequests.end(), [&](const THoldRequest& R) { return R.Ticket == Ticket; });
  };
  // The first of the request's names another session's hold, or a request asked for earlier, keeps;
  // its count when none.
  const auto Kept = [&] {
    const auto R = Request();
    for (std::size_t i = 0; i < R->Keys.size(); ++i) {
      const std::uint32_t Key = R->Keys[i];
      if (OtherHoldLocked(Key, SessionID) != nullptr) return i;
      // A name the session holds already is its own: another session's request waits for it anyway.
      if (std::any_of(FTableHolds.begin(), FTableHolds.end(),
                      [&](const TTableHold& H) { return H.Key == Key && H.SessionID == SessionID; }))
        continue;
      for (auto Q = FHoldRequests.begin(); Q != R; ++Q)
        if (Q->SessionID != SessionID && std::find(Q->Keys.begin(), Q->Keys.end(), Key) != Q->Keys.end()) return i;
    }
    return R->Keys.size();
  };
  if (!FClaimsChanged.wait_until(L, Deadline, [&] { return Kept() == Request()->Keys.size(); })) {
    const String& Name = Names.at(Kept());
    FHoldRequests.erase(Request());
    ChangedLocked();
    throw EMdbLockRefused(EMdbNotExclusive11893, {Name});
  }
  const auto R = Request();
  FTableHolds.reserve(FTableHolds.size() + R->Keys.size());
  for (const std::uint32_t Key : R->Keys) FTableHolds.push_back({Key, SessionID, Private, false});
  FHoldRequests.erase(R);
  ChangedLocked();
}

void TMdbDatabaseData::WaitOutUsers(std::int32_t SessionID, std::vector<std::uint32_t>& Keys, std::vector<String>& Names,
                                    std::size_t FirstPartner, std::vector<std::uint32_t>& Gone,
                                    std::chrono::steady_clock::time_point Deadline) {
  std::vector<const TMdbTableData*> Tables(Keys.size());
  for (;;) {
    std::uint64_t Seen;
    {
      TMdbLockGuard G(FThreadSync, false);
      std::lock_guard H(FHandleLock);
      std::size_t Busy = Keys.size();
      for (std::size_t i = 0; i < Keys.size(); ++i) {
        Tables[i] = FindTableDataByCRC(Keys[i]);
        if (Busy == Keys.size() && Tables[i] != nullptr && OthersUseTableLocked(Tables[i], SessionID)) Busy = i;
      }
      if (Busy == Keys.size()) {
        // A partner dropped by the session waited for (or before) has nothing to hold: its name goes
        // free in the same check, so that a drop that went through leaves nothing of the table behind.
        Gone.reserve(Gone.size() + Keys.size());
        for (std::size_t i = Keys.size(); i-- > FirstPartner;) {
          if (Tables[i] != nullptr) continue;
          const auto Own = std::find_if(FTableHolds.begin(), FTableHolds.end(), [&](const TTableHold& H) {
            return H.Key == Keys[i] && H.SessionID == SessionID && !H.Granted;
          });
          if (Own != FTableHolds.end()) FTableHolds.erase(Own);
          Gone.push_back(Keys[i]);
          Keys.erase(Keys.begin() + static_cast<std::ptrdiff_t>(i));
          Names.erase(Names.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Granted in the check that found the tables free: whoever comes now waits.
        for (TTableHold& Held : FTableHolds)
          if (Held.SessionID == SessionID && !Held.Granted &&
              std::find(Keys.begin(), Keys.end(), Held.Key) != Keys.end())
            Held.Granted = true;
        ChangedLocked();
        return;
      }
      if (std::chrono::steady_clock::now() >= Deadline) throw EMdbLockRefused(EMdbNotExclusive11893, {Names.at(Busy)});
      Seen = FHandleChanges;
    }
    // Parked cursors hold handles of their sessions: they give way to whoever needs the table to
    // itself. Not under a lock: each closes through its own handle. The tables are only compared.
    for (const TMdbTableData* T : Tables)
      if (T != nullptr) TMdbCursor::YieldParked(T);
    // A transaction's end is not signalled: it is looked at again after a short while.
    WaitForChange(Seen, std::min(Deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  }
}

void TMdbDatabaseData::DropHoldsLocked(std::int32_t SessionID, const std::vector<std::uint32_t>& Keys) noexcept {
  for (const std::uint32_t Key : Keys) {
    // One of each key: the request's own, standing ungranted, before another hold of the session.
    auto It = std::find_if(FTableHolds.begin(), FTableHolds.end(), [&](const TTableHold& H) {
      return H.Key == Key && H.SessionID == SessionID && !H.Granted;
    });
    if (It == FTableHolds.end())
      It = std::find_if(FTableHolds.begin(), FTableHolds.end(),
                        [&](const TTableHold& H) { return H.Key == Key && H.SessionID == SessionID; });
    if (It != FTableHolds.end()) FTableHolds.erase(It);
  }
  ChangedLocked();
}

void TMdbDatabaseData::ReleaseTableName(std::int32_t SessionID, const String& Name) noexcept {
  const std::uint32_t Key = NameKey(Name);
  std::lock_guard G(FHandleLock);
  const auto It = std::find_if(FTableHolds.begin(), FTableHolds.end(),
                               [&](const TTableHold& H) { return H.Key == Key && H.SessionID == SessionID; });
  if (It == FTableHolds.end()) return;
  FTableHolds.erase(It);
  ChangedLocked();
}

void TMdbDatabaseData::RespellTableName(TMdbTableData* Table, const String& Name, std::int32_t SessionID) {
  TMdbLockGuard G(FThreadSync, true);
  if (!HeldByOtherSessions(Table, SessionID)) Table->SetTableName(Name);
}

std::vector<TMdbTableHandle> TMdbDatabaseData::AcquireAllTableData(TMdbBaseSession* Session) {
  // A wait for other sessions' handles, claims or holds of a table, made under no database lock.
  MdbThreadHolds::WaitingForTable();
  const std::int32_t Sid = SessionIDOf(Session);
  std::optional<TMdbLockWait> LockWait;
  std::chrono::steady_clock::time_point Deadline;
  for (;;) {
    std::vector<TMdbTableHandle> All;
    String Claimed;
    bool Wait = false;
    std::uint64_t Seen;
    {
      TMdbLockGuard G(FThreadSync, false);
      All.reserve(FTableDataList.size());
      std::lock_guard H(FHandleLock);
      // A table another session holds (a rebuild under way, whose table may be without its name for a
      // moment) is waited for: the whole database as it stood between two changes, or none.
      for (const TTableHold& Held : FTableHolds) {
        if (Held.SessionID == Sid || Held.Private || BlockingHoldLocked(Held.Key, Sid) == nullptr) continue;
        const TMdbTableData* Blocked = FindTableDataByCRC(Held.Key);
        // A hold waiting its turn over a name without a table keeps nothing.
        if (Blocked == nullptr && !Held.Granted) continue;
        if (Blocked != nullptr) Claimed = Blocked->TableName();
        Wait = true;
        break;
      }
      for (const auto& T : FTableDataList) {
        if (Wait) break;
        if (!T) continue;
        // Another session's table in the making (or in the taking apart) is not there for this one.
        const TTableHold* Held = OtherHoldLocked(T->TableNameCRC(), Sid);
        if (Held != nullptr && Held->Private) continue;
        if (!CountHandleLocked(T.get(), Sid)) {
          Claimed = T->TableName();
          Wait = true;
        }
        if (!Wait) All.push_back(MakeHandle(T.get(), Sid));
      }
      if (Wait) {
        // The handles of this round go back unsignalled, in the same check: giving them back is no
        // change the wait below is for.
        for (TMdbTableHandle& Taken : All) {
          const auto It = std::find_if(FHandles.begin(), FHandles.end(), [&](const THandleCount& C) {
            return C.Table == Taken.get() && C.SessionID == Sid;
          });
          if (It != FHandles.end() && --It->Count == 0) FHandles.erase(It);
          Taken.Forget();
        }
      }
      Seen = FHandleChanges;
    }
    if (!Wait) return All;
    if (!LockWait) Deadline = DeadlineOf(LockWait.emplace(HandleWait()));
    if (!WaitForChange(Seen, Deadline))
      throw EMdbLockRefused(11913, SMdbCannotLockTableInSession, {String(u"IS"), Claimed, Sid});
  }
}

bool TMdbDatabaseData::HeldByOtherSessions(const TMdbTableData* Table, std::int32_t SessionID) {
  FThreadSync.AssertHeld("TMdbDatabaseData::HeldByOtherSessions");
  std::lock_guard G(FHandleLock);
  return OtherHoldLocked(Table->TableNameCRC(), SessionID) != nullptr ||
         std::any_of(FHandles.begin(), FHandles.end(),
                     [&](const THandleCount& H) { return H.Table == Table && H.SessionID != SessionID; });
}

bool TMdbDatabaseData::NameHeldByOtherSessions(std::uint32_t Key, std::int32_t SessionID) {
  std::lock_guard G(FHandleLock);
  return NameHoldLocked(Key, SessionID) != nullptr;
}

bool TMdbDatabaseData::HiddenFrom(const TMdbTableData* Table, std::int32_t SessionID) {
  std::lock_guard G(FHandleLock);
  const TTableHold* Held = OtherHoldLocked(Table->TableNameCRC(), SessionID);
  if (Held != nullptr && Held->Private) return true;
  // A table another session is making is not there yet: a load lists the table it replaces until the
  // loaded one takes its place.
  return std::any_of(FClaims.begin(), FClaims.end(),
                     [&](const TClaimEntry& C) { return C.Table == Table && C.Making && C.SessionID != SessionID; });
}

void TMdbDatabaseData::Claim(const TMdbTableHandle& Handle) {
  // A wait for other sessions' handles, claims or holds of a table, made under no database lock.
  MdbThreadHolds::WaitingForTable();
  const TMdbTableData* T = Handle.get();
  const std::int32_t Sid = Handle.SessionID();
  const auto OtherSession = [&](std::int32_t Id) { return Id != Sid; };
  {
    std::lock_guard G(FHandleLock);
    // Two sessions claiming one table would each wait for the other's handle: the later one gives way
    // at once.
    if (std::any_of(FClaims.begin(), FClaims.end(), [&](const TClaimEntry& C) { return C.Table == T && OtherSession(C.SessionID); }))
      throw EMdbLockRefused(EMdbNotExclusive11893, {T->TableName()});
    // The claim stands from now on: other sessions' first handles wait for it, so that a stream of
    // short users (saves one after another) cannot keep it out.
    FClaims.push_back({T, Sid});
  }
  std::optional<TMdbLockWait> Wait;
  std::chrono::steady_clock::time_point Deadline;
  for (;;) {
    // Parked cursors hold handles of their sessions: they give way to whoever needs the table to
    // itself. Not under FHandleLock: each closes through its own handle.
    TMdbCursor::YieldParked(T);
    std::unique_lock L(FHandleLock);
    if (std::none_of(FHandles.begin(), FHandles.end(),
                     [&](const THandleCount& H) { return H.Table == T && OtherSession(H.SessionID); }))
      return;
    if (!Wait) Deadline = DeadlineOf(Wait.emplace(HandleWait()));
    if (std::chrono::steady_clock::now() >= Deadline) {
      L.unlock();
      EndClaim(T, Sid);
      throw EMdbLockRefused(EMdbNotExclusive11893, {T->TableName()});
    }
    // A cursor parked meanwhile is only told on the next round: the wait is short.
    FClaimsChanged.wait_until(L, std::min(Deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  }
}

void TMdbDatabaseData::RevealClaimed(const TMdbTableData* Table, std::int32_t SessionID) noexcept {
  std::lock_guard G(FHandleLock);
  for (TClaimEntry& C : FClaims)
    if (C.Table == Table && C.SessionID == SessionID) C.Making = false;
}

void TMdbDatabaseData::EndClaim(const TMdbTableData* Table, std::int32_t SessionID) noexcept {
  std::lock_guard G(FHandleLock);
  auto It = std::find_if(FClaims.begin(), FClaims.end(),
                         [&](const TClaimEntry& C) { return C.Table == Table && C.SessionID == SessionID; });
  if (It == FClaims.end()) return;
  FClaims.erase(It);
  ChangedLocked();
}

std::unique_ptr<TMdbTableData> TMdbDatabaseData::TakeOutTableData(const TMdbTableData* Table) {
  FThreadSync.AssertHeld("TMdbDatabaseData::TakeOutTableData");
  std::unique_ptr<TMdbTableData> Gone;
  auto It = std::find_if(FTableDataList.begin(), FTableDataList.end(), [&](const auto& P) { return P.get() == Table; });
  if (It == FTableDataList.end()) return Gone;
  Gone = std::move(*It);
  FTableDataList.erase(It);
  ForgetTableHandles(Table);
  return Gone;
}

void TMdbDatabaseData::ForgetTableHandles(const TMdbTableData* Table) {
  FThreadSync.AssertHeld("TMdbDatabaseData::ForgetTableHandles");
  std::lock_guard G(FHandleLock);
  std::erase_if(FHandles, [&](const THandleCount& H) { return H.Table == Table; });
  std::erase_if(FClaims, [&](const TClaimEntry& C) { return C.Table == Table; });
  ChangedLocked();
}

void TMdbDatabaseData::FreeClaimed(TMdbTableHandle& Handle) {
  std::unique_ptr<TMdbTableData> Gone;
  {
    TMdbLockGuard G(FThreadSync, true);
    Gone = TakeOutTableData(Handle.get());
  }
  // The object goes outside the lock: cursors of this session that still have it open are closed as it
  // goes, and closed ones keeping it are told.
  Handle.Forget();
  Gone.reset();
}

std::unique_ptr<TMdbTableData> TMdbDatabaseData::TakeOutClaimed(const TMdbTableData* Table, std::size_t& From) {
  TMdbLockGuard G(FThreadSync, true);
  auto It = std::find_if(FTableDataList.begin(), FTableDataList.end(), [&](const auto& P) { return P.get() == Table; });
  if (It == FTableDataList.end()) return nullptr;
  From = static_cast<std::size_t>(It - FTableDataList.begin());
  std::unique_ptr<TMdbTableData> Taken = std::move(*It);
  FTableDataList.erase(It);
  return Taken;
}

void TMdbDatabaseData::PutBackClaimed(std::unique_ptr<TMdbTableData>& Table, std::size_t At) noexcept {
  try {
    TMdbLockGuard G(FThreadSync, true);
    // The list held it before: it grows only when other sessions made tables meanwhile.
    FTableDataList.insert(FTableDataList.begin() + static_cast<std::ptrdiff_t>(std::min(At, FTableDataList.size())),
                          std::move(Table));
  } catch (...) {
    // Only a lock-order check refuses the database lock here, and only memory running out the list's
    // growth: the claim then frees the table, as a drop would.
  }
}

void TMdbDatabaseData::FreeTakenOut(TMdbTableHandle& Handle, std::unique_ptr<TMdbTableData>& Table) {
  {
    TMdbLockGuard G(FThreadSync, true);
    ForgetTableHandles(Table.get());
  }
  Handle.Forget();
  Table.reset();
}

void TMdbDatabaseData::CloseTableHandle(TMdbTableHandle& Handle, bool KeepTemporary) noexcept {
  TMdbTableData* T = Handle.get();
  if (T == nullptr || Handle.Database() != this) {
    Handle.Reset();
    return;
  }
  if (!T->FTemporary || KeepTemporary) {
    Handle.Reset();
    return;
  }
  std::unique_ptr<TMdbTableData> Gone;
  try {
    TMdbLockGuard G(FThreadSync, true);
    Handle.Reset();
    // Closed cursors keeping the table hold handles too; they are told as it goes. Any other handle
    // keeps it.
    std::int32_t Held = 0;
    {
      std::lock_guard H(FHandleLock);
      for (const THandleCount& C : FHandles)
        if (C.Table == T) Held += C.Count;
    }
    if (!T->HasCursors() && Held <= T->HoldingCursorCount()) Gone = TakeOutTableData(T);
  } catch (...) {
    // The database lock could not be had: the table stays until the database goes.
  }
  try {
    Gone.reset();
  } catch (...) {
  }
}

void TMdbDatabaseData::AddSession(TMdbBaseSession* Session) {
  TMdbLockGuard G(FThreadSync, true);
  FSessionList.push_back(Session);
}

void TMdbDatabaseData::RemoveSession(TMdbBaseSession* Session) {
  TMdbLockGuard G(FThreadSync, true);
  auto It = std::find(FSessionList.begin(), FSessionList.end(), Session);
  if (It != FSessionList.end()) FSessionList.erase(It);
}

void TMdbDatabaseData::FreeAllTableData() {
  TMdbLockGuard G(FThreadSync, true);
  {
    std::lock_guard H(FHandleLock);
    FHandles.clear();
    FClaims.clear();
    FTableHolds.clear();
  }
  while (!FTableDataList.empty()) {
    // Out of the list before it is freed: a failure while freeing cannot keep the loop on the same
    // entry.
    std::unique_ptr<TMdbTableData> T = std::move(FTableDataList.front());
    FTableDataList.erase(FTableDataList.begin());
    if (!T) continue;
    try {
      T.reset();
    } catch (...) {
    }
  }
}

std::int32_t TMdbDatabaseData::GetSessionsCount() {
  TMdbLockGuard G(FThreadSync, false);
  return static_cast<std::int32_t>(FSessionList.size());
}

std::size_t TMdbDatabaseData::ClaimCount() const {
  std::lock_guard G(FHandleLock);
  return FClaims.size();
}

std::int32_t TMdbDatabaseData::TableDataCount() {
  TMdbLockGuard G(FThreadSync, false);
  return static_cast<std::int32_t>(FTableDataList.size());
}

Int64 TMdbDatabaseData::LastObjectId() {
  std::lock_guard G(FObjectIdLock);
  return FObjectIdSequence.FLastValue;
}

void TMdbDatabaseData::RaiseLastObjectId(Int64 Value) {
  std::lock_guard G(FObjectIdLock);
  if (Value > FObjectIdSequence.FLastValue) FObjectIdSequence.FLastValue = Value;
}

std::int32_t TMdbDatabaseData::GetNewObjectId() {
  Int64 Id;
  {
    std::lock_guard G(FObjectIdLock);
    Id = FObjectIdSequence.GetNextVal();
  }
  if (Id > INT32_MAX || Id < INT32_MIN) throw ERangeError(msg::SRangeError);
  return static_cast<std::int32_t>(Id);
}

void TMdbDatabaseData::ClearCache() {
  if (FPageManager) FPageManager->ClearCache();
}

void TMdbDatabaseData::RemoveAllLocks(std::int32_t SessionID) {
  TMdbLockGuard G(FThreadSync, false);
  for (const auto& T : FTableDataList)
    if (auto* A = dynamic_cast<TMdbAdvancedTableData*>(T.get())) A->RemoveAllSessionLocks(SessionID);
}

// ---- stored functions --------------------------------------------------------------------------------

void TMdbDatabaseData::CreateStoredFunction(TMdbBaseSession* Session, const String& SQLScript) {
  RequireStoredFunctionsManager(12006)->CreateStoredFunction(Session, SQLScript);
}

void TMdbDatabaseData::CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript) {
  RequireStoredFunctionsManager(12105)->CreateStoredFunction(StoredFunction, SQLScript);
}

void TMdbDatabaseData::ParseStoredFunction(TMdbBaseSession* Session, TMdbLexer* Lexer, TToken* Token,
                                           TMdbStoredFunction*& StoredFunction, String& SQLScript) {
  SQLScript.clear();
  RequireStoredFunctionsManager(12107)->ParseStoredFunction(Session, Lexer, Token, StoredFunction, SQLScript);
}

void TMdbDatabaseData::DropStoredFunction(TMdbBaseSession* Session, const String& FunctionName) {
  RequireStoredFunctionsManager(12007)->DropStoredFunction(Session, FunctionName);
}

void TMdbDatabaseData::AlterStoredFunction(TMdbBaseSession* Session, const String& FunctionName, const String& NewSQLScript) {
  RequireStoredFunctionsManager(12208)->AlterStoredFunction(Session, FunctionName, NewSQLScript);
}

void TMdbDatabaseData::AlterStoredFunctionRename(TMdbBaseSession* Session, const String& FunctionName,
                                                 const String& NewFunctionName) {
  RequireStoredFunctionsManager(12224)->AlterStoredFunctionRename(Session, FunctionName, NewFunctionName);
}

bool TMdbDatabaseData::ExecuteStoredFunction(TMdbBaseSession* Session, const String& FunctionName,
                                             TMdbVariant* ResultValue, TMdbSQLParams* Params) {
  return RequireStoredFunctionsManager(12008)->ExecuteStoredFunction(Session, FunctionName, ResultValue, Params);
}

String TMdbDatabaseData::FindStoredFunction(const String& FunctionName) {
  return RequireStoredFunctionsManager(12009)->FindStoredFunction(FunctionName);
}

TMdbStoredFunction* TMdbDatabaseData::GetStoredFunctionByName(const String& FunctionName, TMdbBaseSession* Session) {
  return RequireStoredFunctionsManager(12476)->GetStoredFunctionByName(FunctionName, Session);
}

TMdbStoredFunction* TMdbDatabaseData::ParseStoredFunctionParams(TMdbBaseSession* Session, TMdbLexer* Lexer,
                                                     TMdbStoredFunction* ParentFunction, TToken* Token, TMdbExpressions*& Params) {
  const std::shared_ptr<TMdbStoredFunctionsManager> M = StoredFunctionsManager();
  if (!M) return nullptr;
  return M->ParseStoredFunctionParams(Session, Lexer, ParentFunction, Token, Params);
}

void TMdbDatabaseData::GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  RequireStoredFunctionsManager(12010)->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TMdbDatabaseData::GetStoredFunctions(TMdbWideStringList* FunctionNames, TMdbWideStringList* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  RequireStoredFunctionsManager(12011)->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TMdbDatabaseData::ExportStoredFunctionsToSQL(String& SQL) {
  RequireStoredFunctionsManager(12138)->ExportStoredFunctionsToSQL(SQL);
}

// ---- registry ----------------------------------------------------------------------------------------

void TMdbDatabaseDataRegistry::Add(TMdbDatabaseData* Data) {
  TMdbRankedLock G(FLock);
  FItems.push_back(Data);
}

void TMdbDatabaseDataRegistry::Remove(TMdbDatabaseData* Data) noexcept {
  TMdbRankedLock G(FLock);
  std::erase(FItems, Data);
}

std::int32_t TMdbDatabaseDataRegistry::Count() {
  TMdbRankedLock G(FLock);
  return static_cast<std::int32_t>(FItems.size());
}

TMdbDatabaseData* TMdbDatabaseDataRegistry::Get(std::int32_t Index) {
  TMdbRankedLock G(FLock);
  return Index >= 0 && Index < static_cast<std::int32_t>(FItems.size()) ? FItems[static_cast<std::size_t>(Index)] : nullptr;
}

TMdbDatabaseDataRegistry* DatabaseDataRegistry() { return GRegistry.get(); }

void MdbCreateDatabaseDataRegistry() {
  if (!GRegistry) GRegistry = std::make_unique<TMdbDatabaseDataRegistry>();
}

void MdbFreeDatabaseDataRegistry() {
  if (!GRegistry) return;
  {
    TMdbRankedLock G(GRegistry->Mutex());
    // Each database leaves the list from its destructor.
    while (TMdbDatabaseData* D = GRegistry->Get(0)) {
      delete D;
      GRegistry->Remove(D);  // in case a descendant's destructor bypassed the base's
    }
  }
  GRegistry.reset();
}

TMdbDatabaseData* FindDatabaseData(bool InMemory, bool Temporary, const AnsiString& DatabaseName,
                                   const String& DatabaseNameUnicode) {
  TMdbDatabaseDataRegistry* R = GRegistry.get();
  if (R == nullptr || (InMemory && Temporary)) return nullptr;
  const bool ByUnicode = !InMemory && !Temporary && !DatabaseNameUnicode.empty();
  const std::uint32_t Key = NameKey(ByUnicode ? DatabaseNameUnicode : AnsiToString(DatabaseName));
  TMdbRankedLock G(R->FLock);
  for (TMdbDatabaseData* D : R->FItems) {
    if (D == nullptr) continue;
    bool Match = false;
    if (InMemory)
      Match = D->FInMemory && NameKey(AnsiToString(D->FDatabaseName)) == Key;
    else if (Temporary)
      Match = D->FTemporary && NameKey(AnsiToString(D->FDatabaseName)) == Key;
    else
      Match = (!D->FDatabaseNameUnicode.empty() && NameKey(D->FDatabaseNameUnicode) == Key) ||
              NameKey(AnsiToString(D->FDatabaseName)) == Key;
    if (Match) return D;
  }
  return nullptr;
}
