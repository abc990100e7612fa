// The message texts the Mdb components raise with their native codes, each defined once. A text the
// runtime or storage already defines is raised under their name (SMdbNilPointer, SMdbTableNotFound, ...).
#pragma once

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/storage/MdbStorageConst.h"

inline constexpr char16_t SMdbDataSetReadOnly[] = u"Dataset is in read only mode";
inline constexpr char16_t SMdbDataSetNotOpen[] = u"Dataset is not opened";
inline constexpr char16_t SMdbCannotCreateCursor[] = u"Error - cannot create cursor";
inline constexpr char16_t SMdbNotInEditOrInsert[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t SMdbNotInInsertOrEdit[] = u"Dataset is not in insert or edit mode";
inline constexpr char16_t SMdbInsertBlockedByEvent[] = u"Insert record is blocked by database event";
inline constexpr char16_t SMdbErrorDeletingRecord[] = u"Error deleting record: ";
inline constexpr char16_t SMdbErrorInsertingRecord[] = u"Error inserting record: ";
inline constexpr char16_t SMdbInvalidIndexName[] = u"Invalid index name '%s'";
inline constexpr char16_t SMdbDatabaseReadOnly[] = u"Error - database is in read only mode";
inline constexpr char16_t SMdbNoSQLStatement[] = u"No SQL statement available";
