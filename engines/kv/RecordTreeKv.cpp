// The positions of the records list (RecordsListKv.h): a counted B+ tree whose leaves hold the records.
#include <algorithm>
#include <vector>

#include "engines/kv/RecordsListKv.h"

namespace {

constexpr int kLeafCap = TTreeLeafKv::kCap;
constexpr int kInnerCap = TTreeInnerKv::kCap;

// Where Rec stands in its leaf: the leaf remembers the last place asked for, so walks and repeated
// lookups of one record skip the scan.
int IndexInLeaf(const TTreeLeafKv* Leaf, const TMemoryRecordKv* Rec) {
  const int h = Leaf->Hint;
  if (h < Leaf->Count && Leaf->Recs[h] == Rec) return h;
  for (int i = 0; i < Leaf->Count; ++i)
    if (Leaf->Recs[i] == Rec) {
      Leaf->Hint = i;
      return i;
    }
  return -1;
}

// Node's place among its parent's children (the last one first: appends end there).
int IndexInParent(const TTreeNodeKv* Node) {
  const TTreeInnerKv* p = Node->Parent;
  if (p->Kids[p->Count - 1] == Node) return p->Count - 1;
  int i = 0;
  while (p->Kids[i] != Node) ++i;
  return i;
}

// Every ancestor of Node counts Delta records more.
void AddToAncestors(TTreeNodeKv* Node, int Delta) {
  for (; Node->Parent; Node = Node->Parent) Node->Parent->Sizes[IndexInParent(Node)] += Delta;
}

}  // namespace

TRecordTreeKv::~TRecordTreeKv() = default;

void TRecordTreeKv::Reset() {
  FRoot = nullptr;
  FFirst = FLast = nullptr;
  FCount = 0;
  FHintRec = nullptr;
  FLeaves.GiveAll();
  FInners.GiveAll();
}

TMemoryRecordKv* TRecordTreeKv::At(int Pos) const {
  if (FHintRec && Pos == FHintPos) return const_cast<TMemoryRecordKv*>(FHintRec);
  if (Pos < 0 || Pos >= FCount) return nullptr;
  int p = Pos;
  const TTreeLeafKv* leaf;
  if (p >= FCount - FLast->Count) {
    // The last leaf, where appended rows are read back, without the walk from the root.
    leaf = FLast;
    p -= FCount - FLast->Count;
  } else {
    const TTreeNodeKv* n = FRoot;
    while (!n->Leaf) {
      const auto* in = static_cast<const TTreeInnerKv*>(n);
      int i = 0;
      while (p >= in->Sizes[i]) p -= in->Sizes[i++];
      n = in->Kids[i];
    }
    leaf = static_cast<const TTreeLeafKv*>(n);
  }
  leaf->Hint = p;
  FHintRec = leaf->Recs[p];
  FHintPos = Pos;
  return leaf->Recs[p];
}

int TRecordTreeKv::RankOf(const TMemoryRecordKv* Rec) const {
  if (Rec == FHintRec) return FHintPos;
  const TTreeLeafKv* leaf = Rec->FLeaf;
  int r = IndexInLeaf(leaf, Rec);
  for (const TTreeNodeKv* n = leaf; n->Parent; n = n->Parent) {
    const TTreeInnerKv* p = n->Parent;
    for (int i = 0; p->Kids[i] != n; ++i) r += p->Sizes[i];
  }
  FHintRec = Rec;
  FHintPos = r;
  return r;
}

TMemoryRecordKv* TRecordTreeKv::Next(const TMemoryRecordKv* Rec) {
  const TTreeLeafKv* leaf = Rec->FLeaf;
  if (!leaf) return nullptr;
  const int k = IndexInLeaf(leaf, Rec);
  if (k + 1 < leaf->Count) {
    leaf->Hint = k + 1;
    return leaf->Recs[k + 1];
  }
  const TTreeLeafKv* next = leaf->Next;
  if (!next) return nullptr;
  next->Hint = 0;
  return next->Recs[0];
}

void TRecordTreeKv::InsertKid(TTreeNodeKv* Left, TTreeNodeKv* Kid, int KidSize) {
  TTreeInnerKv* p = Left->Parent;
  if (!p) {
    // Left was the root, holding every record: a new root above it.
    p = FInners.Take();
    p->Kids[0] = Left;
    p->Sizes[0] = FCount;
    p->Count = 1;
    Left->Parent = p;
    FRoot = p;
  }
  int i = IndexInParent(Left);
  p->Sizes[i] -= KidSize;
  if (p->Count == kInnerCap) {
    // Split: the upper half moves to a new node after p (after the last child: nothing moves, so a
    // tree grown by appends keeps full nodes).
    TTreeInnerKv* q = FInners.Take();
    const int keep = i == p->Count - 1 ? kInnerCap : kInnerCap / 2;
    // Kid's place, i + 1, may fall past what p keeps: its records then move to q too.
    const bool toQ = i + 1 >= keep;
    int moved = toQ ? KidSize : 0;
    for (int k = keep; k < p->Count; ++k) {
      q->Kids[k - keep] = p->Kids[k];
      q->Sizes[k - keep] = p->Sizes[k];
      p->Kids[k]->Parent = q;
      moved += p->Sizes[k];
    }
    q->Count = p->Count - keep;
    p->Count = keep;
    InsertKid(p, q, moved);
    if (toQ) {
      p = q;
      i -= keep;
    }
  }
  const int at = i + 1;
  for (int k = p->Count; k > at; --k) {
    p->Kids[k] = p->Kids[k - 1];
    p->Sizes[k] = p->Sizes[k - 1];
  }
  p->Kids[at] = Kid;
  p->Sizes[at] = KidSize;
  Kid->Parent = p;
  ++p->Count;
}

