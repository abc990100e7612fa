/*
 * Compresses and decompresses byte buffers with zlib, bzip2 or the PPM coder, keeping all output
 * in malloc/realloc blocks that callers release with FreeRuntimeBuffer. The one-shot routines
 * start from a size guess and grow the output as the library needs it. The decoders take their
 * first size and their ceiling from TOutputPlan, so a wrong expected size cannot claim unbounded
 * memory. CompressBuffer and DecompressBuffer pick the routine by algorithm and turn failures into
 * false with a null buffer. Two streaming classes wrap zlib around a sink or source callback,
 * counting bytes in and out.
 */
#include "engines/mdb/runtime/MdbCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbPPM.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Rounds up to a multiple of 256, and the cap is kept a multiple of 256 as well: 1000 gives 1024,
// and anything near the int32 limit gives 2147483392.
constexpr std::int32_t RoundUp256(Int64 n) {
  return static_cast<std::int32_t>(std::min<Int64>((n + 255) / 256 * 256, std::numeric_limits<std::int32_t>::max() & ~255));
}

// Grows a runtime-heap buffer; raises EOutOfMemory when it cannot.
void Grow(void*& Buf, Int64 NewSize) {
  if (NewSize > std::numeric_limits<std::int32_t>::max()) throw EOutOfMemory(String(msg::SOutOfMemory));
  // At least one byte is requested, so a zero size still yields a block; on failure Buf keeps the
  // old block, which is still the caller's to free.
  void* p = std::realloc(Buf, static_cast<std::size_t>(std::max<Int64>(NewSize, 1)));
  if (p == nullptr) throw EOutOfMemory(String(msg::SOutOfMemory));
  Buf = p;
}

// Deflate codes at best a match of 258 bytes in two bits: no zlib stream inflates to more than 1,032
// times its own length.
constexpr Int64 kZLibMaxRatio = 1032;

// How a decoder sizes its output for InBytes of input when the caller expects Expected bytes. A claim
// is not trusted with memory: the first buffer is the expected size only up to what a zlib stream of
// that input could give, and it grows as the data comes (by at least the input size, and
// geometrically). Output past both the expected size and that bound is refused: no caller takes a size
// other than the one it expects, and a zlib stream never gets there.
struct TOutputPlan {
  // Step is the smallest growth, First is the initial size and Limit is the most output ever
  // allowed.
  std::int32_t Step, First, Limit;
  TOutputPlan(std::int32_t InBytes, std::int32_t Expected) {
    // For 1000 input bytes, Step is 1024 and the bound is 1,032,000. Expecting 0 starts at 1024;
    // expecting 5,000,000 starts at 1,032,000 and may grow to 5,000,000.
    Step = std::max(RoundUp256(InBytes), 256);
    const Int64 Bound = std::max<Int64>(Step, std::min<Int64>(Int64(InBytes) * kZLibMaxRatio, std::numeric_limits<std::int32_t>::max()));
    First = static_cast<std::int32_t>(Expected > 0 ? std::min<Int64>(Expected, Bound) : Step);
    Limit = static_cast<std::int32_t>(std::max<Int64>(Expected, Bound));
  }
  // The size after OutBytes is used up; raises Error when the limit is reached.
  template <class E>
  std::int32_t Next(std::int32_t OutBytes, const E& Error) const {
    // With Step 1024, a full 10,000-byte buffer grows to 15,000 and a full 1024-byte one grows to
    // 2048, never past Limit.
    if (OutBytes >= Limit) throw Error;
    return static_cast<std::int32_t>(std::min<Int64>(Limit, Int64(OutBytes) + std::max<Int64>(Step, OutBytes / 2)));
  }
};

void* ZAlloc(void*, uInt Items, uInt Size) {
  // calloc refuses an overflowing product itself.
  return std::calloc(Items, Size);
}
void ZFree(void*, void* Address) { std::free(Address); }

