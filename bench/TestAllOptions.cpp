#include "bench/TestAllOptions.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "app/EngineTable.h"
#include "app/FailureText.h"
#include "app/Unit1.h"
#include "platform/classes/Files.h"

namespace {

constexpr const char* kColumnNames[] = {"TFDMemTable", "TClientDataSet", "TvlxMemTable", "TADODataSet",
                                        "TMdbTable",   "TMemTableKv",    "TVirtTable",   "TIdMemDataSet"};

std::string ColumnList() {
  std::string list;
  for (const char* name : kColumnNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// The column names, a few to a line under the options' meanings.
std::string IndentedColumnList() {
  std::string lines, line;
  for (const char* name : kColumnNames) {
    if (!line.empty() && line.size() + std::string_view(name).size() > 72) {
      lines += "                     " + line + ",\n";
      line.clear();
    }
    if (!line.empty()) line += ", ";
    line += name;
  }
  return lines + "                     " + line + "\n";
}

// An optional sign and decimal digits, nothing else. A number past what a long long holds reads as the
// nearest end, which is past every range an option takes, so it is refused by its range, not as text.
std::optional<long long> WholeNumber(const std::string& text) {
  std::size_t digits = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (digits == text.size()) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return std::strtoll(text.c_str(), nullptr, 10);
}

// What the system said of the screenshot's file, in the words the window's boxes say it in (the one
// place that words a failure's cause): the file is named once, by the refusal, never a folder of its
// path beside it.
std::string SystemWords(int Error, const std::string& Path) {
  return StringToUTF8(CauseWords(SystemFailure(Error, UTF8ToString(Path))));
}

// Why a PNG cannot be written at Path, or empty when it can be tried: the driver says so before the runs,
// not after minutes of them. The file is tried as the save will write it (WriteScreenshot): a new one is
// made and removed again; an existing one must be a plain file that opens for writing (its bytes left
// alone), with room beside it for the temporary that replaces it. So what only the file system knows (a
// folder where no file can be made, such as /proc or /proc/self) is found now too.
std::string ScreenshotPathProblem(const std::string& Path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path file(Path);
  // What stands at the name is said in the window's words, the name being the one the refusal names.
  if (fs::is_directory(file, error)) return StringToUTF8(CauseWords({TFailureKind::fkFolder}));
  if (!file.has_filename()) return "it names a folder, not a file";
  const bool existed = fs::exists(file, error);
  // A device, a pipe or a socket holds no picture a viewer could open afterwards.
  if (existed && !fs::is_regular_file(file, error)) {
    const TFailureCause cause = NotAFileCause(UTF8ToString(Path));
    return StringToUTF8(CauseWords(cause.Kind != TFailureKind::fkNone ? cause : TFailureCause{TFailureKind::fkNotRegular}));
  }
  // Not blocking: a pipe with no reader would hold the driver here for good. A folder of the path that
  // is missing or no folder, and a folder that takes no new file, are what the system says of the open.
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (existed ? 0 : O_CREAT | O_EXCL);
  const int handle = ::open(Path.c_str(), flags, 0644);
  if (handle < 0) return SystemWords(errno, Path);
  ::close(handle);
  if (!existed) {
    ::unlink(Path.c_str());
    return {};
  }
  // The replacement is made beside the file (through a symbolic link, beside the file it names). A
  // file that opens for writing in a folder that takes no new file (such as /proc/self/comm) could
  // only be written in place, never replaced whole. Such a file system answers that there is no such
  // file, which is not so of the file that is there: said as what it means.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const fs::path real = fs::canonical(file, error);
  const fs::path beside = error ? folder : real.parent_path();
  std::string temporary = (beside / ".testall-XXXXXX").string();
  const int probe = ::mkstemp(temporary.data());
  if (probe < 0) {
    const int failure = errno;
    if (failure == ENOENT) return "its folder takes no new file, so it cannot be replaced whole";
    return SystemWords(failure, Path);
  }
  ::close(probe);
  ::unlink(temporary.c_str());
  return {};
}

// Why a column prints "-" for a button: the walk leaves the Kv Insert out above an Append count (the
// count its engine row gives).
std::string SkippedInsertNote() {
  const TEngineRow* kv = EngineRowFor(TEngineKind::ekKv);
  if (kv == nullptr || kv->TestAllSkipsInsertAbove <= 0) return {};
  return " A button the run did not click prints \"-\": the TMemTableKv Insert\n"
         "whenever the Append count is above " + std::to_string(kv->TestAllSkipsInsertAbove) +
         ", a rule of the window's test-all walk for that column (not\n"
         "a failure; its own button in the window times it at any count).";
}

}  // namespace

std::string WriteScreenshot(const std::string& Path, const std::vector<unsigned char>& Png) {
  // Tried again as before the runs: what was put at the name meanwhile (a pipe with no reader would
  // hold the write for good, a device would swallow it) is refused in the same words.
  if (std::string problem = ScreenshotPathProblem(Path); !problem.empty()) return problem;
  try {
    SaveFileReplacing(UTF8ToString(Path),
                      [&](TStream& File) { File.WriteBuffer(Png.data(), static_cast<Int64>(Png.size())); });
  } catch (const Exception& e) {
    // What changed on the way (the folder removed, the file replaced by one of another kind) is said
    // as the check before the runs says it; anything else (a full disk, a file-size limit) in the
    // words the window's boxes say it in, the file named once, by the caller.
    if (std::string problem = ScreenshotPathProblem(Path); !problem.empty()) return problem;
    return StringToUTF8(FailureCause(e, FileStep(u"write", UTF8ToString(Path))));
  }
  // What the file holds now is what a viewer gets: a file system that takes the bytes and keeps
  // others is caught here.
  std::ifstream in(Path, std::ios::binary);
  const std::vector<unsigned char> held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (held != Png) return "the file read back does not hold the picture written";
  return {};
}

std::span<const char* const> TestAllColumnNames() { return kColumnNames; }

std::string TestAllUsage() {
  return "usage: testall [--append N] [--insert N] [--compress] [--runs K] [--screenshot FILE] [--floor] "
         "[--only ENGINE]...\n";
}

std::string TestAllHelp() {
  const std::string rows = std::to_string(TForm1::kMinRowCount) + " to " + std::to_string(TForm1::MaxRowCount());
  return TestAllUsage() +
         "\n"
         "Starts the benchmark window offscreen, sets its row counts and compression box, clicks its test-all\n"
         "button and prints, per engine column, the milliseconds each operation's button shows, then the\n"
         "total and the data folder used." + SkippedInsertNote() + "\n"
         "\n"
         "  --append N         the Append count: a run appends N - 1 rows; " + rows + " (the window's limit,\n"
         "                     from the memory free at start); the window's 50000 when not given\n"
         "  --insert N         the Insert count, as --append\n"
         "  --compress         tick the compression box: SaveToFile also zips the data file, LoadFromFile\n"
         "                     unzips it first\n"
         "  --runs K           click the test-all button K times in the same window (1 when not given); every\n"
         "                     run starts by emptying every engine\n"
         "  --screenshot FILE  save the window as PNG after the last run (a plain file, replaced whole;\n"
         "                     one that cannot be written is refused before the first run)\n"
         "  --floor            after each run, one more row: the same seven operations on a plain vector of\n"
         "                     structs, what the work costs on this machine\n"
         "  --only ENGINE      time only this engine column (repeatable); the others' buttons are disabled.\n"
         "                     ENGINE is one of:\n" + IndentedColumnList() +
         "  --help, -h         this text\n"
         "\n"
         "Exit code 0; 1 when a run stopped on an engine's error (the message goes to stderr); 2 for bad\n"
         "arguments (a screenshot path that cannot be written among them, refused before any run); 3 when\n"
         "the screenshot could not be written after the runs (the reason goes to stderr).\n";
}

TTestAllCommand ParseTestAllArgs(int argc, const char* const* argv, TTestAllOptions& Options, std::string& Error) {
  const auto refuse = [&](std::string reason) {
    Error = std::move(reason);
    return TTestAllCommand::Refused;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--append" || arg == "--insert" || arg == "--runs") {
      const bool rows = arg != "--runs";
      const long long least = rows ? TForm1::kMinRowCount : 1;
      const long long most = rows ? TForm1::MaxRowCount() : INT_MAX;
      const std::string range = std::to_string(least) + " to " + std::to_string(most);
      const std::optional<long long> number = value != nullptr ? WholeNumber(value) : std::nullopt;
      if (!number) return refuse(arg + " needs a whole number from " + range);
      // The window's own fields take only these; a count they would change is refused here.
      if (*number < least || *number > most)
        return refuse(arg + " takes " + range + (rows ? " rows" : " runs") + ", not " + value);
      const int taken = static_cast<int>(*number);
      if (arg == "--append") Options.Append = taken;
      else if (arg == "--insert") Options.Insert = taken;
      else Options.Runs = taken;
      ++i;
    } else if (arg == "--compress") {
      Options.Compress = true;
    } else if (arg == "--floor") {
      Options.Floor = true;
    } else if (arg == "--only") {
      const bool known = value != nullptr && std::any_of(std::begin(kColumnNames), std::end(kColumnNames),
                                                         [&](const char* name) { return std::string_view(name) == value; });
      if (!known)
        return refuse("--only takes an engine column: " + ColumnList() +
                      (value != nullptr ? std::string(", not ") + value : std::string()));
      Options.Only.emplace_back(value);
      ++i;
    } else if (arg == "--screenshot") {
      if (value == nullptr) return refuse("--screenshot needs a file name");
      if (*value == 0) return refuse("--screenshot needs a file name; the one given is empty");
      if (const std::string problem = ScreenshotPathProblem(value); !problem.empty())
        return refuse("--screenshot cannot write " + std::string(value) + ": " + problem);
      Options.Screenshot = value;
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      return TTestAllCommand::Help;
    } else {
      return refuse("unknown argument " + arg);
    }
  }
  return TTestAllCommand::Run;
}
