// One load of several table streams into one database, by the rule of MdbTablesLoad.h.
#include "engines/mdb/storage/MdbTablesLoad.h"

#include <algorithm>
#include <utility>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"

namespace {

// Tables are one table when their upper-cased names' CRCs are equal, as the database finds them.
bool SameTableName(const String& A, const String& B) { return UpperNameCRC(A) == UpperNameCRC(B); }

Int64 BytesLeft(TStream* Stream) { return std::max<Int64>(Stream->Size() - Stream->Position(), 0); }

thread_local TMdbTablesLoad::TStepsForTests* StepsOfThisThread = nullptr;

}  // namespace

TMdbTablesLoad::TStepsForTests::TStepsForTests(std::function<void(TMdbTablesLoadStep)> Step)
    : FStep(std::move(Step)), FOuter(StepsOfThisThread) {
  StepsOfThisThread = this;
}

TMdbTablesLoad::TStepsForTests::~TStepsForTests() { StepsOfThisThread = FOuter; }

TMdbTablesLoad::TMdbTablesLoad(TMdbDatabaseData& Data, TMdbBaseSession& Session) : FData(Data), FSession(Session) {
  if (StepsOfThisThread != nullptr && StepsOfThisThread->FStep) FTestSteps = &StepsOfThisThread->FStep;
}

void TMdbTablesLoad::Step(TMdbTablesLoadStep Which) const {
  if (FTestSteps != nullptr) (*FTestSteps)(Which);
}

std::int32_t TMdbTablesLoad::ReadTableCount(TStream* Stream, std::int32_t Code) {
  const std::int32_t N = ReadValueFromStream<std::int32_t>(Stream, Code);
  const Int64 Left = BytesLeft(Stream);
  if (N < 0 || Int64(N) > Left / kMdbTableStreamHeaderSize)
    throw EMdbException(TMdbError{Code, SMdbBadTableCount}, {N, Left},
                        N < 0 ? TFailureKind::fkDamaged : TFailureKind::fkCutShort);
  return N;
}

TMdbTablesLoad::~TMdbTablesLoad() {
  if (FApplied) return;
  // Apply put back what it took aside before it raised; what is left is what the load made. Each
  // replaced table's claim ends, newest first, then every loaded table goes.
  while (!FReplaced.empty()) FReplaced.pop_back();
  FPartners.clear();
  for (auto It = FLoaded.rbegin(); It != FLoaded.rend(); ++It) {
    try {
      It->New.Free();
    } catch (...) {
      // The database lock could not be had: the loaded table stays, unlisted, until the database goes.
    }
  }
}

std::unique_ptr<TMdbCursor> TMdbTablesLoad::MakeCursor(const String& TableName) const {
  std::unique_ptr<TMdbCursor> C = FSession.CreateCursor(String(), false);
  C->FInMemory = FData.FInMemory;
  C->FTemporary = false;
  C->FTableName = TableName;
  return C;
}

bool TMdbTablesLoad::Replaced(const String& Name) const { return FByName.count(UpperNameCRC(Name)) != 0; }

TMdbTableData* TMdbTablesLoad::Partner(const String& Name) const {
  for (const auto& P : FPartners)
    if (SameTableName(P->Table()->TableName(), Name)) return P->Table();
  return nullptr;
}

void TMdbTablesLoad::ReadTable(TStream* Stream) {
  Step(TMdbTablesLoadStep::ReadTable);
  std::unique_ptr<TMdbCursor> Cursor = MakeCursor(PeekTableNameFromStream(Stream));
  // A stream read as a table of its own is never deleted by its cursor's end.
  Cursor->SetCreatingTable(true);
  const std::uint32_t Key = UpperNameCRC(Cursor->FTableName);
  TLoaded* Earlier = nullptr;
  if (const auto Found = FByName.find(Key); Found != FByName.end()) {
    // A later stream of a name replaces the earlier one of this load, which nobody saw.
    Earlier = &FLoaded[Found->second];
    Earlier->New.Free();
    Earlier->Cursor = std::move(Cursor);
  } else {
    TLoaded L;
    L.Old = FData.AcquireTableData(Cursor.get());
    // A table a cursor has open cannot be replaced: refused before the rest of the stream is read.
    if (L.Old && L.Old->InUse()) throw EMdbException(EMdbTableInUse, {Cursor->FTableName});
    L.Cursor = std::move(Cursor);
    FLoaded.push_back(std::move(L));
    FByName.emplace(Key, FLoaded.size() - 1);
    Earlier = &FLoaded.back();
  }
  Earlier->New = FData.CreateClaimedTableData(Earlier->Cursor.get());
  if (!Earlier->New) throw EMdbException(EMdbTableNotFound10154, {Earlier->Cursor->FTableName});
  Earlier->New->LoadTableFromStream(Earlier->Cursor.get(), Stream);
}

