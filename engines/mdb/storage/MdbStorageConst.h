// engines/mdb/storage: the storage core of the Mdb database. It owns pages and page managers (the
// stored bytes of B-tree index pages), the record layout and the memory record manager (the rows of
// in-memory tables), and the storage layer's diagnostics. It calls only engines/mdb/runtime and the
// platform below it; the Mdb components and query processor stand on it.
//
// How a client reaches a table: a session (TMdbLocalSession, MdbLocalSession.h) opens the database
// (MdbOpenDatabase with a TMdbSessionParams), CreateCursor hands out an owning
// std::unique_ptr<TMdbCursor> on a table or view, the client chooses the open flags in a
// TMdbCursorParams (SetOpenParams) and opens it (OpenTableByFieldDefs). Record buffers are
// TMdbRecordBuffer (AllocateRecordBuffer); FCurrentRecordBuffer and FEditRecordBuffer only borrow one,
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
inline constexpr char16_t SMdbInvalidPageModification[] = u"Invalid page modification";
inline constexpr char16_t SMdbPageAlreadyExists[] = u"Error - page already exists. PageNo = %d, index = %d";
inline constexpr char16_t SMdbInvalidItemCountPages[] = u"Invalid item count - ItemCount = %d";
inline constexpr char16_t SMdbElementNotFound[] = u"Error - element not found. Key = %d, itemCount = %d";

// Page managers.
inline constexpr char16_t SMdbNotReleasedPageAllocated[] = u"Not released page is allocated";
inline constexpr char16_t SMdbCannotWriteCorruptedPage[] =
    u"Error - cannot write page. Page header is corrupted, pageNo = %d, StateType = %d, PageManager.ClassName = %s, "
    u"PageManager = %s";
inline constexpr char16_t SMdbIndexPagesNotReleased[] = u"Index pages are not released";
inline constexpr char16_t SMdbInvalidPageManagerBlock[] = u"Invalid page manager block: %s";

// Record manager and record layout.
inline constexpr char16_t SMdbInvalidRecordSize[] = u"Invalid record size = %d";
inline constexpr char16_t SMdbInvalidFieldNumber[] = u"Invalid field number - FieldNo = %d, FieldCount = %d";
inline constexpr char16_t SMdbErrorGettingFieldData[] =
    u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
inline constexpr char16_t SMdbErrorRetrievingRecord[] = u"Error retreiving record";
inline constexpr char16_t SMdbInvalidRecordNo[] = u"Invalid record No = %d";
inline constexpr char16_t SMdbInvalidRecordBlock[] = u"Invalid record block: %s";

// Raised in MdbAdvancedTableData.cpp.
inline constexpr char16_t SMdbCannotLockTable[] =
    u"Error - cannot lock table in '%s' mode, table name = '%s', FInMemory = %s, SessionID = %d";
inline constexpr char16_t SMdbCannotLockTableInSession[] =
    u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d";
inline constexpr char16_t SMdbCannotLockRecord[] =
    u"Error editing record - cannot lock record in '%s' mode. TableName = '%s', InMemory = %s, SessionID = %d, PageNo = "
    u"%d, PageItemNo = %d";
inline constexpr char16_t SMdbCursorOnBOF[] =
    u"Error in table '%s', inMemory = %s - cursor is on BOF position. SessionID = %d";
inline constexpr char16_t SMdbCursorOnEOF[] =
    u"Error in table '%s', inMemory = %s - cursor is on EOF position. SessionID = %d";
inline constexpr char16_t SMdbRecordNotInTable[] =
    u"Error in table '%s', inMemory = %s - record does not exist. ID = (%d, %d), SessionID = %d";
inline constexpr char16_t SMdbInsertViewCheck[] =
    u"Error - cannot insert record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does "
    u"not belong to this view.";
inline constexpr char16_t SMdbUpdateViewCheck[] =
    u"Error - cannot update record in table '%s' from view '%s' with CHECK OPTION. Record with such field values does "
    u"not belong to this view.";
inline constexpr char16_t SMdbNotLocalSession[] = u"Error - not a local session object, classname = %s";
inline constexpr char16_t SMdbAnotherWriter[] =
    u"Error in table '%s', inMemory = %s - another transaction already started table writing. FTransactionID = %d, SessionID = %d";
inline constexpr char16_t SMdbInvalidRecordCount[] = u"Invalid record count = %d. Limit is %d";

