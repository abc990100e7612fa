/*
 * Writes and reads the engine's binary data file. The file holds a signature, a version and flags
 * header, the column definitions, a row count, then each row as its null bitmap followed by its
 * non-null values in column order, and an end mark. WriteDataFile serialises a TRowStore through
 * TByteWriter. ReadDataFile parses a byte range with a TByteReader whose overruns raise
 * EMemDataFileError naming what was being read. It checks every column and value against what the
 * dataset's fields accept, and builds a fresh TRowStore returned only when complete. The stream
 * overload reads from the current position and leaves the stream just past the consumed bytes.
 */
#include "platform/engines/DataFile.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "platform/rtl/Format.h"
#include "platform/store/ByteStream.h"

// Values go to and from the file by memcpy of their native bytes, so the byte order is fixed by
// requiring a little-endian build.
static_assert(std::endian::native == std::endian::little, "the data file stores native values as little-endian bytes");

namespace {

// Bytes the format cannot hold; the reason, for the program and for a user alike, unless a reason for a
// user is given apart (one without the numbers the program's keeps).
[[noreturn]] void Invalid(const std::string& Why, TFailureKind Kind = TFailureKind::fkDamaged,
                          const std::string& ForAUser = std::string()) {
  // Without a separate user text the cause carries only the kind; with one, the message keeps the
  // details (such as the version number) and the cause carries the shorter text.
  if (ForAUser.empty()) throw EMemDataFileError(u"Invalid data file: " + Str(Why), Kind);
  throw EMemDataFileError(u"Invalid data file: " + Str(Why),
                          TFailureCause(Kind, 0, String(), u"Invalid data file: " + Str(ForAUser)));
}

// A read past the end names what it was reading: the file is cut short there.
struct TDataFileFail {
  // TByteReader calls this when a Take or Get would pass the end; What is the label given to that
  // call, so Get("the header") gives "the data ends inside the header" with kind fkCutShort.
  [[noreturn]] static void Fail(const char* What) {
    Invalid(std::string("the data ends inside ") + What, TFailureKind::fkCutShort);
  }
};

// The sizes the dataset's field of each type takes (TField::VerifyTypeSize and its overrides): a
// column the fields would refuse is refused with the file.
bool FieldTakesSize(TColumnType Type, TColumnStorage Storage, std::int32_t Size) {
  // Only these three types have size ranges of their own; every other type is judged by its
  // storage below.
  switch (Type) {
    case ftGuid: return Size == 38;
    case ftBCD: return Size >= 0 && Size <= 32;
    case ftFMTBcd: return Size >= 0 && Size <= 64;
    default: break;
  }
  // A Fixed-storage column must carry Size 0: written with Size 4 it is refused, with Size 0
  // accepted.
  return Storage != TColumnStorage::Fixed || Size == 0;
}
using TDataFileReader = TByteReader<TDataFileFail>;

// Stops at the first zero byte or at Max, so a value filling its whole column width counts as Max
// characters.
std::size_t NativeTextLength(const std::uint8_t* p, std::size_t Max) {
  std::size_t n = 0;
  while (n < Max && p[n] != 0) ++n;
  return n;
}

// Counts two-byte units up to the first zero unit; Max is in units, so up to 2 * Max bytes are
// examined.
std::size_t NativeWideLength(const std::uint8_t* p, std::size_t Max) {
  std::size_t n = 0;
  while (n < Max && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

}  // namespace

void WriteDataFile(TStream& Stream, const TDataFileMagic& Magic, TRowStore& Store) {
  const TRecordLayout& layout = Store.Layout();
  const std::size_t rows = Store.Count();
  // The row count is stored as 32 bits.
  if (rows > UINT32_MAX) throw EMemDataFileError(u"Too many rows for a data file");
  TByteWriter w(Stream);
  w.Put(Magic.data(), Magic.size());
  w.PutValue<std::uint16_t>(kDataFileVersion);
  // The flags word is always written as zero; the reader refuses anything else.
  w.PutValue<std::uint16_t>(0);
  w.PutValue<std::uint32_t>(static_cast<std::uint32_t>(layout.ColumnCount()));
  for (const TColumnDef& c : layout.Columns()) {
    // The name length is in UTF-16 units, and the bytes written are twice that.
    w.PutValue<std::uint16_t>(static_cast<std::uint16_t>(c.Name.size()));
    w.Put(c.Name.data(), c.Name.size() * 2);
    w.PutValue<std::uint16_t>(static_cast<std::uint16_t>(c.Type));
    w.PutValue<std::int32_t>(c.Size);
    w.PutValue<std::uint8_t>(c.Required ? 1 : 0);
  }
  w.PutValue<std::uint32_t>(static_cast<std::uint32_t>(rows));
  const std::size_t columns = layout.ColumnCount();
  // One bit per column, read straight from the start of each stored row.
  std::vector<std::uint8_t> nulls(layout.NullBytes());
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* data = Store.Data(Store.IdAt(r));
    std::memcpy(nulls.data(), data, nulls.size());
    // Clears the unused high bits of the last byte, which the reader requires to be zero; with 10
    // columns, 10 % 8 = 2 and the mask 0b11 keeps only bits 0 and 1.
    if (columns % 8 != 0) nulls.back() = static_cast<std::uint8_t>(nulls.back() & ((1u << (columns % 8)) - 1));
    w.Put(nulls.data(), nulls.size());
    for (std::size_t c = 0; c < columns; ++c) {
      // A null value writes nothing; the reader uses the same bitmap to know which values follow.
      if (TRecordLayout::IsNull(data, c)) continue;
      const TColumnLayout& l = layout.Column(c);
      const std::uint8_t* v = data + l.Offset;
      const auto size = static_cast<std::size_t>(layout.Columns()[c].Size);
      switch (l.Storage) {
        case TColumnStorage::Fixed:
        case TColumnStorage::FixedBytes:
          w.Put(v, l.NativeSize);
          break;
        case TColumnStorage::AnsiText: {
          // Text is written as a 16-bit length and the characters, without the terminator.
          const std::size_t n = NativeTextLength(v, size);
          w.PutValue<std::uint16_t>(static_cast<std::uint16_t>(n));
          w.Put(v, n);
          break;
        }
        case TColumnStorage::WideText: {
          const std::size_t n = NativeWideLength(v, size);
          w.PutValue<std::uint16_t>(static_cast<std::uint16_t>(n));
          w.Put(v, n * 2);
          break;
        }
        // The row keeps a 2-byte length ahead of the bytes; the length is clamped to the column
        // Size so it never reaches past the slot.
        case TColumnStorage::VarBytes: {
          std::uint16_t n;
          std::memcpy(&n, v, 2);
          if (n > size) n = static_cast<std::uint16_t>(size);
          w.PutValue<std::uint16_t>(n);
          w.Put(v + 2, n);
          break;
        }
        case TColumnStorage::Blob: {
          const TBlobHandle h = TRowStore::BlobHandleAt(data, l.Offset);
          // A handle the store does not know as a blob is written as an empty blob.
          const std::vector<std::uint8_t>* bytes = Store.IsBlob(h) ? &Store.Blob(h) : nullptr;
          const std::size_t n = bytes ? bytes->size() : 0;
          if (n > UINT32_MAX) throw EMemDataFileError(u"A blob is too large for a data file");
          w.PutValue<std::uint32_t>(static_cast<std::uint32_t>(n));
          if (n) w.Put(bytes->data(), n);
          break;
        }
      }
    }
  }
  // The reader requires this mark after the last row.
  w.PutValue<std::uint32_t>(kDataFileEndMark);
  w.Flush();
}

namespace {
// A native date or time the fields would refuse to read (outside 0001-01-01 .. 9999-12-31, or a time
// outside the day) is refused with the file, not kept to raise at every read.
bool IsCalendarValue(TColumnType Type, const std::uint8_t* Value) {
  // Types other than date, time and datetime always pass.
  if (Type != ftDate && Type != ftTime && Type != ftDateTime) return true;
  try {
    if (Type == ftDateTime) {
      double msecs;
      std::memcpy(&msecs, Value, 8);
      // Converted only to see whether it raises; the result is discarded.
      NativeDateTimeToDateTime(msecs);
    } else {
      std::int32_t native;
      std::memcpy(&native, Value, 4);
      if (Type == ftDate) NativeDateToDateTime(native);
      else NativeTimeToDateTime(native);
    }
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}
}  // namespace

// Consumed is set only on success, to the offset just past the end mark; any bytes after it are
// left for the caller.
std::unique_ptr<TRowStore> ReadDataFile(const std::uint8_t* Bytes, std::size_t Size, const TDataFileMagic& Magic, std::size_t& Consumed) {
  TDataFileReader r({Bytes, Size});
  // Empty says all there is to say.
  if (Size == 0) throw EMemDataFileError(u"Invalid data file: it is empty", TFailureCause{TFailureKind::fkCutShort});
  // Fewer bytes than the signature that start as it does are a file cut short.
  if (Size < Magic.size() && std::memcmp(Bytes, Magic.data(), Size) == 0) TDataFileFail::Fail("the signature");
  if (Size < Magic.size() || std::memcmp(Bytes, Magic.data(), Magic.size()) != 0)
    Invalid("it does not start with this engine's signature");
  // Moves the reader past the signature already compared above.
  r.Take(Magic.size(), "the signature");
  const auto version = r.Get<std::uint16_t>("the header");
  // The program's message names the version; the user's text leaves the number out.
  if (version != kDataFileVersion)
    Invalid("format version " + std::to_string(version) + " is not known", TFailureKind::fkDamaged,
            "its format version is not known");
  if (r.Get<std::uint16_t>("the header") != 0) Invalid("unknown header flags");
  const auto column_count = r.Get<std::uint32_t>("the header");
  // Zero columns are refused as well as too many.
  if (column_count == 0 || column_count > kMaxDataFileColumns)
    Invalid("column count " + std::to_string(column_count) + " is out of range", TFailureKind::fkDamaged,
            "the column count is out of range");

  std::vector<TColumnDef> columns;
  columns.reserve(column_count);
  for (std::uint32_t i = 0; i < column_count; ++i) {
    const auto name_length = r.Get<std::uint16_t>("a column definition");
    // In UTF-16 units; the bytes taken are twice this.
    if (name_length == 0 || name_length > kMaxColumnNameLength) Invalid("a column name length is out of range");
    TColumnDef c;
    c.Name.resize(name_length);
    std::memcpy(c.Name.data(), r.Take(name_length * 2u, "a column name"), name_length * 2u);
    c.Type = static_cast<TColumnType>(r.Get<std::uint16_t>("a column definition"));
    c.Size = r.Get<std::int32_t>("a column definition");
    const auto flags = r.Get<std::uint8_t>("a column definition");
    // Only the value 1 (required) is defined.
    if (flags > 1) Invalid("unknown column flags");
    c.Required = flags == 1;
    TColumnStorage storage;
    std::uint32_t native_size;
    // DescribeColumn both checks the type and size and yields the storage; FieldTakesSize then
    // refuses sizes the fields themselves would reject.
    if (!DescribeColumn(c.Type, c.Size, storage, native_size) || !FieldTakesSize(c.Type, storage, c.Size))
      Invalid("column " + StringToUTF8(c.Name) + " has an unknown type or a size out of range");
    columns.push_back(std::move(c));
  }
  const TRecordLayout layout(std::move(columns));
  auto store = std::make_unique<TRowStore>(layout);

  const auto row_count = r.Get<std::uint32_t>("the row count");
  // Every row takes at least its null bitmap, so a count the bytes cannot hold is refused before the
  // store reserves anything for it.
  if (row_count > r.Remaining() / layout.NullBytes()) Invalid("the row count exceeds the data", TFailureKind::fkCutShort);
  store->Reserve(row_count);

  const std::size_t ncols = layout.ColumnCount();
  std::vector<std::uint8_t> record(layout.DataSize());
  for (std::uint32_t row = 0; row < row_count; ++row) {
    // Zeroed for each row, so a shorter text is terminated and nothing carries over from the
    // previous row.
    std::memset(record.data(), 0, record.size());
    const std::uint8_t* nulls = r.Take(layout.NullBytes(), "a row");
    // Bits above the last column must be zero, matching the writer's masking.
    if (ncols % 8 != 0 && (nulls[layout.NullBytes() - 1] >> (ncols % 8)) != 0) Invalid("a row's null flags are damaged");
    // The bitmap goes to the record's start, where IsNull reads it.
    std::memcpy(record.data(), nulls, layout.NullBytes());
    for (std::size_t c = 0; c < ncols; ++c) {
      if (TRecordLayout::IsNull(record.data(), c)) continue;
      const TColumnLayout& l = layout.Column(c);
      std::uint8_t* v = record.data() + l.Offset;
      const auto size = static_cast<std::size_t>(layout.Columns()[c].Size);
      switch (l.Storage) {
        case TColumnStorage::Fixed:
        case TColumnStorage::FixedBytes:
          std::memcpy(v, r.Take(l.NativeSize, "a value"), l.NativeSize);
          // Dates and times the fields could not read are refused here rather than at every later
          // read.
          if (!IsCalendarValue(layout.Columns()[c].Type, v)) Invalid("a date or time is outside the calendar");
          break;
        case TColumnStorage::AnsiText:
        case TColumnStorage::VarBytes: {
          const auto n = r.Get<std::uint16_t>("a value");
          // Checked against the column Size before anything is copied into the slot.
          if (n > size) Invalid("a value is longer than its column");
          const std::uint8_t* p = r.Take(n, "a value");
          if (l.Storage == TColumnStorage::VarBytes) {
            // A VarBytes slot keeps its 2-byte length ahead of the bytes, as the writer expects.
            std::memcpy(v, &n, 2);
            v += 2;
          }
          std::memcpy(v, p, n);
          break;
        }
        case TColumnStorage::WideText: {
          const auto n = r.Get<std::uint16_t>("a value");
          if (n > size) Invalid("a value is longer than its column");
          // The length is in units, so twice as many bytes are taken.
          std::memcpy(v, r.Take(n * 2u, "a value"), n * 2u);
          break;
        }
        case TColumnStorage::Blob: {
          const auto n = r.Get<std::uint32_t>("a blob");
          // Taken even when n is 0, which takes no bytes.
          const std::uint8_t* p = r.Take(n, "a blob");
          // An empty blob leaves the handle zero in the record, and reads back as no bytes.
          if (n > 0) {
            const TBlobHandle h = store->NewBlob();
            store->Blob(h).assign(p, p + n);
            TRowStore::SetBlobHandleAt(record.data(), l.Offset, h);
          }
          break;
        }
      }
    }
    // Appended at the end, so the rows keep the file's order.
    store->InsertRow(store->Count(), record.data());
  }
  if (r.Get<std::uint32_t>("the end mark") != kDataFileEndMark) Invalid("the end mark is missing");
  // Offset just past the end mark.
  Consumed = r.Position();
  return store;
}

std::unique_ptr<TRowStore> ReadDataFile(TStream& Stream, const TDataFileMagic& Magic) {
  // Parsing starts at the current position, not at the stream's beginning.
  const Int64 start = Stream.Position();
  const Int64 size = Stream.Size();
  // A position past the size, or a negative one, leaves nothing to read.
  if (start < 0 || size < start) throw EMemDataFileError(u"Invalid data file: the stream has no readable data", TFailureKind::fkCutShort);
  std::size_t consumed = 0;
  std::unique_ptr<TRowStore> store;
  try {
    // A memory stream is parsed where it lies: no copy of the whole file.
    std::vector<Byte> holder;
    // holder owns the bytes when they had to be copied, and must outlive the parse.
    const std::span<const Byte> bytes = WholeStreamBytes(Stream, start, holder);
    store = ReadDataFile(bytes.data(), bytes.size(), Magic, consumed);
  } catch (const std::bad_alloc&) {
    // The rows were read into a store of their own: the dataset still holds what it held.
    throw EMemDataFileError(u"Not enough memory to load the data file");
  }
  // Moved only after a successful parse, to just past the end mark, so data following the file
  // stays for the next reader.
  Stream.SetPosition(start + static_cast<Int64>(consumed));
  return store;
}
