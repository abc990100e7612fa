/*
 * Opens a session's database and brackets one cursor operation on a table. The constructor
 * connects the session when needed and takes a cursor; Open opens the table and returns the
 * cursor's own record buffer; Post and Delete pass straight to the cursor; the destructor frees
 * the cursor before disconnecting. FConnectedHere records whether this operation connected the
 * session, so only then is it disconnected, on failure or at the end.
 */
#include "engines/mdb/storage/MdbTableAccess.h"

void MdbOpenDatabase(TMdbBaseSession& Session, const TMdbSessionParams& Params) {
  // Disconnecting first makes the reconnect below take up the new name and flags.
  if (Session.Connected()) Session.SetConnected(false);
  Session.FDatabaseName = Params.DatabaseName;
  Session.FDatabaseFileName = Params.DatabaseName;
  Session.InMemory = Params.InMemory;
  Session.Temporary = Params.Temporary;
  Session.ReadOnly = Params.ReadOnly;
  Session.Exclusive = Params.Exclusive;
  Session.SetConnected(true);
}

TMdbTableOperation::TMdbTableOperation(TMdbBaseSession& Session, const TMdbCursorParams& Params, bool OpenView)
    : FSession(Session) {
  if (!Session.Connected()) {
    Session.SetConnected(true);
    FConnectedHere = true;
  }
  try {
    FCursor = Session.CreateCursor(Params.TableName, OpenView);
    // A view's cursor comes open on its query: its flags are the query's.
    if (!FCursor->IsView()) FCursor->SetOpenParams(Params);
  } catch (...) {
    FCursor.reset();
    // Only a connection this constructor made is undone; a session the caller connected stays
    // connected.
    if (FConnectedHere) Session.SetConnected(false);
    throw;
  }
}

TMdbTableOperation::~TMdbTableOperation() {
  // The cursor goes first, closing its table while the session is still connected.
  FCursor.reset();
  if (FConnectedHere) {
    try {
      FSession.SetConnected(false);
    } catch (...) {
      // A destructor cannot report it; the session's own destructor disconnects again.
    }
  }
}

Byte* TMdbTableOperation::Open(TMdbFieldDefs* FieldDefs, TMdbIndexDefs* IndexDefs, TMdbConstraintDefs* ConstraintDefs) {
  // Kept across the open and set again afterwards, so an index chosen on the cursor beforehand
  // applies to the opened table; an empty name sets nothing.
  const String IndexName = FCursor->FIndexName;
  FCursor->OpenTableByFieldDefs(FieldDefs, IndexDefs, ConstraintDefs);
  if (!IndexName.empty()) FCursor->SetIndexName(IndexName);
  return FCursor->UseOwnRecordBuffer();
}

void TMdbTableOperation::Post(bool ToInsert) { FCursor->InternalPost(ToInsert); }

void TMdbTableOperation::Delete() { FCursor->InternalDelete(); }
