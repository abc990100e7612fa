// The message texts the query processing raises with its native codes. A text the runtime or storage
// already defines is raised under their name (SMdbNilPointer, SMdbFieldNotFound, ...), never again here.
#pragma once

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/storage/MdbStorageConst.h"

// Expressions.
inline constexpr char16_t SExprUnknownOperator[] = u"Unknown operator: '%s'";
// Takes only the function's name and no line or column, so the message alone does not point to a
// place in the statement.
inline constexpr char16_t SExprNotStringArgument[] = u"Not string argument in function '%s'";
// Three slots in this order: the ESCAPE text that was found as a string, then line and column as
// integers. It is raised as EExprEscapeOneCharacter under code 12541.
inline constexpr char16_t SExprEscapeOneCharacter[] =
    u"ESCAPE expects one character, but '%s' found in LIKE at line %d, column %d";
// A fixed text with no slots, raised as EExprInvalidIndexForSearch under code 20057.
inline constexpr char16_t SExprInvalidIndexForSearch[] = u"Invalid index for search";
// The parser texts from here on end with "at line %d, column %d". The caller passes the found
// token's text first and the line and column after it, so the arguments must follow the order in
// which the slots appear.
inline constexpr char16_t SExprExpressionExpected[] = u"Expression expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprRightParenthesisExpected[] = u"')' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprLeftParenthesisExpected[] = u"'(' symbol expected, but '%s' found at line %d, column %d";
// Two strings come before the position: the expected token first and the token actually found
// second. Many of the raised codes in the list below reuse this one text.
inline constexpr char16_t SExprTokenExpected[] = u"Token '%s' expected, but '%s' found at line %d, column %d";
// Takes only line and column and no token text, since the input ran out and there is no token left
// to quote.
inline constexpr char16_t SExprUnexpectedEnd[] = u"Unexpected end of SQL command found at line %d, column %d";
inline constexpr char16_t SExprUnexpectedToken[] = u"Unexpected token '%s' after the expression at line %d, column %d";
// The %s slot is the construct that was read; the text says the construct exists but is refused in
// this context.
inline constexpr char16_t SExprNotAvailable[] = u"'%s' is not available in this expression at line %d, column %d";
// Six slots: four strings (operand1, operand2, the operator and the token) followed by line and
// column as integers. The text spans three adjacent literals, which the compiler joins into one.
inline constexpr char16_t SExprOperandsNotParsed[] =
    u"Error parsing operator - some operands not parsed, operand1 = %s, operand2 = %s, operator = '%s', token = %s, "
    u"line = %d, column = %d";
// The number is passed as its written text in a %s slot, not as a value, because by the message's
// own terms no numeric type can hold it.
inline constexpr char16_t SExprNumberFitsNoType[] = u"Number %s at line %d, column %d is too large for any numeric type";
inline constexpr char16_t SExprBlankCommand[] = u"Blank SQL command";
// Two integers: the count of field names first, then the count of key values. It is raised as
// EExprCountMismatch under code 30112.
inline constexpr char16_t SExprCountMismatch[] = u"Count of FieldNames (%d) not equal counts of KeyValues (%d)";
inline constexpr char16_t SExprEmptyString[] = u"Empty string passed";
inline constexpr char16_t SExprInvalidIndexNo[] = u"Invalid index No (IndexOf)";
// TMdbNestingLevel raises this text when a thread's depth reaches kMaxNesting. It passes
// kMaxNesting as the only argument and kNestedTooDeep (30199) as the code, so the message reads
// "nested deeper than 256 levels".
inline constexpr char16_t SSQLNestedTooDeep[] = u"Error - the statement is nested deeper than %d levels";
// The %d slot is the length in characters that the REPEAT result would have had.
inline constexpr char16_t SExprRepeatTooLong[] = u"Error - REPEAT result of %d characters is too long";
// A string and an integer: the BLOB value's text, then the format number.
inline constexpr char16_t SExprCannotConvertBLOB[] = u"Error - cannot convert BLOB value \"%s\", format = %d";
inline constexpr char16_t SExprCannotCastTo[] = u"Cannot convert an expression to specified type: '%s'";
// The date part as written, then line and column. Two codes raise this same text, 11602 and 12442.
inline constexpr char16_t SExprUnknownDatePart[] = u"Unknown date part '%s' at line %d, column %d";
// A string and two integers: the operator's name, the number of children the node has, and the
// number of children it expects.
inline constexpr char16_t SExprParameterCount[] =
    u"Invalid number of parameters in expression. Operator = %s, Children.Count = %d, Expected Children.Count = %d";
inline constexpr char16_t SExprNotNumericArgument[] = u"Not numeric argument in numeric operator '%s'";
// The %d slot is the format number. The text itself lists the accepted values 0, 1 and 2, so a
// value outside them appears next to that list.
inline constexpr char16_t SExprInvalidHexFormat[] = u"Invalid HEX format %d (0 plain, 1 '$', 2 '0x')";
inline constexpr char16_t SExprArgumentExpectedInFunction[] = u"Argument expected in SQL function %s";
// The function name, then the text of the token found instead of a string, then line and column.
inline constexpr char16_t SExprStringArgumentExpected[] =
    u"String argument expected for function '%s', but '%s' found at line %d, column %d";
inline constexpr char16_t SExprArgumentExpected[] = u"Argument expected for function '%s' at line %d, column %d";
inline constexpr char16_t SExprNumericArgumentExpected[] =
    u"Numeric argument expected for function '%s', but '%s' found at line %d, column %d";
