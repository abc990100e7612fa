// The stored-function registry of a memory database: names, texts, headers and parsed objects kept in
// step, the lazy parse stored once, objects outliving a drop while a run holds them, the stream block
// and the reuse of parsed objects when a reload brings the same definitions back.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "MdbStorageTestSupport.h"
#include "platform/classes/Streams.h"

// Storage only knows the function by name; the test gives it a body of its own.
class TMdbStoredFunction : public TObject {
 public:
  explicit TMdbStoredFunction(String aName) : Name(std::move(aName)) {}
  String Name;
};

namespace {

// Definitions read "CREATE FUNCTION <name> <anything>"; a text holding "BAD" does not parse.
class TTestManager : public TMdbUnparsedStoredFunctionManager {
 public:
  using TMdbUnparsedStoredFunctionManager::TMdbUnparsedStoredFunctionManager;
  std::atomic<int> Parses{0};

 protected:
  TFunctionPtr ParseDefinitionText(TMdbBaseSession*, const String& SQLScript, String& ErrorText) override {
    ++Parses;
    if (SQLScript.find(u"BAD") != String::npos) {
      ErrorText = u"bad text";
      return nullptr;
    }
    const String Rest = SQLScript.substr(16);
    return std::make_shared<TMdbStoredFunction>(Rest.substr(0, Rest.find(u' ')));
  }
  TFunctionPtr Adopt(TMdbStoredFunction* F) override { return TFunctionPtr(F); }
  String DefinitionName(const TMdbStoredFunction& F) const override { return F.Name; }
  String RenameInDefinition(const String& SQLScript, const String& NewName) const override {
    const String Rest = SQLScript.substr(16);
    return u"CREATE FUNCTION " + NewName + Rest.substr(Rest.find(u' '));
  }
};

TMdbBaseSession* const kNoSession = nullptr;

String Text(const String& Name, const String& Body = u"BEGIN END;") { return u"CREATE FUNCTION " + Name + u" " + Body; }

std::vector<String> Names(TTestManager& M) {
  TMdbWideStringList L;
  M.GetStoredFunctions(&L, nullptr, false);
  std::vector<String> R;
  for (std::int32_t i = 0; i < L.Count(); ++i) R.push_back(L.Strings(i));
  return R;
}

std::vector<Byte> Saved(TTestManager& M) {
  TMemoryStream S;
  M.Save(&S);
  const auto* P = static_cast<const Byte*>(S.Memory());
  return std::vector<Byte>(P, P + S.Size());
}

void LoadInto(TTestManager& M, const std::vector<Byte>& Bytes) {
  TTestManager Staged(nullptr);
  TMemoryStream S;
  S.WriteBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
  S.SetPosition(0);
  Staged.Load(&S, false);
  M.TakeOver(Staged);
}

}  // namespace

class MdbStoredFunctionManagerTest : public MdbStorageTest {};

