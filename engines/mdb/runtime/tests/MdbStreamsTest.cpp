// Engine streams: memory-stream capacities, block copies, field routines, the temporary-file block
// cache and the temporary stream's move to its file.
#include "engines/mdb/runtime/MdbStreams.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

#include "engines/mdb/runtime/MdbMemory.h"
#include "MdbTestSupport.h"
#include "platform/classes/Files.h"

namespace {

using MdbStreamsTest = MdbRuntimeTest;

// Deterministic bytes where neighbours differ and the i / 251 term breaks the 256-byte cycle of i
// * 7: with Seed 1, index 0 is 1 and index 1 is 8, and a byte 256 places later differs by 1 or 2
// rather than repeating.
std::vector<Byte> Pattern(std::size_t N, Byte Seed = 1) {
  std::vector<Byte> v(N);
  for (std::size_t i = 0; i < N; ++i) v[i] = Byte(i * 7 + Seed + i / 251);
  return v;
}

// Sizes the vector from Size() before rewinding, so the whole stream is read whatever the position
// was, and the position ends at the end; the count check catches a short read, and an empty stream
// skips Read altogether.
std::vector<Byte> ReadAll(TStream& S) {
  std::vector<Byte> v(static_cast<std::size_t>(S.Size()));
  S.SetPosition(0);
  if (!v.empty()) {
    EXPECT_EQ(S.Read(v.data(), Int64(v.size())), Int64(v.size()));
  }
  return v;
}

// Each case sets a starting size, then the target, and checks the buffer: 0 to 10 gets 1024, a
// one-byte step from 1024 gets 2048, 1024 to 5001 gets 5004, a cut from 2048 to 100 gives exactly
// 100 while a cut to 1500 keeps 2048, and 20000 to 20001 gets 30240.
TEST_F(MdbStreamsTest, MemoryStreamCapacities) {
  struct Case {
    Int64 From, To, Capacity;
  };
  const Case Cases[] = {{0, 10, 1024}, {1024, 1025, 2048}, {1024, 5001, 5004}, {2048, 100, 100}, {2048, 1500, 2048},
                        {20000, 20001, 30240}};
  for (const auto& C : Cases) {
    TMdbMemoryStream S;
    S.SetSize(C.From);
    // Both branches set C.From again; for the 2048 cases the capacity is then asserted, so the
    // shrink cases start from a known buffer of exactly 2048.
    S.SetSize(C.From == 2048 ? 2048 : C.From);
    if (C.From == 2048) {
      ASSERT_EQ(S.BufferSize(), 2048);
    }
    S.SetSize(C.To);
    EXPECT_EQ(S.BufferSize(), C.Capacity) << C.From << " -> " << C.To;
    EXPECT_EQ(S.Size(), C.To);
  }
  // Position 150 lies past the end and -10 before the start: reads there return 0, and the write
  // at -10 stores nothing and leaves the size at 100.
  TMdbMemoryStream S;
  S.SetSize(100);
  S.Seek(50, TSeekOrigin::soEnd);
  Byte b;
  EXPECT_EQ(S.Read(&b, 1), 0);
  S.Seek(-10, TSeekOrigin::soBeginning);
  EXPECT_EQ(S.Read(&b, 1), 0);
  EXPECT_EQ(S.Write(&b, 1), 0);
  EXPECT_EQ(S.Size(), 100);
  // A write past the end leaves zeros in the gap.
  S.Seek(200, TSeekOrigin::soBeginning);
  const Byte x = 9;
  EXPECT_EQ(S.Write(&x, 1), 1);
  // The stream is now 201 bytes, so All[200] is the written byte.
  const auto All = ReadAll(S);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(All[i], 0) << i;
  EXPECT_EQ(All[200], 9);
}

// SaveToStream copies the whole source from offset 0 although the position is 123, then puts the
// position back; progress runs from 0 to 100 as a percentage.
TEST_F(MdbStreamsTest, BlockCopiesAndProgress) {
  TMdbMemoryStream Src;
  const auto Data = Pattern(250000);
  Src.Write(Data.data(), Int64(Data.size()));
  Src.SetPosition(123);
  std::vector<double> Seen;
  Src.SetOnProgress([&](TObject*, double P, bool&) { Seen.push_back(P); });
  TMdbMemoryStream Dst;
  Src.SaveToStream(&Dst);
  EXPECT_EQ(ReadAll(Dst), Data);
  EXPECT_EQ(Src.Position(), 123);
  EXPECT_EQ(Seen.front(), 0);
  EXPECT_EQ(Seen.back(), 100);

  TMdbMemoryStream Part;
  // Takes 5000 bytes starting at offset 1000 of Dst, so Part holds bytes 1000 to 5999.
  Part.LoadFromStreamWithPosition(&Dst, 1000, 5000);
  EXPECT_EQ(ReadAll(Part), std::vector<Byte>(Data.begin() + 1000, Data.begin() + 6000));

  // An empty stream reports 0 and 100; an abort on the first call copies nothing and gets no 100.
  TMdbMemoryStream Empty;
  Seen.clear();
  Empty.SetOnProgress([&](TObject*, double P, bool&) { Seen.push_back(P); });
  Empty.SaveToStream(&Dst);
  EXPECT_EQ(Seen, (std::vector<double>{0, 100}));
  Seen.clear();
  // Setting Abort in the very first callback, the one reporting 0, stops the copy before any byte
  // moves, so None stays empty and no 100 is reported.
  Src.SetOnProgress([&](TObject*, double P, bool& Abort) {
    Seen.push_back(P);
    Abort = true;
  });
  TMdbMemoryStream None;
  Src.SaveToStream(&None);
  EXPECT_EQ(None.Size(), 0);
  EXPECT_EQ(Seen, (std::vector<double>{0}));

  // A block size of 0 makes both directions raise, with a different code for saving than for
  // loading.
  Src.SetBlockSize(0);
  EXPECT_EQ(NativeCodeOf([&] { Src.SaveToStream(&None); }), 10418);
  EXPECT_EQ(NativeCodeOf([&] { Src.LoadFromStream(&None); }), 10419);
}

// A wide string is stored as a 4-byte little-endian byte count followed by its UTF-16 bytes, so
// "AB" gives 04000000 then 41004200; a boolean is one byte, ff or 00. The last argument of a read
// is the native code it raises on failure.
TEST_F(MdbStreamsTest, FieldRoutines) {
  TMdbMemoryStream S;
  WriteWideStringToStream(u"", &S, 1);
  WriteWideStringToStream(u"AB", &S, 1);
  WriteBooleanToStream(true, &S, 1);
  WriteBooleanToStream(false, &S, 1);
  EXPECT_EQ(ReadAll(S), HexBytes("00000000 04000000 41004200 ff 00"));
  S.SetPosition(0);
  String W = u"old";
  ReadWideStringFromStream(W, &S, 2);
  EXPECT_EQ(W, u"");
  ReadWideStringFromStream(W, &S, 2);
  EXPECT_EQ(W, u"AB");
  bool B = false;
  EXPECT_TRUE(ReadBooleanFromStream(B, &S, 2));

  struct Case {
    std::string_view Hex;
    String Result;
    int Code;
  };
  // On failure Out keeps "keep". A count of 5 reads two characters and drops the odd byte, a count
  // of 0x7fffffff beyond the remaining two bytes raises without reading, and -2 yields an empty
  // string without error.
  const Case Cases[] = {{"01", u"", 77},                         // length cut
                        {"05000000 41004200 43", u"AB", -1},     // odd length: the last byte dropped
                        {"ffffff7f 4100", u"", 77},              // length beyond the bytes left
                        {"06000000 41004200", u"", 77},          // text cut
                        {"feffffff", u"", -1}};                  // negative: empty
  for (const auto& C : Cases) {
    TMdbMemoryStream In;
    const auto Bytes = HexBytes(C.Hex);
    In.Write(Bytes.data(), Int64(Bytes.size()));
    In.SetPosition(0);
    String Out = u"keep";
    EXPECT_EQ(NativeCodeOf([&] { ReadWideStringFromStream(Out, &In, 77); }), C.Code) << C.Hex;
    EXPECT_EQ(Out, C.Code == -1 ? C.Result : String(u"keep"));
  }
  TMdbMemoryStream One;
  // The single byte is consumed by the first read, so the second read at the end raises the code
  // passed in, 3.
  One.Write("\x01", 1);
  One.SetPosition(0);
  EXPECT_TRUE(ReadBooleanFromStream(B, &One, 3));
  EXPECT_EQ(NativeCodeOf([&] { ReadBooleanFromStream(B, &One, 3); }), 3);
  String Name;
  MakeTempFileName(Name);
  {
    TMdbFileStream File(Name, TMdbFileStream::kCreate);
    File.Write("x", 1);
    // Position 0 is accepted; -4 raises code 55, with a message naming the wanted position and the
    // current position and size.
    SetStreamPosition(&File, 55, 0);
    try {
      SetStreamPosition(&File, 55, -4);
      FAIL();
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, 55);
      EXPECT_EQ(E.Message(), u"Cannot set stream position to -4. Position = 0, Size = 1 - Native error: 00055");
    }
  }
  DeleteFile(Name);
}