// The DateFormat argument must be a constant string; the %s slot shows what stood in its place.
inline constexpr char16_t SExprDateFormatExpected[] = u"Const DateFormat string expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprCoalesceParametersMissed[] = u"Error - cannot parse COALESCE. Parameters missed at line %d, column %d.";
// Line and column come first here and the inner error's text comes last, after a line break, so
// the wrapped message starts on a line of its own. SExprCaseError below uses the same layout.
inline constexpr char16_t SExprCoalesceError[] = u"Error - cannot parse COALESCE parameters at line %d, column %d. Error: \r\n%s";
inline constexpr char16_t SExprCaseParametersMissed[] = u"Error - cannot parse CASE. Parameters missed at line %d, column %d.";
inline constexpr char16_t SExprCaseError[] = u"Error - cannot parse CASE operator at line %d, column %d. Error: \r\n%s";
inline constexpr char16_t SExprNoChildren[] = u"Error - no children in expression node";
// Takes the aggregate's name only. It is raised as EExprAggregateNotAvailable under code 12549.
inline constexpr char16_t SExprAggregateNotAvailable[] = u"Aggregate '%s' is not available here";

// Statements.
inline constexpr char16_t SSQLUnexpectedToken[] = u"Unexpected token '%s' found at line %d, column %d";
// The statement texts here follow the same layout as the expression texts: the found token, then
// line and column.
inline constexpr char16_t SSQLTokenExpected[] = u"SQL token expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLTableNameExpected[] = u"Table name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLFieldNameExpected[] = u"Field name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLPseudonymExpected[] = u"Field pseudonym expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLIntegerExpected[] = u"Integer expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLSortSpecExpected[] = u"Sort specification expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLObjectTypeExpected[] =
    u"Object type keyword expected, but '%s' found at line %d, column %d";
// Four slots: table name and field name as strings, then the integers i and FieldExists. Three
// codes raise this same text: 10331, 10332 and 10343.
inline constexpr char16_t SSQLInvalidJoinField[] =
    u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";

// INSERT, UPDATE and DELETE.
inline constexpr char16_t SDmlValueExpected[] = u"Error parsing parameter '%s' at line %d, column %d";
// The found token's text, then the position. The wording matches SExprRightParenthesisExpected's
// layout but names both acceptable symbols.
inline constexpr char16_t SDmlCommaOrParenthesisExpected[] = u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDmlLeftParenthesisExpected[] = u"'(' symbol expected, but '%s' found at line %d, column %d";
// Names the three forms allowed at this point; the %s slot is the token that stood there instead.
inline constexpr char16_t SDmlSourceExpected[] =
    u"VALUES, DEFAULT VALUES or a query expected, but '%s' found at line %d, column %d";
// Two integers, the count of column names first and the count of values second. Three column names
// with two values fill the slots with 3 and 2.
inline constexpr char16_t SDmlCountMismatch[] = u"Count of column names (%d) differs from count of values (%d)";
// The order differs from SDmlCountMismatch: count of values, count of fields, then the table name
// as a string. Three values for a two-column table t give "Count of values (3) exceeds count of
// fields (2) in table t".
inline constexpr char16_t SDmlTooManyValues[] = u"Count of values (%d) exceeds count of fields (%d) in table %s";
// The field name and the type's name, both as strings.
inline constexpr char16_t SDmlParameterUndefined[] = u"Parameter Value undefined (FieldName='%s', Type='%s')";
// INSERT ... SELECT stores all of its rows or none: a refusal names the row of the query, the column a
// value did not fit where it was a value, and the refusal's own text.
inline constexpr char16_t SDmlInsertSelectFailed[] = u"INSERT ... SELECT into table '%s' refused, nothing stored: %s";
// Order: table name, row number of the query as an integer, the column name, and the refusal's own
// text. The last %s in each INSERT ... SELECT text is always the refusal's message.
inline constexpr char16_t SDmlInsertSelectValueRefused[] =
    u"INSERT ... SELECT into table '%s' refused, nothing stored: row %d of the query does not fit column '%s': %s";
// Used when no single column is named: table name, row number, then the refusal text.
inline constexpr char16_t SDmlInsertSelectRowRefused[] =
    u"INSERT ... SELECT into table '%s' refused, nothing stored: the table does not take row %d of the query: %s";
// The statement's name, then the table name, both as %s.
inline constexpr char16_t SDmlReadOnlyResult[] = u"Error in SQL %s statement. Read-only dataset returned, TableName = %s";
// The statement's name, then the clause found in place of WHERE.
inline constexpr char16_t SDmlOnlyWhere[] =
    u"Error in SQL %s statement: %s is not allowed, only a WHERE clause may follow the table name";
// The field name first, the table name second.
inline constexpr char16_t SDmlCannotFindField[] = u"Cannot find field %s in table %s";
// The statement's name, then the column named twice. It is raised as EDmlColumnTwice under code
// 30361.
inline constexpr char16_t SDmlColumnTwice[] = u"Error in SQL %s statement: column '%s' is named more than once";

// Procedural statements and variables.
inline constexpr char16_t SQryInvalidParamIndex[] = u"Error - invalid parameter '%s' index %d, params.count = %d";
// The found token's text, then line and column.
inline constexpr char16_t SQryVariableNameExpected[] = u"Error - variable name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SQryVariableNotDefined[] = u"Error - variable '%s' is not defined in this function";
inline constexpr char16_t SQryCannotParseCommand[] = u"Error - cannot parse SQL command, token = '%s', line = %d, column = %d";