void TRecordTreeKv::InsertAt(int Pos, TMemoryRecordKv* Rec) {
  if (!FRoot) FRoot = FFirst = FLast = FLeaves.Take();
  TTreeLeafKv* leaf;
  int at;
  if (Pos >= FCount) {
    // An append goes to the last leaf: no walk from the root.
    Pos = FCount;
    leaf = FLast;
    at = leaf->Count;
  } else {
    int p = Pos < 0 ? 0 : Pos;
    Pos = p;
    TTreeNodeKv* n = FRoot;
    while (!n->Leaf) {
      auto* in = static_cast<TTreeInnerKv*>(n);
      int i = 0;
      while (i < in->Count - 1 && p > in->Sizes[i]) p -= in->Sizes[i++];
      n = in->Kids[i];
    }
    leaf = static_cast<TTreeLeafKv*>(n);
    at = p;
  }
  if (leaf->Count == kLeafCap) {
    // Every node a split could need is at hand before anything changes, so running out of memory
    // leaves the tree as it was.
    int height = 1;
    for (const TTreeNodeKv* n = leaf; n->Parent; n = n->Parent) ++height;
    FLeaves.Ensure(1);
    FInners.Ensure(height);
    // Split: the upper half moves to a new leaf after this one (at the very end nothing moves, so a
    // list grown by appends keeps full leaves).
    TTreeLeafKv* fresh = FLeaves.Take();
    const int keep = leaf == FLast && at == kLeafCap ? kLeafCap : kLeafCap / 2;
    for (int k = keep; k < kLeafCap; ++k) {
      fresh->Recs[k - keep] = leaf->Recs[k];
      leaf->Recs[k]->FLeaf = fresh;
    }
    fresh->Count = kLeafCap - keep;
    leaf->Count = keep;
    fresh->Prev = leaf;
    fresh->Next = leaf->Next;
    if (leaf->Next) leaf->Next->Prev = fresh;
    else FLast = fresh;
    leaf->Next = fresh;
    InsertKid(leaf, fresh, fresh->Count);
    if (at > keep || keep == kLeafCap) {
      leaf = fresh;
      at -= keep;
    }
  }
  for (int k = leaf->Count; k > at; --k) leaf->Recs[k] = leaf->Recs[k - 1];
  leaf->Recs[at] = Rec;
  ++leaf->Count;
  leaf->Hint = at;
  Rec->FLeaf = leaf;
  AddToAncestors(leaf, 1);
  ++FCount;
  FHintRec = Rec;
  FHintPos = Pos;
}

void TRecordTreeKv::ReserveInsert() {
  // Every leaf stands at the same depth: the last one's is the tree's.
  int height = 1;
  if (FLast)
    for (const TTreeNodeKv* n = FLast; n->Parent; n = n->Parent) ++height;
  FLeaves.Ensure(1);
  FInners.Ensure(static_cast<std::size_t>(height));
}

void TRecordTreeKv::DropNode(TTreeNodeKv* Node) noexcept {
  for (;;) {
    TTreeInnerKv* p = Node->Parent;
    const int i = p ? IndexInParent(Node) : -1;
    if (Node->Leaf) {
      auto* leaf = static_cast<TTreeLeafKv*>(Node);
      if (leaf->Prev) leaf->Prev->Next = leaf->Next;
      else FFirst = leaf->Next;
      if (leaf->Next) leaf->Next->Prev = leaf->Prev;
      else FLast = leaf->Prev;
      FLeaves.Give(leaf);
    } else {
      FInners.Give(static_cast<TTreeInnerKv*>(Node));
    }
    if (!p) {
      FRoot = nullptr;
      return;
    }
    for (int k = i; k + 1 < p->Count; ++k) {
      p->Kids[k] = p->Kids[k + 1];
      p->Sizes[k] = p->Sizes[k + 1];
    }
    if (--p->Count > 0) break;
    Node = p;
  }
  // A root left with one child gives way to it.
  while (FRoot && !FRoot->Leaf && static_cast<TTreeInnerKv*>(FRoot)->Count == 1) {
    auto* old = static_cast<TTreeInnerKv*>(FRoot);
    FRoot = old->Kids[0];
    FRoot->Parent = nullptr;
    FInners.Give(old);
  }
}

