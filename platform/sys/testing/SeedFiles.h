// What every seed program (tests/fuzz/<X>Seeds.cpp) shares: the one folder it is given and the files it
// writes there. Header only, on the standard library alone, so that the seed program of any module can
// use it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace seeds {

// The folder named by the program's one argument; for any other call, the usage line on stderr and
// nothing (the program then exits with 2).
inline std::optional<std::filesystem::path> FolderArgument(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argc > 0 ? argv[0] : "seeds");
    return std::nullopt;
  }
  return std::filesystem::path(argv[1]);
}

// Writes Bytes as the file Folder/Name, making Folder first. A seed that cannot be written is left out:
// the fuzzer starts from whatever seeds there are.
inline void WriteSeed(const std::filesystem::path& Folder, const std::string& Name, std::span<const std::uint8_t> Bytes) {
  std::error_code Ignored;
  std::filesystem::create_directories(Folder, Ignored);
  const std::string Path = (Folder / Name).string();
  if (std::FILE* F = std::fopen(Path.c_str(), "wb")) {
    std::fwrite(Bytes.data(), 1, Bytes.size(), F);
    std::fclose(F);
  }
}

inline void WriteSeed(const std::filesystem::path& Folder, const std::string& Name, std::string_view Text) {
  WriteSeed(Folder, Name, std::span(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()));
}

}  // namespace seeds
