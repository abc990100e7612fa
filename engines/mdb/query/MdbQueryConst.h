// The message texts the query processing raises with its native codes. A text the runtime or storage
// already defines is raised under their name (SMdbNilPointer, SMdbFieldNotFound, ...), never again here.
#pragma once

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbStorageConst.h"

// Expressions.
inline constexpr char16_t SExprUnknownOperator[] = u"Unknown operator: '%s'";
inline constexpr char16_t SExprNotStringArgument[] = u"Not string argument in function '%s'";
inline constexpr char16_t SExprEscapeOneCharacter[] =
    u"ESCAPE expects one character, but '%s' found in LIKE at line %d, column %d";
inline constexpr char16_t SExprTypesMismatch[] = u"Types mismatches in SQL function %s: %d, %d";
inline constexpr char16_t SExprInvalidIndexForSearch[] = u"Invalid index for search";
inline constexpr char16_t SExprExpressionExpected[] = u"Expression expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprRightParenthesisExpected[] = u"')' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprLeftParenthesisExpected[] = u"'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprTokenExpected[] = u"Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprUnexpectedEnd[] = u"Unexpected end of SQL command found at line %d, column %d";
inline constexpr char16_t SExprUnexpectedToken[] = u"Unexpected token '%s' after the expression at line %d, column %d";
inline constexpr char16_t SExprNotAvailable[] = u"'%s' is not available in this expression at line %d, column %d";
inline constexpr char16_t SExprOperandsNotParsed[] =
    u"Error parsing operator - some operands not parsed, operand1 = %s, operand2 = %s, operator = '%s', token = %s, "
    u"line = %d, column = %d";
inline constexpr char16_t SExprBlankCommand[] = u"Blank SQL command";
inline constexpr char16_t SExprCountMismatch[] = u"Count of FieldNames (%d) not equal counts of KeyValues (%d)";
inline constexpr char16_t SExprEmptyString[] = u"Empty string passed";
inline constexpr char16_t SExprInvalidIndexNo[] = u"Invalid index No (IndexOf)";
inline constexpr char16_t SSQLNestedTooDeep[] = u"Error - the statement is nested deeper than %d levels";
inline constexpr char16_t SExprRepeatTooLong[] = u"Error - REPEAT result of %d characters is too long";
inline constexpr char16_t SExprCannotConvertBLOB[] = u"Error - cannot convert BLOB value \"%s\", format = %d";
inline constexpr char16_t SExprCannotCastTo[] = u"Cannot convert an expression to specified type: '%s'";
inline constexpr char16_t SExprUnknownDatePart[] = u"Unknown date part '%s' at line %d, column %d";
inline constexpr char16_t SExprParameterCount[] =
    u"Invalid number of parameters in expression. Operator = %s, Children.Count = %d, Expected Children.Count = %d";
inline constexpr char16_t SExprNotNumericArgument[] = u"Not numeric argument in numeric operator '%s'";
inline constexpr char16_t SExprInvalidHexFormat[] = u"Invalid HEX format %d (0 plain, 1 '$', 2 '0x')";
inline constexpr char16_t SExprArgumentExpectedInFunction[] = u"Argument expected in SQL function %s";
inline constexpr char16_t SExprStringArgumentExpected[] =
    u"String argument expected for function '%s', but '%s' found at line %d, column %d";
inline constexpr char16_t SExprArgumentExpected[] = u"Argument expected for function '%s' at line %d, column %d";
inline constexpr char16_t SExprNumericArgumentExpected[] =
    u"Numeric argument expected for function '%s', but '%s' found at line %d, column %d";
inline constexpr char16_t SExprDateFormatExpected[] = u"Const DateFormat string expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SExprCoalesceParametersMissed[] = u"Error - cannot parse COALESCE. Parameters missed at line %d, column %d.";
inline constexpr char16_t SExprCoalesceError[] = u"Error - cannot parse COALESCE parameters at line %d, column %d. Error: \r\n%s";
inline constexpr char16_t SExprCaseParametersMissed[] = u"Error - cannot parse CASE. Parameters missed at line %d, column %d.";
inline constexpr char16_t SExprCaseError[] = u"Error - cannot parse CASE operator at line %d, column %d. Error: \r\n%s";
inline constexpr char16_t SExprNoChildren[] = u"Error - no children in expression node";
inline constexpr char16_t SExprAggregateNotAvailable[] = u"Aggregate '%s' is not available here";

