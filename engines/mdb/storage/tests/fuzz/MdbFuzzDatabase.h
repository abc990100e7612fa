// The database the storage harnesses and their seed program work on: a session of the running engine
// on the memory database, holding table "T" (every kind of BLOB chain: zlib, bzip2, PPM and plain, in
// small blocks so that values take several) and table "U" (an index). Reset() brings the database back
// to exactly that, whatever an input left in it.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "platform/sys/CodePage.h"

namespace mdbfuzz {

inline std::vector<Byte> Bytes(TMdbMemoryStream& S) {
  const auto* P = static_cast<const Byte*>(S.Buffer());
  return P ? std::vector<Byte>(P, P + S.Size()) : std::vector<Byte>();
}

class TFuzzDatabase {
 public:
  TFuzzDatabase() {
    sys::SetSystemCodePage(936);
    MdbEngineStartup();
    Session.InMemory = true;
    Session.FDatabaseName = Session.FDatabaseFileName = "MEMORY";
    Session.SetConnected(true);
    MakeTables();
    Baseline = SaveDatabase(acaNone);
  }
  ~TFuzzDatabase() {
    Session.SetConnected(false);
    MdbEngineShutdown();
  }

  std::unique_ptr<TMdbLocalCursor> Cursor(const String& Name) {
    std::unique_ptr<TMdbLocalCursor> C = Session.CreateLocalCursor(Name);
    C->FInMemory = true;
    return C;
  }

  std::vector<Byte> SaveDatabase(TMdbCompressionAlgorithm Alg, Byte Mode = 1) {
    TMdbMemoryStream S;
    Session.SaveDatabaseToStream(&S, Alg, Mode, 0);
    return Bytes(S);
  }
  std::vector<Byte> SaveTable(const String& Name, TMdbCompressionAlgorithm Alg = acaNone, Byte Mode = 1) {
    TMdbMemoryStream S;
    Cursor(Name)->SaveTableToStream(&S, Alg, Mode, 0, false, false);
    return Bytes(S);
  }
  void LoadDatabase(const std::vector<Byte>& In) {
    TMdbMemoryStream S;
    if (!In.empty()) S.Write(In.data(), static_cast<Int64>(In.size()));
    S.SetPosition(0);
    Session.LoadDatabaseFromStream(&S);
  }
  std::vector<String> Tables() {
    TMdbWideStringList List;
    Session.GetTablesList(&List);
    std::vector<String> Out;
    for (std::int32_t i = 0; i < List.Count(); ++i) Out.push_back(List.Strings(i));
    return Out;
  }

  // Reads every value of every row of a table; a value that cannot be shown raises, cleanly.
  void ReadAll(const String& Name) {
    auto C = Cursor(Name);
    C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    C->UseOwnRecordBuffer();
    C->InternalFirst();
    while (C->GetRecordBuffer(grmNext) == grrOK) {
      for (std::int32_t f = 0; f < C->FieldDefs().Count(); ++f) {
        TMdbVariant V;
        try {
          C->GetFieldValue(&V, f, false, true);
        } catch (const Exception&) {
        }
      }
    }
  }

  // Back to T and U as made, nothing else.
  void Reset() {
    for (const String& Name : Tables())
      if (Name != u"T" && Name != u"U") Cursor(Name)->DeleteTable(true);
    LoadDatabase(Baseline);
  }

  TMdbLocalSession Session;
  std::vector<Byte> Baseline;

 private:
  static TMdbFieldDef* Add(TMdbFieldDefs& Fields, const char16_t* Name, TMdbAdvancedFieldType Type, std::int32_t Size = 0) {
    TMdbFieldDef* F = Fields.AddCreated();
    F->SetName(Name);
    F->SetFieldDefDataType(Type, Size);
    return F;
  }
  static void Blob(TMdbFieldDef* F, TMdbCompressionAlgorithm Alg, std::int32_t BlockSize) {
    F->FBLOBCompressionAlgorithm = Alg;
    F->FBLOBCompressionMode = Alg == acaNone ? 0 : 1;
    F->FBLOBBlockSize = BlockSize;
  }
  // Posts the seed's record: one the engine refuses is a fault of the seed itself.
  static void Post(TMdbLocalCursor& C) {
    try {
      C.InternalPost(true);
    } catch (const EMdbRecordRefused&) {
      std::abort();
    }
  }

