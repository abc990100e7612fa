/*
 * Opens, reuses and guards the local BLOB stream. Open copies a stored value's bytes into the
 * holder and sets the working copy, a compressed BLOB stream, over it. Recycle empties the holder
 * for the next Open. Write and SetSize refuse a stream opened for reading, then pass on to the
 * working copy.
 */
#include "engines/mdb/storage/MdbLocalBLOBStream.h"

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbStorageConst.h"

namespace {
}

TMdbLocalBLOBStream::TMdbLocalBLOBStream(TMdbCursor* Cursor)
    : FCursor(Cursor), FHolder(std::make_unique<TMdbTemporaryStream>()) {}

TMdbLocalBLOBStream::~TMdbLocalBLOBStream() {
  // The working copy was built over the holder, so it goes first, before the holder is freed or
  // let go.
  FTemporaryStream.reset();
  if (FDoNotFreeCompressedStream) (void)FHolder.release();
}

void TMdbLocalBLOBStream::Open(TMdbBLOBOpenMode OpenMode, std::int32_t FieldNo, const TMdbBLOBDescriptor& Descriptor,
                               const void* Stored, Int64 StoredSize) {
  FOpenMode = OpenMode;
  FFieldNo = FieldNo;
  FModified = false;
  FHolder->Clear(kKeptHolderBytes);
  // Only a nil Stored means a new value. A non-nil Stored with size 0 is opened as stored, with
  // nothing copied in.
  const bool ToCreate = Stored == nullptr;
  if (!ToCreate && StoredSize > 0) {
    WriteBufferToStream(Stored, StoredSize, FHolder.get(), 10112);
    // Rewound so the working copy reads the stored form from its first byte.
    FHolder->SetPosition(0);
  }
  // A recycled stream opens its existing working copy again, keeping its header list, rather than
  // allocating a new one.
  if (FTemporaryStream) FTemporaryStream->Open(FHolder.get(), Descriptor, ToCreate, false);
  else FTemporaryStream = std::make_unique<TMdbCompressedBLOBStream>(FHolder.get(), Descriptor, ToCreate, false);
}

void TMdbLocalBLOBStream::Recycle() {
  FUserBLOBStream = nullptr;
  FModified = false;
  // The working copy keeps pointing at the emptied holder; nothing reads it before the next Open.
  FHolder->Clear(kKeptHolderBytes);
}

Int64 TMdbLocalBLOBStream::Write(const void* Buffer, Int64 Count) {
  if (FOpenMode == bomRead) throw EMdbException(EMdbReadOnlyStream10115);
  return FTemporaryStream->Write(Buffer, Count);
}

void TMdbLocalBLOBStream::SetSize(Int64 NewSize) {
  if (FOpenMode == bomRead) throw EMdbException(EMdbReadOnlyStream10116);
  FTemporaryStream->SetSize(NewSize);
}