void TRecordTreeKv::Remove(TMemoryRecordKv* Rec) noexcept {
  FHintRec = nullptr;
  TTreeLeafKv* leaf = Rec->FLeaf;
  if (!leaf) return;
  const int k = IndexInLeaf(leaf, Rec);
  for (int j = k; j + 1 < leaf->Count; ++j) leaf->Recs[j] = leaf->Recs[j + 1];
  --leaf->Count;
  Rec->FLeaf = nullptr;
  --FCount;
  AddToAncestors(leaf, -1);
  if (leaf->Count == 0) {
    DropNode(leaf);
    return;
  }
  // Two neighbouring leaves of one parent that fit in half a leaf become one, so that deleting rows
  // never leaves a long chain of nearly empty leaves.
  TTreeLeafKv* next = leaf->Next;
  if (next && next->Parent == leaf->Parent && leaf->Count + next->Count <= kLeafCap / 2) {
    TTreeInnerKv* p = leaf->Parent;
    const int i = IndexInParent(leaf);
    for (int j = 0; j < next->Count; ++j) {
      leaf->Recs[leaf->Count + j] = next->Recs[j];
      next->Recs[j]->FLeaf = leaf;
    }
    leaf->Count += next->Count;
    p->Sizes[i] += next->Count;
    p->Sizes[i + 1] = 0;
    next->Count = 0;
    DropNode(next);
  }
}

void TRecordTreeKv::Build(std::span<TMemoryRecordKv* const> Recs) {
  FHintRec = nullptr;
  if (FCount > 0) {
    for (TMemoryRecordKv* r : Recs) InsertAt(FCount, r);
    return;
  }
  Reset();
  if (Recs.empty()) return;
  // Full leaves in order, then each level of inner nodes over the one below, up to a single root. All
  // the memory that takes is at hand first, so running out of it leaves the tree empty as it was.
  const std::size_t leaves = (Recs.size() + kLeafCap - 1) / kLeafCap;
  std::size_t inners = 0;
  for (std::size_t n = leaves; n > 1;) {
    n = (n + kInnerCap - 1) / kInnerCap;
    inners += n;
  }
  std::vector<TTreeNodeKv*> level, up;
  std::vector<int> sizes, upSizes;
  level.reserve(leaves);
  sizes.reserve(leaves);
  up.reserve(leaves / kInnerCap + 1);
  upSizes.reserve(leaves / kInnerCap + 1);
  FLeaves.Ensure(leaves);
  FInners.Ensure(inners);
  TTreeLeafKv* prev = nullptr;
  for (std::size_t i = 0; i < Recs.size(); i += kLeafCap) {
    TTreeLeafKv* leaf = FLeaves.Take();
    const int n = static_cast<int>(std::min<std::size_t>(kLeafCap, Recs.size() - i));
    // Each record learns its leaf: the records of a large load are long out of the cache, so those a
    // few leaves on are fetched while these are written.
    const std::size_t ahead = std::min(i + 2 * kLeafCap, Recs.size());
    for (std::size_t k = i + kLeafCap; k < ahead; ++k) __builtin_prefetch(Recs[k], 1);
    for (int k = 0; k < n; ++k) {
      leaf->Recs[k] = Recs[i + static_cast<std::size_t>(k)];
      leaf->Recs[k]->FLeaf = leaf;
    }
    leaf->Count = n;
    leaf->Prev = prev;
    if (prev) prev->Next = leaf;
    else FFirst = leaf;
    prev = leaf;
    level.push_back(leaf);
    sizes.push_back(n);
  }
  FLast = prev;
  while (level.size() > 1) {
    up.clear();
    upSizes.clear();
    for (std::size_t i = 0; i < level.size(); i += kInnerCap) {
      TTreeInnerKv* in = FInners.Take();
      const int n = static_cast<int>(std::min<std::size_t>(kInnerCap, level.size() - i));
      int total = 0;
      for (int k = 0; k < n; ++k) {
        in->Kids[k] = level[i + static_cast<std::size_t>(k)];
        in->Sizes[k] = sizes[i + static_cast<std::size_t>(k)];
        in->Kids[k]->Parent = in;
        total += in->Sizes[k];
      }
      in->Count = n;
      up.push_back(in);
      upSizes.push_back(total);
    }
    level.swap(up);
    sizes.swap(upSizes);
  }
  FRoot = level.front();
  FCount = static_cast<int>(Recs.size());
}

void TRecordTreeKv::Refill(std::span<TMemoryRecordKv* const> Recs) noexcept {
  FHintRec = nullptr;
  std::size_t i = 0;
  for (TTreeLeafKv* leaf = FFirst; leaf; leaf = leaf->Next)
    for (int k = 0; k < leaf->Count; ++k) {
      leaf->Recs[k] = Recs[i++];
      leaf->Recs[k]->FLeaf = leaf;
    }
}
