/*
 * Small shared engine helpers: a replaceable 32-bit millisecond tick source with wrap-safe
 * differences, which feeds lock wait levels and wait-time limits; thread ids cached per thread; an
 * atomic process-wide counter; and unique names mixed from random draws and ticks. It also holds
 * string wiping, splitting and case helpers, a byte-mixing hash step and an in-place quicksort of
 * table infos. The tick source sits in an atomic function pointer, so a test may swap it while
 * other threads read ticks. CurrentTickCount, ProgressFromTicks and MakeUniqueName all read
 * through that pointer.
 */
#include "engines/mdb/runtime/MdbUtils.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Truncating the millisecond count to 32 bits makes it wrap about every 49.7 days; TickDifference
// is written to stay correct across that wrap.
std::uint32_t MonotonicTicks() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<TMdbTickSource> TickSource{&MonotonicTicks};

}  // namespace

// A relaxed load is enough because only the pointer itself must be read whole; no other data is
// published together with it.
std::uint32_t CurrentTickCount() { return TickSource.load(std::memory_order_relaxed)(); }

void SetMdbTickSource(TMdbTickSource Source) { TickSource.store(Source ? Source : &MonotonicTicks); }

std::int32_t CurrentThreadID() {
  // The thread_local initializer runs the syscall once per thread; every later call on that thread
  // returns the cached value.
  thread_local const std::int32_t Id = static_cast<std::int32_t>(::syscall(SYS_gettid));
  return Id;
}

