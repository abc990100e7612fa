// The command line of the headless test-all driver (bench/testall.cpp), read apart from the window so
// that what it takes and refuses can be checked without starting one, and the driver's write of its
// screenshot.
//
// Every refusal names the option and what it takes: a count outside the window's range says the range
// (whatever the number's size), a column that is not there lists the columns, text that is not a whole
// number says so. --help prints every option with a line of meaning.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

struct TTestAllOptions {
  std::optional<int> Append;
  std::optional<int> Insert;
  bool Compress = false;
  int Runs = 1;
  std::string Screenshot;
  bool Floor = false;
  std::vector<std::string> Only;
};

enum class TTestAllCommand { Run, Help, Refused };

// Reads argv[1..argc-1] into Options. Refused: Error holds the reason, one line without the program's
// name.
TTestAllCommand ParseTestAllArgs(int argc, const char* const* argv, TTestAllOptions& Options, std::string& Error);

// The usage line alone (after a refusal), and the whole help: the usage, what the driver does, each
// option with its meaning, the exit codes.
std::string TestAllUsage();
std::string TestAllHelp();

// Replaces the file at Path whole with Png, through a synced temporary beside it (SaveFileReplacing: a
// write that fails keeps the old file and leaves no temporary), then reads it back. Empty when the file
// holds exactly Png, else why not, in the words of the window's boxes (the file is the caller's to
// name): the path is tried first as before the runs, and refused in the same words.
std::string WriteScreenshot(const std::string& Path, const std::vector<unsigned char>& Png);

// The engine columns of the window, by the names --only takes, in the window's order.
std::span<const char* const> TestAllColumnNames();