// Index, transaction and database statements.
inline constexpr char16_t SSQLIndexKeywordExpected[] = u"'INDEX' keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLIndexNameExpected[] = u"index name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLNotKeywordExpected[] = u"'NOT' keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLExistsKeywordExpected[] = u"'EXISTS' keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLOnKeywordExpected[] = u"'ON' keyword expected, but '%s' found at line %d, column %d";
// Besides a database name, this point accepts the keyword MEMORY, which the text offers as the
// alternative.
inline constexpr char16_t SSQLDatabaseNameExpected[] =
    u"Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d";

// Views.
inline constexpr char16_t SQryViewNameExpected[] = u"View name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SQryViewColumnSeparatorExpected[] = u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SQryCommentExpected[] = u"Error - table comment expected, but ''%s'' found at line %d, column %d";

// Stored functions: definitions, calls and their statements.
inline constexpr char16_t SSFFunctionNameExpected[] = u"Error - function name expected at line %d, column %d";
// The token type and the token's text, both as strings, then line and column.
inline constexpr char16_t SSFInvalidTokenType[] =
    u"Error in SQL statement - invalid token type = %s. Token.Text = %s, line %d, column %d";
inline constexpr char16_t SSFLeftParenthesisExpected[] = u"'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFRightParenthesisExpected[] = u"')' symbol expected, but '%s' found at line %d, column %d";
// Five slots: the token text, line and column, then LeftCount and RightCount, the numbers of left
// and right parentheses.
inline constexpr char16_t SSFRightParenthesisNotFound[] =
    u"Error in SQL statement - right parenthesis ')' not found. Token.Text = %s, line %d, column %d, LeftCount = %d, "
    u"RightCount = %d";
inline constexpr char16_t SSFTypeExpected[] =
    u"Error parsing function parameters or variables - type expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFSizeExpected[] =
    u"Error parsing function parameters - size epected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFDefaultExpected[] =
    u"Error parsing function parameters or variables - default value expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFResultTypeExpected[] =
    u"Error parsing function result - type expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFResultSizeExpected[] =
    u"Error parsing function result - size epected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFBodyExpected[] = u"Error - function body (BEGIN ... END;) expected at line %d, column %d";
inline constexpr char16_t SSFMissingEnd[] = u"Error parsing function body at line %d, column %d - missing command: END;";
// The %s slot is the identifier declared a second time.
inline constexpr char16_t SSFRedeclared[] = u"Error - identifier '%s' is redeclared";
inline constexpr char16_t SSFCannotParseCommand[] = u"Error - cannot parse SQL command, token = '%s', line = %d, column = %d";
// No slots. It is raised as ESFCreateInBody under code 12113.
inline constexpr char16_t SSFCreateInBody[] = u"Error - CREATE FUNCTION is not allowed inside function body";
inline constexpr char16_t SSFArgumentExpected[] =
    u"Error - parameter expression, comma or right parenthesis expected, but command is termniated at line %d, column %d";
inline constexpr char16_t SSFCommaExpected[] = u"Error - comma or right parenthesis expected, but '%s' found at line %d, column %d";
// Five slots, in order: the parameter number, the function name, ParamCount, line and column. That
// is one integer, one string, then three integers.
inline constexpr char16_t SSFMissingParameter[] =
    u"Error - missing parameter #%d in function %s. ParamCount = %d, line = %d, column = %d";
// The function name, the number of parameters passed, and the number of parameters the function
// has.
inline constexpr char16_t SSFInvalidParamCount[] =
    u"Error executing function '%s' - invalid number of parameters passed: %d. The number of function parameters: %d";
inline constexpr char16_t SSFCannotCopyCommand[] = u"Error in %s object - cannot make a copy of the command. Self = %s";
inline constexpr char16_t SSFNoResultVariable[] = u"Error executing function '%s' - no RESULT variable in parameters list";
inline constexpr char16_t SSFEmptyScript[] =
    u"Error parsing stored function '%s' - empty SQL script. Token.Text = '%s', line = %d, column = %d";
// The function name, then the depth limit as an integer. It is raised as ESFCallTooDeep (12115),
// not under kNestedTooDeep.
inline constexpr char16_t SSFCallTooDeep[] = u"Error executing function '%s' - calls are nested deeper than %d levels";
inline constexpr char16_t SSFInvalidClass[] =
    u"Error - invalid class name = '%s', expected class name = '%s'. Pointer = %s";
// No slots; the text names the properties a caller should check.
inline constexpr char16_t SSFNoSession[] =
    u"Error - active session does not exist. Check DatabaseName, InMemory properties of TMdbQuery / TMdbTable";
inline constexpr char16_t SSFAlterTypeExpectedAt[] = u"Error - the type of ALTER FUNCTION is expected at line %d, column %d";
inline constexpr char16_t SSFAlterTypeExpected[] =
    u"Error - the type of ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFNewNameExpected[] =
    u"Error - new function name in ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFNewScriptExpected[] =
    u"Error - new function script in ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
// Token text, line and column, joined from three literals.
inline constexpr char16_t SSFCallNotParsed[] =
    u"Error - cannot execute function as its call was not parsed correctly. Check function name and parameters. "
    u"Token = '%s', line = %d, column = %d";
inline constexpr char16_t SSFNoDefaultSession[] =
    u"Error - cannot execute function as current SQL processor has no default session. Check SQL script and database "
    u"settings of TMdbQuery. Token = '%s', line = %d, column = %d";
