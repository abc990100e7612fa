// The stored-function manager of a memory database: the functions' headers, names and SQL texts, and
// their block in the database stream (layout in MdbQueryServices.h).
#include <algorithm>
#include <numeric>
#include <typeinfo>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Size in bytes of one function header; headers travel through the stream as one raw block of
// Count times this many bytes.
constexpr std::int32_t kHeaderSize = static_cast<std::int32_t>(sizeof(TMdbStoredFunctionHeader));

// Every name hash in this file goes through here, so the NameCRC stored in a header and the hash
// computed at lookup match.
std::uint32_t UpperCRC(std::u16string_view S) { return NameCRC32Wide(S, true); }

// Every registry of the process draws its generations from here: one seen in a database names one
// state of one registry.
std::uint64_t NextRoutinesGeneration() {
  // The static atomic is shared by every manager in the process. fetch_add gives each caller a
  // distinct value even when calls run concurrently, and the first value handed out is 1.
  static std::atomic<std::uint64_t> Last{0};
  return Last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The name and text arrays start empty. The manager takes a fresh generation at once, so no two
// registries start with the same one.
TMdbUnparsedStoredFunctionManager::TMdbUnparsedStoredFunctionManager(TMdbDatabaseData* DatabaseData)
    : FDatabaseData(DatabaseData),
      FThreadSync(this, "StoredFunctions"),
      FNames(std::make_unique<TMdbObjectNameArray>()),
      FSQLTexts(std::make_unique<TMdbObjectNameArray>()),
      FGeneration(NextRoutinesGeneration()) {}

// Run after each change to the registry. It draws a new generation and stores it with release
// ordering, so a reader that loads it with acquire also sees the change. Then it tells the owning
// database, if there is one.
void TMdbUnparsedStoredFunctionManager::Changed() {
  const std::uint64_t Generation = NextRoutinesGeneration();
  FGeneration.store(Generation, std::memory_order_release);
  if (FDatabaseData != nullptr) FDatabaseData->RoutinesChanged(this, Generation);
}

TMdbUnparsedStoredFunctionManager::~TMdbUnparsedStoredFunctionManager() = default;

// ---- hooks -------------------------------------------------------------------------------------------

TMdbUnparsedStoredFunctionManager::TFunctionPtr TMdbUnparsedStoredFunctionManager::ParseDefinitionText(
    TMdbBaseSession*, const String&, String&) {
  // Each hook on this class raises the query-not-available error. CreateStoredFunction,
  // AlterStoredFunction, AlterStoredFunctionRename and FindParsedFunction therefore fail here once
  // they reach a hook.
  RaiseMdbQueryNotAvailable(u"ParseStoredFunction");
}
TMdbUnparsedStoredFunctionManager::TFunctionPtr TMdbUnparsedStoredFunctionManager::Adopt(TMdbStoredFunction*) {
  RaiseMdbQueryNotAvailable(u"CreateStoredFunction");
}
String TMdbUnparsedStoredFunctionManager::DefinitionName(const TMdbStoredFunction&) const {
  RaiseMdbQueryNotAvailable(u"CreateStoredFunction");
}
String TMdbUnparsedStoredFunctionManager::RenameInDefinition(const String&, const String&) const {
  RaiseMdbQueryNotAvailable(u"AlterStoredFunctionRename");
}

void TMdbUnparsedStoredFunctionManager::ParseStoredFunction(TMdbBaseSession*, TMdbLexer*, TToken*, TMdbStoredFunction*& StoredFunction,
                                                    String&) {
  // The out-parameter is cleared before raising, so the caller's pointer does not keep an earlier
  // value.
  StoredFunction = nullptr;
  RaiseMdbQueryNotAvailable(u"ParseStoredFunction");
}
bool TMdbUnparsedStoredFunctionManager::ExecuteStoredFunction(TMdbBaseSession*, const String&, TMdbVariant*, TMdbSQLParams*) {
  RaiseMdbQueryNotAvailable(u"ExecuteStoredFunction");
}
TMdbStoredFunction* TMdbUnparsedStoredFunctionManager::ParseStoredFunctionParams(TMdbBaseSession*, TMdbLexer*, TMdbStoredFunction*, TToken*,
                                                              TMdbExpressions*& Params) {
  // Params is cleared before raising, for the same reason as StoredFunction above.
  Params = nullptr;
  RaiseMdbQueryNotAvailable(u"ParseStoredFunctionParams");
}

// ---- registry ----------------------------------------------------------------------------------------

std::int32_t TMdbUnparsedStoredFunctionManager::IndexOfFunction(const String& Name) const {
  // The name is hashed once. Headers are compared by hash, and full names only where the hash
  // matches.
  const std::uint32_t Crc = UpperCRC(Name);
  String Upper;
  // The loop is bounded by both FCount and the header count, so a count that disagrees cannot
  // index past FHeaders.
  const std::int32_t n = std::min<std::int32_t>(FCount, static_cast<std::int32_t>(FHeaders.size()));
  for (std::int32_t i = 0; i < n; ++i) {
    if (FHeaders[static_cast<std::size_t>(i)].NameCRC != Crc) continue;
    // Equal hashes of different names are different functions.
    if (i >= FNames->Count()) return i;
    // The upper-cased name is built only at the first hash hit and reused for later hits. So "Foo"
    // and "FOO" find the same entry.
    if (Upper.empty()) Upper = UpperCaseWide(Name);
    if (UpperCaseWide(FNames->GetString(i)) == Upper) return i;
  }
  // -1 means not found; every caller tests for a negative result.
  return -1;
}

// Names, texts, parsed objects and headers are four parallel stores, and each must hold FCount
// entries. Codes gives one error code per store in that order. For example, FCount 3 with two
// texts throws Codes[1] with {3, 2}.
void TMdbUnparsedStoredFunctionManager::CheckCount(const int (&Codes)[4]) const {
  const std::int32_t Counts[4] = {FNames->Count(), FSQLTexts->Count(), static_cast<std::int32_t>(FFunctions.size()),
                                  static_cast<std::int32_t>(FHeaders.size())};
  for (int k = 0; k < 4; ++k)
    if (Counts[k] != FCount) throw EMdbException(Codes[k], SMdbInvalidFunctionCount, {FCount, Counts[k]});
}

// Callers hold the write lock. The method checks that the stores agree and rejects a name already
// present. It then appends one entry to every store and raises the count, the state and the
// generation.
void TMdbUnparsedStoredFunctionManager::InternalCreateStoredFunction(TFunctionPtr StoredFunction, const String& SQLScript) {
  CheckCount({12077, 12078, 12079, 12080});
  // The name is taken from the parsed definition, so the stored name matches the stored text.
  const String Name = DefinitionName(*StoredFunction);
  if (IndexOfFunction(Name) >= 0) throw EMdbException(EMdbStoredFunctionExists, {Name});
  TMdbStoredFunctionHeader H;
  H.CreationDate = H.LastModificationDate = Now();
  H.NameCRC = UpperCRC(Name);
  H.SQLCRC = NameCRC32Wide(SQLScript, false);
  // Reserving first means the later push_back calls need no reallocation. After names and texts
  // have grown, the vectors then grow as well, and the four stores keep the same length.
  FHeaders.reserve(FHeaders.size() + 1);
  FFunctions.reserve(FFunctions.size() + 1);
  FNames->Add(Name);
  FSQLTexts->Add(SQLScript);
  FHeaders.push_back(H);
  FFunctions.push_back(std::move(StoredFunction));
  ++FCount;
  ++FState;  // wraps to 0 after 0xFFFFFFFF
  Changed();
}

// Parsing happens before the lock is taken. A null result becomes an error that carries the
// parser's message and the script.
void TMdbUnparsedStoredFunctionManager::CreateStoredFunction(TMdbBaseSession* Session, const String& SQLScript) {
  String ErrorText;
  TFunctionPtr F = ParseDefinitionText(Session, SQLScript, ErrorText);
  if (!F) throw EMdbException(EMdbErrorParsingStoredFunction12012, {ErrorText, SQLScript});
  // The lock is exclusive (true), as in every method here that modifies the registry; readers pass
  // false.
  TMdbLockGuard G(FThreadSync, true);
  InternalCreateStoredFunction(std::move(F), SQLScript);
}

void TMdbUnparsedStoredFunctionManager::CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript) {
  // A null pointer is refused before Adopt takes the raw object into a TFunctionPtr.
  if (StoredFunction == nullptr) throw EMdbException(EMdbNilPointer12104);
  TFunctionPtr F = Adopt(StoredFunction);
  TMdbLockGuard G(FThreadSync, true);
  InternalCreateStoredFunction(std::move(F), SQLScript);
}

