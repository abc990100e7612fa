// Shared by the storage tests: a fixture that holds the Mdb runtime with the system code page pinned
// to 936 and catches what destructors report, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbRuntime.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/testing/MdbTestDefinitions.h"
#include "platform/sys/CodePage.h"

class MdbStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbRuntimeStartup();
    MdbStorageStartup();
    SetMdbStorageDiagnosticSink([this](const String& Text) { Diagnostics.push_back(Text); });
  }
  void TearDown() override {
    SetMdbStorageDiagnosticSink(nullptr);
    SetMdbCacheSettings(TMdbCacheSettings());
    MdbStorageShutdown();
    MdbRuntimeShutdown();
  }
  std::vector<String> Diagnostics;
};

// A record change through Body: the refusal it raised (which one, and the cursor's message); {0, ""}
// when the change went through.
template <class F>
std::pair<int, std::string> RefusalOf(F&& Body) {
  try {
    Body();
  } catch (const EMdbRecordRefused& E) {
    return {E.ErrorCode, StringToUTF8(E.Message())};
  }
  return {0, std::string()};
}

// Opens C on its table with record and edit buffers of its own, before its first row.
inline void OpenWithOwnBuffers(TMdbCursor* C) {
  C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  C->UseOwnRecordBuffer();
  C->UseOwnEditRecordBuffer();
  C->InternalFirst();
}

// The integer in column Field of C's current record; -1 for NULL.
inline int IntAt(TMdbCursor* C, int Field) {
  std::int32_t v = -1;
  return C->GetFieldData(Field, &v, C->CurrentRecordBuffer()) ? v : -1;
}

// Stands C on the row whose first column is Id.
inline bool SeekFirstColumn(TMdbCursor* C, int Id) {
  C->InternalFirst();
  while (C->GetRecordBuffer(grmNext) == grrOK)
    if (IntAt(C, 0) == Id) return true;
  return false;
}

// The rows of an integer table from C's position on, each as "a,b,... " in physical order.
inline std::string IntRows(TMdbCursor* C) {
  std::string Out;
  const int n = C->FieldDefs().Count();
  while (C->GetRecordBuffer(grmNext) == grrOK)
    for (int i = 0; i < n; ++i) Out += std::to_string(IntAt(C, i)) + (i + 1 < n ? "," : " ");
  return Out;
}

// Every record M hands out through GetRecordBuffer, RecordSize bytes each: from its first position on,
// or from its last position back.
template <class TRecordManager>
std::vector<std::vector<Byte>> WalkRecords(TRecordManager& M, std::size_t RecordSize, bool Forward = true) {
  std::vector<std::vector<Byte>> Out;
  std::vector<Byte> Buf(RecordSize);
  TMdbNavigationInfo N;
  N.RecordBuffer = Buf.data();
  N.FirstPosition = Forward;
  N.LastPosition = !Forward;
  N.GetRecordMode = Forward ? grmNext : grmPrior;
  for (;;) {
    M.GetRecordBuffer(N);
    if (N.GetRecordResult != grrOK) break;
    Out.push_back(Buf);
  }
  return Out;
}

inline std::vector<Byte> StreamBytes(TMdbMemoryStream& S) {
  const auto* p = static_cast<const Byte*>(S.Buffer());
  return std::vector<Byte>(p, p + S.Size());
}

inline void FillStream(TMdbMemoryStream& S, const std::vector<Byte>& Bytes, std::size_t Count) {
  S.SetSize(0);
  if (Count) S.Write(Bytes.data(), static_cast<Int64>(Count));
  S.SetPosition(0);
}

// Reads the first Limit bytes of a byte vector in place: cutting a saved block at every byte needs no
// copy per cut.
class TByteViewStream : public TStream {
 public:
  TByteViewStream(const std::vector<Byte>& Bytes, Int64 Limit) : FBytes(Bytes), FLimit(Limit) {}
  Int64 Read(void* Buffer, Int64 Count) override {
    const Int64 n = std::max<Int64>(0, std::min<Int64>(Count, FLimit - FPos));
    if (n > 0) std::memcpy(Buffer, FBytes.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soBeginning) FPos = Offset;
    else if (Origin == TSeekOrigin::soCurrent) FPos += Offset;
    else FPos = FLimit + Offset;
    return FPos;
  }

 private:
  const std::vector<Byte>& FBytes;
  Int64 FLimit;
  Int64 FPos = 0;
};

// "00 FF 1a" -> bytes; spaces are ignored.
inline std::vector<Byte> HexBytesOf(std::string_view Hex) {
  std::vector<Byte> Out;
  std::string Digits;
  for (char c : Hex)
    if (c != ' ') Digits.push_back(c);
  for (std::size_t i = 0; i + 1 < Digits.size(); i += 2)
    Out.push_back(static_cast<Byte>(std::stoi(Digits.substr(i, 2), nullptr, 16)));
  return Out;
}
