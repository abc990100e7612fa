// A LoadFromFile of a damaged data file or archive, in every column, as the user clicks it: the file cut
// in half, its middle byte flipped, a byte of a character flipped, emptied, a folder or a pipe in its
// place, or a file the program may not read. A load the engine refuses shows one error and leaves the
// column as it was: the next SaveToFile writes the very bytes it wrote before the damage, and the
// column's buttons go on working. A load it takes of a file cut short or of a broken character holds
// the bytes as it read them: saved again, it gives them back. A folder or a pipe in the way is refused
// by SaveToFile too, before anything is written.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/FailureText.h"
#include "app/tests/AppTestSupport.h"
#include "platform/classes/Files.h"
#include "platform/classes/testing/FileFaults.h"
#include "platform/sys/testing/OrdinaryUser.h"
#include "platform/db/DB.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Random.h"

namespace {

namespace ct = classestesting;
namespace fs = std::filesystem;

enum class TDamage { Truncated, FlippedByte, FlippedCharacter, Empty, Folder, Unreadable, Pipe };

// What an engine may do with the damaged file: refuse it, or take it. A refused load keeps the column as
// it was; a taken one of a file cut short or of a broken character holds the bytes as they were read.
// (A flipped byte elsewhere may stand for another value or another field name, which a format may
// write back in another form.)
enum class TTaken { Never, AsRead, AnyHow };

struct TDamageCase {
  TDamage damage;
  const char* name;
  TTaken taken;
};

const TDamageCase kDamages[] = {
    {TDamage::Truncated, "the first half of the file", TTaken::AsRead},
    {TDamage::FlippedByte, "the middle byte flipped", TTaken::AnyHow},
    {TDamage::FlippedCharacter, "a byte of a character flipped", TTaken::AsRead},
    {TDamage::Empty, "an empty file", TTaken::Never},
    {TDamage::Folder, "a folder in its place", TTaken::Never},
    {TDamage::Unreadable, "a file without read permission", TTaken::Never},
    {TDamage::Pipe, "a named pipe in its place", TTaken::Never},
};

using testusers::TAsAnOrdinaryUser;

// Rows in the column when the file is damaged: enough that the middle of every engine's file lies
// among the rows; a single row puts it among the field definitions.
constexpr int kRowCounts[] = {200, 1};

// Where two byte strings part, for a message.
std::string Difference(const std::vector<Byte>& a, const std::vector<Byte>& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return {};
  return " (" + std::to_string(a.size()) + " bytes against " + std::to_string(b.size()) + ", first apart at " +
         std::to_string(at) + ")";
}

class DamagedLoad : public ShownWindowTest {
 protected:
  // Puts the damage at Target, whose intact bytes are Intact, and clicks LoadFromFile. False when the
  // damage could not be made here.
  bool LoadDamaged(TButton* load, const String& Target, const std::vector<Byte>& Intact, TDamage damage) {
    const std::string path = StringToUTF8(Target);
    fs::remove(path);
    switch (damage) {
      case TDamage::Truncated:
        ct::WriteFileBytes(Target,
                           std::vector<Byte>(Intact.begin(), Intact.begin() + static_cast<std::ptrdiff_t>(Intact.size() / 2)));
        break;
      case TDamage::FlippedByte:
      case TDamage::FlippedCharacter: {
        std::size_t at = Intact.size() / 2;
        if (damage == TDamage::FlippedCharacter) {
          // The middle byte of the first three-byte UTF-8 character from the middle on (else from the
          // start): flipped, it is ASCII, and the character is broken. A file that holds no UTF-8 text
          // (ASCII alone, or another encoding) may hold no such bytes.
          const auto character = [&](std::size_t i) {
            return i + 2 < Intact.size() && (Intact[i] & 0xF0) == 0xE0 && (Intact[i + 1] & 0xC0) == 0x80 &&
                   (Intact[i + 2] & 0xC0) == 0x80;
          };
          std::size_t i = at;
          while (i < Intact.size() && !character(i)) ++i;
          if (i == Intact.size())
            for (i = 0; i < at && !character(i);) ++i;
          if (!character(i)) return false;
          at = i + 1;
        }
        std::vector<Byte> flipped = Intact;
        flipped[at] = static_cast<Byte>(~flipped[at]);
        ct::WriteFileBytes(Target, flipped);
        break;
      }
      case TDamage::Empty: ct::WriteFileBytes(Target, {}); break;
      case TDamage::Folder: fs::create_directory(path); break;
      case TDamage::Pipe:
        if (::mkfifo(path.c_str(), 0644) != 0) return false;
        break;
      case TDamage::Unreadable: {
        ct::WriteFileBytes(Target, Intact);
        if (::chmod(path.c_str(), 0) != 0) return false;
        const TAsAnOrdinaryUser unprivileged;
        if (!unprivileged.Acting()) return false;
        Click(load);
        return true;
      }
    }
    Click(load);
    return true;
  }

