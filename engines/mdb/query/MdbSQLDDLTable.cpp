// CREATE, DROP, EMPTY, ALTER and RENAME TABLE (MdbSQLDDLTable.h).
#include "engines/mdb/query/MdbSQLDDLTable.h"

#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// A table component's own exceptions are wrapped by the statement's code with their whole message,
// but for a value a column refuses (a default outside its bounds): that is refused with the code and
// words an INSERT of the value meets.
template <class F>
void WrapTableErrors(const TMdbError& Error, F&& Body) {
  MdbWrapKeeping(
      Error.Code, Error.Text,
      [](const EMdbException& E) { return E.NativeError == EMdbLowerThan.Code || E.NativeError == EMdbGreaterThan.Code; },
      std::forward<F>(Body));
}

// A restructure reports what it refused in its log: a default its column's bounds exclude is refused
// before it, as the table's own check would (CheckDefaultsWithinBounds).
void RefuseDefaultsOutsideBounds(const TMdbAdvFieldDefs& Defs) {
  TMdbFieldDefs Fields;
  const TMdbIndexDefs NoIndexes;
  TMdbConstraintDefs Constraints;
  EngineDefsFromAdvFieldDefs(Defs, Fields, NoIndexes, Constraints, false);
  CheckDefaultsWithinBounds(Fields, Constraints);
}

std::unique_ptr<TMdbWideStringList> NewNameList() { return std::make_unique<TMdbWideStringList>(0, 10, 100); }

void AssignNames(std::unique_ptr<TMdbWideStringList>& Target, const std::unique_ptr<TMdbWideStringList>& Source) {
  if (!Source) {
    Target.reset();
    return;
  }
  if (!Target) Target = NewNameList();
  Target->Assign(Source.get());
}

}  // namespace

// ==== CREATE TABLE ====================================================================================

TMdbDDLCreateTable::TMdbDDLCreateTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                       TMdbLocalNames* aStoredFunction)
    : TMdbDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
  if (LLex == nullptr) return;
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand30249);
  FIfNotExists = ParseIfExists(12464, 12465);
  ParseTableName();
  ParseFieldDefinitions();
  ParseTableComment();
  Parse();
}

void TMdbDDLCreateTable::ExecSQL(bool, bool, bool&) {
  RowsAffected = 0;
  RefuseInsideTransaction(10838);
  std::unique_ptr<TMdbTable> T = CreateTableComponent();
  // Asked once: another session may make the table between two looks.
  if (T->Exists()) {
    if (FIfNotExists) return;
    throw EMdbException(EDDLCannotCreateTable, {T->TableName()});
  }
  bool Made = false;
  WrapTableErrors(EDDLErrorCreatingTable, [&] {
    AddPrimaryKeyIndex(*T);
    AddUniqueIndexes(*T);
    if (FForeignKeyDefs) T->ForeignKeyDefs().Assign(*FForeignKeyDefs);
    T->SetComment(FComment);
    Made = T->CreateNewTable();
  });
  // Another session's CREATE of the name won since the look above: as if it had come first.
  if (!Made && !FIfNotExists) throw EMdbException(EDDLCannotCreateTable, {T->TableName()});
}

void TMdbDDLCreateTable::Assign(const TMdbSQLCommand* Source) {
  TMdbDDLTableManipulation::Assign(Source);
  FIfNotExists = static_cast<const TMdbDDLCreateTable*>(Source)->FIfNotExists;
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLCreateTable::CreateCopy() const {
  return std::make_unique<TMdbDDLCreateTable>(nullptr, FDatabaseParams, LStoredFunction);
}

// ==== DROP TABLE ======================================================================================

TMdbDDLDropTable::TMdbDDLDropTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                   TMdbLocalNames* aStoredFunction)
    : TMdbDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
  if (LLex == nullptr) return;
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand30251);
  FIfExists = ParseIfExists(0, 12463);
  ParseTableName();
  if (IsWord(rwCASCADE)) {
    FCascade = true;
    ReadNextToken();
  } else if (IsWord(rwRESTRICT)) {
    ReadNextToken();
  }
  Parse();
}

void TMdbDDLDropTable::ExecSQL(bool, bool, bool&) {
  RowsAffected = 0;
  RefuseInsideTransaction(10838);
  std::unique_ptr<TMdbTable> T = CreateTableComponent();
  T->SetExclusive(true);
  WrapTableErrors(EDDLErrorDroppingTable, [&] {
    // Dropping what is not there is an error a script should hear of, unless it said IF EXISTS.
    if (!T->Exists()) {
      if (FIfExists) return;
      throw EMdbException(EDDLTableDoesNotExist12457, {T->TableName()});
    }
    T->DeleteTable(FCascade);
  });
}

