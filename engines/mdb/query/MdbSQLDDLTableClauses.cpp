// The column and table-constraint clauses of the table statements (MdbSQLDDLTable.h).
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/query/MdbSQLDDLTable.h"
#include "engines/mdb/runtime/MdbCompression.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// The token kinds a column type may be written as: a plain, bracketed or back-quoted string, or a
// reserved word, since some type names are keywords of the lexer.
constexpr std::uint16_t kTypeTokens = TokenMask(tktString) | TokenMask(tktBracketedString) |
                                      TokenMask(tktBackQuotedString) | TokenMask(tktReservedWord);

// Compares only the token kind, so it tells nothing at the end of the command; callers test FAtEnd
// first or have just read a token with NextOrEnd, which raises at the end.
bool IsSymbol(const TToken& T, TTokenType Type) { return T.TokenType == Type; }

// Always returns a fresh variant owned by the caller: a nil Source gives an empty one rather than
// a null pointer, so the value pointers of a TSQLFieldDef are never null after a copy.
std::unique_ptr<TMdbVariant> CopyValue(const TMdbVariant* Source) {
  auto V = std::make_unique<TMdbVariant>();
  if (Source != nullptr) V->Assign(Source, true, false);
  return V;
}

// The starting value of DefaultValue, MinValue and MaxValue, and what DEFAULT NULL, NOMINVALUE and
// NOMAXVALUE store.
std::unique_ptr<TMdbVariant> NullValue() {
  auto V = std::make_unique<TMdbVariant>();
  V->SetNull(bftUnknown);
  return V;
}

// The types a size is written for.
bool NeedsSize(TMdbAdvancedFieldType T) {
  // A type listed here must be followed by "(n)" in ParseColumnType; every other type takes no
  // size, and DECIMAL / NUMERIC read their own precision before reaching this test.
  switch (T) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes:
      return true;
    default:
      return false;
  }
}

// The first row of the type table with that SQL name; aftUnknown when none.
TMdbAdvancedFieldType TypeNameToType(const String& Name) {
  // The name is upper-cased before the comparison, so "varchar" and "VarChar" find the same row,
  // which must hold its SqlName in upper case to be found at all.
  const AnsiString U = StringToAnsi(UpperCase(Name));
  for (const TSQLFieldType& Row : SQLFieldTypes)
    if (U == Row.SqlName) return Row.AdvancedFieldType;
  return aftUnknown;
}

// The counter width an AUTOINC column names in its option list.
TMdbAdvancedFieldType AutoincOfWidth(TMdbAdvancedFieldType T) {
  // A plain integer type gives its counter of the same width, an autoinc type gives itself,
  // anything else gives aftUnknown, which ParseAutoincOptions turns into 30295.
  switch (T) {
    case aftShortint: return aftAutoIncShortint;
    case aftSmallint: return aftAutoIncSmallint;
    case aftInteger: return aftAutoInc;
    case aftLargeint: return aftAutoIncLargeint;
    case aftByte: return aftAutoIncByte;
    case aftWord: return aftAutoIncWord;
    case aftCardinal: return aftAutoIncCardinal;
    default: return IsAutoIncAdvancedType(T) ? T : aftUnknown;
  }
}

// Comma-joins the names of the fields Take accepts, in key order; for fields A (DESC), B, C (DESC)
// and Take returning desc, the result is "A,C", and the empty string when none is accepted.
String JoinNames(const std::vector<TMdbIndexField>& Fields, bool (*Take)(const TMdbIndexField&)) {
  String R;
  for (const TMdbIndexField& F : Fields) {
    if (!Take(F)) continue;
    if (!R.empty()) R += u",";
    R += F.FieldName;
  }
  return R;
}

// A generated index name no index definition of the table holds yet.
String FreshIndexName(const String& Prefix, const TIndexDefs& Defs) {
  // Asks MakeUniqueName again for as long as the name it returns is already an index of Defs.
  for (;;) {
    String Name = AnsiToString(MakeUniqueName(StringToAnsi(Prefix)));
    if (Defs.IndexOf(Name) < 0) return Name;
  }
}

}  // namespace

// ==== TSQLFieldDef ===================================================================================

TSQLFieldDef::TSQLFieldDef() : DefaultValue(NullValue()), MinValue(NullValue()), MaxValue(NullValue()) {}