// The function is stored as text only. Its parsed slot is left empty, so FindParsedFunction parses
// the text on first use.
void TMdbUnparsedStoredFunctionManager::AddStoredFunction(const String& Name, const String& SQLScript) {
  TMdbLockGuard G(FThreadSync, true);
  TMdbStoredFunctionHeader H;
  H.CreationDate = H.LastModificationDate = Now();
  H.NameCRC = UpperCRC(Name);
  H.SQLCRC = NameCRC32Wide(SQLScript, false);
  FHeaders.push_back(H);
  FNames->Add(Name);
  FSQLTexts->Add(SQLScript);
  FFunctions.emplace_back();
  ++FCount;
  ++FState;
  Changed();
}

void TMdbUnparsedStoredFunctionManager::DropStoredFunction(TMdbBaseSession*, const String& FunctionName) {
  TFunctionPtr Gone;  // released after the lock: a run may still hold the object
  // Gone is declared before the guard, so it is destroyed after the lock is released. A last
  // reference to the dropped object therefore goes outside the lock.
  TMdbLockGuard G(FThreadSync, true);
  CheckCount({12081, 12082, 12083, 12084});
  const std::int32_t i = IndexOfFunction(FunctionName);
  if (i < 0) throw EMdbException(EMdbCannotFindFunction12085, {FunctionName});
  const auto At = static_cast<std::size_t>(i);
  // The object is moved out before the erase, so erasing the slot does not destroy it while the
  // lock is held.
  Gone = std::move(FFunctions[At]);
  // The same index is removed from all four stores, which keeps them aligned.
  FFunctions.erase(FFunctions.begin() + i);
  FNames->Delete(i);
  FSQLTexts->Delete(i);
  FHeaders.erase(FHeaders.begin() + i);
  --FCount;
  ++FState;
  Changed();
}