// bzip2 passes signed counts; a negative one would turn into a huge size_t, so it is refused
// first.
void* BzAlloc(void*, int Items, int Size) {
  if (Items < 0 || Size < 0) return nullptr;
  return std::calloc(static_cast<std::size_t>(Items), static_cast<std::size_t>(Size));
}
void BzFree(void*, void* Address) { std::free(Address); }

// Gives the text for the negative zlib codes that ZLibCheck reports; any other code gets an empty
// text.
const char* ZLibText(int Code) {
  switch (Code) {
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "";
  }
}

const char* const kAlgorithmNames[kCompressionAlgorithmNameCount] = {"NONE", "ZLIB", "BZIP", "PPM", "PPMI"};

}  // namespace

// Bounds the output a compressed size may claim, giving 0 for a non-positive size, an unknown
// algorithm or a size below the format's framing. 100 zlib bytes allow 103,200; 100 bzip2 bytes
// count as 7 groups of 16 and allow 321,300,000; PPM gives no bound short of the int32 limit.
Int64 MaxDecompressedSize(TMdbCompressionAlgorithm Algorithm, Int64 CompressedSize) {
  constexpr Int64 kInt32Max = std::numeric_limits<std::int32_t>::max();
  // bzip2: "BZh" and the level, then the end-of-stream marker and the stream's CRC.
  constexpr Int64 kBZip2Framing = 14;
  constexpr Int64 kBZip2BlockOutput = 900000 * 51;
  // PPM: the header word and the coder's four flush bytes.
  constexpr Int64 kPPMFraming = 8;
  if (CompressedSize <= 0) return 0;
  switch (Algorithm) {
    case acaZLIB: return std::min(kInt32Max, CompressedSize * kZLibMaxRatio);
    case acaBZIP:
      if (CompressedSize < kBZip2Framing) return 0;
      return std::min<Int64>(kInt32Max, (CompressedSize + 15) / 16 * kBZip2BlockOutput);
    case acaPPM: return CompressedSize < kPPMFraming ? 0 : kInt32Max;
    default: return 0;
  }
}

void FreeRuntimeBuffer(void*& Buffer) {
  std::free(Buffer);
  // The pointer is nulled so that the later null checks in CompressBuffer and DecompressBuffer
  // never free a block twice.
  Buffer = nullptr;
}

int ZLibCheck(int Code) {
  // Only negative codes raise; Z_OK, Z_STREAM_END and Z_NEED_DICT come back to the caller.
  if (Code < 0) {
    String Text = SMdbZLibErrorPrefix;
    Text += IntToStr(Code) + u": " + Str(ZLibText(Code));
    throw ECompressionError(Text);
  }
  return Code;
}

void ZLibCompressBuffer(const void* InBuf, std::int32_t InBytes, void*& OutBuf, std::int32_t& OutBytes, int Level) {
  z_stream Z{};
  Z.zalloc = &ZAlloc;
  Z.zfree = &ZFree;
  // The first guess is the input plus a tenth plus 12, rounded to 256, so 1000 bytes start with
  // 1280.
  OutBytes = RoundUp256(Int64(InBytes) + InBytes / 10 + 12);
  OutBuf = std::calloc(static_cast<std::size_t>(OutBytes), 1);
  if (OutBuf == nullptr) throw EOutOfMemory(String(msg::SOutOfMemory));
  try {
    ZLibCheck(deflateInit_(&Z, Level, ZLIB_VERSION, sizeof(z_stream)));
    try {
      Z.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
      Z.avail_in = static_cast<uInt>(InBytes);
      Z.next_out = static_cast<Bytef*>(OutBuf);
      Z.avail_out = static_cast<uInt>(OutBytes);
      // Each pass that fills the buffer returns short of Z_STREAM_END. The buffer then grows by
      // 256, and next_out is rebuilt from total_out because realloc may move the block.
      while (ZLibCheck(deflate(&Z, Z_FINISH)) != Z_STREAM_END) {
        Grow(OutBuf, Int64(OutBytes) + 256);
        OutBytes += 256;
        Z.next_out = static_cast<Bytef*>(OutBuf) + Z.total_out;
        Z.avail_out = static_cast<uInt>(OutBytes - Z.total_out);
      }
    } catch (...) {
      // The stream is ended before the outer handler frees the buffer, so zlib's memory is
      // released on every failure path.
      deflateEnd(&Z);
      throw;
    }
    ZLibCheck(deflateEnd(&Z));
    OutBytes = static_cast<std::int32_t>(Z.total_out);
    Grow(OutBuf, OutBytes);
  } catch (...) {
    // On failure the caller is left with a null buffer and zero size, and the exception goes on.
    FreeRuntimeBuffer(OutBuf);
    OutBytes = 0;
    throw;
  }
}

