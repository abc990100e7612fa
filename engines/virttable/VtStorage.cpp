// The record set's storage: the blob pool and the shared-object table, the block manager's items and
// slabs, and TMemData's item list (order, bookmarks, edits). Reading and writing the values inside a
// record is VtData.cpp's.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "engines/virttable/VtData.h"
#include "platform/rtl/Exceptions.h"

namespace vt {

namespace {

// Raised where an internal invariant does not hold, as an ordinary Exception carrying the given
// text.
[[noreturn]] void Assertion(const char16_t* Text = u"Assertion failure") { throw Exception(String(Text)); }

// Process-wide generation counter of item lists.
std::atomic<int> gRefreshIteration{0};

}  // namespace

// ---- TBlobPool, TSharedObjectTable ----

std::unique_ptr<TSharedObject> TBlobPool::Take(bool IsUnicode) {
  // A new compressed blob is made only when none is waiting; a reused one is first recycled for
  // the requested text kind.
  if (FFree.empty()) return std::make_unique<TCompressedBlob>(IsUnicode);
  std::unique_ptr<TSharedObject> blob = std::move(FFree.back());
  FFree.pop_back();
  static_cast<TBlob&>(*blob).Recycle(IsUnicode);
  return blob;
}

void TBlobPool::Give(std::unique_ptr<TSharedObject> Blob) {
  // A blob that is not recyclable is destroyed when the unique_ptr leaves scope.
  if (Blob->IsRecyclableBlob()) FFree.push_back(std::move(Blob));
}

TBlobPool::~TBlobPool() {
  // Slab chunks go back to the page reserve as whole slabs; heap chunks are freed by their
  // unique_ptr owners.
  for (const sys::TPages& slab : FChunkSlabs) FPages.Return(slab);
}

Byte* TBlobPool::TakeChunk() {
  if (FChunks.empty()) {
    // Room for every chunk made is kept in the free list, so giving chunks back never allocates.
    if (FHeapChunks.size() < kHeapChunks) {
      FHeapChunks.reserve(kHeapChunks);
      FChunks.reserve(kHeapChunks);
      FHeapChunks.push_back(std::make_unique_for_overwrite<Byte[]>(kChunkSize));
      return FHeapChunks.back().get();
    }
    // Room is reserved before the slab is taken, so the push_back after it cannot throw and lose
    // the slab.
    FChunkSlabs.reserve(FChunkSlabs.size() + 1);
    const sys::TPages slab = FPages.Take(kRecordSlabBytes);
    if (!slab.Memory) throw std::bad_alloc();
    // Pages not reported dirty are populated before they are handed out.
    if (!slab.Dirty) sys::PopulatePages(slab.Memory, slab.Size);
    FChunkSlabs.push_back(slab);
    // Chunks are pushed from the highest address down, so popping from the back gives the lowest
    // first.
    const std::size_t count = slab.Size / kChunkSize;
    FChunks.reserve(FHeapChunks.size() + FChunkSlabs.size() * count);
    // Handed out in address order.
    for (std::size_t i = count; i-- > 0;) FChunks.push_back(static_cast<Byte*>(slab.Memory) + i * kChunkSize);
  }
  Byte* chunk = FChunks.back();
  FChunks.pop_back();
  return chunk;
}

void TBlobPool::GiveChunk(Byte* Chunk) { FChunks.push_back(Chunk); }

void TSharedObjectTable::SharePool(const std::shared_ptr<TBlobPool>& Pool) {
  // Switching pools first drops every object and handle, since both draw memory from the old pool.
  if (Pool == FPool) return;
  Clear();
  FHandles.Clear();
  FPool = Pool;
  FHandles.SetReserve(&FPool->Pages());
}

std::uint32_t TSharedObjectTable::NewHandle() {
  // Raised only when no freed handle is left to reuse and the count has reached 0x7FFFFFFF.
  if (FHandles.LiveCount() == FHandles.Count() && FHandles.Count() >= 0x7FFFFFFF)
    throw EOutOfMemory(String(msg::SOutOfMemory));
  return FHandles.Add();
}

std::uint32_t TSharedObjectTable::Add(std::unique_ptr<TSharedObject> Object) {
  const std::uint32_t h = NewHandle();
  // A null object still takes a handle but is not counted in FObjectCount, which lets Clear skip
  // its pass.
  if (Object) ++FObjectCount;
  FHandles[h].Object = Object.release();
  return h;
}

const Byte* TSharedObjectTable::Keep(const Byte* Data, std::size_t Size) {
  // Bump allocation inside pool chunks. Zero bytes take no room and give null. A size that does
  // not fit the rest of the current chunk starts a new chunk and leaves that rest unused. After
  // Clear, FChunkUsed equals the chunk size, so the first Keep always takes a chunk.
  if (Size == 0) return nullptr;
  if (FChunkUsed + Size > TBlobPool::kChunkSize) {
    // Reserving first means the taken chunk cannot be lost to a failing push_back.
    FChunks.reserve(FChunks.size() + 1);
    FChunks.push_back(FPool->TakeChunk());
    FChunkUsed = 0;
  }
  Byte* p = FChunks.back() + FChunkUsed;
  CopySmall(p, Data, Size);
  FChunkUsed += Size;
  return p;
}

std::uint32_t TSharedObjectTable::AddPacked(const Byte* Data, std::size_t Size, bool IsUnicode) {
  // Packed values must stay within kMaxPackedBlobSize; larger ones raise.
  if (Size > kMaxPackedBlobSize) Assertion();
  const Byte* kept = Keep(Data, Size);
  const std::uint32_t h = NewHandle();
  TEntry& e = FHandles[h];
  e.Data = kept;
  e.Size = static_cast<std::uint32_t>(Size);
  e.Packed = true;
  e.Unicode = IsUnicode;
  return h;
}

bool TSharedObjectTable::RefillPacked(std::uint32_t Handle, const Byte* Data, std::size_t Size) {
  // False tells the caller to write the value the object way, because the handle is not packed or
  // the value is too large.
  if (!IsPacked(Handle) || Size > kMaxPackedBlobSize) return false;
  // For example, a 10-byte value ending where FChunkUsed is 100 sets FChunkUsed back to 90, and
  // the new bytes start there.
  TEntry& e = FHandles[Handle];
  // The old content's bytes are reused when they were the last kept (a value written twice).
  if (e.Size && !FChunks.empty() && e.Data + e.Size == FChunks.back() + FChunkUsed) FChunkUsed -= e.Size;
  e.Data = nullptr;
  e.Size = 0;
  e.Data = Keep(Data, Size);
  e.Size = static_cast<std::uint32_t>(Size);
  return true;
}

TSharedObject* TSharedObjectTable::Unpack(TEntry& Entry) const {
  // Turns a packed entry into a pool blob on demand; the kept bytes stay in their chunk until the
  // chunks are reset.
  std::unique_ptr<TSharedObject> object = FPool->Take(Entry.Unicode);
  auto& blob = static_cast<TBlob&>(*object);
  // The state the blob had when it was packed: its content committed, rollback enabled.
  if (Entry.Size) blob.Write(0, Entry.Size, Entry.Data);
  blob.EnableRollback();
  Entry.Packed = false;
  Entry.Size = 0;
  Entry.Object = object.release();
  ++FObjectCount;
  return Entry.Object;
}

int TSharedObjectTable::RefCount(std::uint32_t Handle) const {
  if (!FHandles.Contains(Handle)) return 0;
  const TEntry& e = FHandles[Handle];
  // A packed value has no shared owners and reports 1.
  return e.Packed ? 1 : (e.Object ? e.Object->RefCount() : 0);
}

Int64 TSharedObjectTable::BlobSize(std::uint32_t Handle) const {
  if (!FHandles.Contains(Handle)) return 0;
  const TEntry& e = FHandles[Handle];
  if (e.Packed) return e.Size;
  return e.Object ? static_cast<const TBlob&>(*e.Object).Size() : 0;
}

void TSharedObjectTable::CommitBlob(std::uint32_t Handle) {
  if (!FHandles.Contains(Handle)) return;
  TEntry& e = FHandles[Handle];
  if (e.Packed || !e.Object) return;
  static_cast<TBlob&>(*e.Object).Commit();
  // Only what unpacking gives back exactly is packed: a pool blob alone in its handle, rollback on and
  // nothing parked, plain content in one piece of the default size, null or small.
  if (!e.Object->IsRecyclableBlob()) return;
  auto& blob = static_cast<TCompressedBlob&>(*e.Object);
  if (blob.RefCount() != 1 || !blob.RollbackEnabled() || blob.UseRollback() || blob.PieceSize() != kDefaultPieceSize ||
      blob.Compressed())
    return;
  const TVtBlobData& data = blob.Data();
  const std::size_t pieces = data.PieceCount();
  if (pieces > 1) return;
  const std::size_t size = pieces ? data.Pieces().front().size() : 0;
  // An empty single piece is packed only when the blob is null, so an empty non-null blob stays an
  // object.
  if (size > kMaxPackedBlobSize || (size == 0 && !blob.IsNull())) return;
  // Keep copies the bytes while the blob still owns them.
  const Byte* kept = Keep(size ? data.Pieces().front().data() : nullptr, size);
  const bool unicode = blob.IsUnicode();
  // The object leaves the entry before its bytes take the object's place.
  GiveBack(e);
  e.Data = kept;
  e.Size = static_cast<std::uint32_t>(size);
  e.Unicode = unicode;
  e.Packed = true;
}

void TSharedObjectTable::CancelBlob(std::uint32_t Handle) {
  if (!FHandles.Contains(Handle)) return;
  TEntry& e = FHandles[Handle];
  // A packed value holds only committed bytes, so there is nothing to roll back.
  if (!e.Packed && e.Object) static_cast<TBlob&>(*e.Object).Cancel();
}

void TSharedObjectTable::AddRef(std::uint32_t Handle) {
  if (TSharedObject* o = Get(Handle)) o->AddRef();
}

void TSharedObjectTable::Release(std::uint32_t Handle) {
  // Unknown handles are ignored.
  if (!FHandles.Contains(Handle)) return;
  TEntry& e = FHandles[Handle];
  if (e.Packed) {
    e = TEntry{};
    FHandles.Free(Handle);
    // No value holds kept bytes any more: the chunks are written again from the start (records built
    // and dropped one by one reuse one chunk).
    if (FHandles.LiveCount() == 0 && !FChunks.empty()) {
      // The first chunk stays for reuse; all the others return to the pool.
      for (std::size_t i = 1; i < FChunks.size(); ++i) FPool->GiveChunk(FChunks[i]);
      FChunks.resize(1);
      FChunkUsed = 0;
    }
    return;
  }
  if (!e.Object) return;
  // The object is given back and its handle freed only when its last reference goes.
  if (e.Object->Release()) {
    GiveBack(e);
    FHandles.Free(Handle);
  }
}

void TSharedObjectTable::GiveBack(TEntry& Entry) {
  std::unique_ptr<TSharedObject> object(std::exchange(Entry.Object, nullptr));
  // FObjectCount counts the entries that hold an object; the pool then keeps the object or
  // destroys it.
  --FObjectCount;
  FPool->Give(std::move(object));
}

void TSharedObjectTable::Clear() {
  // Packed blobs hold no object: a table of them alone is emptied without a pass over its entries.
  if (FObjectCount)
    for (std::size_t h = 1; h <= FHandles.Count(); ++h)
      if (TEntry& e = FHandles[static_cast<std::uint32_t>(h)]; !e.Packed && e.Object) GiveBack(e);
  FObjectCount = 0;
  // The pages stay for the next fill, as a vector's room would.
  FHandles.ClearKeepingPages();
  for (Byte* chunk : FChunks) FPool->GiveChunk(chunk);
  FChunks.clear();
  // FChunkUsed at the full chunk size makes the next Keep take a fresh chunk.
  FChunkUsed = TBlobPool::kChunkSize;
}

// ---- TBlockManager ----

void TBlockManager::SetRecordSize(int Value) {
  if (Value == FRecordSize) return;
  // The item stride follows the record size, so the size cannot change while any block exists.
  if (FFirstBlock) Assertion();
  FRecordSize = Value;
}

void TBlockManager::PushFree(TItemHeader* Item) {
  // Free items form their own list through the same Prev/Next links the item list uses.
  Item->Flag = kItemFree;
  Item->Prev = nullptr;
  Item->Next = FFirstFree;
  if (FFirstFree) FFirstFree->Prev = Item;
  FFirstFree = Item;
}

void TBlockManager::UnlinkFree(TItemHeader* Item) {
  if (Item->Prev) Item->Prev->Next = Item->Next;
  else FFirstFree = Item->Next;
  if (Item->Next) Item->Next->Prev = Item->Prev;
}

void TBlockManager::AddFreeBlock() {
  // A block is its header followed by DefaultItemCount item slots of ItemStride bytes. The row
  // pool is remade only when the slot size changed, which requires that no block exists. Its pages
  // come from the blob pool's reserve when a pool is set.
  const std::size_t bytes = TBlockHeader::kBlockHeaderSize + ItemStride() * DefaultItemCount;
  if (!FBlocks || FBlocks->SlotSize() != bytes) {
    if (FBlockCount != 0) Assertion();
    sys::TPageReserve* reserve = Pool && *Pool ? &(*Pool)->Pages() : nullptr;
    FBlocks.emplace(bytes, std::numeric_limits<std::uint32_t>::max(), kRecordSlabBytes, reserve);
  }
  const TRowPool::Id slot = FBlocks->Alloc();
  auto* block = new (FBlocks->At(slot)) TBlockHeader{};
  block->ItemCount = DefaultItemCount;
  block->PoolSlot = slot;
  block->Next = FFirstBlock;
  if (FFirstBlock) FFirstBlock->Prev = block;
  FFirstBlock = block;
  ++FBlockCount;
  // The new block heads the block list and becomes the block that items are carved from.
  FCarving = block;
}

TItemHeader* TBlockManager::AllocItem() {
  // Freed items are reused first. Otherwise the next never-used slot of the carving block is
  // built, with a new block once that one is full. Slots never carved are not on the free list.
  TItemHeader* item = FFirstFree;
  if (item) {
    if (item->Flag != kItemFree) Assertion();
    UnlinkFree(item);
  } else {
    if (!FCarving || FCarving->CarvedItems == FCarving->ItemCount) AddFreeBlock();
    Byte* raw = reinterpret_cast<Byte*>(FCarving);
    const Word slot = FCarving->CarvedItems++;
    item = new (raw + TBlockHeader::kBlockHeaderSize + ItemStride() * slot) TItemHeader{};
    item->Slot = slot;
    ++FCarving->UsedItems;
    item->Flag = kItemUsed;
    return item;
  }
  item->Flag = kItemUsed;
  item->Prev = item->Next = nullptr;
  ++BlockOf(item)->UsedItems;
  return item;
}

void TBlockManager::FreeItem(TItemHeader* Item) {
  if (Item->Flag != kItemUsed) Assertion();
  TBlockHeader* block = BlockOf(Item);
  // When the block goes, the item is not pushed onto the free list.
  if (block->UsedItems != 1) {
    --block->UsedItems;
    PushFree(Item);
    return;
  }
  Item->Flag = kItemFree;
  // The block empties: its other handed-out items leave the free list and the block goes.
  const std::size_t stride = ItemStride();
  Byte* raw = reinterpret_cast<Byte*>(block);
  // For example, with 3 carved items and this one the last in use, the other 2 leave the free list
  // and the block's slot returns to the row pool.
  for (Word i = 0; i < block->CarvedItems; ++i) {
    auto* it = reinterpret_cast<TItemHeader*>(raw + TBlockHeader::kBlockHeaderSize + stride * i);
    if (it == Item) continue;
    if (it->Flag != kItemFree) Assertion();
    UnlinkFree(it);
  }
  if (block->Prev) block->Prev->Next = block->Next;
  else FFirstBlock = block->Next;
  if (block->Next) block->Next->Prev = block->Prev;
  if (FCarving == block) FCarving = nullptr;
  --FBlockCount;
  FBlocks->Free(block->PoolSlot);
}

void TBlockManager::FreeAllBlocks() {
  // Dropping the row pool frees every block at once, with no pass over the items.
  FBlocks.reset();
  FFirstBlock = nullptr;
  FFirstFree = nullptr;
  FCarving = nullptr;
  FBlockCount = 0;
}

// ---- TMemData ----

TMemData::TMemData() {
  // Item blocks and item handles take pages from the same pool as the shared objects.
  FBlockMan.Pool = &FObjects.Pool();
  FItemHandles.SetReserve(&FObjects.Pool()->Pages());
  InitData();
}

void TMemData::SharePool(const std::shared_ptr<TBlobPool>& Pool) {
  // Only an empty store with no pending new record may switch pools.
  if (FFirst || FPending) Assertion();
  if (Pool == FObjects.Pool()) return;
  // Every store gives its memory back to the pool it came from before that pool may go.
  FreeData();
  FItemHandles.Clear();
  FObjects.SharePool(Pool);
  FItemHandles.SetReserve(&Pool->Pages());
}

TMemData::~TMemData() {
  try {
    // Exceptions from Close are swallowed so that the destructor does not throw.
    Close();
  } catch (...) {
  }
}

void TMemData::InitFields() {
  TData::InitFields();
  // SetRecordSize raises if the size changes while blocks exist.
  FBlockMan.SetRecordSize(FRecordSize);
  // FEditScratch holds one record's bytes for EditRecord and FinishEdit.
  FEditScratch.assign(static_cast<std::size_t>(FRecordSize), 0);
  // Sort columns and the filter name descriptors: made again for the new ones.
  ParseIndexFieldNames();
  if (!FFilterText.empty()) SetFilterText(String(FFilterText));
}

void TMemData::ClearFields() {
  // Sort columns and the filter point at field descriptors, so they are dropped before the
  // descriptors.
  FIndexFields.clear();
  FFilter.reset();
  TData::ClearFields();
}

void TMemData::InitData() {
  // The version bump retires the order cache, and a new refresh iteration leaves earlier bookmarks
  // to find rows by number only.
  ++FListVersion;
  FFirst = FLast = FCurrent = FStale = nullptr;
  FBOF = FEOF = true;
  FRecordCount = 0;
  FItemHandles.ClearKeepingPages();
  FRefreshIteration = ++gRefreshIteration;
}

void TMemData::FreeData() {
  // The pending item lives in a block and goes with the blocks.
  FPending = nullptr;
  ClearCache();
  // Every complex value of every record is owned by the tables, which drop them in one pass each.
  FObjects.Clear();
  FStringHeap.Clear();
  FBlockMan.FreeAllBlocks();
  InitData();
}

void TMemData::TakeSpareRoom(TMemData& Emptied) {
  // Works only between empty stores, and item handles are swapped only when neither store has any.
  if (FFirst || FPending || Emptied.FFirst || Emptied.FPending) return;
  if (FItemHandles.Count() == 0 && Emptied.FItemHandles.Count() == 0) FItemHandles.Swap(Emptied.FItemHandles);
  FObjects.TakeSpareRoom(Emptied.FObjects);
}

void TMemData::SetToBegin() {
  FCurrent = nullptr;
  FBOF = true;
  // An empty list stays at both BOF and EOF.
  if (FFirst) FEOF = false;
}

void TMemData::SetToEnd() {
  FCurrent = nullptr;
  FEOF = true;
  if (FFirst) FBOF = false;
}

void TMemData::GetRecord(Byte* RecBuf) {
  // At BOF or EOF nothing is read. With no current item, the next record is fetched. RecBuf may be
  // null to move without copying.
  if (Bof() || Eof()) return;
  if (FCurrent) {
    if (RecBuf) std::memcpy(RecBuf, FCurrent->Record(), static_cast<std::size_t>(FRecordSize));
    return;
  }
  GetNextRecord(RecBuf);
}

void TMemData::GetNextRecord(Byte* RecBuf) { StepRecord(RecBuf, true); }

void TMemData::GetPriorRecord(Byte* RecBuf) { StepRecord(RecBuf, false); }

void TMemData::StepRecord(Byte* RecBuf, bool Forward) {
  // From is the flag being left and To the one being reached; forward leaves BOF and reaches EOF.
  bool& From = Forward ? FBOF : FEOF;
  bool& To = Forward ? FEOF : FBOF;
  // With no current item at the far end, nothing moves. From the near end, stepping starts at the
  // first or last item, and stepping past the end clears the current item and sets the far flag.
  if (!FCurrent && To) return;
  if (!FCurrent) {
    From = false;
    FCurrent = Forward ? FFirst : FLast;
  } else {
    FCurrent = Forward ? FCurrent->Next : FCurrent->Prev;
  }
  if (!FCurrent) {
    To = true;
    return;
  }
  GetRecord(RecBuf);
}

int TMemData::OrderOf(TItemHeader* Item) {
  // Every item before the watermark FStale has a valid number, and every item from it on has none;
  // a null FStale means all are numbered.
  if (!Item) return 0;
  if (Item->OrderValid) return Item->Order;
  // Renumber forward from the watermark up to Item and no further.
  std::int32_t n = FStale->Prev ? FStale->Prev->Order : 0;
  TItemHeader* it = FStale;
  for (;; it = it->Next) {
    it->Order = ++n;
    it->OrderValid = true;
    if (it == Item) break;
  }
  FStale = it->Next;
  return Item->Order;
}

int TMemData::RecordNo() { return FCurrent ? OrderOf(FCurrent) : 0; }

void TMemData::SetRecordNo(int Value) {
  // Numbers outside 1 to the record count are ignored.
  if (!FFirst || Value <= 0 || Value > FRecordCount) return;
  // valid is the last trustworthy number: the watermark's predecessor's number, or the count when
  // all rows are numbered.
  const int valid = FStale ? (FStale->Prev ? FStale->Prev->Order : 0) : FRecordCount;
  TItemHeader* it;
  if (Value > valid) {
    // Past that number, the walk assigns numbers as it goes.
    it = FStale;
    while (it && OrderOf(it) != Value) it = it->Next;
  } else {
    // Walk from the nearest of the first item, the current item and the last current-numbered item.
    it = FFirst;
    int at = 1;
    const TItemHeader* lastValid = FStale ? FStale->Prev : FLast;
    // For example, with Value 90, valid 100 and the current item numbered 10, the current item is
    // 80 steps away against 89 from the first. The last numbered item is only 10 away, so the walk
    // starts at 100 and steps back.
    if (FCurrent && FCurrent->OrderValid && std::abs(FCurrent->Order - Value) < Value - at) {
      it = FCurrent;
      at = FCurrent->Order;
    }
    if (lastValid && valid - Value < std::abs(at - Value)) {
      it = const_cast<TItemHeader*>(lastValid);
      at = valid;
    }
    while (at < Value) it = it->Next, ++at;
    while (at > Value) it = it->Prev, --at;
  }
  if (it) {
    FCurrent = it;
    FBOF = FEOF = false;
  }
}

TItemHeader* TMemData::NewItem() {
  TItemHeader* item = FBlockMan.AllocItem();
  item->Status = isUnmodified;
  item->UpdateResult = 5;
  item->FilterResult = fsNotChecked;
  item->Order = item->SavedOrder = 0;
  item->OrderValid = false;
  // Serials need only differ within one item list: a bookmark of another list has another iteration.
  item->Serial = ++FLastSerial;
  try {
    item->Handle = FItemHandles.Add();
  } catch (...) {
    // When taking a handle fails, the item goes back to the block manager before the exception
    // continues.
    FBlockMan.FreeItem(item);
    throw;
  }
  FItemHandles[item->Handle] = item;
  return item;
}

void TMemData::InvalidateFrom(TItemHeader* Item) {
  // Items from Item up to the old watermark lose their numbers; those after it had none already.
  for (TItemHeader* it = Item; it && it != FStale; it = it->Next) it->OrderValid = false;
  // Callers pass an Item at or before the old watermark, so the loop stops there. A null Item
  // clears the watermark, meaning every row counts as numbered.
  FStale = Item;
}

void TMemData::AddRecord(const Byte* RecBuf) {
  // With sort columns the row goes to its sorted place instead.
  if (!FIndexFields.empty()) {
    AddRecordSorted(RecBuf);
    return;
  }
  ++FListVersion;
  TItemHeader* item = NewItem();
  // At EOF or on an empty list the row is appended. Otherwise it goes before the current row, or
  // before the first row when at BOF or with no current row.
  if (Eof() || !FFirst) {
    LinkBefore(item, nullptr);
    if (!FStale) {
      item->Order = item->Prev ? item->Prev->Order + 1 : 1;
      item->OrderValid = true;
    }
  } else {
    TItemHeader* before = Bof() || !FCurrent ? FFirst : FCurrent;
    LinkBefore(item, before);
    if (before->OrderValid || before == FStale) InvalidateFrom(item);
  }
  FCurrent = item;
  FBOF = FEOF = false;
  std::memcpy(item->Record(), RecBuf, static_cast<std::size_t>(FRecordSize));
  // Blob values are committed once stored, which may pack them.
  for (const TFieldDesc* d : FBlobDescs) FObjects.CommitBlob(LoadSlot<std::uint32_t>(item->Record() + d->Offset));
  ++FRecordCount;
  if (CacheActive()) CacheInserted(item);
}

void TMemData::LinkBefore(TItemHeader* Item, TItemHeader* Succ) {
  // A null Succ appends the item at the end.
  Item->Next = Succ;
  Item->Prev = Succ ? Succ->Prev : FLast;
  if (Item->Prev) Item->Prev->Next = Item;
  else FFirst = Item;
  if (Succ) Succ->Prev = Item;
  else FLast = Item;
}

void TMemData::InsertRecord(const Byte* RecBuf) { AddRecord(RecBuf); }

Byte* TMemData::NewRecord() {
  // Only one new record may be pending at a time.
  if (FPending) Assertion();
  FPending = NewItem();
  Byte* rec = FPending->Record();
  // The item is not linked yet. Its record is zeroed, and the one byte per field after FDataSize
  // is set to 1.
  std::memset(rec, 0, static_cast<std::size_t>(FRecordSize));
  std::memset(rec + FDataSize, 1, static_cast<std::size_t>(FFields.Count()));
  return rec;
}

void TMemData::AppendNewRecord() {
  TItemHeader* item = FPending;
  if (!item) Assertion();
  FPending = nullptr;
  ++FListVersion;
  // The pending record was built in place, so it is only linked at the end, and numbered when
  // there is no watermark.
  item->Prev = FLast;
  if (FLast) FLast->Next = item;
  else FFirst = item;
  FLast = item;
  if (!FStale) {
    item->Order = item->Prev ? item->Prev->Order + 1 : 1;
    item->OrderValid = true;
  }
  FCurrent = item;
  FBOF = FEOF = false;
  ++FRecordCount;
}

Byte* TMemData::RenewRecord() {
  if (!FPending) Assertion();
  Byte* rec = FPending->Record();
  // Complex values are freed before the bytes are cleared, since clearing would lose their
  // handles.
  FreeComplexFields(rec, true);
  std::memset(rec, 0, static_cast<std::size_t>(FRecordSize));
  std::memset(rec + FDataSize, 1, static_cast<std::size_t>(FFields.Count()));
  return rec;
}

void TMemData::DropNewRecord() {
  TItemHeader* item = FPending;
  if (!item) return;
  FPending = nullptr;
  FreeComplexFields(item->Record(), true);
  FItemHandles.Free(item->Handle);
  // A zero serial matches no bookmark taken on this item.
  item->Serial = 0;
  FBlockMan.FreeItem(item);
}

void TMemData::AppendRecord(const Byte* RecBuf) {
  SetToEnd();
  AddRecord(RecBuf);
}

void TMemData::PutRecord(const Byte* RecBuf) {
  if (!FCurrent) Assertion();
  // The stored row changed, so its filter result must be worked out again.
  FCurrent->FilterResult = fsNotChecked;
  std::memcpy(FCurrent->Record(), RecBuf, static_cast<std::size_t>(FRecordSize));
}

void TMemData::UpdateRecord(const Byte* RecBuf) {
  if (!FCurrent) Assertion();
  // The direction is taken before the overwrite, comparing the new record with the old one, and
  // the cache also sees the old record.
  const int d = FIndexFields.empty() ? 0 : CompareItemRecords(RecBuf, FCurrent->Record());
  if (CacheActive()) CacheBeforeUpdate(FCurrent);
  PutRecord(RecBuf);
  DetachSavedBlobs(FCurrent);
  MoveItemToSortedPlace(d);
}

void TMemData::FinishEdit(Byte* RecBuf, bool Cache) {
  if (!FCurrent) Assertion();
  Byte* tmp = FEditScratch.data();
  // tmp keeps the old record, so its complex values can be freed after the new record is stored
  // and its blobs committed.
  std::memcpy(tmp, FCurrent->Record(), static_cast<std::size_t>(FRecordSize));
  const int d = FIndexFields.empty() ? 0 : CompareItemRecords(RecBuf, FCurrent->Record());
  if (Cache && CacheActive()) CacheBeforeUpdate(FCurrent);
  PutRecord(RecBuf);
  DetachSavedBlobs(FCurrent);
  MoveItemToSortedPlace(d);
  if (FHasBlobFields)
    for (const auto& f : FFields)
      if (f->IsBlob()) FObjects.CommitBlob(LoadSlot<std::uint32_t>(RecBuf + f->Offset));
  FreeComplexFields(tmp, false);
}

void TMemData::DeleteItem(TItemHeader* Item) {
  // The record count is not changed here; DeleteRecord does that.
  ++FListVersion;
  if (Item->OrderValid) {
    InvalidateFrom(Item->Next);
    if (!FStale) FStale = nullptr;
  } else if (FStale == Item) {
    FStale = Item->Next;
  }
  TItemHeader* next = Item->Next;
  TItemHeader* prev = Item->Prev;
  if (prev) prev->Next = next;
  else FFirst = next;
  if (next) next->Prev = prev;
  else FLast = prev;
  if (FCurrent == Item) {
    // The current row moves to the next row, or else the previous one; when none is left, both BOF
    // and EOF are set.
    FCurrent = next ? next : prev;
    if (!FCurrent) FBOF = FEOF = true;
  }
  FreeComplexFields(Item->Record(), true);
  FItemHandles.Free(Item->Handle);
  Item->Serial = 0;
  FBlockMan.FreeItem(Item);
}

void TMemData::DeleteRecord() {
  if (!FCurrent) return;
  if (CacheActive()) {
    // With the cache active, CacheDelete carries out the whole delete.
    CacheDelete();
    return;
  }
  DeleteItem(FCurrent);
  --FRecordCount;
}

void TMemData::EditRecord(Byte* RecBuf) {
  // The stored record takes private copies of the non-blob complex values; the edit buffer keeps the
  // references it had, so a cancel can throw the buffer's away without touching the stored ones.
  if (!FCurrent || !FHasComplexFields) return;
  Byte* tmp = FEditScratch.data();
  std::memcpy(tmp, FCurrent->Record(), static_cast<std::size_t>(FRecordSize));
  CreateComplexFields(tmp, false);
  CopyComplexFields(RecBuf, tmp, false);
  PutRecord(tmp);
}

void TMemData::PostRecord(Byte* RecBuf) { FinishEdit(RecBuf, true); }

void TMemData::CancelRecord(Byte* RecBuf) {
  // Blob edits are cancelled before the buffer's references are freed.
  if (FHasBlobFields)
    for (const auto& d : FFields)
      if (d->IsBlob()) FObjects.CancelBlob(LoadSlot<std::uint32_t>(RecBuf + d->Offset));
  FreeComplexFields(RecBuf, false);
}

TItemHeader* TMemData::ItemOfHandle(std::uint32_t Handle, std::uint64_t Serial) const {
  // A reused handle points at a new item with a new serial, so the serial check rejects bookmarks
  // to the old row.
  if (!FItemHandles.Contains(Handle) || FItemHandles.IsFree(Handle)) return nullptr;
  TItemHeader* item = FItemHandles[Handle];
  return item->Serial == Serial && item->Flag == kItemUsed ? item : nullptr;
}

void TMemData::GetBookmark(TRecBookmark& Bookmark) {
  Bookmark.RefreshIteration = FRefreshIteration;
  Bookmark.Item = FCurrent ? FCurrent->Handle : 0;
  Bookmark.Serial = FCurrent ? FCurrent->Serial : 0;
  // In a sorted list rows land anywhere: a stale number is not worked out for every bookmark (0:
  // not known; the handle and serial find the row).
  Bookmark.Order = !FCurrent ? -1 : (FIndexFields.empty() || FCurrent->OrderValid ? OrderOf(FCurrent) : 0);
}

void TMemData::SetToBookmark(const TRecBookmark& Bookmark) {
  if (Bookmark.RefreshIteration == FRefreshIteration)
    if (TItemHeader* item = ItemOfHandle(Bookmark.Item, Bookmark.Serial)) {
      FCurrent = item;
      FBOF = FEOF = false;
      return;
    }
  // An Order of 0 (not known) is ignored by SetRecordNo, so the position stays where it was.
  if (Bookmark.Order != -1) SetRecordNo(Bookmark.Order);
}

TItemHeader* TMemData::ItemOf(const TRecBookmark& Bookmark) const {
  return Bookmark.RefreshIteration == FRefreshIteration ? ItemOfHandle(Bookmark.Item, Bookmark.Serial) : nullptr;
}

bool TMemData::BookmarkValid(const TRecBookmark& Bookmark) {
  // A bookmark of this generation is valid exactly while its row lives; one of an earlier generation
  // (before emptying or reloading) can only be judged by its record number.
  if (Bookmark.RefreshIteration == FRefreshIteration && Bookmark.Item != 0)
    return ItemOfHandle(Bookmark.Item, Bookmark.Serial) != nullptr;
  // Order 0 (not known) and -1 (no row) are never valid here.
  return Bookmark.Order >= 1 && Bookmark.Order <= FRecordCount;
}

int TMemData::CompareBookmarks(const TRecBookmark* B1, const TRecBookmark* B2) {
  // Live rows of this generation compare by position, which OrderOf may renumber on the way.
  if (B1 && B2 && B1->RefreshIteration == B2->RefreshIteration && B1->RefreshIteration == FRefreshIteration) {
    if (B1->Item == B2->Item && B1->Serial == B2->Serial) return 0;
    TItemHeader* i1 = ItemOfHandle(B1->Item, B1->Serial);
    TItemHeader* i2 = ItemOfHandle(B2->Item, B2->Serial);
    if (i1 && i2) {
      const int a = OrderOf(i1);
      const int b = OrderOf(i2);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
  }
  if (!B1 && !B2) return 0;
  // A null bookmark sorts after any other. The rest compare by their stored number, where 0 (not
  // known) comes first.
  if (!B1) return 1;
  if (!B2) return -1;
  return B1->Order < B2->Order ? -1 : (B1->Order > B2->Order ? 1 : 0);
}

}  // namespace vt