void TMdbDDLDropTable::Assign(const TMdbSQLCommand* Source) {
  TMdbDDLTableManipulation::Assign(Source);
  const auto* S = static_cast<const TMdbDDLDropTable*>(Source);
  FCascade = S->FCascade;
  FIfExists = S->FIfExists;
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLDropTable::CreateCopy() const {
  return std::make_unique<TMdbDDLDropTable>(nullptr, FDatabaseParams, LStoredFunction);
}

// ==== EMPTY TABLE =====================================================================================

TMdbDDLEmptyTable::TMdbDDLEmptyTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                     TMdbLocalNames* aStoredFunction)
    : TMdbDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
  if (LLex == nullptr) return;
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand12461);
  FIfExists = ParseIfExists(0, 12462);
  ParseTableName();
  Parse();
}

void TMdbDDLEmptyTable::ExecSQL(bool, bool, bool&) {
  RowsAffected = 0;
  std::unique_ptr<TMdbTable> T = CreateTableComponent();
  if (!T->Exists()) {
    if (FIfExists) return;
    throw EMdbException(EDDLTableDoesNotExist12457, {T->TableName()});
  }
  T->SetExclusive(true);
  WrapTableErrors(EDDLErrorEmptyTable, [&] { T->EmptyTable(); });
}

void TMdbDDLEmptyTable::Assign(const TMdbSQLCommand* Source) {
  TMdbDDLTableManipulation::Assign(Source);
  FIfExists = static_cast<const TMdbDDLEmptyTable*>(Source)->FIfExists;
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLEmptyTable::CreateCopy() const {
  return std::make_unique<TMdbDDLEmptyTable>(nullptr, FDatabaseParams, LStoredFunction);
}

// ==== ALTER TABLE =====================================================================================

TMdbDDLAlterTable::TMdbDDLAlterTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                     TMdbLocalNames* aStoredFunction, TNoParse)
    : TMdbDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction),
      DropColumnNamesList(NewNameList()),
      RenameColumnOldNamesList(NewNameList()),
      RenameColumnNewNamesList(NewNameList()) {}

TMdbDDLAlterTable::TMdbDDLAlterTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                     TMdbLocalNames* aStoredFunction)
    : TMdbDDLAlterTable(Lexer, aDatabaseParams, aStoredFunction, TNoParse{}) {
  if (LLex != nullptr) ParseAlter();
}

TMdbDDLAlterTable::~TMdbDDLAlterTable() = default;