// Holds the deflate stream and a 1 MiB output piece; ending the stream in the destructor releases
// zlib's memory even when Finish was never called.
struct TMdbZLibStreamWriter::TState {
  static constexpr uInt kOut = 1 << 20;
  z_stream Z{};
  std::unique_ptr<Byte[]> Out = std::make_unique_for_overwrite<Byte[]>(kOut);
  ~TState() { deflateEnd(&Z); }
};

TMdbZLibStreamWriter::TMdbZLibStreamWriter(int Level, TSink Sink) : FSink(std::move(Sink)) {
  auto S = std::make_unique<TState>();
  S->Z.zalloc = &ZAlloc;
  S->Z.zfree = &ZFree;
  ZLibCheck(deflateInit_(&S->Z, Level, ZLIB_VERSION, sizeof(z_stream)));
  S->Z.next_out = S->Out.get();
  S->Z.avail_out = TState::kOut;
  FState = std::move(S);
}

TMdbZLibStreamWriter::~TMdbZLibStreamWriter() = default;

// Runs deflate until the input is used up (Z_NO_FLUSH) or the stream ends (Z_FINISH). The sink
// gets a piece whenever the 1 MiB buffer is full, and the partial last piece only at stream end,
// so small writes may send nothing until Finish.
void TMdbZLibStreamWriter::Pump(int Flush) {
  z_stream& Z = FState->Z;
  for (;;) {
    const int r = ZLibCheck(deflate(&Z, Flush));
    if (Z.avail_out == 0 || (r == Z_STREAM_END && Z.avail_out < TState::kOut)) {
      const auto n = static_cast<std::int32_t>(TState::kOut - Z.avail_out);
      Z.next_out = FState->Out.get();
      Z.avail_out = TState::kOut;
      FTotalOut += n;
      FSink(FState->Out.get(), n);
    }
    if (r == Z_STREAM_END) return;
    if (Flush == Z_NO_FLUSH && Z.avail_in == 0) return;
  }
}

void TMdbZLibStreamWriter::Write(const void* Data, Int64 Size) {
  // Once Finish has run, more input would go into an ended stream, so it is refused.
  if (FFinished) throw ECompressionError(String(SMdbZLibErrorPrefix) + u"write after the end");
  const auto* P = static_cast<const Byte*>(Data);
  while (Size > 0) {
    // zlib counts in 32 bits: a larger piece goes in parts.
    const uInt n = static_cast<uInt>(std::min<Int64>(Size, 1 << 30));
    FState->Z.next_in = const_cast<Bytef*>(P);
    FState->Z.avail_in = n;
    Pump(Z_NO_FLUSH);
    P += n;
    Size -= n;
    FTotalIn += n;
  }
}

void TMdbZLibStreamWriter::Finish() {
  if (FFinished) return;
  FState->Z.next_in = nullptr;
  FState->Z.avail_in = 0;
  Pump(Z_FINISH);
  FFinished = true;
}

// Read calls the source only while In is allocated; the reader over memory hands zlib its whole
// input once.
struct TMdbZLibStreamReader::TState {
  static constexpr std::int32_t kIn = 1 << 18;
  z_stream Z{};
  std::unique_ptr<Byte[]> In;  // the piece of input read last (none for input in memory)
  ~TState() { inflateEnd(&Z); }
};