  void MakeTables() {
    TMdbFieldDefs Fields;
    Add(Fields, u"ID", aftInteger);
    Add(Fields, u"Name", aftString, 10);
    Add(Fields, u"When", aftDateTime);
    Add(Fields, u"Wide", aftWideString, 8);
    Blob(Add(Fields, u"Z", aftWideMemo), acaZLIB, 64);
    Blob(Add(Fields, u"B", aftBlob), acaBZIP, 100);
    Blob(Add(Fields, u"P", aftMemo), acaPPM, 80);
    Blob(Add(Fields, u"R", aftBlob), acaNone, 102400);
    {
      auto C = Cursor(u"T");
      TMdbIndexDefs NoIndexes;
      C->CreateTable(&Fields, &NoIndexes, nullptr);
    }
    auto C = Cursor(u"T");
    C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    C->UseOwnRecordBuffer();
    for (std::int32_t Id = 1; Id <= 3; ++Id) {
      Byte* R = C->CurrentRecordBuffer();
      C->InternalInitRecord(R, true);
      C->SetFieldData(0, &Id, R);
      if (Id != 2) {
        const std::string Name = "row " + std::to_string(Id);
        C->SetFieldData(1, Name.c_str(), R);
        const double When = 45000.5 + Id;
        C->SetFieldData(2, &When, R);
        const std::u16string Wide = u"w\u4E2D" + std::u16string(static_cast<std::size_t>(Id), u'x');
        C->SetFieldData(3, Wide.c_str(), R);
        std::string Text;
        for (int k = 0; k < 40 * Id; ++k) Text += "blob text " + std::to_string(k % 7) + " ";
        for (std::int32_t f = 4; f <= 7; ++f) {
          TMdbStream* S = C->InternalCreateBlobStream(true, f, bomWrite);
          if (f == 4) {
            const std::u16string W(Text.begin(), Text.end());
            S->Write(W.data(), static_cast<Int64>(W.size() * 2));
          } else {
            S->Write(Text.data(), static_cast<Int64>(Text.size()) - f);
          }
          S->SetModified(true);
          C->InternalCloseBLOB(f);
        }
      }
      Post(*C);
    }
    C.reset();

    TMdbFieldDefs Keys;
    Add(Keys, u"K", aftInteger);
    Add(Keys, u"Label", aftWideString, 6);
    TMdbIndexDefs Indexes;
    TMdbIndexDef* I = Indexes.AddCreated();
    I->SetName(u"ByLabel");
    I->FIndexColumns = {{u"Label", 0, 1, 1}};
    {
      auto U = Cursor(u"U");
      U->CreateTable(&Keys, &Indexes, nullptr);
    }
    auto U = Cursor(u"U");
    U->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    U->UseOwnRecordBuffer();
    for (std::int32_t K = 1; K <= 5; ++K) {
      U->InternalInitRecord(U->CurrentRecordBuffer(), true);
      U->SetFieldData(0, &K, U->CurrentRecordBuffer());
      const std::u16string Label = u"k" + std::u16string(1, static_cast<char16_t>(u'a' + (K * 3) % 5));
      U->SetFieldData(1, Label.c_str(), U->CurrentRecordBuffer());
      Post(*U);
    }
  }
};

// The database a harness keeps for all its inputs, made at the first. The engine frees what it
// registered only when shut down: the database goes at exit, before the leak check.
inline TFuzzDatabase* HeldDatabase() {
  static TFuzzDatabase* Held = [] {
    std::atexit([] { delete HeldDatabase(); });
    return new TFuzzDatabase();
  }();
  return Held;
}

}  // namespace mdbfuzz