void TMdbUnparsedStoredFunctionManager::AlterStoredFunction(TMdbBaseSession* Session, const String& FunctionName,
                                                            const String& NewSQLScript) {
  TFunctionPtr Gone;
  {
    // A read lock is enough to fail early on an unknown name before the costlier parse.
    TMdbLockGuard G(FThreadSync, false);
    CheckCount({12202, 12203, 12204, 12205});
    if (IndexOfFunction(FunctionName) < 0) throw EMdbException(EMdbCannotFindFunction12206, {FunctionName});
  }
  // Parsed without the lock, as FindParsedFunction parses: the parse of a body's sub-query waits for
  // its tables, and every call beside it would wait for the lock meanwhile, those that hold the
  // tables included.
  String ErrorText;
  TFunctionPtr F = ParseDefinitionText(Session, NewSQLScript, ErrorText);
  if (!F) throw EMdbException(EMdbErrorParsingStoredFunction12207, {ErrorText, NewSQLScript});
  TMdbLockGuard G(FThreadSync, true);
  // The counts and the index are checked again under the write lock, because the registry may have
  // changed while it was unlocked.
  CheckCount({12202, 12203, 12204, 12205});
  // Dropped or renamed meanwhile, or looked up again by the parse: found anew.
  const std::int32_t i = IndexOfFunction(FunctionName);
  if (i < 0) throw EMdbException(EMdbCannotFindFunction12206, {FunctionName});
  const auto At = static_cast<std::size_t>(i);
  // The new object takes the slot, and the old one moves to Gone, which is released after the
  // lock.
  Gone = std::exchange(FFunctions[At], std::move(F));
  FSQLTexts->SetString(i, NewSQLScript);
  // Only the modification date changes; the creation date is kept.
  FHeaders[At].LastModificationDate = Now();
  FHeaders[At].SQLCRC = UpperCRC(NewSQLScript);
  Changed();
}