void TMdbTablesLoad::Apply(const std::function<void()>& LastStep) {
  // Until the database lock below nothing changes: every table to be replaced, and every table its
  // keys reach, is claimed first (another session that holds one, a save, is waited for; one in use
  // or listed by an open transaction refuses the load).
  Step(TMdbTablesLoadStep::ClaimTables);
  std::vector<String> PartnerNames;
  FReplaced.reserve(FLoaded.size());
  for (TLoaded& L : FLoaded) {
    if (!L.Old) continue;
    FReplaced.push_back(std::make_unique<TMdbTableClaim>(std::move(L.Old)));
    TMdbTableData* Old = FReplaced.back()->Table();
    if (Old->InUse()) throw EMdbException(EMdbTableInUse, {Old->TableName()});
    const auto* A = dynamic_cast<const TMdbAdvancedTableData*>(Old);
    if (A != nullptr && A->HeldByTransaction()) throw EMdbException(EMdbInsideTransaction10838);
    for (const String& Name : Old->KeyPartnerTables())
      if (!Replaced(Name) && std::none_of(PartnerNames.begin(), PartnerNames.end(),
                                          [&](const String& P) { return SameTableName(P, Name); }))
        PartnerNames.push_back(Name);
  }
  Step(TMdbTablesLoadStep::ClaimPartners);
  if (!PartnerNames.empty()) {
    std::unique_ptr<TMdbCursor> Finder = MakeCursor(String());
    for (const String& Name : PartnerNames) {
      Finder->FTableName = Name;
      if (TMdbTableHandle H = FData.AcquireTableData(Finder.get())) FPartners.push_back(std::make_unique<TMdbTableClaim>(std::move(H)));
    }
  }

  {
    // One step for every other session: the old tables and what goes with them aside, the caller's
    // last step, the loaded tables listed. A failure inside it puts everything back before the lock
    // goes, so nobody sees a half-made load.
    TMdbLockGuard G(FData.DatabaseLock(), true);
    try {
      // Room first, so that nothing taken out is lost to a list that cannot grow.
      FViews.reserve(FReplaced.size());
      for (auto& C : FReplaced) {
        Step(TMdbTablesLoadStep::TakeOutViews);
        FViews.push_back(FData.TakeOutViewsReading(C->Table()->TableName()));
        Step(TMdbTablesLoadStep::TakeOutPartnerKeys);
        // A half that is not there (or a partner that is not) has nothing to lose; the halves between
        // two replaced tables go with them.
        for (const TMdbTableData::TKeyHalf& H : C->Table()->KeyPartnerHalves()) {
          if (Replaced(H.Table)) continue;
          TMdbTableData* P = Partner(H.Table);
          if (P == nullptr) continue;
          if (FHalves.size() == FHalves.capacity()) FHalves.reserve(2 * FHalves.size() + 4);
          TMdbTableData::TTakenConstraint Taken = P->TakeOutConstraint(H.Constraint);
          if (Taken.Def) FHalves.push_back({P, std::move(Taken)});
        }
        Step(TMdbTablesLoadStep::ReplaceTable);
        C->TakeOut();
      }
      Step(TMdbTablesLoadStep::Finish);
      if (LastStep) LastStep();
    } catch (...) {
      PutBack();
      throw;
    }
    for (TLoaded& L : FLoaded) L.New.Reveal();
    FApplied = true;
  }

  // Done: what went aside goes for good, the keys are settled between the loaded tables and the
  // others (the partners still claimed: their halves change), and other sessions open the loaded
  // tables from here on.
  for (auto& C : FReplaced) C->Free();
  FReplaced.clear();
  for (TLoaded& L : FLoaded) L.Cursor->SetCreatingTable(false);
  for (TLoaded& L : FLoaded)
    if (!L.New->FTemporary) L.New->SettleLoadedForeignKeys(L.Cursor.get());
  for (TLoaded& L : FLoaded) L.New.Keep();
  FPartners.clear();
}

void TMdbTablesLoad::PutBack() noexcept {
  for (auto It = FHalves.rbegin(); It != FHalves.rend(); ++It) It->Table->PutBackConstraint(It->Half);
  FHalves.clear();
  for (auto It = FViews.rbegin(); It != FViews.rend(); ++It) FData.PutBackViews(*It);
  FViews.clear();
  for (auto It = FReplaced.rbegin(); It != FReplaced.rend(); ++It) (*It)->PutBack();
}