void TMdbDDLAlterTable::ParseAlter() {
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand30261);
  ParseTableName();
  if (FAtEnd) RaiseUnexpectedEnd();
  if (Token.TokenType != tktReservedWord) RaiseTokenError(30253, SDDLActionExpected, Token);
  const auto OpenParenthesis = [&] {
    NextOrEnd();
    if (AtSymbol(tktLeftParenthesis)) {
      bLeftParethesis = true;
      NextOrEnd();
    }
  };
  switch (Token.ReservedWord) {
    case rwADD:
      OpenParenthesis();
      if (IsWord(rwCOLUMN)) {
        AlterType = atAdd;
        NextOrEnd();
      } else if (IsWord(rwPRIMARY)) {
        AlterType = atAddConstraintPrimaryKey;
      } else if (IsWord(rwFOREIGN) || IsWord(rwCONSTRAINT)) {
        AlterType = atAddConstraintForeignKey;
      } else {
        AlterType = atAdd;
      }
      break;
    case rwDROP:
      OpenParenthesis();
      if (IsWord(rwCOLUMN)) {
        AlterType = atDrop;
        NextOrEnd();
      } else if (IsWord(rwCONSTRAINT)) {
        AlterType = atDropConstraint;
        NextOrEnd();
      } else {
        AlterType = atDrop;
      }
      break;
    case rwALTER:
      AlterType = atModify;
      NextOrEnd();
      if (IsWord(rwCOLUMN)) NextOrEnd();
      break;
    case rwMODIFY:
      AlterType = atModify;
      NextOrEnd();
      break;
    case rwRENAME:
      NextOrEnd();
      if (IsWord(rwTO)) {
        AlterType = atRenameTable;
        NextOrEnd();
      } else {
        AlterType = atRenameColumn;
        if (IsWord(rwCOLUMN)) NextOrEnd();
      }
      break;
    default:
      RaiseTokenError(30252, SDDLActionExpected, Token);
  }
  switch (AlterType) {
    case atAdd:
      ParseFieldDefinitions();
      break;
    case atDrop:
      if (AtSymbol(tktLeftParenthesis)) {
        NextOrEnd();
        ParseFieldNameList(DropColumnNamesList);
        if (FAtEnd || !AtSymbol(tktRightParenthesis)) RaiseAtToken(30236, SDDLOptionOrEndExpected);
        ReadNextToken();
      } else {
        ParseFieldNameList(DropColumnNamesList);
      }
      break;
    case atModify:
      if (ParseTableComment()) FModifyComment = true;
      else ParseFieldDefinitions();
      break;
    case atRenameColumn:
      RequireName(30227, SDDLFieldNameExpected);
      RenameColumnOldNamesList->Add(Token.Text, false);
      NextOrEnd();
      if (!IsReservedWord(Token, rwTO)) RaiseExpected(30352, u"TO");
      NextOrEnd();
      RequireName(30227, SDDLFieldNameExpected);
      RenameColumnNewNamesList->Add(Token.Text, false);
      ReadNextToken();
      break;
    case atRenameTable:
      RequireName(30230, SSQLTableNameExpected);
      NewTableName = Token.Text;
      ReadNextToken();
      break;
    case atDropConstraint:
      if (!IsInMask(Token, kNameTokens)) RaiseTokenError(11495, SDDLConstraintNameExpected, Token);
      DropConstraintName = Token.Text;
      if (ReadNextToken()) {
        if (!IsReservedWord(Token, rwRESTRICT) && !IsReservedWord(Token, rwCASCADE))
          RaiseExpected(11496, u"CASCADE or RESTRICT");
        DropConstraintCascade = IsReservedWord(Token, rwCASCADE);
        ReadNextToken();
      }
      break;
    case atAddConstraintPrimaryKey:
      ParsePrimaryKeyConstraint();
      break;
    case atAddConstraintForeignKey:
      if (!ParseForeignKeyConstraint()) RaiseExpected(11467, u"FOREIGN KEY");
      break;
    default:
      break;
  }
  // The closing parenthesis of «ADD (...)» / «DROP (...)» when the clause did not take it itself.
  if (bLeftParethesis && AlterType != atAdd) {
    if (FAtEnd || !AtSymbol(tktRightParenthesis)) RaiseAtToken(30236, SDDLOptionOrEndExpected);
    ReadNextToken();
  }
  // Nothing may follow the action: a second action or a misspelt word would otherwise pass unheard.
  Parse();
}

void TMdbDDLAlterTable::Alter(TMdbTable& Table) {
  switch (AlterType) {
    case atAdd:
      for (std::int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
        const TSQLFieldDef& D = *SQLFieldDefs.GetDef(i);
        if (Table.RestructureFieldDefs().Find(D.FieldName) != nullptr)
          throw EMdbException(EDDLFieldExists, {D.FieldName});
        ApplyFieldDef(*Table.RestructureFieldDefs().AddFieldDef(), D);
      }
      // Keys written with the new columns take effect with them: the list takes the same
      // constraints as CREATE TABLE's, and dropping one unheard would pass a wrong schema as done.
      AddPrimaryKeyIndex(Table, true);
      AddUniqueIndexes(Table, true);
      if (FForeignKeyDefs)
        for (std::int32_t i = 0; i < FForeignKeyDefs->Count(); ++i)
          Table.RestructureForeignKeyDefs().AddForeignKeyDef()->Assign(*FForeignKeyDefs->GetDef(i));
      break;
    case atDrop:
      for (std::int32_t i = 0; i < DropColumnNamesList->Count(); ++i)
        Table.RestructureFieldDefs().DeleteFieldDef(DropColumnNamesList->Strings(i));
      break;
    case atModify:
      for (std::int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
        const TSQLFieldDef& D = *SQLFieldDefs.GetDef(i);
        TMdbAdvFieldDef* Target = Table.RestructureFieldDefs().Find(D.FieldName);
        if (Target == nullptr) throw EMdbException(EMdbFieldNotFound30259, {TableName + u"." + D.FieldName});
        ApplyFieldDef(*Target, D);
      }
      break;
    case atRenameColumn:
      for (std::int32_t i = 0; i < RenameColumnOldNamesList->Count(); ++i)
        Table.RenameField(RenameColumnOldNamesList->Strings(i), RenameColumnNewNamesList->Strings(i));
      return;
    case atRenameTable:
      Table.RenameTable(NewTableName);
      return;
    case atDropConstraint:
      Table.DeleteConstraint(DropConstraintName, DropConstraintCascade);
      return;
    case atAddConstraintPrimaryKey:
      AddPrimaryKeyIndex(Table, true);
      break;
    case atAddConstraintForeignKey:
      if (FForeignKeyDefs)
        for (std::int32_t i = 0; i < FForeignKeyDefs->Count(); ++i) Table.AddForeignKey(FForeignKeyDefs->GetDef(i));
      return;
    default:
      return;
  }
  if (AlterType == atAdd || AlterType == atModify) RefuseDefaultsOutsideBounds(Table.RestructureFieldDefs());
  String Log;
  if (!Table.RestructureTable(Log)) throw EMdbException(EDDLRestructureError, {Log});
}

