// The message texts the Mdb components raise with their native codes, each defined once. A text the
// runtime or storage already defines is raised under their name (SMdbNilPointer, SMdbTableNotFound, ...).
#pragma once

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/storage/MdbStorageConst.h"

// Each text here backs one or more of the TMdbError entries below. Several codes share a text:
// SMdbDataSetReadOnly stands behind seven of them. Editing a text therefore changes the message of
// every code that points to it.
inline constexpr char16_t SMdbDataSetReadOnly[] = u"Dataset is in read only mode";
inline constexpr char16_t SMdbDataSetNotOpen[] = u"Dataset is not opened";
inline constexpr char16_t SMdbCannotCreateCursor[] = u"Error - cannot create cursor";
// Kept apart from SMdbNotInInsertOrEdit on the next line. Codes 10007 and 10111 raise this
// wording, while 10030 and 10076 raise that one. Merging the two would change what one pair of
// codes reports.
inline constexpr char16_t SMdbNotInEditOrInsert[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t SMdbNotInInsertOrEdit[] = u"Dataset is not in insert or edit mode";
inline constexpr char16_t SMdbInsertBlockedByEvent[] = u"Insert record is blocked by database event";
inline constexpr char16_t SMdbErrorDeletingRecord[] = u"Error deleting record: ";
inline constexpr char16_t SMdbErrorInsertingRecord[] = u"Error inserting record: ";
// The %s is filled from a format argument with the index name. Both 20046 and 20048 raise this
// text.
inline constexpr char16_t SMdbInvalidIndexName[] = u"Invalid index name '%s'";
inline constexpr char16_t SMdbDatabaseReadOnly[] = u"Error - database is in read only mode";
inline constexpr char16_t SMdbNoSQLStatement[] = u"No SQL statement available";

// ---- raised errors --------------------------------------------------------------------------------
// Each native code the module raises, with its one text, ordered by code. A code names one raise site
// (or one failure raised from several places), so a reported code leads straight to where it was raised.
inline constexpr TMdbError EMdbNotInEditOrInsert10007{10007, SMdbNotInEditOrInsert};
// Its text is written inline rather than named above, so no other code here shares it.
inline constexpr TMdbError EMdbCannotRetreiveRecord{10026, u"Cannot retreive record"};
// The numeric suffix of a shared-text entry is the code it carries. That suffix keeps the five
// entries raising SMdbDataSetNotOpen (10029, 10068, 10075, 11304, 11463) apart by name.
inline constexpr TMdbError EMdbDataSetNotOpen10029{10029, SMdbDataSetNotOpen};
inline constexpr TMdbError EMdbNotInInsertOrEdit10030{10030, SMdbNotInInsertOrEdit};
inline constexpr TMdbError EMdbDataSetReadOnly10032{10032, SMdbDataSetReadOnly};
inline constexpr TMdbError EMdbDataSetNotOpen10068{10068, SMdbDataSetNotOpen};
inline constexpr TMdbError EMdbDataSetReadOnly10069{10069, SMdbDataSetReadOnly};
inline constexpr TMdbError EMdbDataSetNotOpen10075{10075, SMdbDataSetNotOpen};
inline constexpr TMdbError EMdbNotInInsertOrEdit10076{10076, SMdbNotInInsertOrEdit};
inline constexpr TMdbError EMdbDataSetReadOnly10077{10077, SMdbDataSetReadOnly};
inline constexpr TMdbError EMdbDataSetReadOnly10106{10106, SMdbDataSetReadOnly};
inline constexpr TMdbError EMdbDataSetReadOnly10107{10107, SMdbDataSetReadOnly};
inline constexpr TMdbError EMdbNotInEditOrInsert10111{10111, SMdbNotInEditOrInsert};
// SMdbNilPointer is raised under six codes here, from 10320 up to 11609. Each raise site takes its
// own entry, so a reported code still points to one place.
inline constexpr TMdbError EMdbNilPointer10320{10320, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotFindIndex{10325, u"Cannot find index %s"};
inline constexpr TMdbError EMdbNilPointer10877{10877, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10915{10915, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotCreateCursor10916{10916, SMdbCannotCreateCursor};
// The only entry here raising SMdbInvalidFieldNumber.
inline constexpr TMdbError EMdbInvalidFieldNumber11234{11234, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbCannotOpenDatabase{11245, u"Cannot open database '%s'"};
inline constexpr TMdbError EMdbDataSetNotOpen11304{11304, SMdbDataSetNotOpen};
inline constexpr TMdbError EMdbDataSetReadOnly11305{11305, SMdbDataSetReadOnly};
inline constexpr TMdbError EMdbNilPointer11340{11340, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11341{11341, SMdbNilPointer};
// The two %s are filled in argument order: the key name first, then the referenced table name.
// Arguments passed the other way round appear the other way round in the message.
inline constexpr TMdbError EMdbForeignKeyWithoutColumns{
    11418, u"Error - no columns specified in foreign key definition, key name = %s, reference table name = %s"};
inline constexpr TMdbError EMdbDataSetNotOpen11463{11463, SMdbDataSetNotOpen};
inline constexpr TMdbError EMdbDataSetReadOnly11464{11464, SMdbDataSetReadOnly};
inline constexpr TMdbError EMdbCannotCreateCursor11579{11579, SMdbCannotCreateCursor};
inline constexpr TMdbError EMdbCannotCreateCursor11580{11580, SMdbCannotCreateCursor};
inline constexpr TMdbError EMdbCannotFindForeignKey{11581, u"Cannot find foreign key '%s'"};
inline constexpr TMdbError EMdbNilPointer11609{11609, SMdbNilPointer};
// %d takes the integer value that SetRecNo was given.
inline constexpr TMdbError EMdbInvalidRecNo{11622, u"Invalid value = %d for SetRecNo"};
inline constexpr TMdbError EMdbDataSetNotCompatible{11633, u"The dataset object is not TMdbdataset compatible"};
// %s takes the database name and %d the count of other sessions, in that order.
inline constexpr TMdbError EMdbDatabaseUsedByOthers{
    11945, u"Error - database '%s' is used by other sessions, count = %d"};
inline constexpr TMdbError EMdbNotSupported12167{12167, SMdbNotSupported};
inline constexpr TMdbError EMdbCannotCreateTableHandle{20001, u"Error creating table handle"};
inline constexpr TMdbError EMdbInvalidSessionName{20002, u"Invalid session name '%s'"};
inline constexpr TMdbError EMdbEngineNotInitialized{20007, u"Database Engine is not initialized"};
inline constexpr TMdbError EMdbFieldNotInCurrentIndex{20019, u"Field %s is not in the current index"};
// SMdbNoSQLStatement is shared by this entry and 30142 further down.
inline constexpr TMdbError EMdbNoSQLStatement20034{20034, SMdbNoSQLStatement};
inline constexpr TMdbError EMdbInvalidIndexName20046{20046, SMdbInvalidIndexName};
// SMdbCannotFindIndexField stands behind three consecutive codes, 20047, 20049 and 20050, each
// with its own entry.
inline constexpr TMdbError EMdbCannotFindIndexField20047{20047, SMdbCannotFindIndexField};
inline constexpr TMdbError EMdbInvalidIndexName20048{20048, SMdbInvalidIndexName};
inline constexpr TMdbError EMdbCannotFindIndexField20049{20049, SMdbCannotFindIndexField};
inline constexpr TMdbError EMdbCannotFindIndexField20050{20050, SMdbCannotFindIndexField};
// Two codes in a row, 30031 and 30032, raise the same SMdbFieldNoNotFound text.
inline constexpr TMdbError EMdbFieldNoNotFound30031{30031, SMdbFieldNoNotFound};
inline constexpr TMdbError EMdbFieldNoNotFound30032{30032, SMdbFieldNoNotFound};
inline constexpr TMdbError EMdbNotImplementedYet30039{30039, SMdbNotImplementedYet};
inline constexpr TMdbError EMdbDataSetIsOpen{30141, u"Cannot perform this operation on an open dataset"};
inline constexpr TMdbError EMdbNoSQLStatement30142{30142, SMdbNoSQLStatement};
// %d takes the rows-affected count that fell outside the accepted range.
inline constexpr TMdbError EMdbRowsAffectedOutOfRange{30143, u"Rows affected %d out of range"};
inline constexpr TMdbError EMdbFieldNotFound30349{30349, SMdbFieldNotFound};
