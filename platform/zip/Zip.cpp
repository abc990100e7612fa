/*
 * Reads and writes zip archives over a TStream through minizip, which is always used in raw mode:
 * the bytes of each entry are packed and unpacked by a compressor and decompressor pair registered
 * for the method's number. InitializeZipUnit registers the stored and deflate pairs; any other
 * method must be registered before Add or extraction uses it. Open either writes through a
 * TFileReplacement, committed only when Close has written the directory, or reads and checks the
 * archive's end record and loads every directory entry into FEntries. A TState adapts the stream
 * to minizip's C callbacks and turns a throwing stream into a failure flag that each step checks
 * after minizip returns.
 */
#include "platform/zip/Zip.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/rtl/Format.h"

namespace {

// Set by AddEntry only when the encoded name has a byte of 0x80 or more; plain ASCII names go
// without it.
constexpr uLong kUtf8NameFlag = 0x800;  // general purpose bit 11: the entry name is UTF-8
// Bit 0 of the general purpose flags; ExtractEntry refuses entries that have it.
constexpr uLong kEncryptedFlag = 0x1;
// Two buffers of this size sit on the stack in each raw deflate and inflate call.
constexpr size_t kChunk = 64 * 1024;
// An entry whose original or packed size reaches this value is opened with zip64 records.
constexpr UInt64 kZip64Threshold = 0xFFFFFFFFull;

// ---- handler table ----

struct HandlerPair {
  // Used by AddEntry; RegisterCompressionHandler never stores an empty one.
  TZipCompressor Compressor;
  // Used by ExtractEntry, writing into a TCheckedOutputStream.
  TZipDecompressor Decompressor;
};

// Keyed by method number; every access holds Lock, so registration and lookup may run on different
// threads.
struct HandlerTable {
  std::mutex Lock;
  std::map<TZipCompression, HandlerPair> Pairs;
};

// Every unit that registers or looks up handlers shares this one table.
HandlerTable& Handlers() {
  static HandlerTable table;  // built on first use, not at load
  return table;
}

// Kind: what a method without handler says of the archive (an entry read with an unknown method is
// damaged, or of another writer).
HandlerPair FindHandler(TZipCompression Compression, TFailureKind Kind = TFailureKind::fkNone) {
  HandlerTable& table = Handlers();
  std::lock_guard<std::mutex> guard(table.Lock);
  const auto it = table.Pairs.find(Compression);
  if (it == table.Pairs.end()) {
    // For an unknown method 99 the message reads "Unsupported compression method 99".
    const String message = Format(u"Unsupported compression method %d", {Compression});
    // A writer asking for an unregistered method gets a plain exception; a reader passes
    // fkDamaged.
    if (Kind == TFailureKind::fkNone) throw EZipException(message);
    // The method's number is the format's, of no use to a user of a damaged archive.
    throw EZipException(message, TFailureCause(Kind, 0, String(), u"Unsupported compression method"));
  }
  // Returned by value: the lock is released before the handler runs, and a later registration for
  // the same method does not change a pair already in use.
  return it->second;
}

// ---- streams the archive lends to handlers ----

// A read-only view of bytes the archive holds; handlers read their input from it.
class TReadOnlyBytesStream : public TCustomMemoryStream {
 public:
  // The stream does not own Data, which must outlive it; the const_cast is harmless only because
  // Write below always throws.
  TReadOnlyBytesStream(const Byte* Data, size_t Size) { SetPointer(const_cast<Byte*>(Data), static_cast<Int64>(Size)); }
  Int64 Write(const void*, Int64) override { throw EZipException(u"Cannot write to a read-only stream"); }
};

// Passes a decompressor's output on, counting it and taking its CRC-32, and refuses more than the
// entry declared: a hostile entry cannot fill the disk beyond the size its directory admits.
class TCheckedOutputStream : public TStream {
 public:
  // EntryName is held by reference, so the String must outlive the stream; ExtractEntry passes the
  // name stored in FEntries.
  TCheckedOutputStream(TStream& Target, UInt64 Limit, const String& EntryName)
      : FTarget(Target), FLimit(Limit), FEntryName(EntryName) {}

