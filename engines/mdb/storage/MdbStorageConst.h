// engines/mdb/storage: the storage core of the Mdb database. It owns pages and page managers (the
// stored bytes of B-tree index pages), the record layout and the memory record manager (the rows of
// in-memory tables), and the storage layer's diagnostics. It calls only engines/mdb/runtime and the
// platform below it; the Mdb components and query processor stand on it.
//
// How a client reaches a table: a session (TMdbLocalSession, MdbLocalSession.h) opens the database
// (MdbOpenDatabase with a TMdbSessionParams), CreateCursor hands out an owning
// std::unique_ptr<TMdbCursor> on a table or view, the client chooses the open flags in a
// TMdbCursorParams (SetOpenParams) and opens it (OpenTableByFieldDefs). Record buffers are
// TMdbRecordBuffer (AllocateRecordBuffer); CurrentRecordBuffer and EditRecordBuffer only borrow one,
// the dataset's or the cursor's own (UseOwnRecordBuffer). A refused post, edit or delete raises
// EMdbRecordRefused with the native code of its cause. TMdbTableOperation and MdbRunTableOperation
// (MdbTableAccess.h) hold the whole bracket (connect, cursor, one operation, free, disconnect). What storage needs from the query module (expressions, the SQL processor, the
// stored-function manager) it creates through factories the query module installs (MdbQueryServices.h).
//
// This header: the message texts the storage layer raises with its native codes, each defined once
// (a text the runtime defines is raised under the runtime's name), and the diagnostic sink through
// which destructors report what they must not throw.
#pragma once

#include <functional>

#include "engines/mdb/runtime/MdbConst.h"
#include "platform/rtl/String.h"

// Pages and page arrays.
inline constexpr char16_t SMdbInvalidPageBuffer[] = u"Invalid page buffer. Buffer is Nil";
// Takes no arguments, so it can be raised as it stands. Each inline constexpr array here has one
// definition shared by every translation unit that includes this header, so its address is the
// same everywhere.
inline constexpr char16_t SMdbInvalidPageModification[] = u"Invalid page modification";
// Expects two integers, the page number first and the index second. Passing them in the other
// order would put each value beside the wrong label. Raised under 11802, 11803, 11807 and 11812.
inline constexpr char16_t SMdbPageAlreadyExists[] = u"Error - page already exists. PageNo = %d, index = %d";
// One integer, the item count that was rejected; raised under 11799.
inline constexpr char16_t SMdbInvalidItemCountPages[] = u"Invalid item count - ItemCount = %d";
// Two integers, the key that was searched for and then the item count of the array searched;
// raised under 11800.
inline constexpr char16_t SMdbElementNotFound[] = u"Error - element not found. Key = %d, itemCount = %d";

// Page managers.
inline constexpr char16_t SMdbNotReleasedPageAllocated[] = u"Not released page is allocated";
// Four arguments in this order: the page number and the state type as integers, then the page
// manager's class name and a text for the manager itself. Raised under 12293 and 12295.
inline constexpr char16_t SMdbCannotWriteCorruptedPage[] =
    u"Error - cannot write page. Page header is corrupted, pageNo = %d, StateType = %d, PageManager.ClassName = %s, "
    u"PageManager = %s";
// Takes no arguments; raised under 20023 and 20036.
inline constexpr char16_t SMdbIndexPagesNotReleased[] = u"Index pages are not released";
// One text argument that describes the block.
inline constexpr char16_t SMdbInvalidPageManagerBlock[] = u"Invalid page manager block: %s";

// Record manager and record layout.
inline constexpr char16_t SMdbInvalidRecordSize[] = u"Invalid record size = %d";
// The field number, then the field count. Eight codes below carry this one text (10000, 10004,
// 10110, 10118, 10317, 10318, 11905, 11906), so only the code tells their raise sites apart.
inline constexpr char16_t SMdbInvalidFieldNumber[] = u"Invalid field number - FieldNo = %d, FieldCount = %d";
// Three integers: the field number, the memory offset and the memory data size, in that order.
inline constexpr char16_t SMdbErrorGettingFieldData[] =
    u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
// Takes no arguments; raised under 10019.
inline constexpr char16_t SMdbErrorRetrievingRecord[] = u"Error retreiving record";
// One integer, the record number; raised under 10454 and 10847.
inline constexpr char16_t SMdbInvalidRecordNo[] = u"Invalid record No = %d";
// One text argument. It is carried by 10117, 10218, 11217, 11218, 11224, 30015 and 30286, each of
// which also shares its number with another entry or sits apart in the list.
inline constexpr char16_t SMdbInvalidRecordBlock[] = u"Invalid record block: %s";

// Raised in MdbAdvancedTableData.cpp.
inline constexpr char16_t SMdbCannotLockTable[] =
    u"Error - cannot lock table in '%s' mode, table name = '%s', FInMemory = %s, SessionID = %d";
// The same arguments as the text above minus the in-memory flag: mode, table name, session id.
// Raised under 10552.
inline constexpr char16_t SMdbCannotLockTableInSession[] =
    u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d";
// Six arguments: the mode, the table name, the in-memory flag as text, the session id, then the
// record's page number and its item number within that page.
inline constexpr char16_t SMdbCannotLockRecord[] =
    u"Error editing record - cannot lock record in '%s' mode. TableName = '%s', InMemory = %s, SessionID = %d, PageNo = "
    u"%d, PageItemNo = %d";
// The table name, the in-memory flag as text and the session id. It takes the same arguments as
// the EOF text below, so the two differ only in wording.
inline constexpr char16_t SMdbCursorOnBOF[] =
    u"Error in table '%s', inMemory = %s - cursor is on BOF position. SessionID = %d";
inline constexpr char16_t SMdbCursorOnEOF[] =
    u"Error in table '%s', inMemory = %s - cursor is on EOF position. SessionID = %d";
// The record ID is passed as two integers, written "(%d, %d)", followed by the session id. Raised
// under 11916 and 11923.
inline constexpr char16_t SMdbRecordNotInTable[] =
    u"Error in table '%s', inMemory = %s - record does not exist. ID = (%d, %d), SessionID = %d";
// Two texts: first the table being written, then the view it was written through. It takes no
// values of the record. Raised under 12578.
inline constexpr char16_t SMdbInsertViewCheck[] =
    u"Error - cannot insert record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does "
    u"not belong to this view.";
// Takes the same two arguments as the insert text; raised under 12579 and 12608.
inline constexpr char16_t SMdbUpdateViewCheck[] =
    u"Error - cannot update record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does "
    u"not belong to this view.";
// The class name of the object that was handed in; raised under 11909.
inline constexpr char16_t SMdbNotLocalSession[] = u"Error - not a local session object, classname = %s";
// The table name and the in-memory flag as text, then the id of the transaction already writing
// and the id of the session asking. Raised under 11943.
inline constexpr char16_t SMdbAnotherWriter[] =
    u"Error in table '%s', inMemory = %s - another transaction already started table writing. FTransactionID = %d, SessionID = %d";
// The count that was given, then the limit it exceeded, both integers; raised under 11311.
inline constexpr char16_t SMdbInvalidRecordCount[] = u"Invalid record count = %d. Limit is %d";

// Raised in MdbBTree.cpp.
inline constexpr char16_t SMdbCannotFindIndexField[] = u"Cannot find index field '%s'";
// Four integers in this order: item number, page number, entry number, entry count. Raised under
// 11660.
inline constexpr char16_t SMdbInvalidKeyPathItem[] =
    u"Error in index system: adding item to key path with invalid ItemNo = %d. PageNo = %d, EntryNo = %d, EntryCount = %d";