void TMdbUnparsedStoredFunctionManager::AlterStoredFunctionRename(TMdbBaseSession*, const String& FunctionName,
                                                                  const String& NewFunctionName) {
  TFunctionPtr Gone;
  TMdbLockGuard G(FThreadSync, true);
  CheckCount({12218, 12219, 12220, 12221});
  const std::int32_t i = IndexOfFunction(FunctionName);
  if (i < 0) throw EMdbException(EMdbCannotFindFunction12222, {FunctionName});
  // A hit at the same index is allowed. So renaming "foo" to "FOO" passes, while a name held by
  // another function is refused.
  const std::int32_t Taken = IndexOfFunction(NewFunctionName);
  if (Taken >= 0 && Taken != i) throw EMdbException(EMdbStoredFunctionExists, {NewFunctionName});
  // The hook rewrites the text before any store changes, so a failure there leaves the entry as it
  // was.
  const String NewText = RenameInDefinition(FSQLTexts->GetString(i), NewFunctionName);
  const auto At = static_cast<std::size_t>(i);
  FNames->SetString(i, NewFunctionName);
  FSQLTexts->SetString(i, NewText);
  FHeaders[At].NameCRC = UpperCRC(NewFunctionName);
  FHeaders[At].SQLCRC = NameCRC32Wide(NewText, false);
  // The parsed object carries the old name; the next use parses the renamed text.
  Gone = std::move(FFunctions[At]);
  Changed();
}

// Returns an empty String when the name is not found.
String TMdbUnparsedStoredFunctionManager::FindStoredFunction(const String& FunctionName) {
  TMdbLockGuard G(FThreadSync, false);
  CheckCount({12073, 12074, 12075, 12076});
  const std::int32_t i = IndexOfFunction(FunctionName);
  return i < 0 ? String() : FSQLTexts->GetString(i);
}

// True only when the name is found and a parsed object is cached. The index is bounded against
// FFunctions explicitly, since no CheckCount runs here.
bool TMdbUnparsedStoredFunctionManager::IsParsed(const String& FunctionName) {
  TMdbLockGuard G(FThreadSync, false);
  const std::int32_t i = IndexOfFunction(FunctionName);
  return i >= 0 && static_cast<std::size_t>(i) < FFunctions.size() && FFunctions[static_cast<std::size_t>(i)] != nullptr;
}

TMdbUnparsedStoredFunctionManager::TFunctionPtr TMdbUnparsedStoredFunctionManager::FindParsedFunction(
    const String& FunctionName, TMdbBaseSession* Session) {
  String Text;
  {
    TMdbLockGuard G(FThreadSync, false);
    const std::int32_t i = IndexOfFunction(FunctionName);
    if (i < 0 || static_cast<std::size_t>(i) >= FFunctions.size()) return nullptr;
    // A copy of the pointer is returned, taken under the read lock, so the caller keeps the object
    // alive even if it is dropped or altered afterwards.
    if (const TFunctionPtr& F = FFunctions[static_cast<std::size_t>(i)]) return F;
    Text = FSQLTexts->GetString(i);
  }
  // Parsed without the lock (the body may look other functions up); stored once, under the write
  // lock, unless another thread stored a parse of the same text first or the function changed.
  String ErrorText;
  TFunctionPtr Parsed = ParseDefinitionText(Session, Text, ErrorText);
  if (!Parsed) throw EMdbException(EMdbErrorParsingStoredFunction12086, {ErrorText, Text});
  TMdbLockGuard G(FThreadSync, true);
  const std::int32_t i = IndexOfFunction(FunctionName);
  // The entry was dropped while unlocked. The parse goes back to this caller and is not stored.
  if (i < 0 || static_cast<std::size_t>(i) >= FFunctions.size()) return Parsed;
  TFunctionPtr& Slot = FFunctions[static_cast<std::size_t>(i)];
  // Another thread stored a parse first. That one is returned, so all callers share one object.
  if (Slot) return Slot;
  // An alter changed the text meanwhile. The parse of the old text serves this caller only and is
  // not cached.
  if (FSQLTexts->GetString(i) != Text) return Parsed;
  Slot = Parsed;
  return Parsed;
}