TMdbZLibStreamReader::TMdbZLibStreamReader(TSource Source, Int64 Limit) : FSource(std::move(Source)), FLimit(Limit) {
  auto S = std::make_unique<TState>();
  S->Z.zalloc = &ZAlloc;
  S->Z.zfree = &ZFree;
  S->In = std::make_unique_for_overwrite<Byte[]>(TState::kIn);
  ZLibCheck(inflateInit_(&S->Z, ZLIB_VERSION, sizeof(z_stream)));
  FState = std::move(S);
}

TMdbZLibStreamReader::TMdbZLibStreamReader(const void* Data, Int64 Size, Int64 Limit) : FLimit(Limit) {
  // The whole input goes to zlib as one uInt count, so it must fit in one. The data is read where
  // it lies and must outlive the reader.
  if (Size < 0 || Size > std::numeric_limits<uInt>::max()) throw ECompressionError(String(SMdbZLibErrorPrefix) + u"input too large");
  auto S = std::make_unique<TState>();
  S->Z.zalloc = &ZAlloc;
  S->Z.zfree = &ZFree;
  ZLibCheck(inflateInit_(&S->Z, ZLIB_VERSION, sizeof(z_stream)));
  S->Z.next_in = static_cast<Bytef*>(const_cast<void*>(Data));
  S->Z.avail_in = static_cast<uInt>(Size);
  FState = std::move(S);
}

TMdbZLibStreamReader::~TMdbZLibStreamReader() = default;

// Fills Data with up to Size bytes and returns fewer only once the stream has ended; after that,
// every call returns 0. Output is requested in pieces of at most 2^30 bytes.
Int64 TMdbZLibStreamReader::Read(void* Data, Int64 Size) {
  z_stream& Z = FState->Z;
  auto* P = static_cast<Byte*>(Data);
  Int64 Done = 0;
  while (Done < Size && !FFinished) {
    if (Z.avail_in == 0 && FState->In) {
      // A source piece must fit the 256 KiB buffer; a piece of 0 bytes is read as no more input.
      const std::int32_t n = FSource(FState->In.get(), TState::kIn);
      if (n < 0 || n > TState::kIn) throw ECompressionError(String(SMdbZLibErrorPrefix) + u"bad input piece");
      Z.next_in = FState->In.get();
      Z.avail_in = static_cast<uInt>(n);
    }
    // This is taken before inflate runs: a call made with no input that returns Z_OK yet writes
    // nothing cannot progress, so the data was cut short.
    const bool NoInput = Z.avail_in == 0;
    const uInt Want = static_cast<uInt>(std::min<Int64>(Size - Done, 1 << 30));
    Z.next_out = P + Done;
    Z.avail_out = Want;
    const int r = inflate(&Z, Z_NO_FLUSH);
    if (r == Z_NEED_DICT) ZLibCheck(Z_DATA_ERROR);
    // Z_BUF_ERROR is no progress: the input ran out before the stream's end.
    if (r == Z_BUF_ERROR || (r == Z_OK && NoInput && Z.avail_out == Want))
      throw ECompressionError(String(SMdbZLibErrorPrefix) + u"the data ends before the stream");
    ZLibCheck(r);
    const Int64 Got = Want - Z.avail_out;
    Done += Got;
    FTotalOut += Got;
    // The check runs after the bytes are already in Data; the caller gets the exception instead of
    // the count.
    if (FTotalOut > FLimit) throw ECompressionError(String(SMdbZLibErrorPrefix) + u"more data than announced");
    if (r == Z_STREAM_END) FFinished = true;
  }
  return Done;
}