// Copies every attribute together with its "new" flag, so a copy applied through ApplyFieldDef
// changes exactly what the original would.
void TSQLFieldDef::Assign(const TSQLFieldDef* Source) {
  if (Source == nullptr) throw EMdbException(EMdbNilPointer12187);
  // Copying a definition onto itself does nothing.
  if (Source == this) return;
  FieldName = Source->FieldName;
  newFieldType = Source->newFieldType;
  FieldType = Source->FieldType;
  newLength = Source->newLength;
  Length = Source->Length;
  newRequired = Source->newRequired;
  Required = Source->Required;
  newAutoincIncrement = Source->newAutoincIncrement;
  AutoincIncrement = Source->AutoincIncrement;
  newAutoincLastValue = Source->newAutoincLastValue;
  AutoincLastValue = Source->AutoincLastValue;
  newAutoincMinValue = Source->newAutoincMinValue;
  AutoincMinValue = Source->AutoincMinValue;
  newAutoincMaxValue = Source->newAutoincMaxValue;
  AutoincMaxValue = Source->AutoincMaxValue;
  newAutoincCycled = Source->newAutoincCycled;
  AutoincCycled = Source->AutoincCycled;
  newBlobBlockSize = Source->newBlobBlockSize;
  BlobBlockSize = Source->BlobBlockSize;
  newBlobCompressionAlgorithm = Source->newBlobCompressionAlgorithm;
  BlobCompressionAlgorithm = Source->BlobCompressionAlgorithm;
  newBlobCompressionMode = Source->newBlobCompressionMode;
  BlobCompressionMode = Source->BlobCompressionMode;
  newDefaultValue = Source->newDefaultValue;
  // Each value goes through CopyValue, so the copy holds variants of its own and a later change to
  // one definition's DefaultValue, MinValue or MaxValue leaves the other's alone.
  DefaultValue = CopyValue(Source->DefaultValue.get());
  newMinValue = Source->newMinValue;
  MinValue = CopyValue(Source->MinValue.get());
  newMaxValue = Source->newMaxValue;
  MaxValue = CopyValue(Source->MaxValue.get());
  newPrimaryKey = Source->newPrimaryKey;
  PrimaryKey = Source->PrimaryKey;
  newUnique = Source->newUnique;
  Unique = Source->Unique;
}

// The list owns the new definition; its values start null and the pointer stays valid until Clear,
// since growing the vector moves only the unique_ptrs.
TSQLFieldDef* TSQLFieldDefs::AddCreated() { return FItems.emplace_back(std::make_unique<TSQLFieldDef>()).get(); }

// The self check is needed: Clear would empty the source before anything was copied from it.
void TSQLFieldDefs::Assign(const TSQLFieldDefs& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& D : Source.FItems) AddCreated()->Assign(D.get());
}

// ==== TMdbDDLTableManipulation =======================================================================

TMdbDDLTableManipulation::TMdbDDLTableManipulation(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                                   TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction),
      UniqueFields(std::make_unique<TMdbWideStringList>(0, 10, 100)) {}

TMdbDDLTableManipulation::~TMdbDDLTableManipulation() = default;

// A statement's last clause leaves the cursor on the token after it, so any token still current
// here was not read by a clause and is reported by its text.
void TMdbDDLTableManipulation::Parse() {
  if (!FAtEnd) RaiseTokenError(30246, SSQLUnexpectedToken, Token);
}

// Source must be a TMdbDDLTableManipulation, since the cast is unchecked; foreign-key definitions
// are made on demand or dropped so the copy has them exactly when the source does.
void TMdbDDLTableManipulation::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbDDLTableManipulation*>(Source);
  if (S->FForeignKeyDefs) {
    if (!FForeignKeyDefs) FForeignKeyDefs = std::make_unique<TMdbForeignKeyDefs>();
    FForeignKeyDefs->Assign(*S->FForeignKeyDefs);
  } else {
    FForeignKeyDefs.reset();
  }
  SQLFieldDefs.Assign(S->SQLFieldDefs);
  PrimaryIndexName = S->PrimaryIndexName;
  PrimaryKeyFields = S->PrimaryKeyFields;
  // UniqueFields is made in the constructor and never reset, so it can be assigned without a test.
  UniqueFields->Assign(S->UniqueFields.get());
  bLeftParethesis = S->bLeftParethesis;
  FComment = S->FComment;
  TableAlias = S->TableAlias;
}

// At the end of the command the error is the unexpected end rather than a message naming a token
// that is not there; otherwise the message carries the current token's text, line and column.
void TMdbDDLTableManipulation::RaiseExpected(int Code, const char16_t* Expected) const {
  if (FAtEnd) RaiseUnexpectedEnd();
  throw EMdbException(Code, SExprTokenExpected, {String(Expected), Token.Text, Token.LineNum, Token.ColumnNum});
}

// Rewinds the lexer; FAtEnd follows whether that token exists, so rewinding to a token past the
// last leaves the statement at its end.
void TMdbDDLTableManipulation::ReturnTo(std::int32_t TokenNo) {
  FAtEnd = !LLex->SetCurrentTokenNo(TokenNo, Token);
}

// Reads the next token; with Signed, "INCREMENT - 5" takes "-" as Sign, moves on to "5" and
// converts "-5" to -5. A non-integer token raises 30292, a number past Int64 raises 30291, and the
// cursor stays on the number.
Int64 TMdbDDLTableManipulation::ParseInteger(bool Signed) {
  // A sign is a token of its own: a counter may count down, from or to a negative value, as the
  // table script writes it.
  NextOrEnd();
  String Sign;
  if (Signed && (IsTokenText(Token, u"-") || IsTokenText(Token, u"+"))) {
    Sign = Token.Text;
    NextOrEnd();
  }
  if (!IsInMask(Token, TokenMask(tktInt))) RaiseTokenError(30292, SSQLIntegerExpected, Token);
  Int64 V = 0;
  if (!TryStrToInt64(Sign + Token.Text, V)) RaiseTokenError(30291, SSQLIntegerExpected, Token);
  return V;
}

