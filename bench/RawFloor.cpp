/*
 * Raw baseline for the benchmark rows: they are kept as plain structs in a vector, written in a
 * fixed binary layout to a file or to an owned memory buffer, and read back with checks. RowBytes
 * and WriteRow must agree on that layout. SaveToFile batches rows through a 256 KiB block, while
 * SaveToStream sizes its buffer exactly in a first pass. ReadRows works over either source through
 * AtEnd and Take: TMemorySource walks the buffer, and TFileSource refills a 1 MiB block. Damaged
 * data throws via Bad, and failed system calls throw via Refused.
 */
#include "bench/RawFloor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "app/FailureText.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/sys/CodePage.h"

namespace {

constexpr std::size_t kWriteBlock = 256 * 1024;
constexpr std::size_t kReadBlock = 1024 * 1024;

template <class T>
std::uint8_t* Put(std::uint8_t* out, T v) {
  std::memcpy(out, &v, sizeof v);
  return out + sizeof v;
}

// Must match WriteRow byte for byte. Each field has a one-byte marker except the comment. For a
// 6-byte name, 20-unit address and 16-unit comment: 5+11+9+3+9+45+36 = 118.
std::size_t RowBytes(const TRawFloor::TRow& r) {
  return (1 + 4) + (1 + 4 + r.NameLength) + (1 + 8) + (1 + 2) + (1 + 8) + (1 + 4 + 2 * r.AddressLength) +
         (4 + 2 * r.Comment.size());
}

// Returns the position just past the row, which is out + RowBytes(r). The name is stored as its
// ANSI bytes, while the address and comment are stored as UTF-16 with a byte count.
std::uint8_t* WriteRow(std::uint8_t* out, const TRawFloor::TRow& r) {
  *out++ = 1;
  out = Put<std::int32_t>(out, r.CustomerID);
  *out++ = 1;
  out = Put<std::int32_t>(out, r.NameLength);
  std::memcpy(out, r.ContactName, r.NameLength);
  out += r.NameLength;
  *out++ = 1;
  out = Put<double>(out, r.Birthdate);
  *out++ = 1;
  out = Put<std::uint16_t>(out, r.MaritalStatus);
  *out++ = 1;
  out = Put<double>(out, r.Salary);
  *out++ = 1;
  out = Put<std::int32_t>(out, 2 * r.AddressLength);
  std::memcpy(out, r.Address, 2 * r.AddressLength);
  out += 2 * r.AddressLength;
  // The comment carries only its byte count, with no marker byte before it.
  out = Put<std::int32_t>(out, static_cast<std::int32_t>(2 * r.Comment.size()));
  std::memcpy(out, r.Comment.data(), 2 * r.Comment.size());
  return out + 2 * r.Comment.size();
}

[[noreturn]] void Bad() { throw std::runtime_error("raw floor: the saved rows are damaged"); }

// What the system refused of the floor's file, said as the window's boxes say it: the file once, then
// the system's words.
[[noreturn]] void Refused(const char* Action, const std::string& FileName, int Error) {
  throw std::runtime_error("raw floor: could not " + std::string(Action) + " " +
                           StringToUTF8(QuotedFileName(UTF8ToString(FileName))) + ": " + SystemErrorWords(Error));
}

// Rows from bytes in memory.
class TMemorySource {
 public:
  TMemorySource(const std::uint8_t* data, std::size_t size) : FAt(data), FEnd(data + size) {}
  bool AtEnd() { return FAt == FEnd; }
  // The returned pointer points into the caller's buffer, and a short remainder counts as damage.
  const std::uint8_t* Take(std::size_t n) {
    if (static_cast<std::size_t>(FEnd - FAt) < n) Bad();
    const std::uint8_t* p = FAt;
    FAt += n;
    return p;
  }