TMdbStoredFunction* TMdbUnparsedStoredFunctionManager::GetStoredFunctionByName(const String& FunctionName,
                                                                                TMdbBaseSession* Session) {
  // Returns null when the name is not found.
  return FindParsedFunction(FunctionName, Session).get();
}

void TMdbUnparsedStoredFunctionManager::GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts,
                                                   bool SortNamesByAlphabet) {
  // The names are gathered into TMdbWideStringList form through the other overload, then exported.
  // Scripts are collected only when a list for them is given.
  if (FunctionNames == nullptr) throw EMdbException(EMdbNilPointer12111);
  TMdbWideStringList Names, Scripts;
  GetStoredFunctions(&Names, FunctionSQLScripts ? &Scripts : nullptr, SortNamesByAlphabet);
  Names.ExportToTstrings(FunctionNames);
  if (FunctionSQLScripts) Scripts.ExportToTstrings(FunctionSQLScripts);
}

void TMdbUnparsedStoredFunctionManager::GetStoredFunctions(TMdbWideStringList* FunctionNames,
                                                   TMdbWideStringList* FunctionSQLScripts, bool SortNamesByAlphabet) {
  if (FunctionNames == nullptr) throw EMdbException(EMdbNilPointer12067);
  TMdbLockGuard G(FThreadSync, false);
  CheckCount({12069, 12070, 12071, 12072});
  FunctionNames->Clear();
  if (FunctionSQLScripts) FunctionSQLScripts->Clear();
  // Order holds indices 0 to FCount-1. When sorting is asked for, stable_sort on upper-cased names
  // keeps the stored order between names that differ only in case. For example, names "b", "A",
  // "a" come out as indices 1, 2, 0.
  std::vector<std::int32_t> Order(static_cast<std::size_t>(FCount));
  std::iota(Order.begin(), Order.end(), 0);
  if (SortNamesByAlphabet) {
    std::vector<String> Keys(static_cast<std::size_t>(FCount));
    for (std::int32_t i = 0; i < FCount; ++i) Keys[static_cast<std::size_t>(i)] = UpperCaseWide(FNames->GetString(i));
    std::stable_sort(Order.begin(), Order.end(),
                     [&](std::int32_t a, std::int32_t b) { return Keys[static_cast<std::size_t>(a)] < Keys[static_cast<std::size_t>(b)]; });
  }
  for (std::int32_t i : Order) {
    FunctionNames->Add(FNames->GetString(i), false);
    if (FunctionSQLScripts) FunctionSQLScripts->Add(FSQLTexts->GetString(i), false);
  }
}

// SQL is appended to, not cleared. Texts are joined by CRLF, and a separator goes before the first
// text only when SQL already holds something.
void TMdbUnparsedStoredFunctionManager::ExportStoredFunctionsToSQL(String& SQL) {
  TMdbLockGuard G(FThreadSync, false);
  CheckCount({12134, 12135, 12136, 12137});
  for (std::int32_t i = 0; i < FCount; ++i) {
    if (!SQL.empty()) SQL += u"\r\n";
    SQL += FSQLTexts->GetString(i);
  }
}

// The stream gets the count, the state, the raw header block, the names and then the texts; Load
// reads them in the same order. A read lock is enough because nothing here is changed.
void TMdbUnparsedStoredFunctionManager::Save(TStream* Stream) {
  TMdbLockGuard G(FThreadSync, false);
  WriteValueToStream(FCount, Stream, 12017);
  WriteValueToStream(FState, Stream, 12017);
  // The header block is written only when there is at least one function.
  if (FCount > 0) WriteBufferToStream(FHeaders.data(), Int64(FCount) * kHeaderSize, Stream, 12018);
  try {
    // A failure while writing names is rethrown as a manager error carrying the original message.
    FNames->SaveToStream(Stream, false);
  } catch (const Exception& E) {
    throw EMdbException(EMdbErrorLoadingStoredFunctions12019, {E.Message()});
  }
  try {
    FSQLTexts->SaveToStream(Stream, false);
  } catch (const Exception& E) {
    throw EMdbException(EMdbErrorLoadingStoredFunctions12020, {E.Message()});
  }
}