  // Output only: reading yields nothing.
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* Buffer, Int64 Count) override {
    if (Count <= 0) return 0;
    // FCount never exceeds FLimit, so the subtraction cannot wrap. With a limit of 100 and 90
    // bytes passed on, a write of 20 throws before any of it reaches the target.
    if (static_cast<UInt64>(Count) > FLimit - FCount)
      throw EZipException(Format(u"Zip entry \"%s\" holds more data than its declared size", {FEntryName}),
                          TFailureKind::fkDamaged);
    // The target is written before the count and CRC are updated, so a throwing target leaves both
    // as they were.
    FTarget.WriteBuffer(Buffer, Count);
    FCrc = crc32_z(FCrc, static_cast<const Bytef*>(Buffer), static_cast<z_size_t>(Count));
    FCount += static_cast<UInt64>(Count);
    return Count;
  }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    // A zero offset from the current position or the end reports the bytes passed on so far; any
    // other seek throws, as the output only moves forward.
    if (Offset == 0 && Origin != TSeekOrigin::soBeginning) return static_cast<Int64>(FCount);
    throw EZipException(u"Cannot seek in a zip output stream");
  }
  Int64 Size() override { return static_cast<Int64>(FCount); }

  UInt64 Count() const { return FCount; }
  Cardinal Crc() const { return static_cast<Cardinal>(FCrc); }

 private:
  TStream& FTarget;
  UInt64 FLimit;
  UInt64 FCount = 0;
  // crc32_z with no data gives zlib's starting CRC value.
  uLong FCrc = crc32_z(0, nullptr, 0);
  const String& FEntryName;
};

// minizip forgives an end record cut inside its comment length; an archive cut anywhere is refused
// here instead: the last end-of-directory record must be whole, comment included.
// True when the bytes start as an archive does (its first local header's signature, or as much of it as
// there is).
bool StartsWithLocalHeader(TStream& Stream) {
  // The zip local file header signature.
  constexpr Byte kLocalHeader[4] = {'P', 'K', 3, 4};
  Byte head[4] = {};
  Stream.SetPosition(0);
  const Int64 n = Stream.Read(head, 4);
  // Only the bytes actually read are compared, so a stream of just "PK" still counts as begun; an
  // empty stream does not.
  return n > 0 && std::memcmp(head, kLocalHeader, static_cast<std::size_t>(n)) == 0;
}

// The end-of-directory record is 22 bytes plus a comment of up to 0xFFFF bytes, so it must start
// within the last 22 + 0xFFFF bytes. The scan runs backwards, and the first signature found
// decides: in a 100-byte file with the record at 78 and no comment, 78 + 22 + 0 <= 100 holds; a
// comment length of 10 there gives 110 and fails.
bool HasCompleteEndRecord(TStream& Stream) {
  constexpr Int64 kEndRecordSize = 22;
  const Int64 size = Stream.Size();
  if (size < kEndRecordSize) return false;
  const Int64 tail = std::min<Int64>(size, kEndRecordSize + 0xFFFF);
  std::vector<Byte> bytes(static_cast<size_t>(tail));
  Stream.SetPosition(size - tail);
  Stream.ReadBuffer(bytes.data(), tail);
  for (Int64 at = tail - kEndRecordSize; at >= 0; --at) {
    const Byte* p = bytes.data() + at;
    if (p[0] != 'P' || p[1] != 'K' || p[2] != 5 || p[3] != 6) continue;
    // The comment length is the record's last two bytes, little-endian.
    const Int64 comment = p[20] | (p[21] << 8);
    return at + kEndRecordSize + comment <= tail;
  }
  return false;
}

