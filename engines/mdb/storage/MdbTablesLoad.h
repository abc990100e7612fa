// One load of several table streams into one database, as one change. The database component's
// all-tables stream and the engine session's database stream both load their tables through it: a
// load follows one rule whichever door it came in by.
//
// Contract:
// - ReadTable reads one table stream into a new table of its own, beside the table of its name, which
//   stays as it was. The new table is claimed for the loading session: other sessions neither list it
//   nor open it. A later stream of a name replaces an earlier one of the same load.
// - Apply replaces the tables the streams name as a drop with cascade followed by a create would, and
//   nothing else: the views reading a replaced table (at any depth) go with it, and so do its keys'
//   other halves in the tables the load does not replace; a loaded table keeps the keys both sides
//   hold, and its own key on a parent stands again when the parent holds every row's key. Tables the
//   streams do not name stay as they were.
// - What refuses a load: a table to be replaced that a cursor has open (10152, at once) or that an
//   open transaction lists (10838); another session that goes on holding a table to be replaced, or
//   one its keys reach (a save, a table operation), past the table lock's wait (11893); a change of
//   structure that holds a name as long (11913); a name another session's new table takes (12623).
// - A load is a state the database was in. The old tables, with their views and their keys' halves,
//   go aside and the loaded tables take their names in one step under the database lock, together
//   with the caller's last step (a database stream's stored functions going in): another session
//   lists, finds and opens the database as it was before that step or as it is after it, never a mix
//   (the loaded tables stay claimed until every one is in place: an open waits for them). A failure at
//   any step, the last one included, puts back everything in that same step and frees what was read:
//   the database is as it was. The old tables are freed only after it.
// - A load destroyed without Apply, or whose Apply raised, changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbTablesLoadStep.h"

class TMdbBaseSession;
class TMdbCursor;
class TStream;

class TMdbTablesLoad {
 public:
  // Data is Session's database.
  TMdbTablesLoad(TMdbDatabaseData& Data, TMdbBaseSession& Session);
  ~TMdbTablesLoad();
  TMdbTablesLoad(const TMdbTablesLoad&) = delete;
  TMdbTablesLoad& operator=(const TMdbTablesLoad&) = delete;

  // The table count at Stream's position (Int32), the same for every door: a read that fails, a
  // negative count, or one the bytes left cannot hold (a table stream is never shorter than its
  // header) raises Code before anything changes, the stream damaged or cut short.
  static std::int32_t ReadTableCount(TStream* Stream, std::int32_t Code);
  // Reads the table stream at Stream's position, up to its end.
  void ReadTable(TStream* Stream);
  // Replaces the tables read; LastStep, when given, is the caller's own change made in the same step
  // (under the database lock, taking no table): what it raises fails the load with nothing changed.
  void Apply(const std::function<void()>& LastStep = {});

  // The test's seam: while one stands on a thread, every load that thread runs calls Step before each
  // of its steps that can fail (TMdbTablesLoadStep), and what Step raises fails the load there. Loads
  // on other threads never see it.
  class TStepsForTests {
   public:
    explicit TStepsForTests(std::function<void(TMdbTablesLoadStep)> Step);
    ~TStepsForTests();
    TStepsForTests(const TStepsForTests&) = delete;
    TStepsForTests& operator=(const TStepsForTests&) = delete;

   private:
    friend class TMdbTablesLoad;
    std::function<void(TMdbTablesLoadStep)> FStep;
    TStepsForTests* FOuter;
  };

 private:
  struct TLoaded {
    std::unique_ptr<TMdbCursor> Cursor;  // names the table; the session's, creating (so never deletes it)
    TMdbTableHandle Old;                 // the table of that name before the load, until it is claimed
    TMdbTableClaim New{TMdbTableHandle()};
  };
  // A key half a partner table holds for a replaced one, taken out of it.
  struct TTakenHalf {
    TMdbTableData* Table;
    TMdbTableData::TTakenConstraint Half;
  };
  void Step(TMdbTablesLoadStep Which) const;
  bool Replaced(const String& Name) const;
  TMdbTableData* Partner(const String& Name) const;
  std::unique_ptr<TMdbCursor> MakeCursor(const String& TableName) const;
  // What went aside goes back where it was, newest first; the caller holds the database lock.
  void PutBack() noexcept;

  TMdbDatabaseData& FData;
  TMdbBaseSession& FSession;
  // The test's steps standing on the loading thread as the load began, if any.
  const std::function<void(TMdbTablesLoadStep)>* FTestSteps = nullptr;
  std::vector<TLoaded> FLoaded;
  std::unordered_map<std::uint32_t, std::size_t> FByName;  // a loaded table's place in FLoaded, by its name's key
  std::vector<std::unique_ptr<TMdbTableClaim>> FReplaced;  // the old tables, claimed
  std::vector<std::unique_ptr<TMdbTableClaim>> FPartners;  // the tables their keys reach, claimed, not freed
  std::vector<TMdbDatabaseData::TTakenViews> FViews;       // each replaced table's, in the order taken
  std::vector<TTakenHalf> FHalves;
  bool FApplied = false;
};