  // Loads Damage at the column's data file (or, with Archive, at its zip companion) over Count rows,
  // then saves back and loads again. Returns what went wrong, empty when nothing did.
  std::string DamagedLoadKeepsTheColumn(const TColumnButtons& c, bool archive, const TDamageCase& d, int count) {
    TDataSet* ds = form->DataSetOf(c.kind);
    if (ds == nullptr) return {};  // not built
    const std::string where = StringToUTF8(ds->ClassName()) + (archive ? " archive, " : " data file, ") + d.name +
                              ", " + std::to_string(count) + " rows";
    std::string problems;
    const auto expect = [&](bool ok, const std::string& what) {
      if (!ok) problems += where + ": " + what + "\n";
    };
    form->chkCompressionDecompressionFile->SetChecked(archive);
    const String dat = form->DataFileName(ds);
    const String zip = ChangeFileExt(dat, u".zip");
    shown.clear();
    Click(Button(c.empty));
    // The same rows every run, so that the same bytes are damaged.
    SetNowClock([] { return EncodeDate(2026, 3, 15) + EncodeTime(10, 20, 30, 0); });
    SetRandSeed(20261210);
    form->seAppend->SetValue(count + 1);
    Click(Button(c.append));
    SetNowClock(nullptr);
    Click(Button(c.saveToFile));
    const std::vector<Byte> saved = ct::FileBytes(dat);
    const String target = archive ? zip : dat;
    const std::vector<Byte> intact = ct::FileBytes(target);
    if (!shown.empty() || saved.empty() || intact.empty())
      return where + ": the first save failed" + (shown.empty() ? std::string() : ": " + StringToUTF8(shown[0])) + "\n";

    if (!LoadDamaged(Button(c.loadFromFile), target, intact, d.damage)) {
      std::printf("[ skipped  ] %s: the damage cannot be made here\n", where.c_str());
      fs::remove_all(StringToUTF8(target));
      return {};
    }
    const bool refused = !shown.empty();
    if (refused) {
      expect(shown.size() == 1, std::to_string(shown.size()) + " errors shown, not one");
      const std::string error = StringToUTF8(shown[0]);
      if (d.damage == TDamage::Folder || d.damage == TDamage::Pipe)
        expect(error.find("not a regular file") != std::string::npos, "the error says what stands there: " + error);
      if (d.damage == TDamage::Unreadable)
        expect(error.find("permission is denied") != std::string::npos, "the error says why: " + error);
      if (d.damage == TDamage::Empty)
        expect(error.find(archive ? "the archive is empty" : "the file is empty") != std::string::npos,
               "the error says the file is empty: " + error);
      const std::string named = "\"" + StringToUTF8(target) + "\"";
      expect(error.find(named) != std::string::npos && error.find(named) == error.rfind(named) &&
                 error.find(StringToUTF8(target)) == error.rfind(StringToUTF8(target)),
             "the error names the file once: " + error);
    }
    expect(refused || d.taken != TTaken::Never, "the load was taken");
    expect(Button(c.loadFromFile)->Enabled() && ShowsTime(Button(c.loadFromFile)->Caption(), "LoadFromFile"),
           "the button is back and shows its time");
    // What the engine read, when it took the file: the data file, as it stands after the unzip.
    const std::vector<Byte> read = fs::is_regular_file(StringToUTF8(dat)) ? ct::FileBytes(dat) : std::vector<Byte>{};
    if (refused && archive) expect(read == saved, "the failed unzip kept the data file beside it");

    // Nor is a folder or a pipe in the way saved into: the save is refused before anything is written.
    if (d.damage == TDamage::Folder || d.damage == TDamage::Pipe) {
      shown.clear();
      Click(Button(c.saveToFile));
      expect(shown.size() == 1 && StringToUTF8(shown[0]).find("not a regular file") != std::string::npos,
             "the save over it is refused, saying why" + (shown.empty() ? "" : ": " + StringToUTF8(shown[0])));
      if (archive) expect(ct::FileBytes(dat) == saved, "the refused save kept the data file");
    }
    fs::remove_all(StringToUTF8(target));

    shown.clear();
    Click(Button(c.saveToFile));
    expect(shown.empty(), "the save after the load failed: " + (shown.empty() ? "" : StringToUTF8(shown[0])));
    if (refused) expect(ct::FileBytes(dat) == saved, "the column holds what it held: saved back byte for byte");
    else if (d.taken == TTaken::AsRead)
      expect(ct::FileBytes(dat) == read,
             "the column holds what the file held: saved back byte for byte" + Difference(ct::FileBytes(dat), read));

    // The column's own buttons go on working: the good file loads (and gives back the window's fields
    // after a file that brought others), and a row is appended after it.
    form->chkCompressionDecompressionFile->SetChecked(false);
    ct::WriteFileBytes(dat, saved);
    shown.clear();
    Click(Button(c.empty));
    Click(Button(c.loadFromFile));
    expect(shown.empty() && Rows(ds) == count, "the good file loads again");
    form->seAppend->SetValue(2);
    Click(Button(c.append));
    expect(shown.empty() && Rows(ds) == count + 1, "a row is appended after it");
    shown.clear();
    return problems;
  }