// Raised in MdbBTree.cpp.
inline constexpr char16_t SMdbCannotFindIndexField[] = u"Cannot find index field '%s'";
inline constexpr char16_t SMdbInvalidKeyPathItem[] =
    u"Error in index system: adding item to key path with invalid ItemNo = %d. PageNo = %d, EntryNo = %d, EntryCount = %d";
inline constexpr char16_t SMdbInvalidKeyPath[] = u"Invalid index key path";
inline constexpr char16_t SMdbInternalIndexError[] = u"Internal index error";
inline constexpr char16_t SMdbPageIsEmpty[] = u"Index error: page is empty";
inline constexpr char16_t SMdbIntegrity[] = u"Index integrity violated. PageNo=%d EntryNo=%d";
inline constexpr char16_t SMdbIntegrityCircular[] = u"Index integrity violated. Circular links. PageNo=%d EntryNo=%d";
inline constexpr char16_t SMdbIntegrityLink[] = u"Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d";
inline constexpr char16_t SMdbKeyTooLong[] =
    u"Index key of %d bytes is too long: an index page entry holds at most %d bytes";

// Raised in MdbBTreeIndex.cpp.
inline constexpr char16_t SMdbCannotFindKeyPath[] =
    u"Index error - cannot find the key path: SessionID = %d, RecordID.PageNo = %d, RecordID.PageItemNo = %d, "
    u"Items.Count = %d";
inline constexpr char16_t SMdbInvalidPosition[] = u"Index error: invalid position";
inline constexpr char16_t SMdbInvalidPageNumber[] = u"Index error: invalid page number";
inline constexpr char16_t SMdbInvalidGetRecordMode[] = u"Invalid get record mode for index: grmCurrent";
inline constexpr char16_t SMdbEmptyIndex[] = u"Cannot retreive record from empty index";
inline constexpr char16_t SMdbRecNoTooLarge[] = u"Cannot set RecNo greater than RecordCount";
inline constexpr char16_t SMdbInvalidParams[] = u"Index error: invalid params";
inline constexpr char16_t SMdbEntryNotFound[] = u"Index error: cannot delete entry. Entry not found";

// Raised in MdbCache.cpp.
inline constexpr char16_t SMdbModificationStarted[] =
    u"Error in TMdbCache - data modification already started. SessionID = %d, FActiveSessionID = %d, StateType = %d, "
    u"State = %d, ClassName = %s, Self = %s";
inline constexpr char16_t SMdbInvalidGetPage[] =
    u"Error in TMdbCache.GetPage - invalid parameters. PageNo = %d, SessionID = %d";

// Raised in MdbConstraints.cpp.
inline constexpr char16_t SMdbFieldNoNotFound[] = u"Field #%d not found";
inline constexpr char16_t SMdbFieldNotFound[] = u"Field '%s' not found";
inline constexpr char16_t SMdbIndexNameNotFound[] = u"Index '%s' not found";
inline constexpr char16_t SMdbCannotBeNull[] = u"Constraint '%s' violated. Value in field '%s' cannot be null";
inline constexpr char16_t SMdbPKDuplicate[] = u"Primary Key constraint '%s' violated. Duplicate found.";
inline constexpr char16_t SMdbUniqueDuplicate[] = u"Constraint unique '%s' violated. Duplicate found.";
inline constexpr char16_t SMdbFKViolated[] = u"Constraint foreign key '%s' violated in table '%s'";
inline constexpr char16_t SMdbLowerThan[] = u"Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'";
inline constexpr char16_t SMdbGreaterThan[] =
    u"Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'";
inline constexpr char16_t SMdbNotImplementedYet[] = u"Not implemented yet";

// Raised in MdbCursor.cpp.
inline constexpr char16_t SMdbNotOverridden[] = u"The method '%s' not overrided in class '%s'";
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
inline constexpr char16_t SMdbTableInUse[] = u"Cannot load table '%s'. Table is open by another dataset";
inline constexpr char16_t SMdbInsideTransaction[] = u"Cannot perform this operation inside a transaction";

// Raised in MdbFieldDefs.cpp.
inline constexpr char16_t SMdbSequenceOverflow[] = u"Sequence '%s' overflow";
inline constexpr char16_t SMdbDuplicateFieldName[] = u"Duplicate field name %s";
inline constexpr char16_t SMdbUnsupportedDataType[] = u"Unsuported data type '%s'";
inline constexpr char16_t SMdbInvalidDefinition[] = u"Invalid definition in stream: %s";