// Table definitions.
inline constexpr char16_t SDDLFieldNameExpected[] = u"Field name expected, but '%s' found at line %d, column %d";
// Table definition texts keep the same layout: the found token, then line and column.
inline constexpr char16_t SDDLFieldTypeExpected[] = u"Field type expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLOptionOrEndExpected[] =
    u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLSizeExpected[] = u"Error - size expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLDecimalExpected[] = u"Decimal constant expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLUnknownFieldType[] = u"Unknown field type '%s' at line %d, column %d";
// The data type that was refused for Autoinc, then line and column.
inline constexpr char16_t SDDLUnsupportedAutoincType[] =
    u"Unsupported Autoinc DataType (%s) found at line %d, column %d";
inline constexpr char16_t SDDLKeywordAfterNotExpected[] =
    u"Keyword NULL expected after NOT, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLNullExpected[] = u"'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d";
// The %s slot names the column. It is raised as EDDLDefaultTwice under code 30299.
inline constexpr char16_t SDDLDefaultTwice[] = u"default value for column '%s' declared twice";
// Two column names: first the column the default tries to read, second the column the default
// belongs to.
inline constexpr char16_t SDDLDefaultNamesColumn[] =
    u"A default value cannot read column '%s' (column '%s')";
inline constexpr char16_t SDDLTableCommentExpected[] =
    u"Error - table comment expected, but ''%s'' found at line %d, column %d";
inline constexpr char16_t SDDLConstraintNameExpected[] =
    u"Constraint name expected, but '%s' found at line %d, column %d";
// Paired with its code 30247 where its text is defined, rather than in the raised-errors list
// below.
inline constexpr TMdbError EDDLCannotCreateTable{30247, u"Cannot create table. Table '%s' already exists"};
inline constexpr char16_t SDDLErrorCreatingTable[] = u"Error creating table: '%s'";
inline constexpr char16_t SDDLErrorDroppingTable[] = u"Error dropping table: '%s'";
inline constexpr char16_t SDDLErrorEmptyTable[] = u"Error in executing EMPTY TABLE SQL statement: %s";
inline constexpr char16_t SDDLErrorAlteringTable[] = u"Error altering teble: '%s'";
inline constexpr char16_t SDDLFieldExists[] = u"Field by name '%s' already exists";
inline constexpr char16_t SDDLRestructureError[] = u"Restructure table error: '%s'";
// Names the three keywords accepted at this point; the %s slot is the token found instead.
inline constexpr char16_t SDDLActionExpected[] =
    u"ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLTableDoesNotExist[] = u"Table '%s' does not exist";

// What the processor cannot run yet: kMdbQueryNotAvailableCode (30900) naming it (raised by operators
// and statements alike; defined with the statements).
[[noreturn]] void RaiseSQLNotAvailable(const String& What);

// ---- raised errors --------------------------------------------------------------------------------
// Each native code the module raises, with its one text, ordered by code. A code names one raise site
// (or one failure raised from several places), so a reported code leads straight to where it was raised.
inline constexpr char16_t SMdbEmptyFieldListItemCount[] = u"Empty field list, item count = %d";
// No slots. Two codes raise this text, 12230 and 30144.
inline constexpr char16_t SMdbSearchConditionIsNotApplicable[] = u"Search condition is not applicable";
// Six strings, each after a line break: table name, database name, session name, the InMemory flag
// as text, the sub-query's SQL and the inner error's text.
inline constexpr TMdbError EMdbCannotOpenTableOrSubQuery{
    10303, u"Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = %s\r\nInMemory = %s\r\nSubQuery SQL: \r\n%s\r\nError: \r\n%s"};
// Texts used here but not defined in this header, such as SMdbCannotFindFieldByName, come from the
// runtime and storage headers included at the top.
inline constexpr TMdbError EMdbCannotFindFieldByName10305{10305, SMdbCannotFindFieldByName};
inline constexpr TMdbError EMdbInvalidFieldLink{10309, u"Invalid field link: table name = %s, FieldNo = %d"};
// The %s slot is the column name that matched more than one input.
inline constexpr TMdbError EMdbColumnNameIsAmbiguous{10311, u"Column name '%s' is ambiguous"};
inline constexpr TMdbError ESQLInvalidJoinField10331{10331, SSQLInvalidJoinField};
inline constexpr TMdbError ESQLInvalidJoinField10332{10332, SSQLInvalidJoinField};
// Three codes, 10333, 10337 and 10339, raise the item-count text, each with the count as its one
// integer.
inline constexpr TMdbError EMdbEmptyFieldListItemCount10333{10333, SMdbEmptyFieldListItemCount};
inline constexpr TMdbError EMdbEmptyFieldListItemCount10337{10337, SMdbEmptyFieldListItemCount};
inline constexpr TMdbError EMdbDifferentListsLength10338{10338, SMdbDifferentListsLength};
inline constexpr TMdbError EMdbEmptyFieldListItemCount10339{10339, SMdbEmptyFieldListItemCount};
// Two column names, one from each side of the set operation, as strings.
inline constexpr TMdbError EMdbSetOperationNoCommonType{
    10340, u"Columns '%s' and '%s' of the set operation have no common type"};
// COALESCE (and IFNULL), ISNULL and CASE: the types of two of its values, then the function.
inline constexpr TMdbError EExprNoCommonType{10341, u"Values of types '%s' and '%s' have no common type in %s"};
// The table name, then the field name.
inline constexpr TMdbError EMdbFieldNotInGroupBy{
    10342, u"Field is not included in GROUP BY list. Table name = '%s', Field name = '%s'"};