// Takes no arguments; raised under 20051 and 20052.
inline constexpr char16_t SMdbInvalidKeyPath[] = u"Invalid index key path";
// Takes no arguments; raised under 20020 and 20024. Code 20020 is also carried by EMdbKeyTooLong.
inline constexpr char16_t SMdbInternalIndexError[] = u"Internal index error";
inline constexpr char16_t SMdbPageIsEmpty[] = u"Index error: page is empty";
// The page number and the entry number. Four codes, 20028 through 20031, carry this same text.
inline constexpr char16_t SMdbIntegrity[] = u"Index integrity violated. PageNo=%d EntryNo=%d";
inline constexpr char16_t SMdbIntegrityCircular[] = u"Index integrity violated. Circular links. PageNo=%d EntryNo=%d";
// The page number and the entry number, as in the other integrity texts; raised under 20033 and
// 20034.
inline constexpr char16_t SMdbIntegrityLink[] = u"Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d";
// Two integers: the key's length in bytes, then the most one page entry holds. Raised under 20020.
inline constexpr char16_t SMdbKeyTooLong[] =
    u"Index key of %d bytes is too long: an index page entry holds at most %d bytes";
// Three texts: the index name, the column name and the column's type name. Raised under 20040.
inline constexpr char16_t SMdbColumnNotKeyable[] =
    u"Index '%s' cannot be made on column '%s' of type %s: an index key holds no large text and no byte string";

// Raised in MdbBTreeIndex.cpp.
inline constexpr char16_t SMdbCannotFindKeyPath[] =
    u"Index error - cannot find the key path: SessionID = %d, RecordID.PageNo = %d, RecordID.PageItemNo = %d, "
    u"Items.Count = %d";
// Takes no arguments; raised under 20068 and 20069.
inline constexpr char16_t SMdbInvalidPosition[] = u"Index error: invalid position";
// Takes no arguments; raised under 20070 and 20071.
inline constexpr char16_t SMdbInvalidPageNumber[] = u"Index error: invalid page number";
// Names the grmCurrent mode in the text itself and takes no arguments; raised under 20053.
inline constexpr char16_t SMdbInvalidGetRecordMode[] = u"Invalid get record mode for index: grmCurrent";
inline constexpr char16_t SMdbEmptyIndex[] = u"Cannot retreive record from empty index";
// Raised under 20075 when the requested RecNo is greater than RecordCount.
inline constexpr char16_t SMdbRecNoTooLarge[] = u"Cannot set RecNo greater than RecordCount";
inline constexpr char16_t SMdbInvalidParams[] = u"Index error: invalid params";
// Raised under 20027.
inline constexpr char16_t SMdbEntryNotFound[] = u"Index error: cannot delete entry. Entry not found";

// Raised in MdbCache.cpp.
inline constexpr char16_t SMdbModificationStarted[] =
    u"Error in TMdbCache - data modification already started. SessionID = %d, FActiveSessionID = %d, StateType = %d, "
    u"State = %d, ClassName = %s, Self = %s";
// The page number and the session id; raised under 11801.
inline constexpr char16_t SMdbInvalidGetPage[] =
    u"Error in TMdbCache.GetPage - invalid parameters. PageNo = %d, SessionID = %d";

// Raised in MdbConstraints.cpp.
inline constexpr char16_t SMdbFieldNoNotFound[] = u"Field #%d not found";
inline constexpr char16_t SMdbFieldNotFound[] = u"Field '%s' not found";
inline constexpr char16_t SMdbIndexNameNotFound[] = u"Index '%s' not found";
// The constraint name, then the field name; raised under 30026 and 30330.
inline constexpr char16_t SMdbCannotBeNull[] = u"Constraint '%s' violated. Value in field '%s' cannot be null";
// The constraint name only; raised under 30319. The unique-constraint text below follows the same
// pattern under 30320.
inline constexpr char16_t SMdbPKDuplicate[] = u"Primary Key constraint '%s' violated. Duplicate found.";
inline constexpr char16_t SMdbUniqueDuplicate[] = u"Constraint unique '%s' violated. Duplicate found.";
// The constraint name, then the table name; raised under 11420 and 11586.
inline constexpr char16_t SMdbFKViolated[] = u"Constraint foreign key '%s' violated in table '%s'";
// The constraint name, the field name, then the bound. The bound's placeholder is %s, so its value
// arrives already formatted as text whatever the column type. Raised under 30029.
inline constexpr char16_t SMdbLowerThan[] = u"Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'";
// Takes the same three arguments as the lower-bound text; raised under 30030.
inline constexpr char16_t SMdbGreaterThan[] =
    u"Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'";
// Takes no arguments; raised under 30036, 30037 and 30038.
inline constexpr char16_t SMdbNotImplementedYet[] = u"Not implemented yet";

// Raised in MdbCursor.cpp.
inline constexpr char16_t SMdbNotOverridden[] = u"The method '%s' not overrided in class '%s'";
// The name requested first, then the existing name it collides with; raised under 30344 and 30346.
inline constexpr char16_t SMdbCannotRenameField[] = u"Cannot rename field '%s'. Field '%s' already exists";
inline constexpr char16_t SMdbSettingBlobNotAllowed[] =
    u"Setting blob field value is not allowed in this method, FieldNo = %d, TableName = %s";

// Raised in MdbDatabaseData.cpp.
inline constexpr char16_t SMdbNotSupported[] = u"Error - operation is not supported";
inline constexpr char16_t SMdbNoStoredFunctionsManager[] =
    u"Error - Stored Function Manager is not created. Probably you are using old database format (before v.5.10). "
    u"Try to repair the database file. ClassName = %s, DatabaseName = '%s', DatabaseNameUnicode = '%s', InMemory = %s";

// Raised in MdbDatabaseStream.cpp.
inline constexpr char16_t SMdbBadTableCount[] =
    u"Error - invalid table count in database stream: %d tables, %d bytes left";
// The table name; raised under 10152.
inline constexpr char16_t SMdbTableInUse[] = u"Cannot load table '%s'. Table is open by another dataset";
// Takes no arguments; raised under 10838, 10839 and 11165.
inline constexpr char16_t SMdbInsideTransaction[] = u"Cannot perform this operation inside a transaction";

// Raised in MdbFieldDefs.cpp.
inline constexpr char16_t SMdbSequenceOverflow[] = u"Sequence '%s' overflow";
// The duplicated name; raised under 10424.
inline constexpr char16_t SMdbDuplicateFieldName[] = u"Duplicate field name %s";
// The type's name as text; raised under 30007.
inline constexpr char16_t SMdbUnsupportedDataType[] = u"Unsuported data type '%s'";
inline constexpr char16_t SMdbInvalidDefinition[] = u"Invalid definition in stream: %s";
// Text or bytes a column would have to cut: the length, "bytes" or "characters", the column, its size.
inline constexpr char16_t SMdbValueTooLong[] = u"Value of %d %s does not fit field '%s' of size %d";
// Text that spells no number, written into a number or MONEY column: the text, the column.
inline constexpr char16_t SMdbTextNoInteger[] = u"'%s' is not a valid integer value for field '%s'";
// Takes the same arguments as the integer text above, and both are raised under 30051.
inline constexpr char16_t SMdbTextNoFloat[] = u"'%s' is not a valid floating point value for field '%s'";

// Raised in MdbForeignKeys.cpp.
inline constexpr char16_t SMdbNoPrimaryKey[] =
    u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has no primary key";
// Takes the same three texts as the no-primary-key message; raised under 11443.
inline constexpr char16_t SMdbColumnCount[] =
    u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has primary key that does not "
    u"correspond foreign key by number of fields";
// The key, the table, then the missing field. Raised under 11444, 11458 and 11461.
inline constexpr char16_t SMdbFieldMissing[] =
    u"Invalid foreign key '%s' definition in table '%s' - field '%s' does not exist";
// Four texts: the key, its table, the primary key field, then the referenced table. Raised under
// 11445.
inline constexpr char16_t SMdbPrimaryFieldMissing[] =
    u"Invalid foreign key '%s' definition in table '%s' - primary key field '%s' does not exist in referenced table "
    u"'%s'";