// Raised in MdbForeignKeys.cpp.
inline constexpr char16_t SMdbNoPrimaryKey[] =
    u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has no primary key";
inline constexpr char16_t SMdbColumnCount[] =
    u"Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has primary key that does not "
    u"correspond foreign key by number of fields";
inline constexpr char16_t SMdbFieldMissing[] =
    u"Invalid foreign key '%s' definition in table '%s' - field '%s' does not exist";
inline constexpr char16_t SMdbPrimaryFieldMissing[] =
    u"Invalid foreign key '%s' definition in table '%s' - primary key field '%s' does not exist in referenced table "
    u"'%s'";
inline constexpr char16_t SMdbTypesMismatch[] =
    u"Invalid foreign key '%s' definition in table '%s' - types of foreign key field '%s' and primary key field '%s' "
    u"of the referenced table '%s' mismatches";
inline constexpr char16_t SMdbInvalidColumn[] =
    u"Error checking constraint foreign key '%s' in table '%s' - invalid column specification, column index = %d, "
    u"column object id = %d";
inline constexpr char16_t SMdbInvalidMatchType[] =
    u"Error checking constraint foreign key '%s' in table '%s' - invalid match type = %d";
inline constexpr char16_t SMdbCannotOpenReferenced[] =
    u"Error checking constraint foreign key '%s' in table '%s' - cannot open referenced table due to error: %s";
inline constexpr char16_t SMdbPrimaryNotFound[] =
    u"Error checking constraint foreign key '%s' in table '%s' - primary key not found in referenced table '%s'";
inline constexpr char16_t SMdbPrimaryColumns[] =
    u"Error checking constraint foreign key '%s' in table '%s' - primary key '%s' has invalid number of columns in "
    u"referenced table '%s'";
inline constexpr char16_t SMdbCannotUpdate[] =
    u"Cannot update record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated";
inline constexpr char16_t SMdbCannotDelete[] =
    u"Cannot delete record(s) in table '%s' - constraint foreign key '%s' in table '%s' violated";
inline constexpr char16_t SMdbInvalidAction[] =
    u"Error - invalid foreign key action (%d) in table '%s' referencing foreign key '%s' in table '%s'";
inline constexpr char16_t SMdbTemporaryName[] = u"Invalid foreign key tempoaray name = %s";

// Raised in MdbLocalBLOBStream.cpp.
inline constexpr char16_t SMdbReadOnlyStream[] = u"Cannot write to read only stream";

// Raised in MdbLocalCursor.cpp.
inline constexpr char16_t SMdbTableDoesNotExist[] = u"Table '%s' does not exist";
inline constexpr char16_t SMdbErrorAddingRecord[] =
    u"Error adding record, table name = %s, InMemory = %s, Temporary = %s";
inline constexpr char16_t SMdbErrorUpdatingRecord[] = u"Error updating record: ";
inline constexpr char16_t SMdbDifferentListsLength[] = u"Error - different lists length. L1 = %d, L2 = %d";
inline constexpr char16_t SMdbNoProjectionFields[] = u"No fields were specified while setting projection";
inline constexpr char16_t SMdbCannotFindFieldByName[] = u"Cannot find field %s";
inline constexpr char16_t SMdbBLOBFieldAlreadyOpened[] = u"BLOB field already opened. FieldNo = %d, FieldName = %s";
inline constexpr char16_t SMdbCannotLockTableByName[] = u"Error - cannot lock table '%s'";

// Raised in MdbLocalCursorTable.cpp.
inline constexpr char16_t SMdbTableNotFound[] = u"Table not found, table name = %s";
inline constexpr char16_t SMdbNotExclusive[] = u"Error - table '%s' is not opened in exclusive mode";
inline constexpr char16_t SMdbDatabaseDataNotFound[] =
    u"DatabaseData not found. DatabaseName = %s, DatabaseFileName = %s, DatabaseFileNameUnicode = %s, InMemory = %s, "
    u"Temporary = %s";
inline constexpr char16_t SMdbIndexExists[] = u"Cannot create index '%s'. Index already exists";
inline constexpr char16_t SMdbCannotDeleteMissingIndex[] = u"Cannot delete index '%s'. Index not found";
inline constexpr char16_t SMdbCannotGetRecord[] =
    u"Error during table repairing. Cannot get record, PageNo = %d, PageItemNo = %d, talbeName = ";