// Statements.
inline constexpr char16_t SSQLUnexpectedToken[] = u"Unexpected token '%s' found at line %d, column %d";
inline constexpr char16_t SSQLTokenExpected[] = u"SQL token expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLTableNameExpected[] = u"Table name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLFieldNameExpected[] = u"Field name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLPseudonymExpected[] = u"Field pseudonym expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLIntegerExpected[] = u"Integer expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLSortSpecExpected[] = u"Sort specification expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLObjectTypeExpected[] =
    u"Object type keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLInvalidJoinField[] =
    u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";

// INSERT, UPDATE and DELETE.
inline constexpr char16_t SDmlValueExpected[] = u"Error parsing parameter '%s' at line %d, column %d";
inline constexpr char16_t SDmlCommaOrParenthesisExpected[] = u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDmlLeftParenthesisExpected[] = u"'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDmlSourceExpected[] =
    u"VALUES, DEFAULT VALUES or a query expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDmlCountMismatch[] = u"Count of column names (%d) differs from count of values (%d)";
inline constexpr char16_t SDmlTooManyValues[] = u"Count of values (%d) exceeds count of fields (%d) in table %s";
inline constexpr char16_t SDmlParameterUndefined[] = u"Parameter Value undefined (FieldName='%s', Type='%s')";
inline constexpr char16_t SDmlInsertSelectFailed[] = u"Error - INSERT from SELECT failed, table name = %s, error log: %s";
inline constexpr char16_t SDmlReadOnlyResult[] = u"Error in SQL %s statement. Read-only dataset returned, TableName = %s";
inline constexpr char16_t SDmlOnlyWhere[] =
    u"Error in SQL %s statement: %s is not allowed, only a WHERE clause may follow the table name";
inline constexpr char16_t SDmlCannotFindField[] = u"Cannot find field %s in table %s";
inline constexpr char16_t SDmlColumnTwice[] = u"Error in SQL %s statement: column '%s' is named more than once";

// Procedural statements and variables.
inline constexpr char16_t SQryInvalidParamIndex[] = u"Error - invalid parameter '%s' index %d, params.count = %d";
inline constexpr char16_t SQryVariableNameExpected[] = u"Error - variable name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SQryVariableNotDefined[] = u"Error - variable '%s' is not defined in this function";
inline constexpr char16_t SQryCannotParseCommand[] = u"Error - cannot parse SQL command, token = '%s', line = %d, column = %d";

// Index, transaction and database statements.
inline constexpr char16_t SSQLIndexKeywordExpected[] = u"'INDEX' keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLIndexNameExpected[] = u"index name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLNotKeywordExpected[] = u"'NOT' keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLExistsKeywordExpected[] = u"'EXISTS' keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLOnKeywordExpected[] = u"'ON' keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSQLDatabaseNameExpected[] =
    u"Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d";

// Views.
inline constexpr char16_t SQryViewNameExpected[] = u"View name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SQryViewColumnSeparatorExpected[] = u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SQryViewNotFound[] = u"View '%s' does not exist";
inline constexpr char16_t SQryCommentExpected[] = u"Error - table comment expected, but ''%s'' found at line %d, column %d";

// Stored functions: definitions, calls and their statements.
inline constexpr char16_t SSFFunctionNameExpected[] = u"Error - function name expected at line %d, column %d";
inline constexpr char16_t SSFInvalidTokenType[] =
    u"Error in SQL statement - invalid token type = %s. Token.Text = %s, line %d, column %d";
inline constexpr char16_t SSFLeftParenthesisExpected[] = u"'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFRightParenthesisExpected[] = u"')' symbol expected, but '%s' found at line %d, column %d";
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
inline constexpr char16_t SSFRedeclared[] = u"Error - identifier '%s' is redeclared";
inline constexpr char16_t SSFCannotParseCommand[] = u"Error - cannot parse SQL command, token = '%s', line = %d, column = %d";
inline constexpr char16_t SSFCreateInBody[] = u"Error - CREATE FUNCTION is not allowed inside function body";
inline constexpr char16_t SSFArgumentExpected[] =
    u"Error - parameter expression, comma or right parenthesis expected, but command is termniated at line %d, column %d";