inline constexpr TMdbError ESQLInvalidJoinField10343{10343, SSQLInvalidJoinField};
inline constexpr TMdbError EMdbSubQueryWithoutArgument{10850, u"Error parsing subquery - no argumnet passed"};
inline constexpr TMdbError EMdbNilPointer11300{11300, SMdbNilPointer};
// Takes only line and column.
inline constexpr TMdbError EMdbIntoAfterFrom{
    11337, u"INTO clause should be before FROM, line %d, column %d"};
inline constexpr TMdbError EExprNoChildren{11338, SExprNoChildren};
inline constexpr TMdbError EExprCannotConvertBLOB{11344, SExprCannotConvertBLOB};
// A constant BLOB must be written as a quoted string; the %s slot shows what stood there instead.
inline constexpr TMdbError EMdbBLOBValueQuotedExpected{
    11346, u"Const BLOB value as quoted string expected, but '%s' found at line %d, column %d"};
inline constexpr TMdbError EMdbBLOBValueFormatExpected{
    11347, u"BLOB value format expected, but '%s' found at line %d, column %d"};
// All three INSERT ... SELECT errors carry code 11350. The code says the statement stored nothing,
// and the text shows which detail was known: the whole failure, a value, or a row.
inline constexpr TMdbError EDmlInsertSelectFailed{11350, SDmlInsertSelectFailed};
inline constexpr TMdbError EDmlInsertSelectValueRefused{11350, SDmlInsertSelectValueRefused};
inline constexpr TMdbError EDmlInsertSelectRowRefused{11350, SDmlInsertSelectRowRefused};
// The %d slot is the index count that was refused.
inline constexpr TMdbError EMdbInvalidIndexCount{11385, u"Invalid index count = %d"};
// Table name, field name and field number: two strings and an integer.
inline constexpr TMdbError EMdbEmptyFieldDisplayName{
    11500, u"Error - empty field display name, table name = %s, field name = %s, field no = %d"};
inline constexpr TMdbError EDDLTableDoesNotExist11505{11505, SDDLTableDoesNotExist};
inline constexpr TMdbError EDmlCannotFindField{11590, SDmlCannotFindField};
inline constexpr TMdbError EExprUnknownDatePart11602{11602, SExprUnknownDatePart};
inline constexpr TMdbError EExprArgumentExpectedInFunction{11606, SExprArgumentExpectedInFunction};
inline constexpr TMdbError EExprInvalidHexFormat{11643, SExprInvalidHexFormat};
// The sub-query's SQL follows a line break after the message.
inline constexpr TMdbError EMdbParsingSubQueryInvalidSQL{
    11656, u"Error parsing sub-query - invalid SQL statement: \r\n%s"};
inline constexpr TMdbError EMissingRightParenthesis11657{11657, SMissingRightParenthesis};
// FieldNo, then the number of fields. ORDER BY 5 over three columns fills in FieldNo = 5 and
// number of fields = 3.
inline constexpr TMdbError EMdbInvalidOrderByFieldNumber{
    11666, u"Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d"};