// Without bLeftParethesis the current token must be "(" and each item begins with a read of its
// name; with it the "(" was already passed and the current token is the first name. An empty "()"
// therefore raises 30227, since ")" is no name.
void TMdbDDLTableManipulation::ParseFieldDefinitions() {
  if (!bLeftParethesis && (FAtEnd || !IsSymbol(Token, tktLeftParenthesis)))
    RaiseExpected(30226, u"(");
  bool First = true;
  for (;;) {
    if (FAtEnd) RaiseUnexpectedEnd();
    if (IsSymbol(Token, tktRightParenthesis)) {
      ReadNextToken();
      return;
    }
    if (!(First && bLeftParethesis)) ExpectNextToken(kNameOrReservedTokens, 30227, SDDLFieldNameExpected);
    else if (!IsInMask(Token, kNameOrReservedTokens)) RaiseTokenError(30227, SDDLFieldNameExpected, Token);
    First = false;
    // A table constraint is tried before a column: when neither starts one, both leave the cursor
    // where it was, so the same token is then taken as the new column's name.
    if (ParsePrimaryKeyConstraint() || ParseForeignKeyConstraint()) {
      // After a constraint only "," or ")" may follow; a column option written after one is
      // refused.
      if (FAtEnd) RaiseUnexpectedEnd();
      if (!IsSymbol(Token, tktComma) && !IsSymbol(Token, tktRightParenthesis))
        RaiseTokenError(30229, SDDLOptionOrEndExpected, Token);
      continue;
    }
    // The definition is collected in SQLFieldDefs, in the order the columns are written, with the
    // name token's text as given.
    TSQLFieldDef& Def = *SQLFieldDefs.AddCreated();
    Def.FieldName = Token.Text;
    ExpectNextToken(kTypeTokens, 30228, SDDLFieldTypeExpected);
    ParseColumnType(Def);
    // Column options until the item ends. A word that starts no option is refused: skipping it would
    // take a misspelt NOT NULL or a column-level REFERENCES as written and drop it unnoticed.
    for (;;) {
      if (FAtEnd) RaiseUnexpectedEnd();
      if (IsSymbol(Token, tktComma) || IsSymbol(Token, tktRightParenthesis)) break;
      // Only a reserved word can start an option; a name or literal here raises 30229 naming that
      // token.
      if (Token.TokenType != tktReservedWord) RaiseTokenError(30229, SDDLOptionOrEndExpected, Token);
      switch (Token.ReservedWord) {
        // CONSTRAINT is read by ParseNullability, which takes the constraint name and, when NOT
        // NULL or NULL follows it, that option as well.
        case rwCONSTRAINT:
        case rwNOT:
        case rwNULL:
          ParseNullability(Def);
          break;
        case rwBLOBBLOCKSIZE: {
          const Int64 V = ParseInteger();
          // The value is unsigned, as ParseInteger reads it without a sign, and must fit the
          // 32-bit field; the error names the number's token.
          if (V < INT32_MIN || V > INT32_MAX) RaiseTokenError(30291, SSQLIntegerExpected, Token);
          Def.BlobBlockSize = static_cast<std::int32_t>(V);
          Def.newBlobBlockSize = true;
          NextOrEnd();
          break;
        }
        case rwBLOBCOMPRESSIONMODE: {
          const Int64 V = ParseInteger();
          // The mode is stored in a byte: BLOBCOMPRESSIONMODE 300 raises 30291, 255 is accepted.
          if (V < 0 || V > 255) RaiseTokenError(30291, SSQLIntegerExpected, Token);
          Def.BlobCompressionMode = static_cast<Byte>(V);
          Def.newBlobCompressionMode = true;
          NextOrEnd();
          break;
        }
        case rwBLOBCOMPRESSIONALGORITHM:
          // The algorithm is a name token, looked up upper-cased; the number it gives is limited
          // to caPPM only in ApplyFieldDef.
          NextOrEnd();
          Def.BlobCompressionAlgorithm = CompressionAlgorithmFromName(StringToAnsi(UpperCase(Token.Text)));
          Def.newBlobCompressionAlgorithm = true;
          NextOrEnd();
          break;
        case rwDEFAULT:
          ParseDefault(Def);
          break;
        case rwMINVALUE:
        case rwNOMINVALUE:
          ParseBound(Def, false);
          break;
        case rwMAXVALUE:
        case rwNOMAXVALUE:
          ParseBound(Def, true);
          break;
        case rwPRIMARY:
          ParseColumnPrimaryKey(Def);
          break;
        case rwUNIQUE:
          // Besides the column's flag, the name goes into UniqueFields, from which
          // AddUniqueIndexes later makes one unique index for each entry.
          Def.Unique = true;
          Def.newUnique = true;
          UniqueFields->Add(Def.FieldName, false);
          NextOrEnd();
          break;
        default:
          RaiseTokenError(30229, SDDLOptionOrEndExpected, Token);
      }
    }
  }
}