// Decodes a whole zlib stream in memory. Any failure, whether thrown or returned by zlib, ends in
// the handler with a null OutBuf and OutBytes 0 and is not raised further, so callers detect it by
// the size.
void ZLibDecompressBuffer(const void* InBuf, std::int32_t InBytes, std::int32_t OutEstimate, void*& OutBuf,
                          std::int32_t& OutBytes) {
  z_stream Z{};
  Z.zalloc = &ZAlloc;
  Z.zfree = &ZFree;
  const TOutputPlan Plan(InBytes, OutEstimate);
  OutBytes = Plan.First;
  OutBuf = std::malloc(static_cast<std::size_t>(OutBytes));
  bool Initialised = false;
  try {
    // A failed malloc and a failed init take the same path to the handler below.
    if (OutBuf == nullptr || inflateInit_(&Z, ZLIB_VERSION, sizeof(z_stream)) < 0) throw EZlibError(u"inflate init");
    Initialised = true;
    Z.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
    Z.avail_in = static_cast<uInt>(InBytes);
    Z.next_out = static_cast<Bytef*>(OutBuf);
    Z.avail_out = static_cast<uInt>(OutBytes);
    while (true) {
      const uLong InBefore = Z.total_in, OutBefore = Z.total_out;
      const int r = inflate(&Z, Z_NO_FLUSH);
      if (r < 0 || r == Z_NEED_DICT) throw EZlibError(u"inflate");
      if (r == Z_STREAM_END) break;
      if (Z.avail_out > 0 && Z.total_in == InBefore && Z.total_out == OutBefore) throw EZlibError(u"inflate stalled");
      if (Z.avail_out > 0) continue;
      // Grow by at least the input size, and geometrically, so a poor estimate costs no quadratic copying.
      const std::int32_t NewSize = Plan.Next(OutBytes, EZlibError(u"inflate output too large"));
      Grow(OutBuf, NewSize);
      OutBytes = NewSize;
      Z.next_out = static_cast<Bytef*>(OutBuf) + Z.total_out;
      Z.avail_out = static_cast<uInt>(OutBytes - Z.total_out);
    }
    // The flag is cleared first, so a failing inflateEnd is not repeated in the handler.
    Initialised = false;
    if (inflateEnd(&Z) < 0) throw EZlibError(u"inflate end");
    OutBytes = static_cast<std::int32_t>(Z.total_out);
    Grow(OutBuf, OutBytes);
  } catch (...) {
    if (Initialised) inflateEnd(&Z);
    FreeRuntimeBuffer(OutBuf);
    OutBytes = 0;
  }
}

int BZip2CompressCheck(int Code) {
  if (Code < 0) throw EBZCompressionError(Format(SMdbBZip2Error, {Code}));
  return Code;
}

int BZip2DecompressCheck(int Code) {
  if (Code < 0) throw EBZDecompressionError(Format(SMdbBZip2Error, {Code}));
  return Code;
}

void BZip2InternalError(int ErrorCode) { throw EBZip2Error(Format(SMdbBZip2InternalError, {ErrorCode})); }

// BlockSize100k goes to BZ2_bzCompressInit with verbosity 0 and the default work factor; the
// buffer grows by 256 as in the zlib routine.
void BZip2CompressBuffer(const void* InBuf, std::int32_t InBytes, void*& OutBuf, std::int32_t& OutBytes,
                         int BlockSize100k) {
  bz_stream B{};
  B.bzalloc = &BzAlloc;
  B.bzfree = &BzFree;
  OutBytes = RoundUp256(Int64(InBytes) + InBytes / 10 + 12);
  OutBuf = std::malloc(static_cast<std::size_t>(OutBytes));
  if (OutBuf == nullptr) throw EOutOfMemory(String(msg::SOutOfMemory));
  try {
    BZip2CompressCheck(BZ2_bzCompressInit(&B, BlockSize100k, 0, 0));
    try {
      B.next_in = static_cast<char*>(const_cast<void*>(InBuf));
      B.avail_in = static_cast<unsigned>(InBytes);
      B.next_out = static_cast<char*>(OutBuf);
      B.avail_out = static_cast<unsigned>(OutBytes);
      while (BZip2CompressCheck(BZ2_bzCompress(&B, BZ_FINISH)) != BZ_STREAM_END) {
        Grow(OutBuf, Int64(OutBytes) + 256);
        OutBytes += 256;
        B.next_out = static_cast<char*>(OutBuf) + B.total_out_lo32;
        B.avail_out = static_cast<unsigned>(OutBytes - B.total_out_lo32);
      }
    } catch (...) {
      BZ2_bzCompressEnd(&B);
      throw;
    }
    BZip2CompressCheck(BZ2_bzCompressEnd(&B));
    OutBytes = static_cast<std::int32_t>(B.total_out_lo32);
    Grow(OutBuf, OutBytes);
  } catch (...) {
    FreeRuntimeBuffer(OutBuf);
    OutBytes = 0;
    throw;
  }
}

