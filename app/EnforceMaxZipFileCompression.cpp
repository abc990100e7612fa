/*
 * Registers a Deflate handler for the zip archive that compresses at level 9 as raw deflate and
 * decompresses the same format, streaming through 64 KiB buffers. Each function keeps its zlib
 * stream in a ZStream, which ends the stream on every exit, including an exception thrown by a
 * stream read or write. A zlib failure becomes an EZipException carrying zlib's code, and a
 * decompress failure also marks the entry's data as damaged.
 * InitializeEnforceMaxZipFileCompression has to run after the platform's zip unit, so that its
 * pair replaces the default Deflate handler.
 */
#include "app/EnforceMaxZipFileCompression.h"

#include <zlib.h>

#include <array>

#include "platform/zip/Zip.h"

namespace {

constexpr int kLevel = 9;
constexpr int kWindowBits = 15;  // negative when passed: raw deflate
constexpr int kMemLevel = 8;
// Both the input and output buffers of each call are this size, so one call holds 128 KiB of
// buffers.
constexpr std::size_t kChunk = 64 * 1024;

// Owns a zlib stream so an exception from a stream read or write still ends it.
template <int (*End)(z_streamp)>
struct ZStream {
  z_stream z{};
  // Set only after a successful init, so a stream whose init failed is never passed to End.
  bool open = false;
  ~ZStream() {
    if (open) End(&z);
  }
};

// Kind says what a failure of inflating an entry met: its data, which are damaged.
// zlib's code is the program's; a user is told which step failed.
[[noreturn]] void Fail(const char* what, int code, TFailureKind Kind = TFailureKind::fkNone) {
  // For example, a failed deflate gives "deflate failed, zlib error -2".
  const String message = Str(std::string(what) + " failed, zlib error " + std::to_string(code));
  if (Kind == TFailureKind::fkNone) throw EZipException(message);
  // The cause has error number 0, no file name, and a summary of just "<what> failed", without the
  // code.
  throw EZipException(message, TFailureCause(Kind, 0, String(), Str(std::string(what) + " failed")));
}

}  // namespace

void MaxDeflateCompress(TStream& Input, TStream& Output) {
  ZStream<deflateEnd> s;
  // Level 9, memLevel 8 and window bits -15 give raw deflate with a 32 KiB window and no zlib
  // header or trailer.
  const int init = deflateInit2(&s.z, kLevel, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) Fail("deflateInit2", init);
  s.open = true;
  std::array<Byte, kChunk> in{};
  std::array<Byte, kChunk> out{};
  int flush = Z_NO_FLUSH;
  do {
    const Int64 got = Input.Read(in.data(), static_cast<Int64>(in.size()));
    // A short read is taken as the end of the input. For example, 100 KiB of input is read as
    // 65,536 bytes (no flush) and then 36,864 bytes (finish); input that fills exactly whole
    // chunks ends with a read of 0 bytes and a finish with no input.
    flush = got < static_cast<Int64>(in.size()) ? Z_FINISH : Z_NO_FLUSH;
    s.z.next_in = in.data();
    s.z.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean more output is pending, so deflate is called again until it
    // leaves room.
    do {
      s.z.next_out = out.data();
      s.z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&s.z, flush);
      if (rc == Z_STREAM_ERROR) Fail("deflate", rc);
      Output.WriteBuffer(out.data(), static_cast<Int64>(out.size() - s.z.avail_out));
    } while (s.z.avail_out == 0);
  } while (flush != Z_FINISH);
}

void MaxDeflateDecompress(TStream& Input, TStream& Output) {
  ZStream<inflateEnd> s;
  const int init = inflateInit2(&s.z, -kWindowBits);
  if (init != Z_OK) Fail("inflateInit2", init);
  s.open = true;
  std::array<Byte, kChunk> in{};
  std::array<Byte, kChunk> out{};
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const Int64 got = Input.Read(in.data(), static_cast<Int64>(in.size()));
    // If the input runs out before deflate's final block is reached, the entry is reported as
    // damaged.
    if (got == 0) throw EZipException(u"Deflate data ends before its last block", TFailureKind::fkDamaged);
    s.z.next_in = in.data();
    s.z.avail_in = static_cast<uInt>(got);
    do {
      s.z.next_out = out.data();
      s.z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&s.z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress with the current buffers, so it is accepted; the next
      // outer pass reads more input.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Fail("inflate", rc, TFailureKind::fkDamaged);
      Output.WriteBuffer(out.data(), static_cast<Int64>(out.size() - s.z.avail_out));
    } while (s.z.avail_out == 0 && rc != Z_STREAM_END);
  }
}

void InitializeEnforceMaxZipFileCompression() {
  // Replaces both directions of the zcDeflate method for every TZipFile opened afterwards.
  TZipFile::RegisterCompressionHandler(zcDeflate, MaxDeflateCompress, MaxDeflateDecompress);
}