// On entry the current token is the type name; on return the cursor is on the first token after
// the whole type, its size and any counter options.
void TMdbDDLTableManipulation::ParseColumnType(TSQLFieldDef& Def) {
  // GUID is no row of the type table: it becomes a CHAR(38) column with no size written.
  if (UpperCase(Token.Text) == u"GUID") {
    Def.FieldType = aftChar;
    Def.newFieldType = true;
    Def.Length = 38;
    Def.newLength = true;
    NextOrEnd();
    return;
  }
  // DECIMAL and NUMERIC map to an integer or real type chosen from precision and scale; Length is
  // set to 0 with its flag, so ApplyFieldDef gives the column no size.
  if (IsReservedWord(Token, rwDECIMAL) || IsReservedWord(Token, rwNUMERIC)) {
    NextOrEnd();
    Def.newFieldType = true;
    Def.newLength = true;
    Def.Length = 0;
    // Without a parenthesis the column is INTEGER, and the current token is already the one after
    // the type.
    if (!IsSymbol(Token, tktLeftParenthesis)) {
      Def.FieldType = aftInteger;
      return;
    }
    ExpectNextToken(TokenMask(tktInt), 12517, SDDLSizeExpected);
    // A number past Int64 is refused, not read as 0 (which would make the column the narrowest).
    Int64 Precision = 0;
    if (!TryStrToInt64(Token.Text, Precision)) RaiseTokenError(12517, SDDLSizeExpected, Token);
    Int64 Scale = 0;
    NextOrEnd();
    if (IsSymbol(Token, tktComma)) {
      ExpectNextToken(TokenMask(tktInt), 12519, SDDLSizeExpected);
      if (!TryStrToInt64(Token.Text, Scale)) RaiseTokenError(12519, SDDLSizeExpected, Token);
      ExpectNextToken(TokenMask(tktRightParenthesis), 12520, SExprRightParenthesisExpected);
    } else if (!IsSymbol(Token, tktRightParenthesis)) {
      RaiseExpected(12518, u", or )");
    }
    // A scale above 0 gives a real column; otherwise the precision picks the narrowest integer:
    // NUMERIC(2) gives aftShortint, NUMERIC(5) aftInteger (5 > 4), NUMERIC(10) aftLargeint,
    // NUMERIC(10,2) aftExtended.
    Def.FieldType = Scale > 0 ? aftExtended
                    : Precision <= 2 ? aftShortint
                    : Precision <= 4 ? aftSmallint
                    : Precision <= 9 ? aftInteger
                                     : aftLargeint;
    NextOrEnd();
    return;
  }
  // Every other type is looked up by name in the type table; a name it lacks raises 30232.
  const TMdbAdvancedFieldType T = TypeNameToType(Token.Text);
  if (T == aftUnknown) RaiseTokenError(30232, SDDLUnknownFieldType, Token);
  Def.FieldType = T;
  Def.newFieldType = true;
  // The size must lie between 1 and kMaxFieldSize: VARCHAR(0) raises 30235, as does a size past
  // Int64.
  if (NeedsSize(T)) {
    ExpectNextToken(TokenMask(tktLeftParenthesis), 30233, SExprLeftParenthesisExpected);
    ExpectNextToken(TokenMask(tktInt), 30235, SDDLDecimalExpected);
    Int64 Size = 0;
    // No larger than storage keeps in a column: a table made here must also load from its own stream.
    if (!TryStrToInt64(Token.Text, Size) || Size <= 0 || Size > kMaxFieldSize)
      RaiseTokenError(30235, SDDLDecimalExpected, Token);
    Def.Length = static_cast<std::int32_t>(Size);
    Def.newLength = true;
    ExpectNextToken(TokenMask(tktRightParenthesis), 30236, SDDLOptionOrEndExpected);
  }
  NextOrEnd();
  // Only a counter type takes an option list, and only when "(" follows it directly.
  if (IsAutoIncAdvancedType(T) && IsSymbol(Token, tktLeftParenthesis)) ParseAutoincOptions(Def);
}

// On entry the current token is "("; each round reads the next token, so commas are optional
// between options and a repeated option keeps its last value. An end inside the list raises 30290,
// and the cursor ends after ")".
void TMdbDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
  for (;;) {
    if (!ReadNextToken()) throw EMdbException(EExprUnexpectedEnd30290, {Token.LineNum, Token.ColumnNum});
    if (IsSymbol(Token, tktRightParenthesis)) break;
    if (IsSymbol(Token, tktComma)) continue;
    if (IsReservedWord(Token, rwINCREMENT)) {
      Def.AutoincIncrement = ParseInteger(true);
      Def.newAutoincIncrement = true;
    } else if (IsReservedWord(Token, rwINITIALVALUE)) {
      Def.AutoincLastValue = ParseInteger(true);
      Def.newAutoincLastValue = true;
    } else if (IsReservedWord(Token, rwMINVALUE)) {
      Def.AutoincMinValue = ParseInteger(true);
      Def.newAutoincMinValue = true;
    } else if (IsReservedWord(Token, rwMAXVALUE)) {
      Def.AutoincMaxValue = ParseInteger(true);
      Def.newAutoincMaxValue = true;
    } else if (IsReservedWord(Token, rwCYCLED) || IsReservedWord(Token, rwNOCYCLED)) {
      Def.AutoincCycled = IsReservedWord(Token, rwCYCLED);
      Def.newAutoincCycled = true;
    } else if (IsReservedWord(Token, rwNOMAXVALUE)) {
      // NOMAXVALUE stores the largest Int64 and NOMINVALUE stores 0, not the smallest value of the
      // counter's type.
      Def.AutoincMaxValue = INT64_MAX;
      Def.newAutoincMaxValue = true;
    } else if (IsReservedWord(Token, rwNOMINVALUE)) {
      Def.AutoincMinValue = 0;
      Def.newAutoincMinValue = true;
    } else if (Def.FieldType == aftAutoInc) {
      const TMdbAdvancedFieldType W = AutoincOfWidth(TypeNameToType(Token.Text));
      if (W == aftUnknown) RaiseTokenError(30295, SDDLUnsupportedAutoincType, Token);
      Def.FieldType = W;
    } else {
      RaiseTokenError(30294, SSQLUnexpectedToken, Token);
    }
  }
  NextOrEnd();
}