void TMdbDDLAlterTable::ExecSQL(bool, bool, bool&) {
  RowsAffected = 0;
  RefuseInsideTransaction(AlterType == atRenameTable ? 10839 : AlterType == atRenameColumn ? 11165 : 10838);
  if (FDatabaseParams.Session == nullptr) throw EMdbException(EMdbNilPointer12100);
  std::unique_ptr<TMdbTable> T = CreateTableComponent();
  WrapTableErrors(EDDLErrorAlteringTable, [&] {
    if (FModifyComment) {
      // The database passes over a comment for a table it does not hold: say so, as every other
      // ALTER of a missing table does.
      if (!T->Exists()) throw EMdbException(EDDLTableDoesNotExist12457, {T->TableName()});
      FDatabaseParams.Session->SetTableComment(TableName, FComment);
      return;
    }
    RefuseView(*T);
    T->SetExclusive(true);
    // The table is the statement's from before its structure is read until the change is done: a
    // change another session made in between (a row, an index) would be lost with the old table.
    // Other sessions wait for it meanwhile (MdbTableRestructure.cpp). So are the tables its keys reach
    // and the parents of the keys it adds, whose halves of the keys change with it: all in one turn.
    std::vector<String> Names{T->TableName()};
    if (FForeignKeyDefs)
      for (std::int32_t i = 0; i < FForeignKeyDefs->Count(); ++i) Names.push_back(FForeignKeyDefs->GetDef(i)->ReferencedTableName);
    const TMdbTableKept Kept(*T, Names);
    // Opening loads the table's current structure into the restructure working copies.
    T->Open();
    T->Close();
    Alter(*T);
  });
}

void TMdbDDLAlterTable::Assign(const TMdbSQLCommand* Source) {
  TMdbDDLTableManipulation::Assign(Source);
  const auto* S = static_cast<const TMdbDDLAlterTable*>(Source);
  AlterType = S->AlterType;
  AssignNames(DropColumnNamesList, S->DropColumnNamesList);
  AssignNames(RenameColumnOldNamesList, S->RenameColumnOldNamesList);
  AssignNames(RenameColumnNewNamesList, S->RenameColumnNewNamesList);
  NewTableName = S->NewTableName;
  DropConstraintName = S->DropConstraintName;
  DropConstraintCascade = S->DropConstraintCascade;
  FModifyComment = S->FModifyComment;
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLAlterTable::CreateCopy() const {
  return std::make_unique<TMdbDDLAlterTable>(nullptr, FDatabaseParams, LStoredFunction);
}

// ==== RENAME TABLE ====================================================================================

TMdbDDLRenameTable::TMdbDDLRenameTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                       TMdbLocalNames* aStoredFunction)
    : TMdbDDLAlterTable(Lexer, aDatabaseParams, aStoredFunction, TNoParse{}) {
  if (LLex == nullptr) return;
  // The dispatcher leaves the cursor on RENAME or on its optional TABLE.
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand30354);
  AlterType = atRenameTable;
  ParseTableName();
  if (!IsWord(rwTO)) RaiseExpected(30355, u"TO");
  NextOrEnd();
  RequireName(30230, SSQLTableNameExpected);
  NewTableName = Token.Text;
  ReadNextToken();
  Parse();
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLRenameTable::CreateCopy() const {
  return std::make_unique<TMdbDDLRenameTable>(nullptr, FDatabaseParams, LStoredFunction);
}

}  // namespace mdbsql