  std::string EveryColumnEveryDamage(bool archive) {
    std::string problems;
    for (int count : kRowCounts)
      for (const TDamageCase& d : kDamages)
        for (const TColumnButtons& c : kColumnButtons) problems += DamagedLoadKeepsTheColumn(c, archive, d, count);
    return problems;
  }
};

TEST_F(DamagedLoad, ARefusedLoadOfADamagedDataFileKeepsEveryColumnAsItWas) {
  EXPECT_EQ(EveryColumnEveryDamage(false), "");
}

TEST_F(DamagedLoad, ARefusedLoadOfADamagedArchiveKeepsEveryColumnAndItsDataFile) {
  EXPECT_EQ(EveryColumnEveryDamage(true), "");
}

}  // namespace

// The error box of a refused load, in every column: one sentence that names the operation, the column
// (its engine), the file or stream it loaded and, at its end, the cause as the engine or the archive
// gave it.
namespace {

enum class TBoxSource { DataFile, Archive, Stream };

struct TBoxCase {
  const char* name;
  TBoxSource source;
  // The bytes put in place of the source; nullptr: the source is not there at all.
  std::vector<Byte> (*bytes)(const std::vector<Byte>& Intact);
  // Whether a column may take it (the ADO column's stream load takes an empty stream as no rows).
  bool mayBeTaken = false;
};

std::vector<Byte> Garbage(const std::vector<Byte>&) {
  const std::string text = "not what any engine or archive writes, not even its first bytes";
  return {text.begin(), text.end()};
}
std::vector<Byte> Nothing(const std::vector<Byte>&) { return {}; }
std::vector<Byte> FirstHalf(const std::vector<Byte>& Intact) {
  return {Intact.begin(), Intact.begin() + static_cast<std::ptrdiff_t>(Intact.size() / 2)};
}

const TBoxCase kBoxCases[] = {
    {"a data file of other bytes", TBoxSource::DataFile, &Garbage},
    {"an empty data file", TBoxSource::DataFile, &Nothing},
    {"a missing archive", TBoxSource::Archive, nullptr},
    {"an archive of other bytes", TBoxSource::Archive, &Garbage},
    {"an archive cut in half", TBoxSource::Archive, &FirstHalf},
    {"an empty archive", TBoxSource::Archive, &Nothing},
    {"a stream of other bytes", TBoxSource::Stream, &Garbage},
    {"an empty stream", TBoxSource::Stream, &Nothing, true},
};

// Each column's LoadFromStream button, which the file tests' table leaves out.
const std::pair<TEngineKind, TButton* TForm1::*> kLoadFromStreamButtons[] = {
    {TEngineKind::ekFDMemTable, &TForm1::btnFDLoadFromStream}, {TEngineKind::ekClientDataSet, &TForm1::btnLoadFromStream},
    {TEngineKind::ekvlx, &TForm1::btnvlxLoadFromStream},       {TEngineKind::ekADO, &TForm1::btnADOLoadFromStream},
    {TEngineKind::ekMdb, &TForm1::btnMdbLoadFromStream},       {TEngineKind::ekKv, &TForm1::btnMemTableKvLoadFromStream},
    {TEngineKind::ekVirtTable, &TForm1::btnVtLoadFromStream},  {TEngineKind::ekIdMem, &TForm1::Button6},
};

class LoadErrorBox : public ShownWindowTest {
 protected:
  // The cause the box closes with for what Body raises, as the engine or the archive raises it at
  // Step; empty when it raises nothing.
  template <class F>
  static std::string CauseOf(F&& Body, const TColumnStep& Step) {
    try {
      Body();
    } catch (const Exception& e) {
      return StringToUTF8(FailureCause(e, Step));
    }
    return {};
  }