inline constexpr char16_t SSFCommaExpected[] = u"Error - comma or right parenthesis expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFMissingParameter[] =
    u"Error - missing parameter #%d in function %s. ParamCount = %d, line = %d, column = %d";
inline constexpr char16_t SSFInvalidParamCount[] =
    u"Error executing function '%s' - invalid number of parameters passed: %d. The number of function parameters: %d";
inline constexpr char16_t SSFCannotCopyCommand[] = u"Error in %s object - cannot make a copy of the command. Self = %s";
inline constexpr char16_t SSFNoResultVariable[] = u"Error executing function '%s' - no RESULT variable in parameters list";
inline constexpr char16_t SSFEmptyScript[] =
    u"Error parsing stored function '%s' - empty SQL script. Token.Text = '%s', line = %d, column = %d";
inline constexpr char16_t SSFCallTooDeep[] = u"Error executing function '%s' - calls are nested deeper than %d levels";
inline constexpr char16_t SSFInvalidClass[] =
    u"Error - invalid class name = '%s', expected class name = '%s'. Pointer = %s";
inline constexpr char16_t SSFNoSession[] =
    u"Error - active session does not exist. Check DatabaseName, InMemory properties of TMdbQuery / TMdbTable";
inline constexpr char16_t SSFAlterTypeExpectedAt[] = u"Error - the type of ALTER FUNCTION is expected at line %d, column %d";
inline constexpr char16_t SSFAlterTypeExpected[] =
    u"Error - the type of ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFNewNameExpected[] =
    u"Error - new function name in ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFNewScriptExpected[] =
    u"Error - new function script in ALTER FUNCTION is expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SSFCallNotParsed[] =
    u"Error - cannot execute function as its call was not parsed correctly. Check function name and parameters. "
    u"Token = '%s', line = %d, column = %d";
inline constexpr char16_t SSFNoDefaultSession[] =
    u"Error - cannot execute function as current SQL processor has no default session. Check SQL script and database "
    u"settings of TMdbQuery. Token = '%s', line = %d, column = %d";
// Table definitions.
inline constexpr char16_t SDDLFieldNameExpected[] = u"Field name expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLFieldTypeExpected[] = u"Field type expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLOptionOrEndExpected[] =
    u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLSizeExpected[] = u"Error - size expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLDecimalExpected[] = u"Decimal constant expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLUnknownFieldType[] = u"Unknown field type '%s' at line %d, column %d";
inline constexpr char16_t SDDLUnsupportedAutoincType[] =
    u"Unsupported Autoinc DataType (%s) found at line %d, column %d";
inline constexpr char16_t SDDLKeywordAfterNotExpected[] =
    u"Keyword NULL expected after NOT, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLNullExpected[] = u"'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLDefaultTwice[] = u"default value for column '%s' declared twice";
inline constexpr char16_t SDDLDefaultNamesColumn[] =
    u"A default value cannot read column '%s' (column '%s')";
inline constexpr char16_t SDDLTableCommentExpected[] =
    u"Error - table comment expected, but ''%s'' found at line %d, column %d";
inline constexpr char16_t SDDLConstraintNameExpected[] =
    u"Constraint name expected, but '%s' found at line %d, column %d";
inline constexpr TMdbError EDDLCannotCreateTable{30247, u"Cannot create table. Table '%s' already exists"};
inline constexpr char16_t SDDLErrorCreatingTable[] = u"Error creating table: '%s'";
inline constexpr char16_t SDDLErrorDroppingTable[] = u"Error dropping table: '%s'";
inline constexpr char16_t SDDLErrorEmptyTable[] = u"Error in executing EMPTY TABLE SQL statement: %s";
inline constexpr char16_t SDDLErrorAlteringTable[] = u"Error altering teble: '%s'";
inline constexpr char16_t SDDLFieldExists[] = u"Field by name '%s' already exists";
inline constexpr char16_t SDDLRestructureError[] = u"Restructure table error: '%s'";
inline constexpr char16_t SDDLActionExpected[] =
    u"ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d";
inline constexpr char16_t SDDLTableDoesNotExist[] = u"Table '%s' does not exist";

// What the processor cannot run yet: kMdbQueryNotAvailableCode (30900) naming it (raised by operators
// and statements alike; defined with the statements).
[[noreturn]] void RaiseSQLNotAvailable(const String& What);