void BZip2DecompressBuffer(const void* InBuf, std::int32_t InBytes, std::int32_t OutEstimate, void*& OutBuf,
                           std::int32_t& OutBytes) {
  bz_stream B{};
  B.bzalloc = &BzAlloc;
  B.bzfree = &BzFree;
  // The buffer is sized by the same plan as the zlib decoder, but failures here are raised after
  // the buffer is freed.
  const TOutputPlan Plan(InBytes, OutEstimate);
  OutBytes = Plan.First;
  OutBuf = std::malloc(static_cast<std::size_t>(OutBytes));
  if (OutBuf == nullptr) throw EOutOfMemory(String(msg::SOutOfMemory));
  try {
    BZip2DecompressCheck(BZ2_bzDecompressInit(&B, 0, 0));
    try {
      B.next_in = static_cast<char*>(const_cast<void*>(InBuf));
      B.avail_in = static_cast<unsigned>(InBytes);
      B.next_out = static_cast<char*>(OutBuf);
      B.avail_out = static_cast<unsigned>(OutBytes);
      while (true) {
        const unsigned InBefore = B.total_in_lo32, OutBefore = B.total_out_lo32;
        if (BZip2DecompressCheck(BZ2_bzDecompress(&B)) == BZ_STREAM_END) break;
        if (B.total_out_lo32 == 0) break;
        // A pass that neither reads nor writes means the input ended inside the stream, and it is
        // reported with bzip2's unexpected-end code.
        if (B.total_in_lo32 == InBefore && B.total_out_lo32 == OutBefore)
          throw EBZDecompressionError(Format(SMdbBZip2Error, {BZ_UNEXPECTED_EOF}));
        if (B.avail_out > 0) continue;
        // Going past the plan's limit raises an error that carries bzip2's output-full code.
        const std::int32_t NewSize = Plan.Next(OutBytes, EBZDecompressionError(Format(SMdbBZip2Error, {BZ_OUTBUFF_FULL})));
        Grow(OutBuf, NewSize);
        OutBytes = NewSize;
        B.next_out = static_cast<char*>(OutBuf) + B.total_out_lo32;
        B.avail_out = static_cast<unsigned>(OutBytes - B.total_out_lo32);
      }
    } catch (...) {
      BZ2_bzDecompressEnd(&B);
      throw;
    }
    BZip2DecompressCheck(BZ2_bzDecompressEnd(&B));
    OutBytes = static_cast<std::int32_t>(B.total_out_lo32);
    Grow(OutBuf, OutBytes);
  } catch (...) {
    FreeRuntimeBuffer(OutBuf);
    OutBytes = 0;
    throw;
  }
}

// Modes 1 to 9 select a model order and a memory size in MB: mode 5 gives order 7 with 30 MB.
// Other modes return false and leave both values untouched.
bool PPMPreset(Byte Mode, int& Order, int& MemoryMB) {
  static constexpr int kOrder[9] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  static constexpr int kMemory[9] = {2, 3, 7, 16, 30, 30, 45, 100, 100};
  if (Mode < 1 || Mode > 9) return false;
  Order = kOrder[Mode - 1];
  MemoryMB = kMemory[Mode - 1];
  return true;
}