  // Puts Case's damage in place of one column's source, clicks its load and compares the one box shown
  // with the sentence it must be. Returns what went wrong, empty when nothing did.
  std::string BoxOf(const TColumnButtons& c, const TBoxCase& Case) {
    TDataSet* ds = form->DataSetOf(c.kind);
    if (ds == nullptr) return {};  // not built
    const std::string column = StringToUTF8(ds->ClassName());
    const std::string where = column + ", " + Case.name + ": ";
    const String dat = form->DataFileName(ds);
    const String zip = ChangeFileExt(dat, u".zip");
    TMemoryStream* stream = form->MemoryStreamOf(c.kind);
    TButton* loadFromStream = nullptr;
    for (const auto& [kind, button] : kLoadFromStreamButtons)
      if (kind == c.kind) loadFromStream = form->*button;

    form->chkCompressionDecompressionFile->SetChecked(Case.source == TBoxSource::Archive);
    Click(Button(c.empty));
    form->seAppend->SetValue(4);
    Click(Button(c.append));
    Click(Button(c.saveToFile));
    if (!shown.empty()) return where + "the save failed: " + StringToUTF8(shown[0]) + "\n";

    std::string lead = "LoadFromFile of the " + column + " column could not ";
    std::function<void()> direct;
    TButton* load = Button(c.loadFromFile);
    TColumnStep step;
    switch (Case.source) {
      case TBoxSource::DataFile:
        ct::WriteFileBytes(dat, Case.bytes(ct::FileBytes(dat)));
        lead += "load \"" + StringToUTF8(dat) + "\": ";
        direct = [&] { EngineRowOf(ds)->LoadFromFile(ds, dat); };
        step = FileStep(u"load", dat);
        break;
      case TBoxSource::Archive:
        if (Case.bytes == nullptr) fs::remove(StringToUTF8(zip));
        else ct::WriteFileBytes(zip, Case.bytes(ct::FileBytes(zip)));
        lead += "extract the archive \"" + StringToUTF8(zip) + "\": ";
        direct = [&] { TForm1::UnzipDataFile(zip); };
        step = FileStep(u"extract the archive", zip, u"the archive");
        break;
      case TBoxSource::Stream: {
        const std::vector<Byte> bytes = Case.bytes({});
        stream->SetSize(0);
        stream->WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
        lead = "LoadFromStream of the " + column + " column could not load its memory stream: ";
        direct = [&] {
          stream->SetPosition(0);
          EngineRowOf(ds)->LoadFromStream(ds, stream);
        };
        load = loadFromStream;
        step = StreamStep(u"load");
        break;
      }
    }
    if (Case.bytes == &Nothing) step.Empty = true;
    shown.clear();
    Click(load);
    // The engine's (or the archive's) own words, which the box closes with after its plain words.
    const std::string cause = CauseOf(direct, step);
    std::string problems;
    if (cause.empty() && shown.empty() && Case.mayBeTaken) return {};
    if (cause.empty()) problems += where + "the source was taken, no cause to show\n";
    if (shown.size() != 1) return problems + where + std::to_string(shown.size()) + " boxes shown, not one\n";
    const std::string box = StringToUTF8(shown[0]);
    if (box != lead + cause) problems += where + "the box reads\n  " + box + "\nnot\n  " + lead + cause + "\n";
    if (step.Empty && box.find(StringToUTF8(String(step.Source) + u" is empty")) == std::string::npos)
      problems += where + "the box does not say the source is empty: " + box + "\n";
    if (!step.FileName.empty() && box.find(StringToUTF8(step.FileName)) != box.rfind(StringToUTF8(step.FileName)))
      problems += where + "the box names the file twice: " + box + "\n";
    shown.clear();
    fs::remove(StringToUTF8(dat));
    fs::remove(StringToUTF8(zip));
    stream->SetSize(0);
    return problems;
  }
};

TEST_F(LoadErrorBox, EveryRefusedLoadNamesTheColumnTheFileAndTheCause) {
  std::string problems;
  for (const TBoxCase& Case : kBoxCases)
    for (const TColumnButtons& c : kColumnButtons) problems += BoxOf(c, Case);
  EXPECT_EQ(problems, "");
}

}  // namespace

