// The bracket every table operation of a client stands in: open the database through a session, take
// a cursor, run one operation, free the cursor, close the database again. The dataset components, the
// tests and the benchmarks use it instead of setting session and cursor fields by hand.
//
//   TMdbLocalSession Session;
//   MdbOpenDatabase(Session, {"MEMORY"});                  // or let the first operation connect it
//   {
//     TMdbTableOperation Op(Session, {u"Customers"});
//     Byte* Row = Op.Open(&Fields);                        // creates a memory table from Fields
//     Op->InternalInitRecord(Row, true);
//     Op->SetFieldData(0, &Id, Row);
//     Op.Post(true);                                       // a refused record raises EMdbRecordRefused
//   }                                                      // cursor freed (closing its table)
//   MdbRunTableOperation(Session, {u"Customers"}, [](TMdbCursor& C) { C.EmptyTable(); });
//
// Contract:
// - The operation connects the session when it is not connected and disconnects it again when it ends
//   (also when the operation raises); a session already connected stays connected.
// - The cursor is the operation's: it is freed, closing its table, before the session is let go.
// - Open gives the cursor a current record buffer it owns (TMdbCursor::UseOwnRecordBuffer); a dataset
//   lends its own row buffers instead and never calls it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/rtl/Exceptions.h"

// What a client sets on a session before it connects: the database it opens.
struct TMdbSessionParams {
  AnsiString DatabaseName = "MEMORY";
  bool InMemory = true;
  bool Temporary = false;
  bool ReadOnly = false;
  bool Exclusive = false;
};

// Sets Session's database (its name and file name alike) and flags from Params, disconnecting it first
// when it was connected to another database; then connects it.
void MdbOpenDatabase(TMdbBaseSession& Session, const TMdbSessionParams& Params);

class TMdbTableOperation {
 public:
  // Connects Session unless it is connected, then takes its cursor on Params.TableName with Params'
  // open flags (CreateCursor; with OpenView a view of that name gives a cursor open on its query).
  TMdbTableOperation(TMdbBaseSession& Session, const TMdbCursorParams& Params, bool OpenView = false);
  ~TMdbTableOperation();
  TMdbTableOperation(const TMdbTableOperation&) = delete;
  TMdbTableOperation& operator=(const TMdbTableOperation&) = delete;

  TMdbCursor& Cursor() const { return *FCursor; }
  TMdbCursor* operator->() const { return FCursor.get(); }

  // Opens the cursor's table (OpenTableByFieldDefs: an in-memory table that does not exist is created
  // from the definitions when there are any) and returns the current record buffer it now owns.
  Byte* Open(TMdbFieldDefs* FieldDefs = nullptr, TMdbIndexDefs* IndexDefs = nullptr,
             TMdbConstraintDefs* ConstraintDefs = nullptr);
  // InternalPost / InternalDelete: a refused record raises EMdbRecordRefused (MdbCursor.h).
  void Post(bool ToInsert);
  void Delete();

 private:

  TMdbBaseSession& FSession;
  bool FConnectedHere = false;
  std::unique_ptr<TMdbCursor> FCursor;
};

// One operation in its bracket: Operation(cursor) between taking the cursor and letting it go.
template <class F>
decltype(auto) MdbRunTableOperation(TMdbBaseSession& Session, const TMdbCursorParams& Params, F&& Operation) {
  TMdbTableOperation Op(Session, Params);
  return std::forward<F>(Operation)(Op.Cursor());
}