 private:
  const std::uint8_t* FAt;
  const std::uint8_t* FEnd;
};

// Rows from a file, read in blocks; a value across a block end is moved to the front first.
class TFileSource {
 public:
  TFileSource(std::FILE* file, const std::string& FileName) : FFile(file), FFileName(FileName), FBuffer(kReadBlock) {}
  // Asks for at least one byte so that an emptied block is not taken for the end of the file.
  bool AtEnd() {
    Fill(1);
    return FAt == FEnd;
  }
  const std::uint8_t* Take(std::size_t n) {
    if (FEnd - FAt < n) Fill(n);
    if (FEnd - FAt < n) Bad();
    const std::uint8_t* p = FBuffer.data() + FAt;
    FAt += n;
    return p;
  }

 private:
  // The unread tail is moved to the front and the block grows when a single value is larger than
  // the block. For example, with FAt = 1048570 and FEnd = 1048576, asking for 8 moves 6 bytes to
  // the front and reads up to 1048570 more.
  void Fill(std::size_t n) {
    if (FEnd - FAt >= n) return;
    std::memmove(FBuffer.data(), FBuffer.data() + FAt, FEnd - FAt);
    FEnd -= FAt;
    FAt = 0;
    if (FBuffer.size() < n) FBuffer.resize(n);
    FEnd += std::fread(FBuffer.data() + FEnd, 1, FBuffer.size() - FEnd, FFile);
    // Only a read error raises here; a short read at end of file just leaves fewer bytes for Take
    // to reject.
    if (std::ferror(FFile)) Refused("load", FFileName, errno);
  }

  std::FILE* FFile;
  std::string FFileName;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FAt = 0;
  std::size_t FEnd = 0;
};

template <class T, class TSource>
T Get(TSource& in) {
  T v;
  std::memcpy(&v, in.Take(sizeof v), sizeof v);
  return v;
}

template <class TSource>
void ExpectValue(TSource& in) {
  // Every marked field must start with the byte 1.
  if (*in.Take(1) != 1) Bad();
}

template <class TSource>
std::vector<TRawFloor::TRow> ReadRows(TSource& in) {
  std::vector<TRawFloor::TRow> rows;
  // Rows are read until the data ends exactly at a row boundary; ending partway through a row
  // fails in Take.
  while (!in.AtEnd()) {
    TRawFloor::TRow& r = rows.emplace_back();
    ExpectValue(in);
    r.CustomerID = Get<std::int32_t>(in);
    ExpectValue(in);
    const auto name = Get<std::int32_t>(in);
    // The length is bounded by the fixed name buffer before copying.
    if (name < 0 || name > static_cast<std::int32_t>(sizeof r.ContactName)) Bad();
    r.NameLength = static_cast<std::uint8_t>(name);
    std::memcpy(r.ContactName, in.Take(name), name);
    ExpectValue(in);
    r.Birthdate = Get<double>(in);
    ExpectValue(in);
    r.MaritalStatus = Get<std::uint16_t>(in);
    ExpectValue(in);
    r.Salary = Get<double>(in);
    ExpectValue(in);
    const auto address = Get<std::int32_t>(in);
    // The address must be whole UTF-16 units and must fit the fixed array.
    if (address < 0 || address % 2 != 0 || address > static_cast<std::int32_t>(sizeof r.Address)) Bad();
    r.AddressLength = static_cast<std::uint8_t>(address / 2);
    std::memcpy(r.Address, in.Take(address), address);
    const auto comment = Get<std::int32_t>(in);
    if (comment < 0 || comment % 2 != 0) Bad();
    const std::uint8_t* text = in.Take(comment);  // checked before the memo is sized
    r.Comment.resize(comment / 2);
    std::memcpy(r.Comment.data(), text, comment);
  }
  return rows;
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

}  // namespace

TRawFloor::TRow TRawFloor::MakeRow(int CustomerID) const {
  const TBenchmarkRow drawn = DrawBenchmarkRow(CustomerID);
  TRow r;
  r.CustomerID = drawn.CustomerID;
  // NameLength is the count actually converted, cut off at the name buffer's size.
  r.NameLength = static_cast<std::uint8_t>(sys::Utf16ToAnsi(drawn.ContactName, r.ContactName, sizeof r.ContactName));
  r.Birthdate = drawn.Birthdate;
  r.MaritalStatus = drawn.MaritalStatus ? 1 : 0;
  r.Salary = drawn.Salary;
  // The address and the comment are made from the name as stored, as the generator fills them.
  char16_t stored[sizeof r.ContactName];
  // Decodes the stored bytes back to UTF-16, so a name shortened or altered by the code page flows
  // into the address and comment the same way.
  const std::size_t n = std::min(
      sys::AnsiToUtf16(std::string_view(r.ContactName, r.NameLength), stored, std::size(stored)), std::size(stored));
  const std::u16string_view name(stored, n);
  constexpr std::u16string_view address = u"Address for ";
  // For example, "Address for " is 12 units, so a 3-unit name gives 15 unless the array is
  // smaller.
  r.AddressLength = static_cast<std::uint8_t>(std::min(address.size() + n, std::size(r.Address)));
  std::copy_n(address.begin(), std::min<std::size_t>(address.size(), r.AddressLength), r.Address);
  if (r.AddressLength > address.size()) std::copy_n(name.begin(), r.AddressLength - address.size(), r.Address + address.size());
  r.Comment.reserve(12 + n);
  r.Comment.append(u"Comment for ").append(name);
  return r;
}

void TRawFloor::Append(int Count) {
  // Adds Count - 1 rows with IDs 2 to Count; for Count = 3 that is IDs 2 and 3, and a Count of 1
  // or less adds nothing.
  for (int i = 1; i <= Count - 1; ++i) FRows.push_back(MakeRow(i + 1));
}

void TRawFloor::Insert(int Count) {
  std::vector<TRow> added;
  for (int i = 1; i <= Count - 1; ++i) added.push_back(MakeRow(i + 1));
  // With rows [A, B] and Count 3, the new rows are placed in reverse before the last row: [A, 3,
  // 2, B].
  const std::size_t at = FRows.empty() ? 0 : FRows.size() - 1;
  FRows.insert(FRows.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.rbegin()),
               std::make_move_iterator(added.rend()));
}