// NULL is stored as Required false with its flag set, so ALTER TABLE MODIFY can make a required
// column optional again.
void TMdbDDLTableManipulation::ParseNullability(TSQLFieldDef& Def) {
  if (IsReservedWord(Token, rwCONSTRAINT)) {
    // A constraint name before the option it names; the option follows as any other.
    NextOrEnd();
    // A named constraint not followed by NOT or NULL only skips its name; the loop of
    // ParseFieldDefinitions then reads the option after it.
    if (!IsReservedWord(Token, rwNOT) && !IsReservedWord(Token, rwNULL)) {
      if (!IsInMask(Token, kNameTokens)) RaiseTokenError(11495, SDDLConstraintNameExpected, Token);
      NextOrEnd();
      return;
    }
  }
  if (IsReservedWord(Token, rwNOT)) {
    // NOT must be followed by a reserved word (30237) and that word must be NULL (2011).
    ExpectNextToken(TokenMask(tktReservedWord), 30237, SDDLKeywordAfterNotExpected);
    if (!IsReservedWord(Token, rwNULL)) RaiseTokenError(2011, SDDLNullExpected, Token);
    Def.Required = true;
  } else {
    Def.Required = false;
  }
  Def.newRequired = true;
  NextOrEnd();
}

void TMdbDDLTableManipulation::ParseDefault(TSQLFieldDef& Def) {
  NextOrEnd();
  // A second DEFAULT for the same column raises EDDLDefaultTwice naming it, rather than keeping
  // the last.
  if (Def.newDefaultValue) throw EMdbException(EDDLDefaultTwice, {Def.FieldName});
  Def.newDefaultValue = true;
  if (IsReservedWord(Token, rwNULL)) {
    Def.DefaultValue = NullValue();
    NextOrEnd();
    return;
  }
  // The value is parsed as a full expression in the session and parameters of the statement, so a
  // call or an arithmetic expression is accepted as long as it names no column.
  TMdbExpression E(FDatabaseParams.Session, LParams);
  ParseValueExpression(E);
  // A default is evaluated now, with no row: a column it named would be read from nowhere.
  ForEachNode(E.Root(), [&](TMdbExprNode* N) {
    if (auto* F = dynamic_cast<TMdbExprNodeField*>(N))
      throw EMdbException(EDDLDefaultNamesColumn, {F->FFieldName, Def.FieldName});
  });
  auto V = CopyValue(E.GetValue(true));
  // A default no calendar holds (DEFAULT 0 of a DATE column) is refused here, as CAST refuses it:
  // every row it went into would hold a date no read can show. A large kind's default is the bytes a
  // write of it into the column stores, where a cast to a BLOB would keep wide text's UTF-16 units and
  // refuse a binary value for a MEMO. Into a column of a type given here, the default is converted as
  // an INSERT of it into that column converts it, and refused as that INSERT is (a number past the
  // column's range, a text longer than its width): not cut to fit, nor made another refusal.
  if (!V->IsNull()) {
    // The base type is the one the column's advanced type is stored as; a null default is kept as
    // it is for every column.
    const TMdbBaseFieldType Column = AdvancedToBaseFieldType(Def.FieldType);
    if (IsBLOBAdvancedType(Def.FieldType)) {
      HoldAsBlobColumnValue(Column, *V);
    } else if (Def.newFieldType && !IsAutoIncAdvancedType(Def.FieldType)) {
      // A field definition of the column's type and size, used only to convert the default as an
      // insert into that column would.
      TMdbFieldDef F;
      F.SetName(Def.FieldName);
      F.SetFieldDefDataType(Def.FieldType, Def.newLength ? Def.Length : 0);
      CastForColumn(F, *V, true);
      // The conversion for the column may leave another base type; it is then cast once more so
      // the stored default always holds the column's base type.
      if (!V->IsNull() && V->DataType() != Column) CastAsResult(*V, Column);
    } else {
      CastAsResult(*V, Column);
    }
  }
  Def.DefaultValue = std::move(V);
}