// MakeTempFileName has already created the file. Shrinking to 5 with the position at 8 pulls the
// position back to 5. Mode 0 opens for reading only, so the write returns 0.
TEST_F(MdbStreamsTest, FileStreamOpenModes) {
  String Name;
  MakeTempFileName(Name);
  EXPECT_NE(Name.find(u"/ACR"), String::npos);
  EXPECT_TRUE(FileExistsAnsiOrWide("", Name));
  {
    TMdbFileStream F(Name, TMdbFileStream::kCreate);
    F.Write("hello world", 11);
    F.SetPosition(8);
    F.SetSize(5);
    EXPECT_EQ(F.Position(), 5);
    EXPECT_EQ(F.Size(), 5);
  }
  {
    TMdbFileStream F(Name, 0x0000);
    char Buf[8] = {};
    EXPECT_EQ(F.Read(Buf, 8), 5);
    EXPECT_EQ(std::string(Buf), "hello");
    EXPECT_EQ(F.Write("x", 1), 0);
  }
  {
    // An exclusive open keeps a second open out.
    TMdbFileStream F(Name, 0x0012);
    // The second open of a file held exclusively fails with the same code as opening a missing
    // file.
    EXPECT_EQ(NativeCodeOf([&] { TMdbFileStream G(Name, 0x0000); }), 10105);
  }
  DeleteFile(Name);
  EXPECT_FALSE(FileExistsWide(Name.c_str()));
  EXPECT_EQ(NativeCodeOf([&] { TMdbFileStream G(Name, 0x0000); }), 10105);
  // A create in a missing folder raises 10104 whether the name is wide or ANSI.
  EXPECT_EQ(NativeCodeOf([&] { TMdbFileStream G(String(u"/no/such/folder/x"), TMdbFileStream::kCreate); }), 10104);
  EXPECT_EQ(NativeCodeOf([&] { TMdbFileStream G(AnsiString("/no/such/folder/x"), TMdbFileStream::kCreate); }), 10104);
  // The system's reason follows the engine's text.
  const auto MessageOf = [](auto&& Body) -> String {
    try {
      Body();
    } catch (const EMdbException& E) {
      return E.Message();
    }
    return u"no error";
  };
  EXPECT_EQ(MessageOf([&] { TMdbFileStream G(String(u"/no/such/folder/x"), TMdbFileStream::kCreate); }),
            u"Cannot create file. FileName = /no/such/folder/x. No such file or directory - Native error: 10104");
  EXPECT_EQ(MessageOf([&] { TMdbFileStream G(Name, 0x0000); }),
            u"Cannot open file. FileName = " + Name + u", Mode = 0. No such file or directory - Native error: 10105");
}

