// engines/mdb/components: the component layer of the Mdb database. It owns the session list and the
// sessions, the database component, the dataset component over one engine cursor with its table
// descendant, the field/index/foreign-key definitions the components publish and the all-tables
// stream. It stands on engines/mdb/runtime and engines/mdb/storage and the platform's dataset
// framework (platform/db); it never includes engines/mdb/query (the expressions reach storage through
// the factory the query module installs). The benchmark window (app/) and the query module call it.
//
// This header: the definitions a table component describes a table with, besides the platform's
// TFieldDefs / TIndexDefs and the engine's TMdbFieldDefs / TMdbIndexDefs / TMdbConstraintDefs, and the
// free routines that convert between the three vocabularies. Every conversion rebuilds its target from
// scratch (clear first) unless it says it appends; a conversion that raises leaves its target partly
// rebuilt.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "platform/db/FieldDefs.h"

class TMdbWideStringList;

// The compression a caller chooses for table streams and BLOB columns; mapped one to one onto the
// engine's TMdbCompressionAlgorithm at the boundary.
enum TCompressionAlgorithm : Byte { caNone, caZLIB, caBZIP, caPPM };
TMdbCompressionAlgorithm MapCompressionAlgorithm(TCompressionAlgorithm Value);
TCompressionAlgorithm UnmapCompressionAlgorithm(TMdbCompressionAlgorithm Value);

enum TMdbForeignKeyMatchType : Byte { fkmtDefault, fkmtFull, fkmtPartial };
enum TMdbForeignKeyAction : Byte { fkaDefault, fkaCascade, fkaSetNull, fkaSetDefault, fkaNoAction };

// The engine's stream default block size for BLOB columns.
inline constexpr std::int32_t kDefaultAdvBlobBlockSize = 102400;

class TMdbAdvFieldDef {
 public:
  TMdbAdvFieldDef();
  TMdbAdvFieldDef(const TMdbAdvFieldDef&) = delete;
  TMdbAdvFieldDef& operator=(const TMdbAdvFieldDef&) = delete;
  void Assign(const TMdbAdvFieldDef& Source);

  TMdbVariant* DefaultValue() const { return FDefaultValue.get(); }
  TMdbVariant* MinValue() const { return FMinValue.get(); }
  TMdbVariant* MaxValue() const { return FMaxValue.get(); }

  String Name;
  TMdbAdvancedFieldType DataType = aftUnknown;
  bool Required = false;
  std::int32_t Size = 0;
  Int64 AutoincIncrement = 1;
  Int64 AutoincInitialValue = 0;
  Int64 AutoincMinValue = 0;
  Int64 AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  // The rebuild (RestructureTable) sets the column's counter to AutoincInitialValue, as in a new table,
  // instead of keeping it where it stood: an ALTER TABLE that gives the column INITIALVALUE.
  bool AutoincRestart = false;
  TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
  Byte BlobCompressionMode = 0;
  std::int32_t BlobBlockSize = kDefaultAdvBlobBlockSize;

 private:
  std::unique_ptr<TMdbVariant> FDefaultValue;
  std::unique_ptr<TMdbVariant> FMinValue;
  std::unique_ptr<TMdbVariant> FMaxValue;
};

class TMdbAdvFieldDefs {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(FDefsList.size()); }
  // A position outside the list is a range error (std::out_of_range).
  TMdbAdvFieldDef* GetDef(std::int32_t Index) const { return FDefsList.at(static_cast<std::size_t>(Index)).get(); }
  TMdbAdvFieldDef* AddFieldDef();
  TMdbAdvFieldDef* Add(const String& Name, TMdbAdvancedFieldType DataType, std::int32_t Size, bool Required);
  // 30349 "Field '%s' not found" for an absent name.
  void DeleteFieldDef(const String& FieldName);
  // By name, letter case ignored; -1 when absent.
  std::int32_t IndexOf(std::u16string_view Name) const;
  TMdbAdvFieldDef* Find(std::u16string_view Name) const;
  bool IsVarcharExists() const;
  void Clear() { FDefsList.clear(); }
  void Assign(const TMdbAdvFieldDefs& Source);

 private:
  std::vector<std::unique_ptr<TMdbAdvFieldDef>> FDefsList;
};