// Five texts: the key, its table, the foreign key field, the primary key field, then the
// referenced table. Raised under 11446.
inline constexpr char16_t SMdbTypesMismatch[] =
    u"Invalid foreign key '%s' definition in table '%s' - types of foreign key field '%s' and primary key field '%s' "
    u"of the referenced table '%s' mismatches";
// The key and the table as text, then the column index and the column object id as integers.
// Raised under 11422.
inline constexpr char16_t SMdbInvalidColumn[] =
    u"Error checking constraint foreign key '%s' in table '%s' - invalid column specification, column index = %d, "
    u"column object id = %d";
// The key, the table, then the match type as an integer; raised under 11421.
inline constexpr char16_t SMdbInvalidMatchType[] =
    u"Error checking constraint foreign key '%s' in table '%s' - invalid match type = %d";
// The last placeholder carries the text of the error that stopped the open; raised under 11423.
inline constexpr char16_t SMdbCannotOpenReferenced[] =
    u"Error checking constraint foreign key '%s' in table '%s' - cannot open referenced table due to error: %s";
// The key, its table, then the referenced table; raised under 11424, 11457 and 11460.
inline constexpr char16_t SMdbPrimaryNotFound[] =
    u"Error checking constraint foreign key '%s' in table '%s' - primary key not found in referenced table '%s'";
// Four texts: the key, its table, the primary key name and the referenced table. Raised under
// 11425 and 11458.
inline constexpr char16_t SMdbPrimaryColumns[] =
    u"Error checking constraint foreign key '%s' in table '%s' - primary key '%s' has invalid number of columns in "
    u"referenced table '%s'";
inline constexpr char16_t SMdbCannotUpdate[] =
    u"Cannot update record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated";
inline constexpr char16_t SMdbCannotDelete[] =
    u"Cannot delete record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated";
// The action as an integer first, then three texts: the table, the foreign key and the foreign
// key's table. Raised under 11456 and 11462.
inline constexpr char16_t SMdbInvalidAction[] =
    u"Error - invalid foreign key action (%d) in table '%s' referencing foreign key '%s' in table '%s'";
// The name as text; raised under 11585.
inline constexpr char16_t SMdbTemporaryName[] = u"Invalid foreign key tempoaray name = %s";

// Raised in MdbLocalBLOBStream.cpp.
inline constexpr char16_t SMdbReadOnlyStream[] = u"Cannot write to read only stream";

// Raised in MdbLocalCursor.cpp.
inline constexpr char16_t SMdbTableDoesNotExist[] = u"Table '%s' does not exist";
// The view name; raised under 12624, the same number as EMdbTableDoesNotExist12624.
inline constexpr char16_t SMdbViewNotFound[] = u"View '%s' does not exist";
inline constexpr char16_t SMdbErrorAddingRecord[] =
    u"Error adding record, table name = %s, InMemory = %s, Temporary = %s";
inline constexpr char16_t SMdbErrorUpdatingRecord[] = u"Error updating record: ";
// The two lengths, first list then second; raised under 10276, 10277 and 10321.
inline constexpr char16_t SMdbDifferentListsLength[] = u"Error - different lists length. L1 = %d, L2 = %d";
// Raised under 10322 when a projection is set with no fields.
inline constexpr char16_t SMdbNoProjectionFields[] = u"No fields were specified while setting projection";
// The field name; raised under 10323.
inline constexpr char16_t SMdbCannotFindFieldByName[] = u"Cannot find field %s";
// The field number as an integer, then the field name; raised under 10115, which
// EMdbReadOnlyStream10115 also carries.
inline constexpr char16_t SMdbBLOBFieldAlreadyOpened[] = u"BLOB field already opened. FieldNo = %d, FieldName = %s";
// The table name; raised under 11892, the number EMdbCannotLockTable11892 carries with its own
// literal text.
inline constexpr char16_t SMdbCannotLockTableByName[] = u"Error - cannot lock table '%s'";

// Raised in MdbLocalCursorTable.cpp.
inline constexpr char16_t SMdbTableNotFound[] = u"Table not found, table name = %s";
// The table name; raised under 11165, 11486, 11583 and 11893.
inline constexpr char16_t SMdbNotExclusive[] = u"Error - table '%s' is not opened in exclusive mode";
// Five texts: database name, file name, Unicode file name, then the in-memory and temporary flags
// as text. Raised under 11761.
inline constexpr char16_t SMdbDatabaseDataNotFound[] =
    u"DatabaseData not found. DatabaseName = %s, DatabaseFileName = %s, DatabaseFileNameUnicode = %s, InMemory = %s, "
    u"Temporary = %s";
// The index name; raised under 20022. The missing-index text below is raised under 20021.
inline constexpr char16_t SMdbIndexExists[] = u"Cannot create index '%s'. Index already exists";
inline constexpr char16_t SMdbCannotDeleteMissingIndex[] = u"Cannot delete index '%s'. Index not found";
inline constexpr char16_t SMdbCannotGetRecord[] =
    u"Error during table repairing. Cannot get record, PageNo = %d, PageItemNo = %d, talbeName = ";

// Raised in MdbLocalSession.cpp.
inline constexpr char16_t SMdbDatabaseAlreadyOpen[] = u"Cannot create database. Database is already open";
// The database name; raised under 10814. The not-started text below goes with 10816 and 10818.
inline constexpr char16_t SMdbTransactionAlreadyStarted[] = u"Transaction already started in database '%s'";
inline constexpr char16_t SMdbTransactionNotStarted[] = u"Transaction is not started in database '%s'";
// Takes no arguments; raised under 10831.
inline constexpr char16_t SMdbTempTransaction[] = u"Cannot start transaction. Only disk databases are allowed for this";
// The database name; raised under 30901.
inline constexpr char16_t SMdbCannotConnect[] =
    u"Cannot connect to database '%s'. Only memory and temporary databases are available";
// Takes no arguments; raised under 30902.
inline constexpr char16_t SMdbNotStarted[] = u"Error - the database engine is not started";
// The view name, then the SQL statement, which starts on its own line after the CR LF. Raised
// under 12570.
inline constexpr char16_t SMdbNoTablesReturned[] =
    u"Error - cannot create view '%s'. Invalid SQL statement - no tables returned: \r\n%s";
// The view name, the column count specified, the column count the query returns, then the SQL.
// Raised under 12577.
inline constexpr char16_t SMdbInvalidColumnsCount[] =
    u"Error - cannot create view '%s'. Invalid columns count specified ( %d ), query returns %d columns, SQL "
    u"statement: \r\n%s";
// The view name and the SQL, laid out like the no-tables text; raised under 12574.
inline constexpr char16_t SMdbNoCursorReturned[] =
    u"Error - cannot create view '%s'. Invalid SQL statement - no cursor returned: \r\n%s";

// Raised in MdbManagers.cpp.
inline constexpr char16_t SMdbSequenceNotFound[] = u"Sequence #%d not found";
// The sequence name. The text tells the caller to call GetNextVal first. Raised under 30012.
inline constexpr char16_t SMdbNoSequenceLastValue[] =
    u"No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
// Raised under 20018, the same number as EMdbNoIndexClass.
inline constexpr char16_t SMdbIndexNotFound[] = u"Index not found";
// The index ID as an integer; raised under 11384 and 11497.
inline constexpr char16_t SMdbCannotFindIndexByID[] = u"Cannot find index by ID = %d";
inline constexpr char16_t SMdbNoIndexClass[] = u"No index class is registered";

// Raised in MdbMemoryDatabaseData.cpp.
inline constexpr char16_t SMdbTableExists[] = u"Table '%s' already exists";
// The view name; raised under 12625 and 12626.
inline constexpr char16_t SMdbViewReferenced[] =
    u"Error - cannot delete view '%s' as it is referenced by some views. Use CASCADE option to delete all of them.";

// Raised in MdbMemoryTableData.cpp.
inline constexpr char16_t SMdbNoFieldsSpecified[] = u"Error creating table - no fields were specified";
// The table name; raised under 11494.
inline constexpr char16_t SMdbEmptyWithDeleteActions[] =
    u"Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists";