// The first case shows that a write covering exactly 32768 bytes leaves no cached block and lands
// in the file. In the second, the 100 bytes at 32700 fill the last 68 bytes of block 0 and put 32
// into block 1 (32800 - 32768), which stays cached while the file is still 32768.
TEST_F(MdbStreamsTest, TempFileBlockCache) {
  const auto Data = Pattern(40000);
  {
    TMdbTempFileStream T;
    EXPECT_EQ(T.Write(Data.data(), 32768), 32768);
    EXPECT_EQ(T.WriteCacheBlockNo(), -1);
    EXPECT_EQ(T.FileSize(), 32768);
  }
  {
    TMdbTempFileStream T;
    T.Write(Data.data(), 32700);
    T.Read(nullptr, 0);  // flushes
    T.SetPosition(32700);
    EXPECT_EQ(T.Write(Data.data(), 100), 100);
    EXPECT_EQ(T.WriteCacheBlockNo(), 1);
    EXPECT_EQ(T.CachedBytes(), 32);
    EXPECT_EQ(T.FileSize(), 32768);
  }
  {
    TMdbTempFileStream T;
    const String Name = T.TempFileName();
    T.Write(Data.data(), 4096);
    T.Write(Data.data() + 4096, 4096);
    // After two 4096-byte writes the cache holds block 0 with all 8192 bytes while the file holds
    // only 4096.
    EXPECT_EQ(T.WriteCacheBlockNo(), 0);
    EXPECT_EQ(T.CachedBytes(), 8192);
    EXPECT_EQ(T.FileSize(), 4096);
    T.SetPosition(40000);
    Byte b;
    // The read past the end returns nothing but writes the cached block out, bringing the file to
    // 8192.
    EXPECT_EQ(T.Read(&b, 1), 0);
    EXPECT_EQ(T.FileSize(), 8192);
    EXPECT_EQ(ReadAll(T), std::vector<Byte>(Data.begin(), Data.begin() + 8192));
    EXPECT_TRUE(FileExists(Name));
    T.SetPosition(0);
    T.Write(Data.data(), 10);
    // Overwriting 10 bytes at the start leaves the size unchanged.
    EXPECT_EQ(T.Size(), 8192);
    // A write past the end leaves zeros between the old end and the new bytes.
    T.SetPosition(8292);
    T.Write(Data.data(), 5);
    const auto All = ReadAll(T);
    for (int i = 8192; i < 8292; ++i) ASSERT_EQ(All[i], 0);
    // Shrinking and growing again does not bring back cut bytes.
    T.SetSize(100);
    T.SetSize(9000);
    const auto Regrown = ReadAll(T);
    for (int i = 100; i < 9000; ++i) ASSERT_EQ(Regrown[i], 0) << i;
  }
  // Larger writes and reads across blocks; the file goes with the stream.
  String Name;
  {
    TMdbTempFileStream T;
    Name = T.TempFileName();
    const auto Big = Pattern(300000, 3);
    // 7001-byte chunks straddle the block boundaries; the last chunk is 300000 - 42 × 7001 = 5958
    // bytes.
    for (std::size_t Off = 0; Off < Big.size(); Off += 7001)
      T.Write(Big.data() + Off, Int64(std::min<std::size_t>(7001, Big.size() - Off)));
    EXPECT_EQ(ReadAll(T), Big);
  }
  // The temporary file is removed when its stream is destroyed.
  EXPECT_FALSE(FileExists(Name));
}