void TMdbUnparsedStoredFunctionManager::Load(TStream* Stream, bool SkipSFMHeader) {
  if (Stream == nullptr) throw EMdbException(EMdbNilPointer12013);
  std::int32_t Count = 0;
  std::uint32_t State = 0;
  // With SkipSFMHeader, the count and state are not read and stay zero. No header block is then
  // read, and the name and text lists that follow must hold no entries.
  if (!SkipSFMHeader) {
    Count = ReadValueFromStream<std::int32_t>(Stream, 12013);
    State = ReadValueFromStream<std::uint32_t>(Stream, 12013);
  }
  // A negative count or one whose headers cannot fit in what is left is a damaged block; 64-bit
  // arithmetic keeps Count x 24 from wrapping.
  const Int64 Pos = Stream->Position(), Size = Stream->Size();
  if (Count < 0 || Int64(Count) * kHeaderSize > Size - Pos)
    throw EMdbException(EMdbTooSmall, {Pos, Size, kHeaderSize, Count});
  std::vector<TMdbStoredFunctionHeader> Headers(static_cast<std::size_t>(Count));
  if (Count > 0) ReadBufferFromStream(Headers.data(), Int64(Count) * kHeaderSize, Stream, 12014);
  // Everything is read into fresh locals, so a failure anywhere leaves the current registry
  // untouched.
  auto Names = std::make_unique<TMdbObjectNameArray>();
  auto Texts = std::make_unique<TMdbObjectNameArray>();
  try {
    Names->LoadFromStream(Stream);
    if (Names->Count() != Count)
      throw EMdbException(EMdbInvalidFunctionCount12015, {Count, Names->Count()});
  } catch (const Exception& E) {
    throw EMdbException(EMdbErrorLoadingStoredFunctions12015, {E.Message()});
  }
  try {
    Texts->LoadFromStream(Stream);
    if (Texts->Count() != Count)
      throw EMdbException(EMdbInvalidFunctionCount12016, {Count, Texts->Count()});
  } catch (const Exception& E) {
    throw EMdbException(EMdbErrorLoadingStoredFunctions12016, {E.Message()});
  }
  // Everything read: the block replaces what the manager held.
  TMdbLockGuard G(FThreadSync, true);
  FCount = Count;
  FState = State;
  FHeaders = std::move(Headers);
  FNames = std::move(Names);
  FSQLTexts = std::move(Texts);
  // Every parsed slot starts empty, so each loaded function is parsed on first use.
  FFunctions.assign(static_cast<std::size_t>(Count), nullptr);
  Changed();
}

void TMdbUnparsedStoredFunctionManager::TakeOver(TMdbStoredFunctionsManager& OtherManager) {
  // Both come from the same factory; anything else is a wiring fault, not a stream to refuse.
  auto& Other = dynamic_cast<TMdbUnparsedStoredFunctionManager&>(OtherManager);
  // Taking over from itself would move its own stores away, so it returns at once.
  if (&Other == this) return;
  // What Other is left with is made before anything changes: past the locks nothing fails, so the old
  // registry is replaced as a whole or not at all.
  auto NoNames = std::make_unique<TMdbObjectNameArray>();
  auto NoTexts = std::make_unique<TMdbObjectNameArray>();
  std::vector<TFunctionPtr> Gone;  // released after the locks: runs may still hold them
  // This manager is locked first, then Other.
  TMdbLockGuard G(FThreadSync, true);
  TMdbLockGuard GO(Other.FThreadSync, true);
  // A function whose name and text are unchanged keeps its parsed object; each old object serves at
  // most one loaded function.
  std::vector<bool> Taken(FFunctions.size(), false);
  // Only loaded entries without a parsed object look for one among the old entries.
  for (std::size_t i = 0; i < Other.FFunctions.size() && i < Other.FHeaders.size(); ++i) {
    if (Other.FFunctions[i]) continue;
    const TMdbStoredFunctionHeader& H = Other.FHeaders[i];
    for (std::size_t j = 0; j < FFunctions.size() && j < FHeaders.size(); ++j) {
      // An old object is reused only when both the name hash and the SQL hash match. Taken keeps
      // each old object to one loaded entry, so two loaded duplicates do not share one.
      if (Taken[j] || !FFunctions[j] || FHeaders[j].NameCRC != H.NameCRC || FHeaders[j].SQLCRC != H.SQLCRC) continue;
      Taken[j] = true;
      Other.FFunctions[i] = FFunctions[j];
      break;
    }
  }
  // The old parsed objects move to Gone. It was declared before the guards, so they are released
  // after both locks.
  Gone = std::exchange(FFunctions, std::move(Other.FFunctions));
  // A moved-from vector has an unspecified state, so it is cleared to leave Other surely empty.
  Other.FFunctions.clear();
  FCount = std::exchange(Other.FCount, 0);
  FState = std::exchange(Other.FState, 0u);
  FHeaders = std::move(Other.FHeaders);
  Other.FHeaders.clear();
  FNames = std::exchange(Other.FNames, std::move(NoNames));
  // Other gets the empty arrays made before locking, so its stores agree at a count of 0.
  FSQLTexts = std::exchange(Other.FSQLTexts, std::move(NoTexts));
  Changed();
  // Both registries changed, so both publish new generations.
  Other.Changed();
}