// zlib accepts its levels 0 to 9, bzip2 and PPM need 1 to 9, NONE accepts any mode and an unknown
// algorithm accepts none.
bool CompressionModeWorks(TMdbCompressionAlgorithm Algorithm, Byte Mode) {
  switch (Algorithm) {
    case acaNone: return true;
    case acaZLIB: return Mode <= 9;
    case acaBZIP: case acaPPM: return Mode >= 1 && Mode <= 9;
    default: return false;
  }
}

// Returns false without raising for NONE, no input, a bad PPM mode, an oversized PPM buffer or any
// coder failure, freeing whatever output was made; true means OutBuf holds OutSize bytes.
bool CompressBuffer(TMdbCompressionAlgorithm Algorithm, Byte Mode, const void* InBuf, std::int32_t InSize, void*& OutBuf,
                    std::int32_t& OutSize) {
  OutSize = 0;
  if (Algorithm == acaNone || InSize <= 0 || InBuf == nullptr) return false;
  try {
    switch (Algorithm) {
      case acaZLIB: ZLibCompressBuffer(InBuf, InSize, OutBuf, OutSize, Mode); break;
      case acaBZIP: BZip2CompressBuffer(InBuf, InSize, OutBuf, OutSize, Mode); break;
      case acaPPM: {
        int Order = 0, MemoryMB = 0;
        if (!PPMPreset(Mode, Order, MemoryMB)) return false;
        // PPM output gets the input plus a twentieth plus 50, so 1000 bytes get 1100.
        const Int64 Space = Int64(InSize) + InSize / 20 + 50;
        if (Space > std::numeric_limits<std::int32_t>::max()) return false;
        OutBuf = std::calloc(static_cast<std::size_t>(Space), 1);
        if (OutBuf == nullptr) return false;
        OutSize = PPMCompress(InBuf, static_cast<std::uint32_t>(InSize), OutBuf, static_cast<std::int32_t>(Space), Order,
                              MemoryMB);
        break;
      }
      default: return false;
    }
  } catch (...) {
    OutSize = 0;
  }
  if (OutSize <= 0) {
    if (OutBuf) FreeRuntimeBuffer(OutBuf);
    OutSize = 0;
    return false;
  }
  return true;
}

bool DecompressBuffer(TMdbCompressionAlgorithm Algorithm, const void* InBuf, std::int32_t InSize, void*& OutBuf,
                      std::int32_t& OutSize) {
  if (Algorithm == acaNone || InSize <= 0 || InBuf == nullptr) return false;
  // OutSize comes in as the expected size and goes out as the decoded size.
  const std::int32_t Expected = OutSize;
  OutSize = 0;
  try {
    switch (Algorithm) {
      case acaZLIB: ZLibDecompressBuffer(InBuf, InSize, Expected, OutBuf, OutSize); break;
      case acaBZIP: BZip2DecompressBuffer(InBuf, InSize, Expected, OutBuf, OutSize); break;
      case acaPPM: {
        // The coder stops at the expected size; its buffer grows to it only as the data comes.
        if (Expected <= 0) return false;
        // The first buffer is the expected size, capped by the zlib-ratio bound of the input.
        const TOutputPlan Plan(InSize, Expected);
        OutSize = PPMDecompressGrowing(InBuf, InSize, Plan.First, Expected, OutBuf);
        break;
      }
      default: return false;
    }
  } catch (...) {
    OutSize = 0;
  }
  if (OutSize <= 0) {
    if (OutBuf) FreeRuntimeBuffer(OutBuf);
    OutSize = 0;
    return false;
  }
  return true;
}

Byte CompressionAlgorithmFromName(const AnsiString& Name) {
  // Matching ignores case, so "zlib" gives 1; an unknown name gives 0, the index of "NONE".
  const AnsiString Upper = AnsiUpperCase(std::string_view(Name));
  for (int i = 0; i < kCompressionAlgorithmNameCount; ++i)
    if (Upper == kAlgorithmNames[i]) return static_cast<Byte>(i);
  return 0;
}

AnsiString CompressionAlgorithmName(Byte Index) {
  return Index < kCompressionAlgorithmNameCount ? AnsiString(kAlgorithmNames[Index]) : AnsiString();
}