// Raised in MdbLocalSession.cpp.
inline constexpr char16_t SMdbDatabaseAlreadyOpen[] = u"Cannot create database. Database is already open";
inline constexpr char16_t SMdbTransactionAlreadyStarted[] = u"Transaction already started in database '%s'";
inline constexpr char16_t SMdbTransactionNotStarted[] = u"Transaction is not started in database '%s'";
inline constexpr char16_t SMdbTempTransaction[] = u"Cannot start transaction. Only disk databases are allowed for this";
inline constexpr char16_t SMdbCannotConnect[] =
    u"Cannot connect to database '%s'. Only memory and temporary databases are available";
inline constexpr char16_t SMdbNotStarted[] = u"Error - the database engine is not started";
inline constexpr char16_t SMdbNoTablesReturned[] =
    u"Error - cannot create view '%s'. Invalid SQL statement - no tables returned: \r\n%s";
inline constexpr char16_t SMdbInvalidColumnsCount[] =
    u"Error - cannot create view '%s'. Invalid columns count specified ( %d ), query returns %d columns, SQL "
    u"statement: \r\n%s";
inline constexpr char16_t SMdbNoCursorReturned[] =
    u"Error - cannot create view '%s'. Invalid SQL statement - no cursor returned: \r\n%s";

// Raised in MdbManagers.cpp.
inline constexpr char16_t SMdbSequenceNotFound[] = u"Sequence #%d not found";
inline constexpr char16_t SMdbNoSequenceLastValue[] =
    u"No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
inline constexpr char16_t SMdbIndexNotFound[] = u"Index not found";
inline constexpr char16_t SMdbCannotFindIndexByID[] = u"Cannot find index by ID = %d";
inline constexpr char16_t SMdbNoIndexClass[] = u"No index class is registered";

// Raised in MdbMemoryDatabaseData.cpp.
inline constexpr char16_t SMdbTableExists[] = u"Table '%s' already exists";
inline constexpr char16_t SMdbViewReferenced[] =
    u"Error - cannot delete view '%s' as it is referenced by some views. Use CASCADE option to delete all of them.";

// Raised in MdbMemoryTableData.cpp.
inline constexpr char16_t SMdbNoFieldsSpecified[] = u"Error creating table - no fields were specified";
inline constexpr char16_t SMdbEmptyWithDeleteActions[] =
    u"Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists";
inline constexpr char16_t SMdbRenameUnderView[] =
    u"Cannot rename table '%s' - views read it. Drop those views first.";
inline constexpr char16_t SMdbRenameExists[] =
    u"Cannot rename table '%s' to '%s' - table with such name already exists";
inline constexpr char16_t SMdbInvalidSignature[] = u"Invalid signature = %s. Should be %s";
inline constexpr char16_t SMdbInvalidVersion[] = u"Invalid version number = %f. Should be %f";
inline constexpr char16_t SMdbInvalidHeader[] = u"Invalid table stream header: %s";
inline constexpr char16_t SMdbInvalidBody[] = u"Invalid table stream body: %s";
inline constexpr char16_t SMdbTableCompressFailed[] = u"Error compressing table '%s' (algorithm %d, mode %d, %d bytes)";
inline constexpr char16_t SMdbTableDecompressFailed[] = u"Error decompressing table '%s' (algorithm %d): %s";

// Raised in MdbMetaDefs.cpp.
inline constexpr char16_t SMdbUnknownConstraintType[] = u"Unknown Constraint Type: '%d'";

// Raised in MdbQueryServices.cpp.
inline constexpr char16_t SMdbNotAvailable[] = u"Error - %s is not available: no query processor is installed";

// Raised in MdbRecordCaches.cpp.
inline constexpr char16_t SMdbDuplicateRecordID[] = u"Error adding record to record map - duplicate record ID = %d %d";
inline constexpr char16_t SMdbRecordDoesNotExist[] =
    u"Record does not exist, ID = %d, %d. Probably it was deleted by other sessions or by the transaction Rollback.";

// Raised in MdbStoredFunctionManager.cpp.
inline constexpr char16_t SMdbErrorLoadingStoredFunctions[] = u"Error loading stored functions: \r\n%s";
inline constexpr char16_t SMdbTooSmall[] =
    u"Error - cannot load stored functions from stream (too small size). Stream.Position = %d, Stream.Size = %d, "
    u"headerSize = %d, FHeader.Count = %d";
inline constexpr char16_t SMdbInvalidFunctionCount[] =
    u"Error - invalid function count. FHeader.Count = %d, Count = %d";