TEST_F(MdbStoredFunctionManagerTest, RegistryOperationsKeepNamesTextsAndHeadersInStep) {
  TTestManager M(nullptr);
  M.CreateStoredFunction(kNoSession, Text(u"f"));
  M.CreateStoredFunction(kNoSession, Text(u"g"));
  const TMdbStoredFunctionHeader G = M.Header(1);
  struct Case {
    const char* What;
    std::function<void()> Run;
    int Code;
  } Errors[] = {
      {"same name in another case", [&] { M.CreateStoredFunction(kNoSession, Text(u"F")); }, 12175},
      {"text that does not parse", [&] { M.CreateStoredFunction(kNoSession, Text(u"h", u"BAD")); }, 12012},
      {"drop of an unknown name", [&] { M.DropStoredFunction(nullptr, u"h"); }, 12085},
      {"alter of an unknown name", [&] { M.AlterStoredFunction(nullptr, u"h", Text(u"h")); }, 12206},
      {"alter to a text that does not parse", [&] { M.AlterStoredFunction(nullptr, u"f", Text(u"f", u"BAD")); }, 12207},
      {"rename of an unknown name", [&] { M.AlterStoredFunctionRename(nullptr, u"h", u"k"); }, 12222},
      {"rename to a taken name", [&] { M.AlterStoredFunctionRename(nullptr, u"f", u"G"); }, 12175},
  };
  for (const Case& C : Errors) {
    EXPECT_EQ(NativeCodeOf(C.Run), C.Code) << C.What;
    EXPECT_EQ(Names(M), (std::vector<String>{u"f", u"g"})) << C.What;
    EXPECT_EQ(M.FindStoredFunction(u"f"), Text(u"f")) << C.What;
  }
  EXPECT_EQ(M.State(), 2u);

  // A rename keeps the function's place and writes the new name into its text.
  M.AlterStoredFunctionRename(nullptr, u"f", u"F2");
  EXPECT_EQ(M.FindStoredFunction(u"f"), String());
  EXPECT_EQ(M.FindStoredFunction(u"f2"), Text(u"F2"));
  EXPECT_EQ(M.Header(0).SQLCRC, NameCRC32Wide(Text(u"F2"), false));
  // A rename to the function's own name in another case is no clash.
  M.AlterStoredFunctionRename(nullptr, u"F2", u"f2");
  EXPECT_EQ(Names(M), (std::vector<String>{u"f2", u"g"}));

  // An alter keeps the creation date and the name; the text's CRC is taken upper-cased.
  M.AlterStoredFunction(nullptr, u"g", Text(u"g", u"BEGIN x; END;"));
  EXPECT_EQ(M.Header(1).CreationDate, G.CreationDate);
  EXPECT_EQ(M.Header(1).NameCRC, G.NameCRC);
  EXPECT_EQ(M.Header(1).SQLCRC, NameCRC32Wide(Text(u"g", u"BEGIN x; END;"), true));

  // A drop moves the later functions down and steps State.
  M.DropStoredFunction(nullptr, u"F2");
  EXPECT_EQ(Names(M), (std::vector<String>{u"g"}));
  EXPECT_EQ(M.Header(0).NameCRC, G.NameCRC);
  EXPECT_EQ(M.State(), 3u);
  String SQL = u"X";
  M.ExportStoredFunctionsToSQL(SQL);
  EXPECT_EQ(SQL, u"X\r\n" + Text(u"g", u"BEGIN x; END;"));
}

TEST_F(MdbStoredFunctionManagerTest, StateWrapsAfterItsLargestValue) {
  TTestManager M(nullptr);
  M.SetState(0xFFFFFFFFu);
  M.CreateStoredFunction(kNoSession, Text(u"f"));
  EXPECT_EQ(M.State(), 0u);
}

TEST_F(MdbStoredFunctionManagerTest, AnEmptyRegistrySavesTwentyFourBytes) {
  TTestManager M(nullptr);
  M.SetState(7);
  const std::vector<Byte> Expected = {0, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Saved(M), Expected);
}

// A function loaded unparsed is parsed on first use and stored once, however many threads ask at
// once: all of them get the one object the registry keeps.
TEST_F(MdbStoredFunctionManagerTest, ALazyParseIsStoredOnceUnderConcurrentLookups) {
  TTestManager M(nullptr);
  M.AddStoredFunction(u"f", Text(u"f"));
  EXPECT_FALSE(M.IsParsed(u"f"));
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<TMdbStoredFunction>> Got(kThreads);
  std::vector<std::thread> Threads;
  for (int i = 0; i < kThreads; ++i)
    Threads.emplace_back([&, i] { Got[static_cast<std::size_t>(i)] = M.FindParsedFunction(u"F", nullptr); });
  for (auto& T : Threads) T.join();
  for (const auto& F : Got) EXPECT_EQ(F.get(), M.GetStoredFunctionByName(u"f", nullptr));
  EXPECT_TRUE(M.IsParsed(u"f"));
  const int Parses = M.Parses;
  M.FindParsedFunction(u"f", nullptr);
  EXPECT_EQ(M.Parses, Parses);
  EXPECT_EQ(M.FindParsedFunction(u"nope", nullptr), nullptr);
}