// The table name; raised under 12627.
inline constexpr char16_t SMdbRenameUnderView[] =
    u"Cannot rename table '%s' - views read it. Drop those views first.";
// The current name first, then the requested one; raised under 11491.
inline constexpr char16_t SMdbRenameExists[] =
    u"Cannot rename table '%s' to '%s' - table with such name already exists";
// The signature found, then the one expected, both as text; raised under 10161.
inline constexpr char16_t SMdbInvalidSignature[] = u"Invalid signature = %s. Should be %s";
inline constexpr char16_t SMdbInvalidVersion[] = u"Invalid version number = %f. Should be %f";
// One text with the detail; raised under 10160, a number EMdbNilPointer10160 also carries.
inline constexpr char16_t SMdbInvalidHeader[] = u"Invalid table stream header: %s";
// One text with the detail; raised under 10201 through 10204 and 10218.
inline constexpr char16_t SMdbInvalidBody[] = u"Invalid table stream body: %s";
// The table name, then the algorithm, the mode and the byte count as integers; raised under 11725.
inline constexpr char16_t SMdbTableCompressFailed[] = u"Error compressing table '%s' (algorithm %d, mode %d, %d bytes)";
// The table name, the algorithm as an integer, then the cause as text; raised under 11726.
inline constexpr char16_t SMdbTableDecompressFailed[] = u"Error decompressing table '%s' (algorithm %d): %s";

// Raised in MdbMetaDefs.cpp.
inline constexpr char16_t SMdbUnknownConstraintType[] = u"Unknown Constraint Type: '%d'";

// Raised in MdbQueryServices.cpp.
inline constexpr char16_t SMdbNotAvailable[] = u"Error - %s is not available: no query processor is installed";

// Raised in MdbRecordCaches.cpp.
inline constexpr char16_t SMdbDuplicateRecordID[] = u"Error adding record to record map - duplicate record ID = %d %d";
// The record ID as two integers; raised under 11327 and 11332.
inline constexpr char16_t SMdbRecordDoesNotExist[] =
    u"Record does not exist, ID = %d, %d. Probably it was deleted by other sessions or by the transaction Rollback.";

// Raised in MdbStoredFunctionManager.cpp.
inline constexpr char16_t SMdbErrorLoadingStoredFunctions[] = u"Error loading stored functions: \r\n%s";
// Four integers: the stream position, the stream size, the header size and the header's count.
// Raised under 12471.
inline constexpr char16_t SMdbTooSmall[] =
    u"Error - cannot load stored functions from stream (too small size). Stream.Position = %d, Stream.Size = %d, "
    u"headerSize = %d, FHeader.Count = %d";
// The header's count, then the count found; raised under 12015 and 12016, the same numbers the
// loading text carries.
inline constexpr char16_t SMdbInvalidFunctionCount[] =
    u"Error - invalid function count. FHeader.Count = %d, Count = %d";
// The parse error, then the script, each placed on its own line by CR LF; raised under 12012,
// 12086 and 12207.
inline constexpr char16_t SMdbErrorParsingStoredFunction[] = u"Error parsing stored function: \r\n%s\r\nSQLScript: \r\n%s";
// The function name; raised under 12175.
inline constexpr char16_t SMdbStoredFunctionExists[] = u"Error - stored function '%s' already exists";
// The function name; raised under 12085, 12206 and 12222.
inline constexpr char16_t SMdbCannotFindFunction[] = u"Error - cannot find function '%s'";

// Raised in MdbTableData.cpp.
inline constexpr char16_t SMdbBlobBlockSizeZero[] = u"BLOB block size should be > 0 for field %s";
// The table name; raised under 10153.
inline constexpr char16_t SMdbCannotSaveTable[] = u"Cannot save table '%s'. Table is open by another dataset";
// The page number, the item number within the page, then the table name; raised under 11449 and
// 11466.
inline constexpr char16_t SMdbCannotLoadRecord[] =
    u"Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'";
// The field name, then the table name; raised under 11447.
inline constexpr char16_t SMdbCannotFindField[] = u"Cannot find field %s in table %s";
// The table name; raised under 10072 and 20017.
inline constexpr char16_t SMdbCannotDeleteOpenTable[] = u"Cannot delete table '%s'. Table is open by another dataset";
inline constexpr char16_t SMdbNoFieldsDefined[] = u"Cannot create table '%s'. No fields were defined";
inline constexpr char16_t SMdbUnnamedField[] = u"Cannot create table '%s'. Unnamed fields are not allowed";
inline constexpr char16_t SMdbDuplicateField[] = u"Cannot create table '%s'. Duplicate field name '%s'";
// The table name, the mode as an integer, the field name, then two more texts. Raised under 11435.
inline constexpr char16_t SMdbBlobCompressionMode[] =
    u"Cannot create table '%s'. BLOB compression mode %d of field '%s' is not one %s compresses with (%s)";
inline constexpr char16_t SMdbUnnamedIndex[] = u"Cannot create table '%s'. Unnamed indexes are not allowed";
// The table name, then the index name; raised under 11434.
inline constexpr char16_t SMdbIndexWithoutFields[] = u"Cannot create table '%s'. No fields defined in index '%s'";
inline constexpr char16_t SMdbDuplicateIndex[] = u"Cannot create table '%s'. Duplicate index name '%s'";
// The table name; raised under 11427.
inline constexpr char16_t SMdbMultiplePrimary[] =
    u"Cannot create table '%s'. Error in indexes definition - multiple primary indexes are not allowed";
// The table name, then the constraint name; raised under 11431.
inline constexpr char16_t SMdbDuplicateConstraint[] = u"Cannot create table '%s'. Duplicate constraint name '%s'";

// Raised in MdbTableSearch.cpp.
inline constexpr char16_t SMdbInvalidConditionNo[] = u"Invalid condition number = %d, count = %d";
inline constexpr char16_t SMdbNoRecordPosition[] = u"Cannot find record position in index %d, RecordID = %d %d";

// Raised in MdbTableStructure.cpp.
inline constexpr char16_t SMdbCannotDeleteReferencedTable[] =
    u"Cannot delete table '%s' - foreign key constraint(s) violated";
// The table name; raised under 10150.
inline constexpr char16_t SMdbCannotRenameOpenTable[] = u"Cannot rename table '%s'. Table is open by another dataset";
// The key name, then the table; raised under 11588.
inline constexpr char16_t SMdbConstraintExists[] =
    u"Cannot create foreign key '%s' in table '%s' - constraint with such name already exists";
// The key name, the column, then the table; raised under 11587.
inline constexpr char16_t SMdbColumnMissing[] =
    u"Cannot create foreign key '%s' - column '%s' does not exist in table '%s'";
// The constraint name, then the table; raised under 11482, 12172 and 12364.
inline constexpr char16_t SMdbNoConstraint[] = u"Error - constraint '%s' does not exist in table '%s'";
// The constraint name, then the table; raised under 11483.
inline constexpr char16_t SMdbPrimaryReferenced[] =
    u"Cannot delete constraint primary key '%s' in table '%s' - foreign key(s) referencing this table exists";
// The field name, the table, then the index; raised under 11489. The foreign-key text below
// follows the same order under 11488.
inline constexpr char16_t SMdbFieldInIndex[] =
    u"Cannot rename field '%s' in table '%s' - index '%s' includes this field";
inline constexpr char16_t SMdbFieldInForeignKey[] =
    u"Cannot rename field '%s' in table '%s' - foreign key '%s' includes this field";

// Raised in MdbTemporaryTableData.cpp.
inline constexpr char16_t SMdbNoForeignKeys[] = u"Foreign keys are not supported in temporary tables";
// The detail as text; raised under 10142, 10145 and 11195, each of which also carries another
// text.
inline constexpr char16_t SMdbInvalidBLOBFile[] = u"Invalid BLOB file: %s";