// The stream stays in memory up to 1048576 bytes. Growing it to one byte more moves it to its
// file, keeping position 77 and the contents, with a zero new byte, and cutting it to 0 afterwards
// does not bring it back to memory.
TEST_F(MdbStreamsTest, TemporaryStreamMovesToItsFile) {
  const auto Data = Pattern(1048576 + 10);
  {
    TMdbTemporaryStream T;
    T.Write(Data.data(), 1048576);
    T.SetSize(1048576);
    EXPECT_TRUE(T.InMemory());
    T.SetPosition(77);
    T.SetSize(1048577);
    EXPECT_FALSE(T.InMemory());
    EXPECT_EQ(T.Position(), 77);
    EXPECT_EQ(T.Size(), 1048577);
    auto All = ReadAll(T);
    EXPECT_TRUE(std::equal(Data.begin(), Data.begin() + 1048576, All.begin()));
    EXPECT_EQ(All.back(), 0);
    T.SetSize(0);
    EXPECT_FALSE(T.InMemory());
  }
  {
    TMdbTemporaryStream T;
    T.Write(Data.data(), 1048576);
    EXPECT_TRUE(T.InMemory());
    // A one-byte write past 1048576 bytes is enough to move the data to the file.
    T.Write(Data.data() + 1048576, 1);
    EXPECT_FALSE(T.InMemory());
    EXPECT_EQ(ReadAll(T), std::vector<Byte>(Data.begin(), Data.begin() + 1048577));
  }
}