// NOMINVALUE and NOMAXVALUE reset the bound to null; otherwise the optional sign and the next
// token are joined and cast from text to the column's base type, so a bound of an INTEGER column
// written "- 5" is held as the integer -5. The cursor ends after the value.
void TMdbDDLTableManipulation::ParseBound(TSQLFieldDef& Def, bool IsMax) {
  std::unique_ptr<TMdbVariant>& Bound = IsMax ? Def.MaxValue : Def.MinValue;
  (IsMax ? Def.newMaxValue : Def.newMinValue) = true;
  if (IsReservedWord(Token, rwNOMINVALUE) || IsReservedWord(Token, rwNOMAXVALUE)) {
    Bound = NullValue();
    NextOrEnd();
    return;
  }
  NextOrEnd();
  // A sign is a token of its own.
  String Text;
  if (IsTokenText(Token, u"-") || IsTokenText(Token, u"+")) {
    Text = Token.Text;
    NextOrEnd();
  }
  Text += Token.Text;
  // The bound is held in the column's own type, so that it compares with the column's values as they
  // are: a text bound of a text column, a real bound of a real column. A byte string meets no value,
  // one of its own kind included: a bound of such a column could only refuse every row it checks.
  const TMdbBaseFieldType Type = AdvancedToBaseFieldType(Def.FieldType);
  // Refused for a byte-string column before any value is made, with both sides of the comparison
  // named as that type.
  if (IsByteStringBaseType(Type)) throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeNameW(Type), BaseFieldTypeNameW(Type)});
  auto V = std::make_unique<TMdbVariant>();
  V->SetAsWideString(Text);
  V->Cast(AdvancedToBaseFieldType(Def.FieldType));
  Bound = std::move(V);
  NextOrEnd();
}

// The options may come in any number and order, the last of each pair winning: "A DESC NOCASE ASC"
// leaves desc false and nocase true. With Expect, the end of the command after an option raises;
// otherwise it ends the list.
void TMdbDDLTableManipulation::ParseKeyOrder(TMdbIndexField& Field, bool Expect) {
  for (;;) {
    if (IsWord(rwASC)) Field.desc = false;
    else if (IsWord(rwDESC)) Field.desc = true;
    else if (IsWord(rwCASE)) Field.nocase = false;
    else if (IsWord(rwNOCASE)) Field.nocase = true;
    else return;
    if (Expect) NextOrEnd();
    else ReadNextToken();
  }
}

void TMdbDDLTableManipulation::ParseColumnPrimaryKey(TSQLFieldDef& Def) {
  NextOrEnd();
  // KEY is optional, so PRIMARY alone marks the column too.
  if (IsReservedWord(Token, rwKEY)) NextOrEnd();
  TMdbIndexField F{Def.FieldName, false, false};
  ParseKeyOrder(F, true);
  Def.PrimaryKey = true;
  Def.newPrimaryKey = true;
  // Column keys and a table PRIMARY KEY share PrimaryKeyFields, so "A INT PRIMARY KEY, B INT
  // PRIMARY KEY" gives one key on A and B, in that order.
  PrimaryKeyFields.push_back(std::move(F));
}

// Reads "[CONSTRAINT name] PRIMARY [KEY] [name] (columns)"; a CONSTRAINT name not followed by
// PRIMARY rewinds to the start and returns False, so ParseForeignKeyConstraint sees CONSTRAINT
// again.
bool TMdbDDLTableManipulation::ParsePrimaryKeyConstraint() {
  const std::int32_t Start = LLex->GetCurrentTokenNo();
  String Name;
  if (IsWord(rwCONSTRAINT)) {
    NextOrEnd();
    if (!IsReservedWord(Token, rwPRIMARY)) {
      Name = Token.Text;
      NextOrEnd();
      if (!IsReservedWord(Token, rwPRIMARY)) {
        ReturnTo(Start);
        return false;
      }
    }
  } else if (!IsWord(rwPRIMARY)) {
    return false;
  }
  NextOrEnd();
  if (IsReservedWord(Token, rwKEY)) NextOrEnd();
  if (!IsSymbol(Token, tktLeftParenthesis)) {
    // A name written after KEY replaces one given after CONSTRAINT.
    Name = Token.Text;
    NextOrEnd();
  }
  if (!IsSymbol(Token, tktLeftParenthesis)) RaiseTokenError(30327, SExprLeftParenthesisExpected, Token);
  // The name stays with the key wherever the constraint stands in the list.
  if (!Name.empty()) PrimaryIndexName = Name;
  for (;;) {
    // Key columns may be reserved words; each may carry ASC, DESC, CASE or NOCASE before the next
    // "," or ")".
    ExpectNextToken(kNameOrReservedTokens, 30244, SDDLFieldNameExpected);
    TMdbIndexField F{Token.Text, false, false};
    NextOrEnd();
    ParseKeyOrder(F, true);
    PrimaryKeyFields.push_back(std::move(F));
    if (IsSymbol(Token, tktRightParenthesis)) break;
    if (!IsSymbol(Token, tktComma)) RaiseTokenError(30245, SDDLOptionOrEndExpected, Token);
  }
  // The cursor moves past ")" with the end allowed; ParseFieldDefinitions then raises the
  // unexpected end, since the list is still open.
  ReadNextToken();
  return true;
}

