// The message texts the query processing raises with its native codes. A text the runtime or storage
// already defines is raised under their name (SMdbNilPointer, SMdbFieldNotFound, ...), never again here.
#pragma once

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/storage/MdbStorageConst.h"

inline constexpr char16_t SMissingRightParenthesis[] = u"Missing symbol ')' at line %d, column %d";
inline constexpr char16_t SUnexpectedRightParenthesis[] = u"Unexpected symbol ')' found at line %d, column %d";
inline constexpr char16_t SUnterminatedString[] = u"Unterminated string at line %d, column %d";
inline constexpr char16_t SInvalidNumericSymbol[] = u"Invalid numeric symbol '%s' at line %d, column %d";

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