// A drop or an alter while a run holds the function frees it when the run lets go.
TEST_F(MdbStoredFunctionManagerTest, AFunctionHeldByARunOutlivesItsDropAndAlter) {
  TTestManager M(nullptr);
  M.CreateStoredFunction(kNoSession, Text(u"f"));
  M.CreateStoredFunction(kNoSession, Text(u"g"));
  auto Running = M.FindParsedFunction(u"f", nullptr);
  auto Altered = M.FindParsedFunction(u"g", nullptr);
  std::weak_ptr<TMdbStoredFunction> WatchF = Running, WatchG = Altered;
  const std::uint64_t Before = M.Generation();
  M.DropStoredFunction(nullptr, u"f");
  M.AlterStoredFunction(nullptr, u"g", Text(u"g", u"BEGIN y; END;"));
  EXPECT_GT(M.Generation(), Before);
  EXPECT_FALSE(WatchF.expired());
  EXPECT_EQ(Running->Name, u"f");
  EXPECT_NE(M.FindParsedFunction(u"g", nullptr), Altered);
  Running.reset();
  Altered.reset();
  EXPECT_TRUE(WatchF.expired());
  EXPECT_TRUE(WatchG.expired());
}

// A reload keeps the parsed objects of the definitions whose name and text are unchanged; a changed
// text is parsed again on first use, and the objects no definition takes are released.
TEST_F(MdbStoredFunctionManagerTest, AReloadKeepsTheParsedObjectsOfUnchangedDefinitions) {
  TTestManager M(nullptr);
  M.CreateStoredFunction(kNoSession, Text(u"f"));
  M.CreateStoredFunction(kNoSession, Text(u"g"));
  M.CreateStoredFunction(kNoSession, Text(u"h"));
  const auto Bytes = Saved(M);
  auto F = M.FindParsedFunction(u"f", nullptr);
  std::weak_ptr<TMdbStoredFunction> G = M.FindParsedFunction(u"g", nullptr);
  std::weak_ptr<TMdbStoredFunction> H = M.FindParsedFunction(u"h", nullptr);
  M.AlterStoredFunction(nullptr, u"g", Text(u"g", u"BEGIN z; END;"));
  M.DropStoredFunction(nullptr, u"h");
  std::weak_ptr<TMdbStoredFunction> G2 = M.FindParsedFunction(u"g", nullptr);
  const int Parses = M.Parses;

  LoadInto(M, Bytes);
  EXPECT_EQ(Names(M), (std::vector<String>{u"f", u"g", u"h"}));
  EXPECT_EQ(M.State(), 3u);
  EXPECT_EQ(M.FindParsedFunction(u"f", nullptr), F);
  EXPECT_EQ(M.Parses, Parses);
  EXPECT_TRUE(G2.expired());  // its text changed: released
  EXPECT_TRUE(G.expired());
  EXPECT_TRUE(H.expired());
  EXPECT_FALSE(M.IsParsed(u"g"));
  EXPECT_EQ(M.FindParsedFunction(u"g", nullptr)->Name, u"g");
  EXPECT_EQ(M.Parses, Parses + 1);
}

// Damaged blocks: every cut and a sweep of flipped bytes either load or raise; a refused block leaves
// the registry, its parsed objects included, as it was.
TEST_F(MdbStoredFunctionManagerTest, ARefusedBlockLeavesTheRegistryAsItWas) {
  TTestManager Source(nullptr);
  Source.CreateStoredFunction(kNoSession, Text(u"f"));
  Source.CreateStoredFunction(kNoSession, Text(u"longer_name", u"BEGIN something; END;"));
  const auto Good = Saved(Source);
  TTestManager M(nullptr);
  M.CreateStoredFunction(kNoSession, Text(u"old"));
  auto Old = M.FindParsedFunction(u"old", nullptr);
  const auto Check = [&](const std::vector<Byte>& Bytes, const std::string& What) {
    try {
      LoadInto(M, Bytes);
    } catch (const EMdbException&) {
      EXPECT_EQ(Names(M), (std::vector<String>{u"old"})) << What;
      EXPECT_EQ(M.FindParsedFunction(u"old", nullptr), Old) << What;
      return;
    }
    // Accepted: put the old registry back for the next case.
    TTestManager Back(nullptr);
    Back.CreateStoredFunction(kNoSession, Text(u"old"));
    M.TakeOver(Back);
    Old = M.FindParsedFunction(u"old", nullptr);
  };
  for (std::size_t Cut = 0; Cut < Good.size(); ++Cut)
    Check(std::vector<Byte>(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Cut)), "cut " + std::to_string(Cut));
  for (std::size_t i = 0; i < Good.size(); ++i)
    for (Byte Flip : {Byte(0x01), Byte(0x80), Byte(0xFF)}) {
      auto Bad = Good;
      Bad[i] ^= Flip;
      Check(Bad, "flip " + std::to_string(i));
    }
}