// Reads "[CONSTRAINT name] FOREIGN KEY [name] (columns) REFERENCES table [MATCH FULL|PARTIAL] [ON
// UPDATE action] [ON DELETE action]"; the columns are kept joined by ";", so (A, B) becomes "A;B".
bool TMdbDDLTableManipulation::ParseForeignKeyConstraint() {
  const std::int32_t Start = LLex->GetCurrentTokenNo();
  String Name;
  if (IsWord(rwCONSTRAINT)) {
    NextOrEnd();
    if (!IsReservedWord(Token, rwFOREIGN)) {
      Name = Token.Text;
      NextOrEnd();
    }
  }
  // A definition is made only for a real FOREIGN KEY: a name read before anything else would leave a
  // key without columns behind.
  if (!IsWord(rwFOREIGN)) {
    ReturnTo(Start);
    return false;
  }
  NextOrEnd();
  if (!IsReservedWord(Token, rwKEY)) RaiseExpected(11467, u"KEY");
  NextOrEnd();
  if (!IsSymbol(Token, tktLeftParenthesis)) {
    Name = Token.Text;
    NextOrEnd();
  }
  if (!IsSymbol(Token, tktLeftParenthesis)) RaiseTokenError(11468, SExprLeftParenthesisExpected, Token);
  if (!FForeignKeyDefs) FForeignKeyDefs = std::make_unique<TMdbForeignKeyDefs>();
  // The definition is added before its columns are read, as soon as FOREIGN KEY is certain.
  TMdbForeignKeyDef& Def = *FForeignKeyDefs->AddForeignKeyDef();
  Def.Name = Name;
  String Columns;
  for (;;) {
    // Unlike key columns, a referencing column must be a name token; a reserved word raises 11469.
    ExpectNextToken(kNameTokens, 11469, SDDLFieldNameExpected);
    if (!Columns.empty()) Columns += u";";
    Columns += Token.Text;
    NextOrEnd();
    if (IsSymbol(Token, tktRightParenthesis)) break;
    if (!IsSymbol(Token, tktComma)) RaiseTokenError(11470, SDDLOptionOrEndExpected, Token);
  }
  Def.Columns = Columns;
  NextOrEnd();
  if (!IsReservedWord(Token, rwREFERENCES)) RaiseExpected(11477, u"REFERENCES");
  // Only the referenced table's name is read: no column list follows it.
  ExpectNextToken(kNameTokens, 11478, SSQLTableNameExpected);
  Def.ReferencedTableName = Token.Text;
  ReadNextToken();
  if (IsWord(rwMATCH)) {
    NextOrEnd();
    if (IsReservedWord(Token, rwFULL)) Def.MatchType = fkmtFull;
    else if (IsReservedWord(Token, rwPARTIAL)) Def.MatchType = fkmtPartial;
    else RaiseExpected(11471, u"FULL or PARTIAL");
    ReadNextToken();
  }
  bool HaveUpdate = false, HaveDelete = false;
  while (IsWord(rwON)) {
    NextOrEnd();
    const bool Update = IsReservedWord(Token, rwUPDATE);
    if (!Update && !IsReservedWord(Token, rwDELETE)) RaiseExpected(11472, u"UPDATE or DELETE");
    // Each of ON UPDATE and ON DELETE may appear once: a second ON UPDATE raises 11473 expecting
    // DELETE, and the other way round.
    if (Update ? HaveUpdate : HaveDelete) RaiseExpected(11473, Update ? u"DELETE" : u"UPDATE");
    (Update ? HaveUpdate : HaveDelete) = true;
    NextOrEnd();
    // Each action written replaces fkaDefault; an action not written keeps whatever the definition
    // already holds.
    TMdbForeignKeyAction Action = fkaDefault;
    if (IsReservedWord(Token, rwCASCADE)) {
      Action = fkaCascade;
    } else if (IsReservedWord(Token, rwSET)) {
      NextOrEnd();
      if (IsReservedWord(Token, rwNULL)) Action = fkaSetNull;
      else if (IsReservedWord(Token, rwDEFAULT)) Action = fkaSetDefault;
      else RaiseExpected(11474, u"NULL or DEFAULT");
    } else if (IsReservedWord(Token, rwNO)) {
      NextOrEnd();
      if (!IsReservedWord(Token, rwACTION)) RaiseExpected(11475, u"ACTION");
      Action = fkaNoAction;
    } else {
      RaiseExpected(11476, u"CASCADE or SET or NO");
    }
    (Update ? Def.UpdateAction : Def.DeleteAction) = Action;
    ReadNextToken();
  }
  return true;
}

// COMMENT NULL stores an empty comment; any other name or keyword token is taken as the comment
// text, and the cursor ends after it.
bool TMdbDDLTableManipulation::ParseTableComment() {
  if (!IsWord(rwCOMMENT)) return false;
  ExpectNextToken(kNameOrReservedTokens, 11963, SDDLTableCommentExpected);
  FComment = IsReservedWord(Token, rwNULL) ? String() : Token.Text;
  ReadNextToken();
  return true;
}

// NotCode 0 reads IF EXISTS; any other value requires NOT first and reports it with NotCode. The
// token after EXISTS must exist, as a name follows it.
bool TMdbDDLTableManipulation::ParseIfExists(int NotCode, int ExistsCode) {
  if (!IsWord(rwIF)) return false;
  if (NotCode != 0) {
    NextOrEnd();
    if (!IsReservedWord(Token, rwNOT)) RaiseExpected(NotCode, u"NOT EXISTS");
  }
  NextOrEnd();
  if (!IsReservedWord(Token, rwEXISTS)) RaiseExpected(ExistsCode, u"EXISTS");
  NextOrEnd();
  return true;
}

void TMdbDDLTableManipulation::ParseViewName(int Code, const char16_t* Message) {
  if (FAtEnd) RaiseUnexpectedEnd();
  // Only name tokens are accepted, so a keyword used as a view name raises Code with Message.
  if (!IsInMask(Token, kNameTokens)) RaiseTokenError(Code, Message, Token);
  TableName = Token.Text;
}

// ==== definitions into a table component =============================================================