void TRawFloor::SaveToFile(const std::string& FileName) const {
  TFile file(std::fopen(FileName.c_str(), "wb"));
  if (!file) Refused("write", FileName, errno);
  std::vector<std::uint8_t> block(kWriteBlock);
  std::size_t used = 0;
  auto flush = [&] {
    if (std::fwrite(block.data(), 1, used, file.get()) != used) Refused("write", FileName, errno);
    used = 0;
  };
  for (const TRow& r : FRows) {
    const std::size_t need = RowBytes(r);
    // Flushes before a row that would not fit in the space left.
    if (block.size() - used < need) flush();
    // Runs after the flush, so a row larger than the whole block gets a grown block starting at
    // zero.
    if (block.size() < need) block.resize(need);
    used = static_cast<std::size_t>(WriteRow(block.data() + used, r) - block.data());
  }
  flush();
  // Released first so the closer does not close the file again; a failed close is reported because
  // buffered data may fail to write there.
  if (std::fclose(file.release()) != 0) Refused("write", FileName, errno);
}

void TRawFloor::SaveToStream() {
  std::size_t size = 0;
  for (const TRow& r : FRows) size += RowBytes(r);
  // Freeing the old buffer first avoids holding two copies at once. The new buffer is left
  // uninitialised because WriteRow fills every byte.
  FStream.reset();
  FStream = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  std::uint8_t* out = FStream.get();
  for (const TRow& r : FRows) out = WriteRow(out, r);
  FStreamSize = size;
}

void TRawFloor::Empty() { FRows.clear(); }

void TRawFloor::LoadFromFile(const std::string& FileName) {
  TFile file(std::fopen(FileName.c_str(), "rb"));
  if (!file) Refused("load", FileName, errno);
  TFileSource in(file.get(), FileName);
  // FRows is replaced only after the whole file has been read, so a throw leaves the previous rows
  // in place.
  FRows = ReadRows(in);
}

void TRawFloor::LoadFromStream() {
  // Reads back the buffer written by the latest SaveToStream.
  TMemorySource in(FStream.get(), FStreamSize);
  FRows = ReadRows(in);
}