// The index name first, the table name second.
inline constexpr TMdbError EMdbIndexNotInTable{11667, u"Error - index '%s' does not exist in table '%s'"};
inline constexpr TMdbError EExprBlankCommand11748{11748, SExprBlankCommand};
inline constexpr TMdbError EExprBlankCommand11752{11752, SExprBlankCommand};
inline constexpr TMdbError EMdbFieldNotFound11764{11764, SMdbFieldNotFound};
// UnionType as an integer, then three strings. Code 11985 names the left input and 11986 the
// right, so the code alone tells which side of the set operation failed.
inline constexpr TMdbError EMdbSelectUnionFailed11985{
    11985, u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, LeftAO.ClassName = %s, LeftAO = %s"};
inline constexpr TMdbError EMdbSelectUnionFailed11986{
    11986, u"Error in executing SELECT statement (UnionType = %d): ClassName = %s, RightAO.ClassName = %s, RightAO = %s"};
inline constexpr TMdbError EExprBlankCommand12021{12021, SExprBlankCommand};
inline constexpr TMdbError EExprBlankCommand12022{12022, SExprBlankCommand};
inline constexpr TMdbError EExprTokenExpected12023{12023, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected12025{12025, SExprTokenExpected};
inline constexpr TMdbError ESFLeftParenthesisExpected12028{12028, SSFLeftParenthesisExpected};
// Uses the five-slot text that ends with the left and right parenthesis counts.
inline constexpr TMdbError ESFRightParenthesisNotFound{12029, SSFRightParenthesisNotFound};
inline constexpr TMdbError ESFTypeExpected{12031, SSFTypeExpected};
inline constexpr TMdbError EExprTokenExpected12032{12032, SExprTokenExpected};
inline constexpr TMdbError ESFSizeExpected12033{12033, SSFSizeExpected};
inline constexpr TMdbError ESFSizeExpected12034{12034, SSFSizeExpected};
inline constexpr TMdbError ESFRightParenthesisExpected12035{12035, SSFRightParenthesisExpected};
inline constexpr TMdbError ESFRightParenthesisExpected12036{12036, SSFRightParenthesisExpected};
inline constexpr TMdbError ESFDefaultExpected12038{12038, SSFDefaultExpected};
inline constexpr TMdbError ESFDefaultExpected12039{12039, SSFDefaultExpected};
inline constexpr TMdbError ESFResultTypeExpected{12041, SSFResultTypeExpected};
inline constexpr TMdbError ESFResultSizeExpected{12042, SSFResultSizeExpected};
inline constexpr TMdbError ESQLUnexpectedToken12043{12043, SSQLUnexpectedToken};
inline constexpr TMdbError EExprTokenExpected12044{12044, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected12048{12048, SExprTokenExpected};
inline constexpr TMdbError ESFRedeclared{12054, SSFRedeclared};
// The variable's name only, raised under code 12055.
inline constexpr TMdbError EQryVariableNotDefined{12055, SQryVariableNotDefined};
inline constexpr TMdbError EExprTokenExpected12059{12059, SExprTokenExpected};
inline constexpr TMdbError ESQLUnexpectedToken12061{12061, SSQLUnexpectedToken};
inline constexpr TMdbError ESFLeftParenthesisExpected12064{12064, SSFLeftParenthesisExpected};
inline constexpr TMdbError ESFRightParenthesisExpected12065{12065, SSFRightParenthesisExpected};
inline constexpr TMdbError EMdbNilPointer12094{12094, SMdbNilPointer};
inline constexpr TMdbError ESFMissingParameter{12097, SSFMissingParameter};
inline constexpr TMdbError ESFCommaExpected{12098, SSFCommaExpected};
inline constexpr TMdbError EMdbNilPointer12100{12100, SMdbNilPointer};
inline constexpr TMdbError EMdbErrorParsingStoredFunction12103{12103, SMdbErrorParsingStoredFunction};
inline constexpr TMdbError ESFEmptyScript{12112, SSFEmptyScript};
inline constexpr TMdbError ESFCreateInBody{12113, SSFCreateInBody};
inline constexpr TMdbError ESFInvalidParamCount12114{12114, SSFInvalidParamCount};
inline constexpr TMdbError ESFCallTooDeep{12115, SSFCallTooDeep};
inline constexpr TMdbError ESFNoResultVariable{12117, SSFNoResultVariable};
inline constexpr TMdbError EMdbNilPointer12118{12118, SMdbNilPointer};
inline constexpr TMdbError ESFInvalidParamCount12119{12119, SSFInvalidParamCount};
inline constexpr TMdbError EMdbNilPointer12120{12120, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12122{12122, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12124{12124, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12125{12125, SMdbNilPointer};
inline constexpr TMdbError ESFInvalidTokenType12162{12162, SSFInvalidTokenType};
inline constexpr TMdbError ESFFunctionNameExpected12165{12165, SSFFunctionNameExpected};
inline constexpr TMdbError ESFFunctionNameExpected12178{12178, SSFFunctionNameExpected};
inline constexpr TMdbError ESFInvalidTokenType12179{12179, SSFInvalidTokenType};
inline constexpr TMdbError EMdbCannotFindFunction12182{12182, SMdbCannotFindFunction};
inline constexpr TMdbError EMdbNilPointer12184{12184, SMdbNilPointer};
inline constexpr TMdbError EMdbAssignInvalidSource12185{12185, SMdbAssignInvalidSource};
inline constexpr TMdbError ESFCannotCopyCommand{12186, SSFCannotCopyCommand};
inline constexpr TMdbError EMdbNilPointer12187{12187, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12189{12189, SMdbNilPointer};
inline constexpr TMdbError EMdbAssignInvalidSource12190{12190, SMdbAssignInvalidSource};
inline constexpr TMdbError EMdbNilPointer12191{12191, SMdbNilPointer};
inline constexpr TMdbError EMdbAssignInvalidSource12192{12192, SMdbAssignInvalidSource};
inline constexpr TMdbError ESFFunctionNameExpected12210{12210, SSFFunctionNameExpected};
inline constexpr TMdbError ESFInvalidTokenType12211{12211, SSFInvalidTokenType};
inline constexpr TMdbError ESFAlterTypeExpectedAt{12212, SSFAlterTypeExpectedAt};
inline constexpr TMdbError EMdbNilPointer12217{12217, SMdbNilPointer};
// Only line and column, as with SSFAlterTypeExpectedAt under code 12212.
inline constexpr TMdbError EMdbAlterFunctionType{
    12229, u"Error - error in ALTER FUNCTION, the type is not parsed at line %d, column %d"};
inline constexpr TMdbError EMdbSearchConditionIsNotApplicable12230{12230, SMdbSearchConditionIsNotApplicable};
inline constexpr TMdbError ESFCannotParseCommand{12238, SSFCannotParseCommand};
inline constexpr TMdbError EMdbNilPointer12241{12241, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12243{12243, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12244{12244, SMdbNilPointer};
inline constexpr TMdbError EExprUnknownOperator12383{12383, SExprUnknownOperator};
inline constexpr TMdbError EMdbNilPointer12384{12384, SMdbNilPointer};
inline constexpr TMdbError EExprEmptyString{12389, SExprEmptyString};
inline constexpr TMdbError EExprArgumentExpected{12408, SExprArgumentExpected};
inline constexpr TMdbError EExprCoalesceParametersMissed{12410, SExprCoalesceParametersMissed};
inline constexpr TMdbError EExprCaseParametersMissed{12411, SExprCaseParametersMissed};
inline constexpr TMdbError EMdbNilPointer12422{12422, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12423{12423, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12424{12424, SMdbNilPointer};
// The %s slot is the comparison operator that was written before the sub-query.
inline constexpr TMdbError EMdbInvalidSubQueryComparison{12425, u"Invalid sub-query comparison operator %s"};
inline constexpr TMdbError EMdbNilPointer12426{12426, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12427{12427, SMdbNilPointer};
inline constexpr TMdbError EDmlReadOnlyResult{12431, SDmlReadOnlyResult};
inline constexpr TMdbError EExprUnknownDatePart12442{12442, SExprUnknownDatePart};
inline constexpr TMdbError EDDLTableDoesNotExist12457{12457, SDDLTableDoesNotExist};
inline constexpr TMdbError EDDLErrorEmptyTable{12458, SDDLErrorEmptyTable};
inline constexpr TMdbError EExprBlankCommand12461{12461, SExprBlankCommand};
inline constexpr TMdbError EMdbCannotFindFunction12472{12472, SMdbCannotFindFunction};
inline constexpr TMdbError EMdbCannotFindFunction12473{12473, SMdbCannotFindFunction};
inline constexpr TMdbError EMdbCannotFindFunction12474{12474, SMdbCannotFindFunction};
inline constexpr TMdbError EExprRightParenthesisExpected{12518, SExprRightParenthesisExpected};
inline constexpr TMdbError EExprExpressionExpected12520{12520, SExprExpressionExpected};
inline constexpr TMdbError EExprExpressionExpected12521{12521, SExprExpressionExpected};
inline constexpr TMdbError EExprExpressionExpected12522{12522, SExprExpressionExpected};
inline constexpr TMdbError EExprExpressionExpected12523{12523, SExprExpressionExpected};
inline constexpr TMdbError EExprExpressionExpected12527{12527, SExprExpressionExpected};
// Codes 12528 and 12530 both raise the six-slot text listing the operands, the operator and the
// token.
inline constexpr TMdbError EExprOperandsNotParsed12528{12528, SExprOperandsNotParsed};
inline constexpr TMdbError EExprOperandsNotParsed12530{12530, SExprOperandsNotParsed};
inline constexpr TMdbError EExprExpressionExpected12538{12538, SExprExpressionExpected};
inline constexpr TMdbError EExprTokenExpected12539{12539, SExprTokenExpected};
inline constexpr TMdbError EExprExpressionExpected12540{12540, SExprExpressionExpected};
inline constexpr TMdbError EExprEscapeOneCharacter{12541, SExprEscapeOneCharacter};
inline constexpr TMdbError EExprUnexpectedToken{12548, SExprUnexpectedToken};
inline constexpr TMdbError EExprAggregateNotAvailable{12549, SExprAggregateNotAvailable};
// Raised under code 12550 with the number's written text and its position.
inline constexpr TMdbError EExprNumberFitsNoType{12550, SExprNumberFitsNoType};
inline constexpr TMdbError EExprBlankCommand12585{12585, SExprBlankCommand};
inline constexpr TMdbError EExprUnexpectedEnd12588{12588, SExprUnexpectedEnd};
inline constexpr TMdbError EExprUnexpectedEnd12589{12589, SExprUnexpectedEnd};
inline constexpr TMdbError EExprUnexpectedEnd12590{12590, SExprUnexpectedEnd};
inline constexpr TMdbError EExprUnexpectedEnd12592{12592, SExprUnexpectedEnd};
inline constexpr TMdbError EExprUnexpectedEnd12594{12594, SExprUnexpectedEnd};
inline constexpr TMdbError EExprUnexpectedEnd12596{12596, SExprUnexpectedEnd};
inline constexpr TMdbError EExprUnexpectedEnd12597{12597, SExprUnexpectedEnd};
inline constexpr TMdbError EMdbNilPointer12598{12598, SMdbNilPointer};
inline constexpr TMdbError EExprUnexpectedEnd12600{12600, SExprUnexpectedEnd};
inline constexpr TMdbError EExprBlankCommand12601{12601, SExprBlankCommand};
inline constexpr TMdbError EMdbNilPointer12605{12605, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer10303{10303, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12103{12103, SMdbNilPointer};
inline constexpr TMdbError EMdbNilPointer12182{12182, SMdbNilPointer};
inline constexpr TMdbError EMdbDatePartFromExpected{
    11602, u"FROM or ',' expected, but '%s' found at line %d, column %d"};
inline constexpr TMdbError EExprExpressionExpected12539{12539, SExprExpressionExpected};
inline constexpr TMdbError EMdbPointerIsNil20054{20054, SMdbPointerIsNil};
inline constexpr TMdbError EMdbPointerIsNil20055{20055, SMdbPointerIsNil};
inline constexpr TMdbError EExprInvalidIndexForSearch{20057, SExprInvalidIndexForSearch};
// The %s slot names the type the expression was to be converted to.
inline constexpr TMdbError EExprCannotCastTo{30077, SExprCannotCastTo};
inline constexpr TMdbError EMdbValueIsNull30110{30110, SMdbValueIsNull};
inline constexpr TMdbError EExprCountMismatch{30112, SExprCountMismatch};
inline constexpr TMdbError EMdbFieldNotFound30115{30115, SMdbFieldNotFound};
inline constexpr TMdbError EExprUnknownOperator30116{30116, SExprUnknownOperator};
inline constexpr TMdbError EExprUnexpectedEnd30118{30118, SExprUnexpectedEnd};
inline constexpr TMdbError EExprBlankCommand30119{30119, SExprBlankCommand};
// Code 30120 raises the string-argument text with the function's name as its only slot.
inline constexpr TMdbError EExprNotStringArgument{30120, SExprNotStringArgument};
inline constexpr TMdbError EExprUnknownOperator30121{30121, SExprUnknownOperator};
// Code 30123 carries the REPEAT length text, whose one integer is the length the result would have
// had.
inline constexpr TMdbError EExprRepeatTooLong{30123, SExprRepeatTooLong};
inline constexpr TMdbError EExprUnknownOperator30130{30130, SExprUnknownOperator};
inline constexpr TMdbError EExprUnknownOperator30131{30131, SExprUnknownOperator};
inline constexpr TMdbError EExprNotNumericArgument30132{30132, SExprNotNumericArgument};
inline constexpr TMdbError EExprNotNumericArgument30133{30133, SExprNotNumericArgument};
inline constexpr TMdbError EExprUnknownOperator30134{30134, SExprUnknownOperator};
inline constexpr TMdbError EExprUnexpectedEnd30136{30136, SExprUnexpectedEnd};
inline constexpr TMdbError EMdbSearchConditionIsNotApplicable30144{30144, SMdbSearchConditionIsNotApplicable};
inline constexpr TMdbError EExprBlankCommand30146{30146, SExprBlankCommand};
inline constexpr TMdbError EExprBlankCommand30155{30155, SExprBlankCommand};
inline constexpr TMdbError EExprUnexpectedEnd30161{30161, SExprUnexpectedEnd};
inline constexpr TMdbError EExprTokenExpected30184{30184, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected30188{30188, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected30193{30193, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected30194{30194, SExprTokenExpected};
// The column name as written in ORDER BY, raised under code 30195.
inline constexpr TMdbError EMdbOrderByColumnNotFound{30195, u"Column '%s' from ORDER BY clause not found"};
// No slots.
inline constexpr TMdbError EMdbDatasetAndAONotAssigned{30196, u"Dataset and AO not assigned"};
inline constexpr TMdbError EMdbFieldNotFound30197{30197, SMdbFieldNotFound};
inline constexpr TMdbError EMdbValueIsNull30202{30202, SMdbValueIsNull};
inline constexpr TMdbError EExprBlankCommand30204{30204, SExprBlankCommand};
inline constexpr TMdbError EExprUnexpectedEnd30205{30205, SExprUnexpectedEnd};
inline constexpr TMdbError EExprTokenExpected30206{30206, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected30210{30210, SExprTokenExpected};
inline constexpr TMdbError EExprBlankCommand30216{30216, SExprBlankCommand};
inline constexpr TMdbError EExprTokenExpected30220{30220, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected30221{30221, SExprTokenExpected};
inline constexpr TMdbError EExprTokenExpected30222{30222, SExprTokenExpected};
inline constexpr TMdbError EExprUnexpectedEnd30223{30223, SExprUnexpectedEnd};
inline constexpr TMdbError EExprUnexpectedEnd30224{30224, SExprUnexpectedEnd};
inline constexpr TMdbError EExprBlankCommand30224{30224, SExprBlankCommand};
// Code 30225 takes the statement's name and the clause found in place of WHERE.
inline constexpr TMdbError EDmlOnlyWhere{30225, SDmlOnlyWhere};
inline constexpr TMdbError EDDLErrorCreatingTable{30248, SDDLErrorCreatingTable};
inline constexpr TMdbError EExprBlankCommand30249{30249, SExprBlankCommand};
inline constexpr TMdbError EDDLErrorDroppingTable{30250, SDDLErrorDroppingTable};
inline constexpr TMdbError EExprBlankCommand30251{30251, SExprBlankCommand};
inline constexpr TMdbError EMdbFieldNotFound30259{30259, SMdbFieldNotFound};
inline constexpr TMdbError EExprBlankCommand30261{30261, SExprBlankCommand};
inline constexpr TMdbError EDDLErrorAlteringTable{30265, SDDLErrorAlteringTable};
inline constexpr TMdbError EExprBlankCommand30266{30266, SExprBlankCommand};
inline constexpr TMdbError EMdbNilPointer30277{30277, SMdbNilPointer};
inline constexpr TMdbError EExprTokenExpected30280{30280, SExprTokenExpected};
inline constexpr TMdbError EExprUnknownOperator30287{30287, SExprUnknownOperator};
inline constexpr TMdbError EExprUnexpectedEnd30290{30290, SExprUnexpectedEnd};
// Code 30298 takes two column names: the column read first, the column being defined second.
inline constexpr TMdbError EDDLDefaultNamesColumn{30298, SDDLDefaultNamesColumn};
inline constexpr TMdbError EDDLDefaultTwice{30299, SDDLDefaultTwice};
inline constexpr TMdbError EMdbFieldNotFound30337{30337, SMdbFieldNotFound};
inline constexpr TMdbError EExprUnknownOperator30338{30338, SExprUnknownOperator};
inline constexpr TMdbError EDDLRestructureError{30347, SDDLRestructureError};
inline constexpr TMdbError EDDLFieldExists{30351, SDDLFieldExists};
inline constexpr TMdbError EExprUnexpectedEnd30353{30353, SExprUnexpectedEnd};
inline constexpr TMdbError EExprBlankCommand30354{30354, SExprBlankCommand};
// The field name and type name of a parameter whose value is undefined.
inline constexpr TMdbError EDmlParameterUndefined{30356, SDmlParameterUndefined};
inline constexpr TMdbError EDmlCountMismatch{30358, SDmlCountMismatch};
inline constexpr TMdbError EMdbValueIsNull30359{30359, SMdbValueIsNull};
// Code 30360 takes the count of values, the count of fields, and the table name.
inline constexpr TMdbError EDmlTooManyValues{30360, SDmlTooManyValues};
// Code 30361 takes the statement's name, then the column named twice.
inline constexpr TMdbError EDmlColumnTwice{30361, SDmlColumnTwice};
// The column name, then its type's name. A column of a type whose values have no order is refused
// wherever rows must be sorted or grouped.
inline constexpr TMdbError EMdbColumnHasNoOrder{
    30370, u"Column '%s' of type %s cannot be sorted or grouped: its values have no order"};