// Raised in MdbTransaction.cpp.
inline constexpr char16_t SMdbCommitFailed[] =
    u"Commit operation failed - rollback called. Some of modified tables are locked by other sessions";

// Destructors never throw: what they find wrong (pages not released, a buffer that would not free)
// goes to this sink. The default writes one line to stderr; tests install their own.
using TMdbStorageDiagnosticSink = std::function<void(const String& Text)>;
// Takes the sink by value, so the lambda or callable passed in is converted into a std::function
// held by this call's parameter.
void SetMdbStorageDiagnosticSink(TMdbStorageDiagnosticSink Sink);
// Hands one line of text to the diagnostic sink; destructors call it in place of throwing.
void MdbStorageDiagnostic(const String& Text);

// ---- raised errors --------------------------------------------------------------------------------
// Each native code the module raises, with its one text, ordered by code. A code names one raise site
// (or one failure raised from several places), so a reported code leads straight to where it was raised.
inline constexpr TMdbError EMdbInvalidFieldNumber10000{10000, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbInvalidFieldNumber10004{10004, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbInvalidRecordSize10011{10011, SMdbInvalidRecordSize};
// SMdbNilPointer is not defined in this header; it reaches here through the runtime include.
// Dozens of codes carry it, so for this text the number alone marks the raise site.
inline constexpr TMdbError EMdbNilPointer10015{10015, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10016{10016, SMdbNilPointer};
inline constexpr TMdbError EMdbErrorRetrievingRecord{10019, SMdbErrorRetrievingRecord};
inline constexpr TMdbError EMdbTableNotFound10027{10027, SMdbTableNotFound};
inline constexpr TMdbError EMdbNilPointer10033{10033, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotDeleteOpenTable10072{10072, SMdbCannotDeleteOpenTable};
inline constexpr TMdbError EMdbTableNotFound10073{10073, SMdbTableNotFound};
inline constexpr TMdbError EMdbNilPointer10074{10074, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidFieldNumber10110{10110, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbNilPointer10112{10112, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10113{10113, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10114{10114, SMdbNilPointer};
inline constexpr TMdbError EMdbBLOBFieldAlreadyOpened{10115, SMdbBLOBFieldAlreadyOpened};
// Shares 10115 with EMdbBLOBFieldAlreadyOpened; a report's text tells which of the two was raised.
inline constexpr TMdbError EMdbReadOnlyStream10115{10115, SMdbReadOnlyStream};
inline constexpr TMdbError EMdbReadOnlyStream10116{10116, SMdbReadOnlyStream};
inline constexpr TMdbError EMdbInvalidRecordBlock10117{10117, SMdbInvalidRecordBlock};
// Shares 10117 with EMdbInvalidRecordBlock10117. SMdbCannotReadStream comes through the runtime
// include.
inline constexpr TMdbError EMdbCannotReadStream10117{10117, SMdbCannotReadStream};
inline constexpr TMdbError EMdbInvalidFieldNumber10118{10118, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbNilPointer10120{10120, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10121{10121, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidRecordSize10124{10124, SMdbInvalidRecordSize};
inline constexpr TMdbError EMdbCannotReadStream10130{10130, SMdbCannotReadStream};
inline constexpr TMdbError EMdbNoFieldsSpecified10131{10131, SMdbNoFieldsSpecified};
inline constexpr TMdbError EMdbNoFieldsSpecified10132{10132, SMdbNoFieldsSpecified};
inline constexpr TMdbError EMdbNilPointer10134{10134, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10135{10135, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10136{10136, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10137{10137, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10140{10140, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotSetPosition10141{10141, SMdbCannotSetPosition};
inline constexpr TMdbError EMdbInvalidBLOBFile10142{10142, SMdbInvalidBLOBFile};
// Shares 10142 with EMdbInvalidBLOBFile10142.
inline constexpr TMdbError EMdbCannotReadStream10142{10142, SMdbCannotReadStream};
inline constexpr TMdbError EMdbNilPointer10144{10144, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidBLOBFile10145{10145, SMdbInvalidBLOBFile};
// Shares 10145 with EMdbInvalidBLOBFile10145.
inline constexpr TMdbError EMdbCannotWriteStream10145{10145, SMdbCannotWriteStream};
inline constexpr TMdbError EMdbCannotRenameOpenTable{10150, SMdbCannotRenameOpenTable};
inline constexpr TMdbError EMdbTableNotFound10151{10151, SMdbTableNotFound};
inline constexpr TMdbError EMdbTableInUse{10152, SMdbTableInUse};
inline constexpr TMdbError EMdbCannotSaveTable{10153, SMdbCannotSaveTable};
inline constexpr TMdbError EMdbTableNotFound10154{10154, SMdbTableNotFound};
inline constexpr TMdbError EMdbCannotSetPosition10155{10155, SMdbCannotSetPosition};
inline constexpr TMdbError EMdbNilPointer10156{10156, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidHeader{10160, SMdbInvalidHeader};
inline constexpr TMdbError EMdbInvalidSignature{10161, SMdbInvalidSignature};
inline constexpr TMdbError EMdbNilPointer10197{10197, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidBody10201{10201, SMdbInvalidBody};
inline constexpr TMdbError EMdbInvalidBody10202{10202, SMdbInvalidBody};
inline constexpr TMdbError EMdbInvalidBody10203{10203, SMdbInvalidBody};
inline constexpr TMdbError EMdbInvalidBody10204{10204, SMdbInvalidBody};
inline constexpr TMdbError EMdbInvalidBody10218{10218, SMdbInvalidBody};
// Shares 10218 with EMdbInvalidBody10218.
inline constexpr TMdbError EMdbInvalidRecordBlock10218{10218, SMdbInvalidRecordBlock};
inline constexpr TMdbError EMdbNilPointer10269{10269, SMdbNilPointer};
inline constexpr TMdbError EMdbDifferentListsLength10276{10276, SMdbDifferentListsLength};
inline constexpr TMdbError EMdbDifferentListsLength10277{10277, SMdbDifferentListsLength};
inline constexpr TMdbError EMdbInvalidFieldNumber10317{10317, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbInvalidFieldNumber10318{10318, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbDifferentListsLength10321{10321, SMdbDifferentListsLength};
inline constexpr TMdbError EMdbNoProjectionFields{10322, SMdbNoProjectionFields};
inline constexpr TMdbError EMdbCannotFindFieldByName10323{10323, SMdbCannotFindFieldByName};
inline constexpr TMdbError EMdbNilPointer10380{10380, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidConditionNo{10382, SMdbInvalidConditionNo};
inline constexpr TMdbError EMdbNilPointer10384{10384, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10385{10385, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10389{10389, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10390{10390, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10391{10391, SMdbNilPointer};
inline constexpr TMdbError EMdbNotReleasedPageAllocated10392{10392, SMdbNotReleasedPageAllocated};
inline constexpr TMdbError EMdbNotReleasedPageAllocated10393{10393, SMdbNotReleasedPageAllocated};
inline constexpr TMdbError EMdbNotReleasedPageAllocated10396{10396, SMdbNotReleasedPageAllocated};
inline constexpr TMdbError EMdbNotReleasedPageAllocated10397{10397, SMdbNotReleasedPageAllocated};
inline constexpr TMdbError EMdbZeroBlockSize10420{10420, SMdbZeroBlockSize};
inline constexpr TMdbError EMdbBlobBlockSizeZero10421{10421, SMdbBlobBlockSizeZero};
inline constexpr TMdbError EMdbCannotSetPosition10422{10422, SMdbCannotSetPosition};
inline constexpr TMdbError EMdbDuplicateFieldName{10424, SMdbDuplicateFieldName};
inline constexpr TMdbError EMdbNilPointer10425{10425, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidRecordNo10454{10454, SMdbInvalidRecordNo};
inline constexpr TMdbError EMdbInvalidBitNo10457{10457, SMdbInvalidBitNo};
inline constexpr TMdbError EMdbNilPointer10523{10523, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10531{10531, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10532{10532, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotLockTableInSession{10552, SMdbCannotLockTableInSession};
inline constexpr TMdbError EMdbNilPointer10560{10560, SMdbNilPointer};
inline constexpr TMdbError EMdbTransactionAlreadyStarted{10814, SMdbTransactionAlreadyStarted};
inline constexpr TMdbError EMdbTransactionNotStarted10816{10816, SMdbTransactionNotStarted};
inline constexpr TMdbError EMdbTransactionNotStarted10818{10818, SMdbTransactionNotStarted};
inline constexpr TMdbError EMdbCommitFailed{10826, SMdbCommitFailed};
inline constexpr TMdbError EMdbTempTransaction{10831, SMdbTempTransaction};
inline constexpr TMdbError EMdbInsideTransaction10838{10838, SMdbInsideTransaction};
inline constexpr TMdbError EMdbInsideTransaction10839{10839, SMdbInsideTransaction};
inline constexpr TMdbError EMdbInvalidRecordNo10847{10847, SMdbInvalidRecordNo};
inline constexpr TMdbError EMdbNotSupported10888{10888, SMdbNotSupported};
inline constexpr TMdbError EMdbInsideTransaction11165{11165, SMdbInsideTransaction};
// Shares 11165 with EMdbInsideTransaction11165.
inline constexpr TMdbError EMdbNotExclusive11165{11165, SMdbNotExclusive};
inline constexpr TMdbError EMdbTableNotFound11166{11166, SMdbTableNotFound};
inline constexpr TMdbError EMdbNilPointer11194{11194, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidBLOBFile11195{11195, SMdbInvalidBLOBFile};
inline constexpr TMdbError EMdbInvalidRecordBlock11217{11217, SMdbInvalidRecordBlock};
inline constexpr TMdbError EMdbInvalidRecordBlock11218{11218, SMdbInvalidRecordBlock};
inline constexpr TMdbError EMdbInvalidRecordBlock11224{11224, SMdbInvalidRecordBlock};
inline constexpr TMdbError EMdbNotSupported11301{11301, SMdbNotSupported};
inline constexpr TMdbError EMdbInvalidRecordCount{11311, SMdbInvalidRecordCount};
inline constexpr TMdbError EMdbInvalidItemNumber11326{11326, SMdbInvalidItemNumber};
inline constexpr TMdbError EMdbRecordDoesNotExist11327{11327, SMdbRecordDoesNotExist};
inline constexpr TMdbError EMdbDuplicateRecordID{11328, SMdbDuplicateRecordID};
inline constexpr TMdbError EMdbRecordDoesNotExist11332{11332, SMdbRecordDoesNotExist};
inline constexpr TMdbError EMdbBlobBlockSizeZero11333{11333, SMdbBlobBlockSizeZero};
inline constexpr TMdbError EMdbNilPointer11375{11375, SMdbNilPointer};
// Its text is written in place rather than named among the S constants, so a search of those
// constants will not find it.
inline constexpr TMdbError EMdbTableIsNotOpen{11376, u"Table '%s' is not open"};
inline constexpr TMdbError EMdbCannotFindIndexByID11384{11384, SMdbCannotFindIndexByID};
inline constexpr TMdbError EMdbFKViolated11420{11420, SMdbFKViolated};
inline constexpr TMdbError EMdbInvalidMatchType{11421, SMdbInvalidMatchType};
inline constexpr TMdbError EMdbInvalidColumn{11422, SMdbInvalidColumn};
inline constexpr TMdbError EMdbCannotOpenReferenced{11423, SMdbCannotOpenReferenced};
inline constexpr TMdbError EMdbPrimaryNotFound11424{11424, SMdbPrimaryNotFound};
inline constexpr TMdbError EMdbPrimaryColumns11425{11425, SMdbPrimaryColumns};
inline constexpr TMdbError EMdbNoForeignKeys{11426, SMdbNoForeignKeys};
inline constexpr TMdbError EMdbMultiplePrimary{11427, SMdbMultiplePrimary};
inline constexpr TMdbError EMdbDuplicateIndex{11428, SMdbDuplicateIndex};
inline constexpr TMdbError EMdbNoFieldsDefined{11429, SMdbNoFieldsDefined};
inline constexpr TMdbError EMdbDuplicateField{11430, SMdbDuplicateField};
inline constexpr TMdbError EMdbDuplicateConstraint{11431, SMdbDuplicateConstraint};
inline constexpr TMdbError EMdbUnnamedField{11432, SMdbUnnamedField};
inline constexpr TMdbError EMdbUnnamedIndex{11433, SMdbUnnamedIndex};
// Numbered 11435 but listed before 11434; a search by number finds it where a scan in order would
// not.
inline constexpr TMdbError EMdbBlobCompressionMode{11435, SMdbBlobCompressionMode};
inline constexpr TMdbError EMdbIndexWithoutFields{11434, SMdbIndexWithoutFields};
inline constexpr TMdbError EMdbNoPrimaryKey{11442, SMdbNoPrimaryKey};
inline constexpr TMdbError EMdbColumnCount{11443, SMdbColumnCount};
inline constexpr TMdbError EMdbFieldMissing11444{11444, SMdbFieldMissing};
inline constexpr TMdbError EMdbPrimaryFieldMissing{11445, SMdbPrimaryFieldMissing};
inline constexpr TMdbError EMdbTypesMismatch{11446, SMdbTypesMismatch};
inline constexpr TMdbError EMdbCannotFindField{11447, SMdbCannotFindField};
inline constexpr TMdbError EMdbInvalidItemNumber11448{11448, SMdbInvalidItemNumber};
inline constexpr TMdbError EMdbCannotLoadRecord11449{11449, SMdbCannotLoadRecord};
inline constexpr TMdbError EMdbInvalidAction11456{11456, SMdbInvalidAction};
inline constexpr TMdbError EMdbPrimaryNotFound11457{11457, SMdbPrimaryNotFound};
inline constexpr TMdbError EMdbPrimaryColumns11458{11458, SMdbPrimaryColumns};
inline constexpr TMdbError EMdbPrimaryNotFound11460{11460, SMdbPrimaryNotFound};
inline constexpr TMdbError EMdbFieldMissing11461{11461, SMdbFieldMissing};
inline constexpr TMdbError EMdbInvalidAction11462{11462, SMdbInvalidAction};
inline constexpr TMdbError EMdbCannotLoadRecord11466{11466, SMdbCannotLoadRecord};
inline constexpr TMdbError EMdbCannotDeleteReferencedTable{11481, SMdbCannotDeleteReferencedTable};
inline constexpr TMdbError EMdbNoConstraint11482{11482, SMdbNoConstraint};
inline constexpr TMdbError EMdbPrimaryReferenced{11483, SMdbPrimaryReferenced};
inline constexpr TMdbError EMdbTableNotFound11484{11484, SMdbTableNotFound};
inline constexpr TMdbError EMdbNotExclusive11486{11486, SMdbNotExclusive};
inline constexpr TMdbError EMdbFieldInForeignKey{11488, SMdbFieldInForeignKey};
inline constexpr TMdbError EMdbFieldInIndex{11489, SMdbFieldInIndex};
inline constexpr TMdbError EMdbRenameExists{11491, SMdbRenameExists};
inline constexpr TMdbError EMdbEmptyWithDeleteActions{11494, SMdbEmptyWithDeleteActions};
inline constexpr TMdbError EMdbCannotFindIndexByID11497{11497, SMdbCannotFindIndexByID};
inline constexpr TMdbError EMdbTableNotFound11582{11582, SMdbTableNotFound};
inline constexpr TMdbError EMdbNotExclusive11583{11583, SMdbNotExclusive};
inline constexpr TMdbError EMdbTemporaryName{11585, SMdbTemporaryName};
inline constexpr TMdbError EMdbFKViolated11586{11586, SMdbFKViolated};
inline constexpr TMdbError EMdbColumnMissing{11587, SMdbColumnMissing};
inline constexpr TMdbError EMdbConstraintExists{11588, SMdbConstraintExists};
inline constexpr TMdbError EMdbNilPointer11607{11607, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotFindKeyPath{11630, SMdbCannotFindKeyPath};
inline constexpr TMdbError EMdbNilPointer11631{11631, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11635{11635, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11636{11636, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidKeyPathItem{11660, SMdbInvalidKeyPathItem};
inline constexpr TMdbError EMdbTableCompressFailed{11725, SMdbTableCompressFailed};
inline constexpr TMdbError EMdbTableDecompressFailed{11726, SMdbTableDecompressFailed};
inline constexpr TMdbError EMdbNilPointer11759{11759, SMdbNilPointer};
inline constexpr TMdbError EMdbBadTableCount{11760, SMdbBadTableCount};
inline constexpr TMdbError EMdbDatabaseDataNotFound{11761, SMdbDatabaseDataNotFound};
inline constexpr TMdbError EMdbNilPointer11762{11762, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11763{11763, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidItemCountPages{11799, SMdbInvalidItemCountPages};
inline constexpr TMdbError EMdbElementNotFound{11800, SMdbElementNotFound};
inline constexpr TMdbError EMdbInvalidGetPage{11801, SMdbInvalidGetPage};
inline constexpr TMdbError EMdbPageAlreadyExists11802{11802, SMdbPageAlreadyExists};
inline constexpr TMdbError EMdbPageAlreadyExists11803{11803, SMdbPageAlreadyExists};
inline constexpr TMdbError EMdbPageAlreadyExists11807{11807, SMdbPageAlreadyExists};
inline constexpr TMdbError EMdbPageAlreadyExists11812{11812, SMdbPageAlreadyExists};
inline constexpr TMdbError EMdbModificationStarted{11828, SMdbModificationStarted};
inline constexpr TMdbError EMdbNilPointer11867{11867, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11868{11868, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11869{11869, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11870{11870, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11871{11871, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11875{11875, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11881{11881, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11882{11882, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11885{11885, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11886{11886, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11887{11887, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11888{11888, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotLockTableByName{11892, SMdbCannotLockTableByName};
// Shares 11892 with EMdbCannotLockTableByName, whose text begins differently; the two texts tell
// them apart.
inline constexpr TMdbError EMdbCannotLockTable11892{11892, u"Cannot lock table '%s'"};
inline constexpr TMdbError EMdbNotExclusive11893{11893, SMdbNotExclusive};
// Carries the same literal text as the 11892 entry but its own number.
inline constexpr TMdbError EMdbCannotLockTable11894{11894, u"Cannot lock table '%s'"};
inline constexpr TMdbError EMdbInvalidFieldNumber11905{11905, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbInvalidFieldNumber11906{11906, SMdbInvalidFieldNumber};
inline constexpr TMdbError EMdbNilPointer11908{11908, SMdbNilPointer};
inline constexpr TMdbError EMdbNotLocalSession{11909, SMdbNotLocalSession};
inline constexpr TMdbError EMdbRecordNotInTable11916{11916, SMdbRecordNotInTable};
inline constexpr TMdbError EMdbRecordNotInTable11923{11923, SMdbRecordNotInTable};
inline constexpr TMdbError EMdbAnotherWriter{11943, SMdbAnotherWriter};
inline constexpr TMdbError EMdbNilPointer11944{11944, SMdbNilPointer};
inline constexpr TMdbError EMdbNoFieldsSpecified11989{11989, SMdbNoFieldsSpecified};
inline constexpr TMdbError EMdbErrorParsingStoredFunction12012{12012, SMdbErrorParsingStoredFunction};
inline constexpr TMdbError EMdbNilPointer12013{12013, SMdbNilPointer};
inline constexpr TMdbError EMdbErrorLoadingStoredFunctions12015{12015, SMdbErrorLoadingStoredFunctions};
// Shares 12015 with EMdbErrorLoadingStoredFunctions12015. The 12016 pair below has the same
// layout.
inline constexpr TMdbError EMdbInvalidFunctionCount12015{12015, SMdbInvalidFunctionCount};
inline constexpr TMdbError EMdbErrorLoadingStoredFunctions12016{12016, SMdbErrorLoadingStoredFunctions};
inline constexpr TMdbError EMdbInvalidFunctionCount12016{12016, SMdbInvalidFunctionCount};
inline constexpr TMdbError EMdbErrorLoadingStoredFunctions12019{12019, SMdbErrorLoadingStoredFunctions};
inline constexpr TMdbError EMdbErrorLoadingStoredFunctions12020{12020, SMdbErrorLoadingStoredFunctions};
inline constexpr TMdbError EMdbNilPointer12067{12067, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotFindFunction12085{12085, SMdbCannotFindFunction};
inline constexpr TMdbError EMdbErrorParsingStoredFunction12086{12086, SMdbErrorParsingStoredFunction};
inline constexpr TMdbError EMdbNilPointer12104{12104, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12111{12111, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12139{12139, SMdbNilPointer};
// Another text written in place; it takes the table name.
inline constexpr TMdbError EMdbExportTableNotOpen{12140, u"Cannot export table '%s'. Table is not open"};
inline constexpr TMdbError EMdbNoConstraint12172{12172, SMdbNoConstraint};
inline constexpr TMdbError EMdbStoredFunctionExists{12175, SMdbStoredFunctionExists};
inline constexpr TMdbError EMdbCannotFindFunction12206{12206, SMdbCannotFindFunction};
inline constexpr TMdbError EMdbErrorParsingStoredFunction12207{12207, SMdbErrorParsingStoredFunction};
inline constexpr TMdbError EMdbCannotFindFunction12222{12222, SMdbCannotFindFunction};
inline constexpr TMdbError EMdbNilPointer12292{12292, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotWriteCorruptedPage12293{12293, SMdbCannotWriteCorruptedPage};
inline constexpr TMdbError EMdbNilPointer12294{12294, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotWriteCorruptedPage12295{12295, SMdbCannotWriteCorruptedPage};
inline constexpr TMdbError EMdbSequenceNotFound12296{12296, SMdbSequenceNotFound};
inline constexpr TMdbError EMdbNoConstraint12364{12364, SMdbNoConstraint};
inline constexpr TMdbError EMdbNilPointer12365{12365, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12401{12401, SMdbNilPointer};
inline constexpr TMdbError EMdbTableDoesNotExist12434{12434, SMdbTableDoesNotExist};
inline constexpr TMdbError EMdbTooSmall{12471, SMdbTooSmall};
inline constexpr TMdbError EMdbNotSupported12562{12562, SMdbNotSupported};
inline constexpr TMdbError EMdbNotSupported12563{12563, SMdbNotSupported};
inline constexpr TMdbError EMdbNoTablesReturned{12570, SMdbNoTablesReturned};
inline constexpr TMdbError EMdbNoCursorReturned{12574, SMdbNoCursorReturned};
inline constexpr TMdbError EMdbInvalidColumnsCount{12577, SMdbInvalidColumnsCount};
inline constexpr TMdbError EMdbInsertViewCheck{12578, SMdbInsertViewCheck};
inline constexpr TMdbError EMdbUpdateViewCheck12579{12579, SMdbUpdateViewCheck};
inline constexpr TMdbError EMdbUpdateViewCheck12608{12608, SMdbUpdateViewCheck};
inline constexpr TMdbError EMdbTableExists{12623, SMdbTableExists};
inline constexpr TMdbError EMdbViewNotFound{12624, SMdbViewNotFound};
// Shares 12624 with EMdbViewNotFound.
inline constexpr TMdbError EMdbTableDoesNotExist12624{12624, SMdbTableDoesNotExist};
inline constexpr TMdbError EMdbViewReferenced12625{12625, SMdbViewReferenced};
inline constexpr TMdbError EMdbViewReferenced12626{12626, SMdbViewReferenced};
inline constexpr TMdbError EMdbRenameUnderView{12627, SMdbRenameUnderView};
// This entry and the six after it sit outside the numeric order, and each shares its number with
// an entry listed earlier. Searching for 11195, 11458, 11497, 11760, 10160, 12623 or 10118
// therefore finds two texts.
inline constexpr TMdbError EMdbNilPointer11195{11195, SMdbNilPointer};
inline constexpr TMdbError EMdbFieldMissing11458{11458, SMdbFieldMissing};
inline constexpr TMdbError EMdbNilPointer11497{11497, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer11760{11760, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10160{10160, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12623{12623, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10118{10118, SMdbNilPointer};
inline constexpr TMdbError EMdbCannotDeleteOpenTable20017{20017, SMdbCannotDeleteOpenTable};
inline constexpr TMdbError EMdbIndexNotFound{20018, SMdbIndexNotFound};
inline constexpr TMdbError EMdbInternalIndexError20020{20020, SMdbInternalIndexError};
inline constexpr TMdbError EMdbCannotDeleteMissingIndex{20021, SMdbCannotDeleteMissingIndex};
inline constexpr TMdbError EMdbIndexExists{20022, SMdbIndexExists};
inline constexpr TMdbError EMdbIndexPagesNotReleased20023{20023, SMdbIndexPagesNotReleased};
inline constexpr TMdbError EMdbInternalIndexError20024{20024, SMdbInternalIndexError};
inline constexpr TMdbError EMdbPageIsEmpty{20025, SMdbPageIsEmpty};
inline constexpr TMdbError EMdbEntryNotFound{20027, SMdbEntryNotFound};
inline constexpr TMdbError EMdbIntegrity20028{20028, SMdbIntegrity};
inline constexpr TMdbError EMdbIntegrity20029{20029, SMdbIntegrity};
inline constexpr TMdbError EMdbIntegrity20030{20030, SMdbIntegrity};
inline constexpr TMdbError EMdbIntegrity20031{20031, SMdbIntegrity};
inline constexpr TMdbError EMdbIntegrityCircular{20032, SMdbIntegrityCircular};
inline constexpr TMdbError EMdbIntegrityLink20033{20033, SMdbIntegrityLink};
inline constexpr TMdbError EMdbIntegrityLink20034{20034, SMdbIntegrityLink};
inline constexpr TMdbError EMdbIndexPagesNotReleased20036{20036, SMdbIndexPagesNotReleased};
inline constexpr TMdbError EMdbNotReleasedPageAllocated20037{20037, SMdbNotReleasedPageAllocated};
inline constexpr TMdbError EMdbInvalidPageBuffer{20038, SMdbInvalidPageBuffer};
inline constexpr TMdbError EMdbInvalidPageModification{20039, SMdbInvalidPageModification};
inline constexpr TMdbError EMdbCannotFindIndexField20043{20043, SMdbCannotFindIndexField};
inline constexpr TMdbError EMdbPointerIsNil20044{20044, SMdbPointerIsNil};
inline constexpr TMdbError EMdbInvalidKeyPath20051{20051, SMdbInvalidKeyPath};
inline constexpr TMdbError EMdbInvalidKeyPath20052{20052, SMdbInvalidKeyPath};
inline constexpr TMdbError EMdbInvalidGetRecordMode{20053, SMdbInvalidGetRecordMode};
inline constexpr TMdbError EMdbPointerIsNil20058{20058, SMdbPointerIsNil};
inline constexpr TMdbError EMdbPointerIsNil20059{20059, SMdbPointerIsNil};
inline constexpr TMdbError EMdbInvalidPosition20068{20068, SMdbInvalidPosition};
inline constexpr TMdbError EMdbInvalidPosition20069{20069, SMdbInvalidPosition};
inline constexpr TMdbError EMdbInvalidPageNumber20070{20070, SMdbInvalidPageNumber};
inline constexpr TMdbError EMdbInvalidPageNumber20071{20071, SMdbInvalidPageNumber};
inline constexpr TMdbError EMdbEmptyIndex{20074, SMdbEmptyIndex};
inline constexpr TMdbError EMdbRecNoTooLarge{20075, SMdbRecNoTooLarge};
inline constexpr TMdbError EMdbPointerIsNil20077{20077, SMdbPointerIsNil};
inline constexpr TMdbError EMdbInvalidParams{20078, SMdbInvalidParams};
inline constexpr TMdbError EMdbDatabaseAlreadyOpen{20092, SMdbDatabaseAlreadyOpen};
// Shares 20018 with EMdbIndexNotFound.
inline constexpr TMdbError EMdbNoIndexClass{20018, SMdbNoIndexClass};
// Shares 20020 with EMdbInternalIndexError20020.
inline constexpr TMdbError EMdbKeyTooLong{20020, SMdbKeyTooLong};
inline constexpr TMdbError EMdbColumnNotKeyable{20040, SMdbColumnNotKeyable};
inline constexpr TMdbError EMdbUnsupportedDataType{30007, SMdbUnsupportedDataType};
inline constexpr TMdbError EMdbSequenceOverflow{30009, SMdbSequenceOverflow};
inline constexpr TMdbError EMdbSequenceNotFound30010{30010, SMdbSequenceNotFound};
inline constexpr TMdbError EMdbSequenceNotFound30011{30011, SMdbSequenceNotFound};
inline constexpr TMdbError EMdbNoSequenceLastValue{30012, SMdbNoSequenceLastValue};
inline constexpr TMdbError EMdbSequenceNotFound30013{30013, SMdbSequenceNotFound};
inline constexpr TMdbError EMdbCannotBeNull30026{30026, SMdbCannotBeNull};
inline constexpr TMdbError EMdbLowerThan{30029, SMdbLowerThan};
inline constexpr TMdbError EMdbGreaterThan{30030, SMdbGreaterThan};
// Beside the other refusals of a column's value (30026 NULL, 30029/30030 outside its bounds).
inline constexpr TMdbError EMdbValueTooLong{30033, SMdbValueTooLong};
// The cast's own code (30051, a text that does not convert), with the text and the column named.
inline constexpr TMdbError EMdbTextNoInteger{30051, SMdbTextNoInteger};
// Shares 30051 with EMdbTextNoInteger. Only the text says whether an integer or a floating point
// value was expected.
inline constexpr TMdbError EMdbTextNoFloat{30051, SMdbTextNoFloat};
inline constexpr TMdbError EMdbNotImplementedYet30036{30036, SMdbNotImplementedYet};
inline constexpr TMdbError EMdbNotImplementedYet30037{30037, SMdbNotImplementedYet};
inline constexpr TMdbError EMdbNotImplementedYet30038{30038, SMdbNotImplementedYet};
inline constexpr TMdbError EMdbUnknownConstraintType{30316, SMdbUnknownConstraintType};
inline constexpr TMdbError EMdbPKDuplicate{30319, SMdbPKDuplicate};
inline constexpr TMdbError EMdbUniqueDuplicate{30320, SMdbUniqueDuplicate};
inline constexpr TMdbError EMdbCannotBeNull30330{30330, SMdbCannotBeNull};
inline constexpr TMdbError EMdbNotOverridden{30339, SMdbNotOverridden};
inline constexpr TMdbError EMdbFieldNotFound30343{30343, SMdbFieldNotFound};
inline constexpr TMdbError EMdbCannotRenameField30344{30344, SMdbCannotRenameField};
inline constexpr TMdbError EMdbFieldNotFound30345{30345, SMdbFieldNotFound};
inline constexpr TMdbError EMdbCannotRenameField30346{30346, SMdbCannotRenameField};
inline constexpr TMdbError EMdbCannotConnect{30901, SMdbCannotConnect};
inline constexpr TMdbError EMdbNotStarted{30902, SMdbNotStarted};
// These last two numbers also fall outside the order the list otherwise keeps, so search for them
// by number.
inline constexpr TMdbError EMdbInvalidRecordBlock30286{30286, SMdbInvalidRecordBlock};
inline constexpr TMdbError EMdbInvalidRecordBlock30015{30015, SMdbInvalidRecordBlock};