// The words of the box for a damaged source in every column, the data file, its archive or the memory
// stream: cut short at several places, it says the source is cut short; with a byte flipped at several
// places, where the engine refuses it, that it is damaged (or cut short, where the flip made a length
// run past the end). Then come the engine's (or the archive's) own words and code in one bracket,
// without the positions, sizes and modes its message keeps for the program.
namespace {

enum class TWordsSource { DataFile, Archive, Stream };

struct TWordsSourceCase {
  TWordsSource source;
  const char* noun;
};

const TWordsSourceCase kWordsSources[] = {
    {TWordsSource::DataFile, "the file"},
    {TWordsSource::Archive, "the archive"},
    {TWordsSource::Stream, "the stream"},
};

enum class THow { Cut, Flip, SizeClaim };

struct TDamageAt {
  const char* name;
  THow how;  // cut to the bytes before At, the byte at At flipped, or (an archive's) entry claiming a
             // byte more than it holds
  int num, den;  // At is size * num / den; -1 / 1 is the last byte
};

const TDamageAt kDamagesAt[] = {
    {"cut to its first byte", THow::Cut, 0, 1},
    {"cut at a quarter", THow::Cut, 1, 4},
    {"cut in half", THow::Cut, 1, 2},
    {"cut at three quarters", THow::Cut, 3, 4},
    {"its last byte cut", THow::Cut, -1, 1},
    {"a byte flipped at a quarter", THow::Flip, 1, 4},
    {"a byte flipped in the middle", THow::Flip, 1, 2},
    {"a byte flipped at three quarters", THow::Flip, 3, 4},
    {"its last byte flipped", THow::Flip, -1, 1},
    {"its entry claiming a byte more than it holds", THow::SizeClaim, 0, 1},
};

// Adds one to the uncompressed size every header of Zip gives its entries (the local headers' and the
// directory's), as an archive whose entry lost a byte on the way claims. False when Zip holds no entry.
bool ClaimAByteMore(std::vector<Byte>& Zip) {
  const auto add = [&](std::size_t At) {
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | Zip[At + static_cast<std::size_t>(i)];
    ++size;
    for (int i = 0; i < 4; ++i) Zip[At + static_cast<std::size_t>(i)] = static_cast<Byte>(size >> (8 * i));
  };
  bool any = false;
  for (std::size_t i = 0; i + 46 <= Zip.size(); ++i) {
    if (Zip[i] != 'P' || Zip[i + 1] != 'K') continue;
    if (Zip[i + 2] == 3 && Zip[i + 3] == 4) add(i + 22), any = true;  // a local header
    else if (Zip[i + 2] == 1 && Zip[i + 3] == 2) add(i + 24);        // a directory entry
  }
  return any;
}

// Marks of what a message keeps for the program and a user's box leaves out.
const char* const kInternalMarks[] = {"=", "offset", "Position", "position", "Mode", "mode "};

// The numbers that may stand in the engine's words: its native code, and the record refused (a row of
// the table a user sees). Any other number standing alone is a position, a size, a count, a line or a
// code the message keeps for the program; one inside a name ("CRC-32", "UTF-8") is no number.
const char* const kNumbersSaid[] = {"Native error: ", "record "};

// The numbers of Words a box should not hold, each with a few characters before it; empty when none.
std::string ProgramsNumbers(const std::string& Words) {
  std::string found;
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < Words.size(); ++i) {
    if (!digit(Words[i]) || (i > 0 && (digit(Words[i - 1]) || letter(Words[i - 1])))) continue;
    if (i > 1 && (Words[i - 1] == '-' || Words[i - 1] == '.') && letter(Words[i - 2])) continue;
    bool said = false;
    for (const char* lead : kNumbersSaid) {
      const std::size_t n = std::strlen(lead);
      said = said || (i >= n && Words.compare(i - n, n, lead) == 0);
    }
    if (said) continue;
    std::size_t end = i;
    while (end < Words.size() && (digit(Words[end]) || Words[end] == '.' || Words[end] == ',')) ++end;
    if (end < Words.size() && letter(Words[end])) continue;  // a name that starts with a digit
    found += (found.empty() ? "" : ", ") + Words.substr(i >= 12 ? i - 12 : 0, end - (i >= 12 ? i - 12 : 0));
  }
  return found;
}