// Reads from the current position to the end; the size only sizes the reservation, and the loop
// stops on the first read of zero or less.
std::vector<Byte> ReadRest(TStream& Input) {
  std::vector<Byte> data;
  const Int64 size = Input.Size();
  const Int64 position = Input.Position();
  if (size > position) data.reserve(static_cast<size_t>(size - position));
  Byte chunk[kChunk];
  for (;;) {
    const Int64 n = Input.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

// Ends the z_stream on every exit, including a throwing output stream; it is built only after the
// init call succeeds, so the end call never meets an uninitialized stream.
struct DeflateGuard {
  z_stream* Stream;
  bool Inflate;
  ~DeflateGuard() { Inflate ? inflateEnd(Stream) : deflateEnd(Stream); }
};

}  // namespace

// ---- raw deflate ----

void ZipDeflateRaw(TStream& Input, TStream& Output, int Level) {
  // Negative window bits give raw deflate with no zlib header or trailer, as zip entries store it.
  z_stream z{};
  if (deflateInit2(&z, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EZipException(Format(u"Cannot start deflate at level %d", {Level}));
  DeflateGuard guard{&z, false};
  Byte in[kChunk];
  Byte out[kChunk];
  int flush = Z_NO_FLUSH;
  do {
    const Int64 n = Input.Read(in, sizeof in);
    // A read of zero or less ends the input: that pass runs with Z_FINISH and no input, flushing
    // what deflate still holds.
    flush = n <= 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in;
    z.avail_in = n > 0 ? static_cast<uInt>(n) : 0;
    // While deflate fills the whole output buffer it may have more to give, so the same input is
    // offered again until a buffer comes back part full.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw EZipException(u"Deflate failed");
      Output.WriteBuffer(out, static_cast<Int64>(sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
}

// Raw inflate until the stream's last block; input that runs out first is reported as damaged.
void ZipInflateRaw(TStream& Input, TStream& Output) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EZipException(u"Cannot start inflate");
  DeflateGuard guard{&z, true};
  Byte in[kChunk];
  Byte out[kChunk];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const Int64 n = Input.Read(in, sizeof in);
    if (n <= 0) throw EZipException(u"Deflate data ends before its last block", TFailureKind::fkDamaged);
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR is missing here because zlib uses it for a pass that could make no progress,
      // which is not fatal; the loop then reads more input.
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
        throw EZipException(u"Invalid deflate data", TFailureKind::fkDamaged);
      Output.WriteBuffer(out, static_cast<Int64>(sizeof out - z.avail_out));
    } while (rc != Z_STREAM_END && (z.avail_out == 0 || z.avail_in > 0));
  }
}

// Must run before Add or extraction use stored or deflate entries, else FindHandler throws.
void InitializeZipUnit() {
  TZipFile::RegisterCompressionHandler(
      zcStored, [](TStream& Input, TStream& Output) { Output.CopyFrom(&Input, 0); },
      [](TStream& Input, TStream& Output) { Output.CopyFrom(&Input, 0); });
  TZipFile::RegisterCompressionHandler(
      zcDeflate, [](TStream& Input, TStream& Output) { ZipDeflateRaw(Input, Output, Z_DEFAULT_COMPRESSION); },
      [](TStream& Input, TStream& Output) { ZipInflateRaw(Input, Output); });
}

// A later call for the same method replaces the earlier pair.
void TZipFile::RegisterCompressionHandler(TZipCompression Compression, TZipCompressor Compressor, TZipDecompressor Decompressor) {
  if (!Compressor || !Decompressor) throw EZipException(u"A compression handler needs a compressor and a decompressor");
  HandlerTable& table = Handlers();
  std::lock_guard<std::mutex> guard(table.Lock);
  table.Pairs[Compression] = HandlerPair{std::move(Compressor), std::move(Decompressor)};
}

// ---- entry names ----

bool IsSafeZipEntryName(std::u16string_view Name) {
  if (Name.empty()) return false;
  if (Name.front() == u'/' || Name.front() == u'\\') return false;
  if (Name.size() >= 2 && Name[1] == u':') return false;  // "C:..." names a drive, "C:x" is drive-relative
  size_t start = 0;
  // The <= lets the part after the last separator be checked; "a/" ends with an empty part, which
  // passes.
  while (start <= Name.size()) {
    size_t end = Name.find_first_of(u"/\\", start);
    if (end == std::u16string_view::npos) end = Name.size();
    const std::u16string_view part = Name.substr(start, end - start);
    if (part == u"..") return false;
    if (part.find(u'\0') != std::u16string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// ---- minizip over a TStream ----

// minizip is C: nothing may unwind through it, so the callbacks catch and report failure by result.
struct TZipFile::TState {
  TStream* Stream = nullptr;
  bool Failed = false;
  zlib_filefunc64_def Functions{};
  zipFile Writer = nullptr;
  unzFile Reader = nullptr;

  // Returns the TState itself, which minizip then hands to every other callback as its stream; the
  // file name OpenOn passes is ignored.
  static voidpf OpenFn(voidpf opaque, const void*, int) { return opaque; }
  // No exception may cross the C library: a throwing stream marks the state failed, which ErrorFn
  // reports, and the call returns the library's failure value.
  template <class Result, class Call>
  static Result Guarded(voidpf stream, Result OnFailure, Call call) {
    auto* self = static_cast<TState*>(stream);
    // After Abandon the stream is gone, and every call fails.
    if (self->Stream == nullptr) {  // given up: there is nothing to write to
      self->Failed = true;
      return OnFailure;
    }
    try {
      return call(*self->Stream);
    } catch (...) {
      self->Failed = true;
      return OnFailure;
    }
  }
  // A throwing read returns 0 bytes, which minizip sees as a short read.
  static uLong ReadFn(voidpf, voidpf stream, void* buf, uLong size) {
    return Guarded(stream, uLong{0},
                   [&](TStream& s) { return static_cast<uLong>(s.Read(buf, static_cast<Int64>(size))); });
  }
  static uLong WriteFn(voidpf, voidpf stream, const void* buf, uLong size) {
    return Guarded(stream, uLong{0},
                   [&](TStream& s) { return static_cast<uLong>(s.Write(buf, static_cast<Int64>(size))); });
  }
  static ZPOS64_T TellFn(voidpf, voidpf stream) {
    return Guarded(stream, static_cast<ZPOS64_T>(-1), [](TStream& s) {
      const Int64 p = s.Position();
      return p < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(p);
    });
  }
  // Any origin that is neither SET nor CUR is taken as END; the result is 0 on success and -1
  // otherwise.
  static long SeekFn(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    return Guarded(stream, -1L, [&](TStream& s) -> long {
      const TSeekOrigin o = origin == ZLIB_FILEFUNC_SEEK_SET   ? TSeekOrigin::soBeginning
                            : origin == ZLIB_FILEFUNC_SEEK_CUR ? TSeekOrigin::soCurrent
                                                               : TSeekOrigin::soEnd;
      if (offset > static_cast<ZPOS64_T>(INT64_MAX)) return -1;
      return s.Seek(static_cast<Int64>(offset), o) < 0 ? -1 : 0;
    });
  }
  // The stream belongs to TZipFile or its caller, never to minizip, so closing does nothing.
  static int CloseFn(voidpf, voidpf) { return 0; }
  // Lets minizip see a failure that a callback swallowed.
  static int ErrorFn(voidpf, voidpf stream) { return static_cast<TState*>(stream)->Failed ? 1 : 0; }

  explicit TState(TStream* AStream) : Stream(AStream) {
    Functions.zopen64_file = OpenFn;
    Functions.zread_file = ReadFn;
    Functions.zwrite_file = WriteFn;
    Functions.ztell64_file = TellFn;
    Functions.zseek64_file = SeekFn;
    Functions.zclose_file = CloseFn;
    Functions.zerror_file = ErrorFn;
    Functions.opaque = this;
  }
  // Closes any minizip handle still held: Close nulls Writer after closing it itself, so only a
  // reader or an abandoned writer is closed here.
  ~TState() {
    if (Writer) zipClose(Writer, nullptr);
    if (Reader) unzClose(Reader);
  }
};

TZipFile::TZipFile() = default;

// A writer closed only by destruction still has its directory written and committed, but a failure
// there goes unseen.
TZipFile::~TZipFile() {
  try {
    Close();
  } catch (const Exception&) {
    // A destructor cannot report; Close's own caller sees the error.
  }
}

void TZipFile::CheckMode(TZipMode Wanted) const {
  if (FMode != Wanted)
    throw EZipException(Wanted == TZipMode::zmRead ? u"The zip archive is not open for reading" : u"The zip archive is not open for writing");
}

// Any open archive is closed first, and zmClosed only closes.
void TZipFile::Open(const String& ZipFileName, TZipMode OpenMode) {
  Close();
  if (OpenMode == TZipMode::zmClosed) return;
  if (OpenMode == TZipMode::zmWrite) {
    // The replacement is kept only once OpenOn succeeds; if OpenOn throws, it is destroyed
    // uncommitted here.
    auto replacement = std::make_unique<TFileReplacement>(ZipFileName);
    OpenOn(&replacement->Stream(), OpenMode);
    FReplacement = std::move(replacement);
    return;
  }
  if (!FileExists(ZipFileName)) {
    // A folder or a pipe in its place is said as it is, not as a missing archive.
    TFailureCause cause = NotAFileCause(ZipFileName);
    if (cause.Kind != TFailureKind::fkNone)
      throw EZipException(Format(u"Zip archive \"%s\" cannot be read. %s", {ZipFileName, NotAFileReason(ZipFileName)}),
                          std::move(cause));
    throw EZipException(Format(u"Zip archive \"%s\" does not exist", {ZipFileName}), SystemFailure(ENOENT, ZipFileName));
  }
  std::unique_ptr<TStream> file;
  try {
    // An open failure is rethrown as a zip error that keeps the system's cause.
    file = std::make_unique<TFileStream>(ZipFileName, fmOpenRead | fmShareDenyWrite);
  } catch (const EFOpenError& e) {
    throw EZipException(e.Message(), e.Cause());
  }
  OpenOn(file.get(), OpenMode);
  // Ownership is taken only after OpenOn succeeds; before that the unique_ptr closes the file if
  // OpenOn throws.
  FOwnedStream = std::move(file);
}

// The caller keeps the stream, which must outlive the archive until Close.
void TZipFile::Open(TStream* Stream, TZipMode OpenMode) {
  Close();
  if (OpenMode == TZipMode::zmClosed) return;
  if (Stream == nullptr) throw EZipException(u"No stream to open a zip archive on");
  OpenOn(Stream, OpenMode);
}

void TZipFile::OpenOn(TStream* Stream, TZipMode OpenMode) {
  auto state = std::make_unique<TState>(Stream);
  if (OpenMode == TZipMode::zmWrite) {
    // APPEND_STATUS_CREATE starts a new archive at the stream's start.
    state->Writer = zipOpen2_64("stream", APPEND_STATUS_CREATE, nullptr, &state->Functions);
    if (!state->Writer) throw EZipException(u"Cannot start a zip archive");
  } else {
    bool complete = false;
    bool begun = false;
    // A stream error in either check leaves both false, so the archive is reported as damaged.
    try {
      complete = HasCompleteEndRecord(*Stream);
      begun = StartsWithLocalHeader(*Stream);
    } catch (const EStreamError&) {
    }
    // minizip is asked only when the end record is whole, including its comment.
    if (complete) state->Reader = unzOpen2_64("stream", &state->Functions);
    // An archive that starts as one but has no directory at its end was cut short; anything else is no
    // archive this reads.
    if (!state->Reader)
      throw EZipException(u"Invalid zip archive: no readable directory",
                          begun && !complete ? TFailureKind::fkCutShort : TFailureKind::fkDamaged);
  }
  // Installed before ReadDirectory, which reads FState.
  FState = std::move(state);
  FMode = OpenMode;
  if (OpenMode == TZipMode::zmRead) {
    try {
      ReadDirectory();
    } catch (...) {
      FState.reset();
      FMode = TZipMode::zmClosed;
      FEntries.clear();
      throw;
    }
  }
}

// Walks minizip's central directory once and copies each entry's fields into FEntries.
void TZipFile::ReadDirectory() {
  unzFile uf = FState->Reader;
  const Int64 archive_size = FState->Stream->Size();
  int rc = unzGoToFirstFile(uf);
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      throw EZipException(u"Invalid zip archive: unreadable directory entry", TFailureKind::fkDamaged);
    // The first call learns the name's length, the second fills a buffer of exactly that size.
    std::string raw(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(uf, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
      throw EZipException(u"Invalid zip archive: unreadable directory entry", TFailureKind::fkDamaged);
    // Recorded so ExtractEntry can jump straight back to this entry.
    unz64_file_pos pos{};
    if (unzGetFilePos64(uf, &pos) != UNZ_OK)
      throw EZipException(u"Invalid zip archive: unreadable directory entry", TFailureKind::fkDamaged);
    TEntry e;
    // Names without the UTF-8 flag are taken as UTF-8 as well: the archives of this system carry
    // ASCII names, which read the same either way.
    e.Name = UTF8ToString(raw);
    e.Method = static_cast<TZipCompression>(info.compression_method);
    e.Crc32 = static_cast<Cardinal>(info.crc);
    e.CompressedSize = info.compressed_size;
    e.UncompressedSize = info.uncompressed_size;
    e.DirectoryOffset = pos.pos_in_zip_directory;
    e.Number = pos.num_of_file;
    e.Encrypted = (info.flag & kEncryptedFlag) != 0;
    // Bounds the buffer ExtractEntry allocates by the archive's own size; the uncompressed size is
    // bounded later by TCheckedOutputStream.
    if (e.CompressedSize > static_cast<UInt64>(archive_size))
      throw EZipException(Format(u"Invalid zip archive: entry \"%s\" claims more bytes than the archive holds", {e.Name}),
                          TFailureKind::fkDamaged);
    FEntries.push_back(std::move(e));
    rc = unzGoToNextFile(uf);
  }
  // Only the end of the list ends the walk normally; any other code means a damaged directory.
  if (rc != UNZ_END_OF_LIST_OF_FILE) throw EZipException(u"Invalid zip archive: the directory is damaged", TFailureKind::fkDamaged);
}

// Everything moves into locals first, so the object is closed even when this throws. Locals die in
// reverse order: the state first, then the owned stream, then the replacement, so the stream
// outlives the state.
void TZipFile::Close() {
  const TZipMode mode = FMode;
  // The stream outlives the minizip state that writes through it; an uncommitted replacement removes
  // its file when it goes.
  std::unique_ptr<TFileReplacement> replacement = std::move(FReplacement);
  std::unique_ptr<TStream> owned = std::move(FOwnedStream);
  std::unique_ptr<TState> state = std::move(FState);
  FMode = TZipMode::zmClosed;
  FEntries.clear();
  if (!state) return;
  if (mode == TZipMode::zmWrite) {
    zipFile writer = state->Writer;
    // Cleared so the TState destructor does not close the writer a second time.
    state->Writer = nullptr;
    const int rc = zipClose(writer, nullptr);
    if (rc != ZIP_OK || state->Failed) {
      constexpr char16_t kCannotWrite[] = u"Cannot write the zip archive's directory";
      // If this returns, the generic message below is thrown, and the replacement is then
      // destroyed uncommitted.
      if (replacement) replacement->RaiseWriteFailure(kCannotWrite);  // the system's reason, when it gave one
      throw EZipException(kCannotWrite);
    }
  }
  // Reached in write mode only when the directory was written; a reader has no replacement.
  if (replacement) replacement->Commit();
}

const String& TZipFile::FileName(int Index) const {
  // Checked here so that ExtractEntry, which does not check, gets a valid index through ReadEntry.
  if (Index < 0 || Index >= FileCount()) throw EZipException(Format(u"Zip entry index %d out of bounds", {Index}));
  return FEntries[static_cast<size_t>(Index)].Name;
}

void TZipFile::Add(const String& FileName, const String& ArchiveFileName, TZipCompression Compression) {
  CheckMode(TZipMode::zmWrite);
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  // An empty archive name takes the file's name without its folder.
  Add(file, ArchiveFileName.empty() ? ExtractFileName(FileName) : ArchiveFileName, Compression);
}

void TZipFile::Add(TStream& Data, const String& ArchiveFileName, TZipCompression Compression) {
  CheckMode(TZipMode::zmWrite);
  try {
    AddEntry(Data, ArchiveFileName, Compression);
  } catch (...) {
    // A write the system refused is the cause, said with the archive's own words. Raising it discards
    // the new file, so the archive is given up first: its writer must not write through that stream again.
    if (FReplacement && FReplacement->WriteFailed()) {
      std::unique_ptr<TFileReplacement> replacement = std::move(FReplacement);
      Abandon();
      replacement->RaiseWriteFailure();
    }
    throw;
  }
}

// Nulling the stream makes the zipClose run by the TState destructor fail inside Guarded instead
// of writing.
void TZipFile::Abandon() noexcept {
  if (FState) FState->Stream = nullptr;  // minizip's last writes, at its close, go nowhere
  FState.reset();
  FOwnedStream.reset();
  FReplacement.reset();
  FMode = TZipMode::zmClosed;
  FEntries.clear();
}

// The whole input is held in memory: its CRC is taken, the compressor packs it into memory, and
// minizip then writes the packed bytes raw.
void TZipFile::AddEntry(TStream& Data, const String& ArchiveFileName, TZipCompression Compression) {
  if (ArchiveFileName.empty()) throw EZipException(u"A zip entry needs a name");
  const HandlerPair handler = FindHandler(Compression);

  const std::vector<Byte> original = ReadRest(Data);
  const uLong crc = crc32_z(crc32_z(0, nullptr, 0), original.data(), original.size());
  TMemoryStream packed;
  {
    TReadOnlyBytesStream input(original.data(), original.size());
    handler.Compressor(input, packed);
  }

  const std::string name = StringToUTF8(ArchiveFileName);
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  zip_fileinfo info{};
  // Local time now; the year is stored as the full year and the month stays zero-based as in
  // std::tm.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);

  zipFile zf = FState->Writer;
  const int zip64 = original.size() >= kZip64Threshold || static_cast<UInt64>(packed.Size()) >= kZip64Threshold ? 1 : 0;
  // Raw mode: minizip writes the handler's bytes untouched and takes CRC and size from us.
  if (zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Compression, Z_DEFAULT_COMPRESSION,
                              1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : kUtf8NameFlag, zip64) != ZIP_OK)
    throw EZipException(Format(u"Cannot add \"%s\" to the zip archive (method %d)", {ArchiveFileName, Compression}));
  const Byte* p = static_cast<const Byte*>(packed.Memory());
  Int64 left = packed.Size();
  bool ok = true;
  while (ok && left > 0) {
    // minizip takes an unsigned length, so the bytes go in pieces of at most 1 GiB; 3 GiB takes
    // three writes.
    const unsigned n = static_cast<unsigned>(std::min<Int64>(left, 1 << 30));
    ok = zipWriteInFileInZip(zf, p, n) == ZIP_OK;
    p += n;
    left -= n;
  }
  // The entry is closed even after a failed write; raw mode needs the original size and CRC given
  // here.
  const bool closed = zipCloseFileInZipRaw64(zf, original.size(), crc) == ZIP_OK;
  // Failed catches stream errors that the callbacks swallowed while minizip reported success.
  if (!ok || !closed || FState->Failed) throw EZipException(Format(u"Cannot write \"%s\" into the zip archive", {ArchiveFileName}));
}

// Does no index check; ReadEntry and ExtractAll pass only valid indices.
void TZipFile::ExtractEntry(int Index, TStream& Output) {
  const TEntry& e = FEntries[static_cast<size_t>(Index)];
  if (e.Encrypted) throw EZipException(Format(u"Zip entry \"%s\" is encrypted", {e.Name}));
  // fkDamaged: an entry in a method with no handler is reported as damage, not as a caller's
  // error.
  const HandlerPair handler = FindHandler(e.Method, TFailureKind::fkDamaged);
  unzFile uf = FState->Reader;
  unz64_file_pos pos{e.DirectoryOffset, e.Number};
  if (unzGoToFilePos64(uf, &pos) != UNZ_OK)
    throw EZipException(Format(u"Invalid zip archive: cannot find entry \"%s\"", {e.Name}), TFailureKind::fkDamaged);
  int method = 0;
  int level = 0;
  // raw = 1: minizip returns the stored bytes undecoded, so the method and level it reports go
  // unused.
  if (unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
    throw EZipException(Format(u"Invalid zip archive: the local header of \"%s\" is damaged", {e.Name}), TFailureKind::fkDamaged);
  std::vector<Byte> packed(static_cast<size_t>(e.CompressedSize));  // bounded by the archive size at Open
  size_t done = 0;
  int rc = 1;
  // Reads in pieces of at most 1 GiB until the entry's size is read or minizip returns 0 (end) or
  // less (error).
  while (done < packed.size() && rc > 0) {
    const unsigned want = static_cast<unsigned>(std::min<size_t>(packed.size() - done, 1u << 30));
    rc = unzReadCurrentFile(uf, packed.data() + done, want);
    if (rc > 0) done += static_cast<size_t>(rc);
  }
  unzCloseCurrentFile(uf);
  // A short read or a swallowed stream failure means the data is incomplete.
  if (done != packed.size() || FState->Failed)
    throw EZipException(Format(u"Invalid zip archive: the data of \"%s\" is truncated", {e.Name}), TFailureKind::fkDamaged);

  TReadOnlyBytesStream input(packed.data(), packed.size());
  // The decompressor can write no more than the declared size; fewer is caught below.
  TCheckedOutputStream checked(Output, e.UncompressedSize, e.Name);
  handler.Decompressor(input, checked);
  // With a declared 100 bytes and a decompressor stopping at 60, the count is 60 and this throws.
  if (checked.Count() != e.UncompressedSize)
    // The sizes are the program's; a user is told the entry is not whole.
    throw EZipException(Format(u"Zip entry \"%s\" has %d bytes instead of %d", {e.Name, static_cast<Int64>(checked.Count()), static_cast<Int64>(e.UncompressedSize)}),
                        TFailureCause(TFailureKind::fkDamaged, 0, String(),
                                      Format(u"Zip entry \"%s\" holds another size than its header says", {e.Name})));
  if (checked.Crc() != e.Crc32)
    throw EZipException(Format(u"Zip entry \"%s\" fails its CRC-32 check", {e.Name}), TFailureKind::fkDamaged);
}

// FileName is called only for its index check.
std::vector<Byte> TZipFile::ReadEntry(int Index) {
  CheckMode(TZipMode::zmRead);
  FileName(Index);
  TBytesStream out;
  ExtractEntry(Index, out);
  return out.Bytes();
}

void TZipFile::ExtractAll(const String& Path) {
  CheckMode(TZipMode::zmRead);
  // Every name is checked before anything is written: a hostile archive writes nothing at all.
  for (const TEntry& e : FEntries)
    if (!IsSafeZipEntryName(e.Name))
      throw EZipException(Format(u"Zip entry name \"%s\" is refused: it points outside the target folder", {e.Name}));
  // With an empty path the names are taken relative to the current folder.
  const String base = Path.empty() ? String() : IncludeTrailingPathDelimiter(Path);
  for (int i = 0; i < FileCount(); ++i) {
    String name = FEntries[static_cast<size_t>(i)].Name;
    // Both separators make folders once backslashes become slashes.
    std::replace(name.begin(), name.end(), u'\\', u'/');
    const String target = base + name;
    // A name ending in "/" is a folder entry; names are never empty here, since IsSafeZipEntryName
    // refused empty ones above.
    if (name.back() == u'/') {
      if (!ForceDirectories(target)) throw EZipException(Format(u"Cannot create folder \"%s\"", {target}));
      continue;
    }
    const String folder = ExtractFilePath(target);
    // Parent folders of a file entry are made when they are missing.
    if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder))
      throw EZipException(Format(u"Cannot create folder \"%s\"", {folder}));
    // A failing check leaves the old file as it was.
    SaveFileReplacing(target, [&](TStream& out) { ExtractEntry(i, out); });
  }
}

// Valid means the archive opens and its whole directory reads; entry data and CRCs are not
// checked.
bool TZipFile::IsValid(const String& ZipFileName) {
  try {
    TZipFile zip;
    zip.Open(ZipFileName, TZipMode::zmRead);
    return true;
  } catch (const Exception&) {
    return false;
  }
}