std::uint64_t NewProcessStamp() {
  static std::atomic<std::uint64_t> Stamps{0};
  // The atomic increment keeps stamps distinct across threads; relaxed order suffices since
  // nothing else is published through this counter.
  return Stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Example: Now 5 and Start 0xFFFFFFFE give 7, the true span across the wrap.
std::uint32_t TickDifference(std::uint32_t Now, std::uint32_t Start) {
  // Unsigned subtraction is the difference across the wrap of the 32-bit counter.
  return Now - Start;
}

// Example: MaxWait 1000 gives a divisor of 1000 / 255 + 1 = 4, so 500 ms elapsed maps to 125 and
// 999 ms to 249, while 1000 ms returns 255; for MaxWait up to 255 the elapsed count itself is the
// level; a zero MaxWait counts as fully waited.
Byte ProgressFromTicks(std::uint32_t Start, std::uint32_t MaxWait) {
  if (MaxWait == 0) return 255;
  const std::uint32_t Elapsed = TickDifference(CurrentTickCount(), Start);
  // An elapsed 0 or 1 ms reads as not yet waiting.
  if (Elapsed <= 1) return 0;
  if (Elapsed >= MaxWait) return 255;
  if (MaxWait > 255) return static_cast<Byte>(Elapsed / (MaxWait / 255 + 1));
  return static_cast<Byte>(Elapsed);
}

std::uint32_t LockWaitTime(const TMdbLockParams& LockParams) {
  // The product is formed in Int64, so 100000 retries x 100000 ms = 10^10 reaches the overflow
  // check instead of wrapping.
  const Int64 Total = LockParams.Delay != 0 ? Int64(LockParams.RetryCount) * LockParams.Delay : LockParams.RetryCount;
  if (Total < 0) throw ERangeError(String(msg::SRangeError));
  if (Total > std::numeric_limits<std::uint32_t>::max()) throw EIntOverflow(String(msg::SIntOverflow));
  return static_cast<std::uint32_t>(Total);
}

AnsiString MakeUniqueName(const AnsiString& Prefix) {
  const std::int32_t R1 = Random(0x7FFFFFFF);
  const std::uint32_t T1 = CurrentTickCount();
  const std::int32_t R2 = Random(0x7FFFFFFF);
  const std::uint32_t T2 = CurrentTickCount();
  // The mix XORs two random draws with two tick reads and is reinterpreted as signed, so the
  // number may print with a minus sign; the thread-id suffix makes names built by different
  // threads differ even when the numbers collide.
  const auto Mixed = static_cast<std::int32_t>(static_cast<std::uint32_t>(R1) ^ T1 ^ static_cast<std::uint32_t>(R2) ^ T2);
  return Prefix + std::to_string(Mixed) + "_" + std::to_string(CurrentThreadID());
}

void SplitFieldNameList(std::u16string_view Text, TMdbWideStringList* List) {
  if (Text.empty() || List == nullptr) return;
  // Text with no separator is added whole, without trimming.
  if (Text.find_first_of(u";,") == std::u16string_view::npos) {
    List->Add(String(Text), false);
    return;
  }
  std::size_t Start = 0;
  while (true) {
    const std::size_t Sep = Text.find_first_of(u";,", Start);
    const std::u16string_view Part = Text.substr(Start, Sep == std::u16string_view::npos ? std::u16string_view::npos : Sep - Start);
    // Empty pieces, as between ";;" or after a trailing ",", are skipped; others are trimmed, so
    // "A; B,,C" yields "A", "B", "C".
    if (!Part.empty()) List->Add(Trim(Part), false);
    if (Sep == std::u16string_view::npos) break;
    Start = Sep + 1;
  }
}

void WipeAnsiString(AnsiString& S, bool Quick) {
  if (!Quick) {
    // Writing through a volatile pointer keeps the overwrite from being dropped as a dead store
    // before clear(); Quick skips it and only empties the string.
    volatile char* p = S.data();
    for (std::size_t i = 0; i < S.size(); ++i) p[i] = static_cast<char>(0xFF);
  }
  S.clear();
}

void WipeWideString(String& S, bool Quick) {
  if (!Quick) {
    volatile char16_t* p = S.data();
    for (std::size_t i = 0; i < S.size(); ++i) p[i] = 0xFFFF;
  }
  S.clear();
}

String TableOperationName(Byte Op) {
  // Any Op at or beyond the table's count yields the unknown-operation text instead of indexing
  // past the table.
  if (Op >= kTableOperationCount) return SMdbUnknownOperation;
  return TableOperationNames[Op];
}

bool HasCharsAboveLatin1(std::u16string_view S) {
  for (char16_t c : S)
    if (c > 0x00FF) return true;
  return false;
}

int CompareWideStrings(std::u16string_view S1, std::u16string_view S2, bool CaseSensitive) {
  return CaseSensitive ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

String UpperCaseWide(std::u16string_view S) { return AnsiUpperCase(S); }
String LowerCaseWide(std::u16string_view S) { return AnsiLowerCase(S); }
AnsiString UpperCaseAnsi(std::string_view S) { return AnsiUpperCase(S); }
AnsiString LowerCaseAnsi(std::string_view S) { return AnsiLowerCase(S); }

std::int32_t StrLenAnsi(const char* Text) {
  // A null pointer counts as an empty string.
  if (Text == nullptr) return 0;
  return static_cast<std::int32_t>(std::char_traits<char>::length(Text));
}

std::int32_t DaysInMonthOf(std::int32_t Month, std::int32_t Year) {
  // Any month other than 2, 4, 6, 9 and 11, including values outside 1..12, gets 31 days.
  switch (Month) {
    case 2: return IsLeapYear(Year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

std::uint32_t MixHashBytes(std::uint32_t A, std::uint32_t B, Byte Selector) {
  // For each row: the byte of B combined with result bytes 3, 2, 1, 0.
  static constexpr Byte kRows[12][4] = {{0, 1, 2, 3}, {0, 3, 1, 2}, {3, 1, 2, 0}, {2, 3, 1, 0},
                                        {2, 0, 3, 1}, {2, 1, 0, 3}, {3, 0, 2, 1}, {1, 3, 0, 2},
                                        {1, 0, 3, 2}, {0, 3, 2, 1}, {2, 1, 3, 0}, {1, 0, 2, 3}};
  // Selector is taken mod 12, so 12 picks the same row as 0; with row {0, 1, 2, 3}, result byte 3
  // is A's byte 3 XOR B's byte 0, and result byte 0 is A's byte 0 XOR B's byte 3.
  const Byte* Row = kRows[Selector % 12];
  std::uint32_t Result = 0;
  for (int k = 0; k < 4; ++k) {
    const int ResultByte = 3 - k;
    const std::uint32_t b = (B >> (8 * Row[k])) & 0xFF;
    const std::uint32_t a = (A >> (8 * ResultByte)) & 0xFF;
    Result |= (a ^ b) << (8 * ResultByte);
  }
  return Result;
}

namespace {

void QuickSortInfos(TMdbTableInfoArray& Infos, std::int64_t Min, std::int64_t Max) {
  while (Min < Max) {
    std::int64_t i = Min, j = Max;
    // The pivot name is copied because swaps move elements, and a reference into the array would
    // change under the scans.
    const String Pivot = Infos[static_cast<std::size_t>((Min + Max) / 2)].TableName;
    // Both scans stop at an element equal to the pivot, which keeps i and j inside Min..Max
    // without bounds checks.
    do {
      while (CompareWideStrings(Infos[i].TableName, Pivot, false) < 0) ++i;
      while (CompareWideStrings(Infos[j].TableName, Pivot, false) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(Infos[i], Infos[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (i == Min && j == Max)
      throw EMdbException(EMdbSortErrorTableInfoArray, {i, j, Min, Max, Int64(Infos.size())});
    // Recurse into the smaller side so the depth stays logarithmic.
    if (j - Min < Max - i) {
      QuickSortInfos(Infos, Min, j);
      Min = i;
    } else {
      QuickSortInfos(Infos, i, Max);
      Max = j;
    }
  }
}

}  // namespace

void SortTableInfoArray(TMdbTableInfoArray& Infos) {
  // Arrays of zero or one element are left untouched; equal names (ignoring case) may end up in
  // any order.
  if (Infos.size() > 1) QuickSortInfos(Infos, 0, static_cast<std::int64_t>(Infos.size()) - 1);
}