class DamagedSourceWords : public ShownWindowTest {
 protected:
  std::string WordsOfEveryDamage(const TColumnButtons& c, const TWordsSourceCase& Source) {
    TDataSet* ds = form->DataSetOf(c.kind);
    if (ds == nullptr) return {};  // not built
    const std::string column = StringToUTF8(ds->ClassName());
    const String dat = form->DataFileName(ds);
    const String zip = ChangeFileExt(dat, u".zip");
    TMemoryStream* stream = form->MemoryStreamOf(c.kind);
    TButton* load = Button(c.loadFromFile);
    if (Source.source == TWordsSource::Stream)
      for (const auto& [kind, button] : kLoadFromStreamButtons)
        if (kind == c.kind) load = form->*button;
    form->chkCompressionDecompressionFile->SetChecked(Source.source == TWordsSource::Archive);
    shown.clear();
    Click(Button(c.empty));
    form->seAppend->SetValue(41);
    Click(Button(c.append));
    std::vector<Byte> intact;
    std::string lead = "LoadFromFile of the " + column + " column could not ";
    switch (Source.source) {
      case TWordsSource::DataFile:
        Click(Button(c.saveToFile));
        intact = ct::FileBytes(dat);
        lead += "load \"" + StringToUTF8(dat) + "\": ";
        break;
      case TWordsSource::Archive:
        Click(Button(c.saveToFile));
        intact = ct::FileBytes(zip);
        lead += "extract the archive \"" + StringToUTF8(zip) + "\": ";
        break;
      case TWordsSource::Stream:
        form->SaveEngineToStream(nullptr, ds, stream);
        intact.assign(static_cast<const Byte*>(stream->Memory()), static_cast<const Byte*>(stream->Memory()) + stream->Size());
        lead = "LoadFromStream of the " + column + " column could not load its memory stream: ";
        break;
    }
    if (!shown.empty() || intact.size() < 8) return column + ": the save failed\n";
    std::string problems;
    for (const TDamageAt& d : kDamagesAt) {
      const std::string where = column + ", " + Source.noun + ", " + d.name + ": ";
      const bool cut = d.how == THow::Cut;
      const std::size_t at = d.num < 0 ? intact.size() - 1 : std::max<std::size_t>(intact.size() * d.num / d.den, cut ? 1 : 0);
      std::vector<Byte> bytes = intact;
      if (d.how == THow::SizeClaim) {
        if (Source.source != TWordsSource::Archive) continue;
        if (!ClaimAByteMore(bytes)) {
          problems += where + "the archive holds no entry\n";
          continue;
        }
      } else if (cut) {
        bytes.resize(at);
      } else {
        bytes[at] = static_cast<Byte>(bytes[at] ^ 0x5A);
      }
      switch (Source.source) {
        case TWordsSource::DataFile: ct::WriteFileBytes(dat, bytes); break;
        case TWordsSource::Archive: ct::WriteFileBytes(zip, bytes); break;
        case TWordsSource::Stream:
          stream->SetSize(0);
          stream->WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
          break;
      }
      shown.clear();
      Click(load);
      if (shown.empty()) {
        // Taken: what a format without checks may do with a flip or a cut. An archive checks the size
        // of what it gives out.
        if (d.how == THow::SizeClaim) problems += where + "the archive was taken\n";
        continue;
      }
      const std::string box = StringToUTF8(shown[0]);
      const std::string cutShort = std::string(Source.noun) + " is cut short (";
      const std::string damaged = std::string(Source.noun) + " is damaged (";
      const bool saysCut = box.compare(0, lead.size() + cutShort.size(), lead + cutShort) == 0;
      const bool saysDamaged = box.compare(0, lead.size() + damaged.size(), lead + damaged) == 0;
      if (!(cut ? saysCut : saysCut || saysDamaged)) {
        problems += where + "the box does not say what the load met first:\n  " + box + "\n";
        continue;
      }
      const std::string own = box.substr(lead.size() + (saysCut ? cutShort : damaged).size());
      if (own.empty() || own.back() != ')' || own.find(" (") != std::string::npos)
        problems += where + "the engine's words are not one bracket closing the sentence:\n  " + box + "\n";
      for (const char* mark : kInternalMarks)
        if (own.find(mark) != std::string::npos) problems += where + "the box holds \"" + mark + "\":\n  " + box + "\n";
      if (const std::string numbers = ProgramsNumbers(own); !numbers.empty())
        problems += where + "the box holds the program's numbers (" + numbers + "):\n  " + box + "\n";
      if (Source.source != TWordsSource::Stream) {
        const std::string file = StringToUTF8(Source.source == TWordsSource::Archive ? zip : dat);
        if (box.find(file) != box.rfind(file)) problems += where + "the box names the file twice:\n  " + box + "\n";
      }
    }
    fs::remove(StringToUTF8(dat));
    fs::remove(StringToUTF8(zip));
    stream->SetSize(0);
    shown.clear();
    return problems;
  }
};

TEST_F(DamagedSourceWords, ADamagedSourceIsSaidCutShortOrDamagedInEveryColumn) {
  std::string problems;
  for (const TWordsSourceCase& Source : kWordsSources)
    for (const TColumnButtons& c : kColumnButtons) problems += WordsOfEveryDamage(c, Source);
  EXPECT_EQ(problems, "");
}

}  // namespace