std::unique_ptr<TMdbTable> TMdbDDLTableManipulation::CreateTableComponent() const {
  // The component is made without an owner, and the definitions it already held are cleared so
  // that it holds exactly the parsed columns, in their written order.
  auto T = std::make_unique<TMdbTable>(nullptr);
  SetupTableComponent(T.get());
  T->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  T->ClearDefinitions();
  for (std::int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i)
    ApplyFieldDef(*T->AdvFieldDefs().AddFieldDef(), *SQLFieldDefs.GetDef(i));
  return T;
}

// Only attributes whose "new" flag is set are written, so ALTER TABLE MODIFY of one option keeps
// every other attribute of the column; PRIMARY KEY and UNIQUE are not applied here but through the
// index definitions.
void TMdbDDLTableManipulation::ApplyFieldDef(TMdbAdvFieldDef& Target, const TSQLFieldDef& Source) {
  Target.Name = Source.FieldName;
  if (Source.newFieldType) Target.DataType = Source.FieldType;
  // A type written without a size takes none: a column made INTEGER from VARCHAR(10) keeps no size
  // of ten (the types written with one, the texts and bytes, always give theirs).
  if (Source.newLength) Target.Size = Source.Length;
  else if (Source.newFieldType) Target.Size = 0;
  if (Source.newRequired) Target.Required = Source.Required;
  if (Source.newAutoincIncrement) Target.AutoincIncrement = Source.AutoincIncrement;
  // An initial value also marks the counter to restart, so it applies to a counter that already
  // exists.
  if (Source.newAutoincLastValue) {
    Target.AutoincInitialValue = Source.AutoincLastValue;
    Target.AutoincRestart = true;
  }
  if (Source.newAutoincMinValue) Target.AutoincMinValue = Source.AutoincMinValue;
  if (Source.newAutoincMaxValue) Target.AutoincMaxValue = Source.AutoincMaxValue;
  if (Source.newAutoincCycled) Target.AutoincCycled = Source.AutoincCycled;
  if (Source.newBlobBlockSize) Target.BlobBlockSize = Source.BlobBlockSize;
  // A number above caPPM is stored as caPPM.
  if (Source.newBlobCompressionAlgorithm)
    Target.BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(
        std::min<Byte>(Source.BlobCompressionAlgorithm, static_cast<Byte>(caPPM)));
  if (Source.newBlobCompressionMode) Target.BlobCompressionMode = Source.BlobCompressionMode;
  // The values are assigned into the target's own variants, which it keeps; the parsed definition
  // keeps its own.
  if (Source.newDefaultValue) Target.DefaultValue()->Assign(Source.DefaultValue.get(), true, false);
  if (Source.newMinValue) Target.MinValue()->Assign(Source.MinValue.get(), true, false);
  if (Source.newMaxValue) Target.MaxValue()->Assign(Source.MaxValue.get(), true, false);
}

// Without key columns no index is made. The generated prefix joins "C_PK" and every key column
// with "$": columns A and B give "C_PK$A$B", and the desc and nocase lists name only the columns
// with that option, for example "B".
void TMdbDDLTableManipulation::AddPrimaryKeyIndex(TMdbTable& Table, bool RestructureOnly) const {
  if (PrimaryKeyFields.empty()) return;
  String Generated = u"C_PK";
  for (const TMdbIndexField& F : PrimaryKeyFields) Generated += u"$" + F.FieldName;
  const String Fields = JoinNames(PrimaryKeyFields, [](const TMdbIndexField&) { return true; });
  const String Desc = JoinNames(PrimaryKeyFields, [](const TMdbIndexField& F) { return F.desc; });
  const String CaseIns = JoinNames(PrimaryKeyFields, [](const TMdbIndexField& F) { return F.nocase; });
  TIndexDefs& Names = RestructureOnly ? Table.RestructureIndexDefs() : Table.IndexDefs();
  // An explicit constraint name is used as written, with no test against existing indexes; a
  // generated name is checked against the definitions chosen by RestructureOnly.
  const String Name = !PrimaryIndexName.empty() ? PrimaryIndexName : FreshIndexName(Generated, Names);
  const auto AddTo = [&](TIndexDefs& Defs) {
    TIndexDef* D = Defs.Add(Name, Fields, ixPrimary);
    D->SetDescFields(Desc);
    D->SetCaseInsFields(CaseIns);
  };
  if (!RestructureOnly) AddTo(Table.IndexDefs());
  AddTo(Table.RestructureIndexDefs());
}

// One unique index for each UniqueFields entry, with a prefix of "C_Unique$" and the column's
// name; the names already added are consulted on each round, so a later entry never takes a name
// an earlier one got.
void TMdbDDLTableManipulation::AddUniqueIndexes(TMdbTable& Table, bool RestructureOnly) const {
  TIndexDefs& Names = RestructureOnly ? Table.RestructureIndexDefs() : Table.IndexDefs();
  for (std::int32_t i = 0; i < UniqueFields->Count(); ++i) {
    const String Field = UniqueFields->Strings(i);
    const String Name = FreshIndexName(u"C_Unique$" + Field, Names);
    if (!RestructureOnly) Table.IndexDefs().Add(Name, Field, ixUnique);
    Table.RestructureIndexDefs().Add(Name, Field, ixUnique);
  }
}

}  // namespace mdbsql