inline constexpr char16_t SMdbErrorParsingStoredFunction[] = u"Error parsing stored function: \r\n%s\r\nSQLScript: \r\n%s";
inline constexpr char16_t SMdbStoredFunctionExists[] = u"Error - stored function '%s' already exists";
inline constexpr char16_t SMdbCannotFindFunction[] = u"Error - cannot find function '%s'";

// Raised in MdbTableData.cpp.
inline constexpr char16_t SMdbBlobBlockSizeZero[] = u"BLOB block size should be > 0 for field %s";
inline constexpr char16_t SMdbCannotSaveTable[] = u"Cannot save table '%s'. Table is open by another dataset";
inline constexpr char16_t SMdbCannotLoadRecord[] =
    u"Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'";
inline constexpr char16_t SMdbCannotFindField[] = u"Cannot find field %s in table %s";
inline constexpr char16_t SMdbCannotDeleteOpenTable[] = u"Cannot delete table '%s'. Table is open by another dataset";
inline constexpr char16_t SMdbNoFieldsDefined[] = u"Cannot create table '%s'. No fields were defined";
inline constexpr char16_t SMdbUnnamedField[] = u"Cannot create table '%s'. Unnamed fields are not allowed";
inline constexpr char16_t SMdbDuplicateField[] = u"Cannot create table '%s'. Duplicate field name '%s'";
inline constexpr char16_t SMdbUnnamedIndex[] = u"Cannot create table '%s'. Unnamed indexes are not allowed";
inline constexpr char16_t SMdbIndexWithoutFields[] = u"Cannot create table '%s'. No fields defined in index '%s'";
inline constexpr char16_t SMdbDuplicateIndex[] = u"Cannot create table '%s'. Duplicate index name '%s'";
inline constexpr char16_t SMdbMultiplePrimary[] =
    u"Cannot create table '%s'. Error in indexes definition - multiple primary indexes are not allowed";
inline constexpr char16_t SMdbDuplicateConstraint[] = u"Cannot create table '%s'. Duplicate constraint name '%s'";

// Raised in MdbTableSearch.cpp.
inline constexpr char16_t SMdbInvalidConditionNo[] = u"Invalid condition number = %d, count = %d";
inline constexpr char16_t SMdbNoRecordPosition[] = u"Cannot find record position in index %d, RecordID = %d %d";

// Raised in MdbTableStructure.cpp.
inline constexpr char16_t SMdbCannotDeleteReferencedTable[] =
    u"Cannot delete table '%s' - foreign key constraint(s) violated";
inline constexpr char16_t SMdbCannotRenameOpenTable[] = u"Cannot rename table '%s'. Table is open by another dataset";
inline constexpr char16_t SMdbConstraintExists[] =
    u"Cannot create foreign key '%s' in table '%s' - constraint with such name already exists";
inline constexpr char16_t SMdbColumnMissing[] =
    u"Cannot create foreign key '%s' - column '%s' does not exist in table '%s'";
inline constexpr char16_t SMdbNoConstraint[] = u"Error - constraint '%s' does not exist in table '%s'";
inline constexpr char16_t SMdbPrimaryReferenced[] =
    u"Cannot delete constraint primary key '%s' in table '%s' - foreign key(s) referencing this table exists";
inline constexpr char16_t SMdbFieldInIndex[] =
    u"Cannot rename field '%s' in table '%s' - index '%s' includes this field";
inline constexpr char16_t SMdbFieldInForeignKey[] =
    u"Cannot rename field '%s' in table '%s' - foreign key '%s' includes this field";

// Raised in MdbTemporaryTableData.cpp.
inline constexpr char16_t SMdbNoForeignKeys[] = u"Foreign keys are not supported in temporary tables";
inline constexpr char16_t SMdbInvalidBLOBFile[] = u"Invalid BLOB file: %s";

// Raised in MdbTransaction.cpp.
inline constexpr char16_t SMdbCommitFailed[] =
    u"Commit operation failed - rollback called. Some of modified tables are locked by other sessions";

// Destructors never throw: what they find wrong (pages not released, a buffer that would not free)
// goes to this sink. The default writes one line to stderr; tests install their own.
using TMdbStorageDiagnosticSink = std::function<void(const String& Text)>;
void SetMdbStorageDiagnosticSink(TMdbStorageDiagnosticSink Sink);
void MdbStorageDiagnostic(const String& Text);
