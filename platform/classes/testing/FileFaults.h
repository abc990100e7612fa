// A disk that fills up and a folder of one's own, for the tests of whatever saves files (header only:
// no test framework, no library).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/String.h"

namespace classestesting {

// What a TFileSizeLimit does with SIGXFSZ, whose default ends the process at the first write past the
// limit: ignores it for its life, or leaves it as the program set it up (to test that set-up).
enum class TFileSizeSignal { Ignored, AsTheProgramSetIt };

// While it lives, a write past Limit bytes of any file fails with EFBIG, as on a full disk (the signal
// that would end the process ignored, unless asked otherwise); both are restored after. It holds for
// root as well, which a folder's permissions do not.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Limit, TFileSizeSignal Signal = TFileSizeSignal::Ignored)
      : FSignalIgnored(Signal == TFileSizeSignal::Ignored) {
    ::getrlimit(RLIMIT_FSIZE, &FKept);
    if (FSignalIgnored) FKeptHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = FKept;
    limited.rlim_cur = std::min(Limit, FKept.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FKept);
    if (FSignalIgnored) std::signal(SIGXFSZ, FKeptHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  bool FSignalIgnored;
  rlimit FKept{};
  void (*FKeptHandler)(int) = SIG_DFL;
};

// Every name in Folder, hidden ones included, sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder, removed with whatever is left in it.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vellum_files_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("no scratch folder");
    FPath = name;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  String File(const char* Name) const { return UTF8ToString((FPath / Name).string()); }
  std::vector<std::string> Names() const { return FolderNames(FPath); }

 private:
  std::filesystem::path FPath;
};

inline std::vector<Byte> FileBytes(const String& FileName) {
  std::ifstream in(StringToUTF8(FileName), std::ios::binary);
  return std::vector<Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const String& FileName, const std::vector<Byte>& Bytes) {
  std::ofstream out(StringToUTF8(FileName), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

}  // namespace classestesting