// Positions near the largest Int64: a seek or transfer whose arithmetic would overflow raises the
// stream's error and moves nothing (an unchecked sum wrapped, so the buffer was not grown and the copy
// landed outside it).
TEST_F(MdbStreamsTest, PositionArithmeticIsChecked) {
  // Each stream kind holds 100 bytes. A seek from -10 by the smallest Int64, and seeks of kMax
  // from the end or from 10, all raise and leave the position as it was. Position kMax - 4 is
  // accepted, but an 8-byte write there would end past kMax, so it raises and the size stays 100.
  constexpr Int64 kMax = std::numeric_limits<Int64>::max();
  struct Case {
    const char* Kind;
    std::function<std::unique_ptr<TStream>()> Make;
  };
  const Case Kinds[] = {{"memory", [] { return std::make_unique<TMdbMemoryStream>(); }},
                        {"temporary", [] { return std::make_unique<TMdbTemporaryStream>(); }},
                        {"temporary file", [] { return std::make_unique<TMdbTempFileStream>(); }}};
  const auto Data = Pattern(100);
  for (const auto& K : Kinds) {
    SCOPED_TRACE(K.Kind);
    auto S = K.Make();
    ASSERT_EQ(S->Write(Data.data(), 100), 100);
    S->SetPosition(-10);
    EXPECT_THROW(S->Seek(std::numeric_limits<Int64>::min(), TSeekOrigin::soCurrent), EStreamError);
    EXPECT_EQ(S->Position(), -10);
    S->SetPosition(10);
    EXPECT_THROW(S->Seek(kMax, TSeekOrigin::soEnd), EStreamError);
    EXPECT_THROW(S->Seek(kMax, TSeekOrigin::soCurrent), EStreamError);
    EXPECT_EQ(S->Position(), 10);
    S->SetPosition(kMax - 4);
    EXPECT_EQ(S->Position(), kMax - 4);
    EXPECT_THROW(S->Write(Data.data(), 8), EStreamError);
    EXPECT_EQ(S->Size(), 100);
    Byte b;
    EXPECT_EQ(S->Read(&b, 1), 0);
    S->SetPosition(0);
    EXPECT_EQ(ReadAll(*S), Data);
  }
  // A block copy whose end lies past the largest position.
  TMdbMemoryStream Src;
  Src.Write(Data.data(), 100);
  TMdbMemoryStream Dst;
  // Offset 50 plus a count of kMax overflows; the call raises and Src's position stays at 100,
  // where the write left it.
  EXPECT_THROW(Dst.LoadFromStreamWithPosition(&Src, 50, kMax), EStreamError);
  EXPECT_EQ(Src.Position(), 100);
}

}  // namespace