class TMdbForeignKeyDef {
 public:
  void Assign(const TMdbForeignKeyDef& Source);

  String Name;
  TMdbForeignKeyMatchType MatchType = fkmtDefault;
  TMdbForeignKeyAction DeleteAction = fkaDefault;
  TMdbForeignKeyAction UpdateAction = fkaDefault;
  String ReferencedTableName;
  // The referencing columns, separated by ";" or ",".
  String Columns;
};

class TMdbForeignKeyDefs {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(FDefsList.size()); }
  // nil outside 0..Count-1.
  TMdbForeignKeyDef* GetDef(std::int32_t Index) const;
  TMdbForeignKeyDef* AddForeignKeyDef();
  std::int32_t IndexOf(std::u16string_view Name) const;
  TMdbForeignKeyDef* Find(std::u16string_view Name) const;
  void Clear() { FDefsList.clear(); }
  void Assign(const TMdbForeignKeyDefs& Source);

 private:
  std::vector<std::unique_ptr<TMdbForeignKeyDef>> FDefsList;
};

// ---- conversions ---------------------------------------------------------------------------------------
void AdvFieldDefsFromFieldDefs(const TFieldDefs& FieldDefs, TMdbAdvFieldDefs& AdvFieldDefs);
void FieldDefsFromAdvFieldDefs(const TMdbAdvFieldDefs& AdvFieldDefs, TFieldDefs& FieldDefs);
void EngineFieldDefsFromFieldDefs(const TFieldDefs& FieldDefs, TMdbFieldDefs& EngineFieldDefs);
void EngineDefsFromAdvFieldDefs(const TMdbAdvFieldDefs& AdvFieldDefs, TMdbFieldDefs& EngineFieldDefs,
                                const TMdbIndexDefs& IndexDefs, TMdbConstraintDefs& ConstraintDefs, bool Temporary);
void ConstraintsFromForeignKeyDefs(const TMdbForeignKeyDefs& ForeignKeyDefs, TMdbConstraintDefs& ConstraintDefs);
// 11418 for a definition without columns.
void ConstraintFromForeignKeyDef(const TMdbForeignKeyDef& Def, TMdbConstraintDefForeignKeyAction& Constraint);
void AdvFieldDefsFromEngineDefs(const TMdbFieldDefs& VisibleFieldDefs, const TMdbFieldDefs& AllFieldDefs,
                                const TMdbConstraintDefs& ConstraintDefs, TMdbAdvFieldDefs& AdvFieldDefs);
void FieldDefsFromEngineDefs(const TMdbFieldDefs& VisibleFieldDefs, const TMdbConstraintDefs& ConstraintDefs,
                             TFieldDefs& FieldDefs);
void ForeignKeyDefsFromConstraints(const TMdbConstraintDefs& ConstraintDefs, TMdbForeignKeyDefs& ForeignKeyDefs,
                                   bool ClearFirst);
void BuildEngineIndexDef(TMdbIndexDef& IndexDef, const String& Name, const String& Fields, TIndexOptions Options,
                         const String& DescFields, const String& CaseInsFields, const TFieldDefs& FieldDefs,
                         const TMdbAdvFieldDefs& AdvFieldDefs);
void EngineIndexDefFromIndexDef(const TIndexDef& Source, TMdbIndexDef& IndexDef, const TFieldDefs& FieldDefs,
                                const TMdbAdvFieldDefs& AdvFieldDefs);
void EngineIndexDefsFromIndexDefs(const TIndexDefs& Source, TMdbIndexDefs& IndexDefs, const TFieldDefs& FieldDefs,
                                  const TMdbAdvFieldDefs& AdvFieldDefs);
void IndexDefsFromEngineIndexDefs(const TMdbIndexDefs& Source, TIndexDefs& IndexDefs);
// Appends the names of Text (separated by ";" or ","; blanks around a name dropped) to the cleared List;
// two separators in a row give an empty name, a separator at the end nothing more.
void SplitFieldList(std::vector<String>& List, std::u16string_view Text);
bool FieldDefsContainName(const TFieldDefs& FieldDefs, std::u16string_view Name);
void RenameReferencedTable(const String& OldName, const String& NewName, TMdbForeignKeyDefs& ForeignKeyDefs);