// Other is read under its own read lock into locals, and this manager is written under its write
// lock. The two locks are never held together. The copied pointers share parsed objects with
// Other.
void TMdbUnparsedStoredFunctionManager::CopyRegistry(TMdbUnparsedStoredFunctionManager& Other) {
  if (&Other == this) return;
  auto Names = std::make_unique<TMdbObjectNameArray>();
  auto Texts = std::make_unique<TMdbObjectNameArray>();
  std::vector<TMdbStoredFunctionHeader> Headers;
  std::vector<TFunctionPtr> Functions;
  std::int32_t Count;
  std::uint32_t State;
  {
    TMdbLockGuard GO(Other.FThreadSync, false);
    Names->Assign(Other.FNames.get());
    Texts->Assign(Other.FSQLTexts.get());
    Headers = Other.FHeaders;
    Functions = Other.FFunctions;
    Count = Other.FCount;
    State = Other.FState;
  }
  std::vector<TFunctionPtr> Gone;  // released after the lock
  TMdbLockGuard G(FThreadSync, true);
  Gone = std::exchange(FFunctions, std::move(Functions));
  FHeaders = std::move(Headers);
  FNames = std::move(Names);
  FSQLTexts = std::move(Texts);
  FCount = Count;
  FState = State;
  Changed();
}

void TMdbDatabaseData::RenewStoredFunctionsManager() {
  // Held keeps the old manager alive while its registry is copied.
  const std::shared_ptr<TMdbStoredFunctionsManager> Held = StoredFunctionsManager();
  auto* Old = dynamic_cast<TMdbUnparsedStoredFunctionManager*>(Held.get());
  if (Old == nullptr) return;
  std::unique_ptr<TMdbStoredFunctionsManager> New = MdbCreateStoredFunctionManager(this);
  auto* Registry = dynamic_cast<TMdbUnparsedStoredFunctionManager*>(New.get());
  const TMdbStoredFunctionsManager& Made = *New;
  // Nothing is done when the new manager is not of the unparsed kind or has the same dynamic type
  // as the old one.
  if (Registry == nullptr || typeid(Made) == typeid(*Old)) return;
  // A copy, not a hand-over: a statement that holds the old manager still finds its functions there.
  // Renewals come with the query module's start and end, not beside sessions that change functions.
  Registry->CopyRegistry(*Old);
  SetStoredFunctionsManager(std::move(New));
}

// A null pointer is ignored.
void TMdbDatabaseData::InstallStoredFunctions(std::unique_ptr<TMdbStoredFunctionsManager> Loaded) {
  if (!Loaded) return;
  const std::shared_ptr<TMdbStoredFunctionsManager> Held = StoredFunctionsManager();
  const TMdbStoredFunctionsManager& Made = *Loaded;
  // A manager takes over the functions of one of its own kind. Loaded by a manager of another kind (the
  // factory changed since this database was made), they come with theirs: a cast of one into the other
  // would fail.
  if (Held && typeid(*Held) == typeid(Made)) {
    Held->TakeOver(*Loaded);
    return;
  }
  SetStoredFunctionsManager(std::move(Loaded));
}
