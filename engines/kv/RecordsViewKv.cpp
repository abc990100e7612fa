/*
 * Presents the records of a records list as a filtered, optionally sorted sequence with its own
 * positions, in one of three forms: a tree of nodes kept by TMemoryTreeListKv in tree mode; the
 * list itself when every record shows in list order (FWholeList); or otherwise a treap of TRow
 * items whose subtree sizes give position lookups, with FRowOf mapping each shown record to its
 * row. List notifications arrive through DoDataEvent and DoRecordMoved and update whichever form
 * is active. They are passed on in view positions through DoViewDataEvent and DoViewRecordMoved,
 * which feed the aggregates, the view's callbacks and the attached notificators. Changes to sort
 * order, status filter or tree settings rebuild the active form through RefreshFilteredRecsList or
 * ResortView, and a whole-list change is announced.
 */
#include "engines/kv/RecordsViewKv.h"

#include <algorithm>

#include "engines/kv/AggregatesKv.h"
#include "engines/kv/DataStructKv.h"

#include "platform/rtl/Format.h"

TRecordsViewKv::TRecordsViewKv(TComponent* AOwner)
    : TRecordsListNotificatorKv(AOwner), FAggregates(std::make_unique<TMTAggregatesKv>(this)) {}

TRecordsViewKv::~TRecordsViewKv() {
  // Listeners of this view lose it; then the view leaves its table data.
  while (!FNotificators.empty()) FNotificators.front()->SetDataObject(nullptr);
  SetDataObject(nullptr);
  FMemoryTreeList.reset();
  ClearRows();
  FAggregates.reset();
}

// ---- rows: a counted tree of row items ----------------------------------------------------------------

void TRecordsViewKv::RotateUp(TRow* x) {
  // Lifts x above its parent p while keeping the in-order sequence: x's inner subtree moves under
  // p, and g's link (or FRoot) now points to x. p is updated before x because x's new Size
  // includes p's.
  TRow* p = x->Parent;
  TRow* g = p->Parent;
  if (x == p->Left) {
    p->Left = x->Right;
    if (x->Right) x->Right->Parent = p;
    x->Right = p;
  } else {
    p->Right = x->Left;
    if (x->Left) x->Left->Parent = p;
    x->Left = p;
  }
  p->Parent = x;
  x->Parent = g;
  if (!g) FRoot = x;
  else if (g->Left == p) g->Left = x;
  else g->Right = x;
  Update(p);
  Update(x);
}

// Order-statistic walk: with a root whose left subtree holds 2 rows, Pos 3 skips those 2 and the
// root, goes right with Pos 0, and returns the leftmost row there. Out-of-range positions end at
// null.
TRecordsViewKv::TRow* TRecordsViewKv::RowAt(int Pos) const {
  TRow* n = FRoot;
  while (n) {
    const int left = Size(n->Left);
    if (Pos < left) {
      n = n->Left;
    } else if (Pos == left) {
      return n;
    } else {
      Pos -= left + 1;
      n = n->Right;
    }
  }
  return nullptr;
}

// The rank is the left subtree size plus, for each ancestor reached from its right side, that
// ancestor and its left subtree. For example, a row with an empty left subtree that is the right
// child of a root with 4 rows on its left has rank 0 + 4 + 1 = 5.
int TRecordsViewKv::RankOf(const TRow* Row) const {
  int r = Size(Row->Left);
  for (const TRow* n = Row; n->Parent; n = n->Parent)
    if (n == n->Parent->Right) r += Size(n->Parent->Left) + 1;
  return r;
}

void TRecordsViewKv::InsertRowAt(int Pos, TRow* Row) {
  // An xorshift step gives each new row a pseudo-random priority. Rows keep a max-heap on
  // priority, which keeps the tree balanced in expectation.
  FSeed ^= FSeed << 13;
  FSeed ^= FSeed >> 17;
  FSeed ^= FSeed << 5;
  Row->Left = Row->Right = Row->Parent = nullptr;
  Row->Size = 1;
  Row->Priority = FSeed;
  if (!FRoot) {
    FRoot = Row;
    return;
  }
  TRow* n = FRoot;
  for (;;) {
    // Each node passed on the way down will hold the new row, so its size is raised now. Pos
    // counts the rows that must come before the new one within the current subtree.
    ++n->Size;
    const int left = Size(n->Left);
    // Pos equal to the left size means the row goes just before n, that is, at the end of n's left
    // subtree.
    if (Pos <= left) {
      if (!n->Left) {
        n->Left = Row;
        break;
      }
      n = n->Left;
    } else {
      Pos -= left + 1;
      if (!n->Right) {
        n->Right = Row;
        break;
      }
      n = n->Right;
    }
  }
  Row->Parent = n;
  while (Row->Parent && Row->Priority > Row->Parent->Priority) RotateUp(Row);
}

// Rotates the child with the higher priority above Row until Row is a leaf, which keeps the heap
// order. Row is then unlinked, and each ancestor's size drops by one because RotateUp has already
// corrected the sizes along the way. The FRowOf entry is dropped and the row is freed.
void TRecordsViewKv::RemoveRow(TRow* Row) {
  while (Row->Left || Row->Right) {
    TRow* c = !Row->Left ? Row->Right
              : !Row->Right ? Row->Left
              : (Row->Left->Priority > Row->Right->Priority ? Row->Left : Row->Right);
    RotateUp(c);
  }
  TRow* p = Row->Parent;
  if (!p) {
    FRoot = nullptr;
  } else {
    if (p->Left == Row) p->Left = nullptr;
    else p->Right = nullptr;
    for (; p; p = p->Parent) --p->Size;
  }
  FRowOf.erase(Row->Rec);
  delete Row;
}

// Frees every row without recursion. Before descending, each step cuts the link to the child it
// enters, so a node with no children left is deleted and the walk climbs to its parent.
void TRecordsViewKv::ClearRows() {
  TRow* cur = FRoot;
  FRoot = nullptr;
  while (cur) {
    if (TRow* l = cur->Left) {
      cur->Left = nullptr;
      cur = l;
    } else if (TRow* r = cur->Right) {
      cur->Right = nullptr;
      cur = r;
    } else {
      TRow* parent = cur->Parent;
      delete cur;
      cur = parent;
    }
  }
  FRowOf.clear();
}

// When unsorted, rows follow list order: records at list indices 4 and 7 compare as -3.
int TRecordsViewKv::Compare(TMemoryRecordKv* A, TMemoryRecordKv* B) const {
  if (Sorted()) return OnCompareRecords(A, B, FOrderByList.get());
  return A->Index() - B->Index();
}

// Counts the rows that compare below Rec, so a new record goes before any rows it ties with. For
// example, with rows at list indices 2, 5 and 9 unsorted, a record at index 6 gets position 2.
int TRecordsViewKv::PositionOf(TMemoryRecordKv* Rec) const {
  int pos = 0;
  for (TRow* n = FRoot; n;) {
    if (Compare(n->Rec, Rec) < 0) {
      pos += Size(n->Left) + 1;
      n = n->Right;
    } else {
      n = n->Left;
    }
  }
  return pos;
}

int TRecordsViewKv::PlaceRow(TMemoryRecordKv* Rec) {
  const int pos = PositionOf(Rec);
  auto row = std::make_unique<TRow>();
  row->Rec = Rec;
  // The treap takes ownership of the released row, which RemoveRow or ClearRows frees later.
  FRowOf[Rec] = row.get();
  InsertRowAt(pos, row.release());
  return pos;
}

// ---- access --------------------------------------------------------------------------------------------

int TRecordsViewKv::Count() const {
  // Each form counts differently: visible expanded tree nodes, all list records, or rows in the
  // treap.
  if (TreeMode()) return MemoryTreeList()->VisibleExpandedCount();
  if (FWholeList) return List() ? List()->Count() : 0;
  return Size(FRoot);
}

TMemoryRecordKv* TRecordsViewKv::GetRec(int Index) const {
  if (TreeMode()) {
    TMemRecViewKv* node = MemoryTreeList()->GetVisibleExpandedItem(Index);
    if (!node) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
    return node->Rec();
  }
  if (FWholeList) {
    if (!List()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
    return List()->GetRec(Index);
  }
  // RowAt yields null for positions outside the treap, so the bounds are checked here first.
  if (Index < 0 || Index >= Size(FRoot)) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return RowAt(Index)->Rec;
}

int TRecordsViewKv::AccountableItemsCount() const {
  return TreeMode() ? MemoryTreeList()->AccountableCount() : Count();
}

TMemoryRecordKv* TRecordsViewKv::GetAccountableRecord(int Index) const {
  if (!TreeMode()) return GetRec(Index);
  TMemRecViewKv* node = MemoryTreeList()->GetAccountableItem(Index);
  if (!node) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return node->Rec();
}

TMemRecViewKv* TRecordsViewKv::GetRecordView(int Index) const {
  // Only tree mode has record views; the other forms return null.
  return TreeMode() ? MemoryTreeList()->GetVisibleExpandedItem(Index) : nullptr;
}

// Returns -1 for null and for a record the view does not show. In the treap form the row is found
// through FRowOf and its rank computed without a search.
int TRecordsViewKv::IndexOfRec(const TMemoryRecordKv* Rec) const {
  if (!Rec) return -1;
  if (TreeMode()) {
    TMemoryTreeListKv* tree = MemoryTreeList();
    return tree->VisibleExpandedIndexOf(tree->GetNode(nullptr, Rec));
  }
  if (FWholeList) return List() ? List()->IndexOf(Rec) : -1;
  const auto it = FRowOf.find(Rec);
  return it == FRowOf.end() ? -1 : RankOf(it->second);
}

// Maps a view position to a list position. With shown records at list indices 2, 5 and 9, Index 1
// inserts at 5 (before the shown record), Index 3 or more at 10 (after the last), and an empty
// view at 0. In tree mode the record goes right after the list position of the item before Index.
int TRecordsViewKv::InsertRecord(int Index, TMemoryRecordKv* Rec) {
  const int n = Count();
  int at = 0;
  if (TreeMode()) at = Index > 0 && n > 0 ? GetRec(std::min(Index, n) - 1)->Index() + 1 : 0;
  else if (FWholeList) at = n == 0 ? 0 : std::clamp(Index, 0, n);
  else if (n > 0) at = Index >= n ? GetRec(n - 1)->Index() + 1 : GetRec(std::max(Index, 0))->Index();
  return List()->InsertRecord(at, Rec);
}

void TRecordsViewKv::DeleteRecord(int Index) {
  TMemoryRecordKv* rec = GetRec(Index);
  // In the whole-list form view and list positions agree, so Index passes unchanged. GetRec has
  // already thrown if Index is out of range.
  List()->DeleteRecord(FWholeList && !TreeMode() ? Index : rec->Index());
}

// ---- order and filters ---------------------------------------------------------------------------------

bool TRecordsViewKv::RecordPassesFilter(TMemoryRecordKv* MemRec, int Index) {
  // The status filter is a bit set. A record passes only if the bit of its update status is set
  // and OnFilterRecord, when present, accepts it. Index is its list position.
  if ((FStatusFilter & UpdateStatusBit(MemRec->UpdateStatus())) == 0) return false;
  return !OnFilterRecord || OnFilterRecord(MemRec, Index);
}

bool TRecordsViewKv::WholeListFits() const {
  if (Sorted() || OnFilterRecord) return false;
  const TRecordsListKv* list = List();
  if (!list || list->Count() == 0) return true;
  // Records outside the change log are unmodified; those in it carry their own status.
  int logged = 0;
  for (const TMemoryRecordKv* r : list->DeltaList()) {
    if (!r || !r->Attached()) continue;
    ++logged;
    if ((FStatusFilter & UpdateStatusBit(r->UpdateStatus())) == 0) return false;
  }
  // If every record is in the log, each one was checked above. Otherwise some records count as
  // unmodified and need that bit. For example, with 10 records and 3 logged ones passing, the list
  // fits only if usUnmodified is allowed.
  return logged == list->Count() || (FStatusFilter & UpdateStatusBit(usUnmodified)) != 0;
}

void TRecordsViewKv::Materialize() {
  ClearRows();
  // The flag is cleared before the list check, so with no list the view reads empty rows.
  FWholeList = false;
  TRecordsListKv* list = List();
  if (!list) return;
  std::vector<TMemoryRecordKv*> shown;
  int index = 0;
  for (TMemoryRecordKv* r = list->First(); r; r = TRecordsListKv::Next(r), ++index)
    if (RecordPassesFilter(r, index)) shown.push_back(r);
  // A stable sort keeps list order among records the comparison calls equal.
  if (Sorted())
    std::stable_sort(shown.begin(), shown.end(), [this](TMemoryRecordKv* a, TMemoryRecordKv* b) {
      return OnCompareRecords(a, b, FOrderByList.get()) < 0;
    });
  for (TMemoryRecordKv* r : shown) {
    auto row = std::make_unique<TRow>();
    row->Rec = r;
    FRowOf[r] = row.get();
    // shown is already in view order, so each row is appended at the end.
    InsertRowAt(Size(FRoot), row.release());
  }
}

void TRecordsViewKv::RefreshFilteredRecsList() {
  if (TreeMode()) {
    TMemoryTreeListKv* tree = MemoryTreeList();
    tree->UpdateNodesState(nullptr);
    // Unless nodes are filtered on their own, descendants of visible nodes are made visible before
    // the visible items are rebuilt.
    if (!tree->FilterNodeIfParentVisible) tree->ShowDescendantsOfVisibleNodes(nullptr);
    tree->BuildVisibleItems();
    return DoViewDataEvent(nullptr, -1, rlnListChangedKv);
  }
  ClearRows();
  if (WholeListFits()) FWholeList = true;
  else Materialize();
  DoViewDataEvent(nullptr, -1, rlnListChangedKv);
}

void TRecordsViewKv::ResortView() {
  if (TreeMode()) {
    TMemoryTreeListKv* tree = MemoryTreeList();
    ApplyTreeSettings(tree);
    tree->ApplyViewSortOrder(Sorted() ? FSortOrder : String());  // announced as a list change
    return;
  }
  // Outside tree mode a new order needs a full rebuild of the rows.
  RefreshFilteredRecsList();
}

void TRecordsViewKv::UpdateAllLookupBuffer() {
  // Only tree nodes hold lookup buffers, so nothing happens outside tree mode or without the
  // callback.
  if (!TreeMode() || !OnCalcLookupBuffer) return;
  TMemoryTreeListKv* tree = MemoryTreeList();
  for (TMemoryRecordKv* r = List()->First(); r; r = TRecordsListKv::Next(r))
    if (TMemRecViewKv* node = tree->GetNode(nullptr, r)) {
      // Values rows keep (fields of the lookup-value kind) stay; the callback computes the others again.
      OnCalcLookupBuffer(r, node);
    }
}

// ---- tree mode -----------------------------------------------------------------------------------------

void TRecordsViewKv::ApplyTreeSettings(TMemoryTreeListKv* Tree) const {
  Tree->DefaultNodeExpanded = FDefaultNodeExpanded;
  Tree->DefaultNodeHasChildren = FDefaultNodeHasChildren;
  Tree->FullBuildCheck = FFullBuildCheck;
  Tree->FilterNodeIfParentVisible = FFilterNodeIfParentVisible;
  // The callbacks set here act on the view, and this method is reached from the const
  // MemoryTreeList.
  auto* self = const_cast<TRecordsViewKv*>(this);
  // Nodes placed from now on take their places by the view's list; the tree's own serves its resorts.
  if (const String order = Sorted() ? FSortOrder : String(); order != Tree->SortOrder()) Tree->ApplyViewSortOrder(order, false);
  if (Sorted())
    Tree->OnCompareRecords = [self](TMemoryRecordKv* a, TMemoryRecordKv* b) {
      return self->OnCompareRecords(a, b, self->FOrderByList.get());
    };
  else
    Tree->OnCompareRecords = nullptr;
  // Records are filtered with their list position as the index.
  Tree->OnFilterRecord = [self](TMemoryRecordKv* r) { return self->RecordPassesFilter(r, r->Index()); };
  Tree->OnListChanged = [self] { self->DoViewDataEvent(nullptr, -1, rlnListChangedKv); };
  if (OnCalcLookupBuffer)
    Tree->OnCalcLookupBuffer = [self](TMemRecViewKv* n) {
      if (self->OnCalcLookupBuffer) self->OnCalcLookupBuffer(n->Rec(), n);
    };
  else
    Tree->OnCalcLookupBuffer = nullptr;
  // A node's state set while the tree is being built or updated is no user's expansion.
  Tree->OnExpandedChanging = [self](TBaseTreeNodeKv* n) {
    return self->FTreeUpdating || !self->OnTreeNodeExpanding || self->OnTreeNodeExpanding(static_cast<TMemRecViewKv*>(n));
  };
  Tree->OnExpandedChanged = [self](TBaseTreeNodeKv* n) {
    if (!self->FTreeUpdating && self->OnTreeNodeExpanded) self->OnTreeNodeExpanded(static_cast<TMemRecViewKv*>(n));
  };
}

TMemoryTreeListKv* TRecordsViewKv::MemoryTreeList() const {
  TRecordsListKv* list = List();
  if (!list) return nullptr;
  // A tree belongs to one list. When List() changes, the tree is created anew and every setting is
  // copied into it.
  if (!FMemoryTreeList || FTreeListOf != list) {
    FMemoryTreeList.reset();
    FMemoryTreeList = std::make_unique<TMemoryTreeListKv>(list, const_cast<TRecordsViewKv*>(this));
    FTreeListOf = list;
    ApplyTreeSettings(FMemoryTreeList.get());
  }
  return FMemoryTreeList.get();
}

void TRecordsViewKv::RebuildMemoryTreeList() {
  TMemoryTreeListKv* tree = MemoryTreeList();
  if (!tree) return;
  // FTreeUpdating keeps user expansion callbacks quiet during clear and build, and it is reset
  // when an exception passes through.
  FTreeUpdating = true;
  try {
    tree->Clear();
    // With tree view off, the tree is only emptied.
    if (FViewAsTreeList) {
      ApplyTreeSettings(tree);
      tree->SetKeyFieldNames(FTreeViewKeyFieldName);
      tree->SetParentFieldNames(FTreeViewRefParentFieldName);
      tree->Build();
    }
  } catch (...) {
    FTreeUpdating = false;
    throw;
  }
  FTreeUpdating = false;
}

void TRecordsViewKv::SetViewAsTreeList(bool Value) {
  if (Value == FViewAsTreeList) return;
  FViewAsTreeList = Value;
  if (Value) {
    try {
      RebuildMemoryTreeList();
    } catch (...) {
      // A failed build leaves tree view off and the tree empty before the error is passed on.
      FViewAsTreeList = false;
      if (FMemoryTreeList) FMemoryTreeList->Clear();
      throw;
    }
    // The list-mode rows are not kept in step while the tree serves; they are rebuilt on the way back.
    ClearRows();
    FWholeList = true;
  } else if (FMemoryTreeList) {
    FMemoryTreeList->Clear();
  }
  RefreshFilteredRecsList();
}

void TRecordsViewKv::SetTreeViewKeyFieldName(const String& Value) { SetTreeFieldName(FTreeViewKeyFieldName, Value); }

void TRecordsViewKv::SetTreeViewRefParentFieldName(const String& Value) {
  SetTreeFieldName(FTreeViewRefParentFieldName, Value);
}

void TRecordsViewKv::SetTreeFieldName(String& Field, const String& Value) {
  if (Value == Field) return;
  const String old = Field;
  Field = Value;
  // Outside tree mode the name is only stored and is read at the next rebuild.
  if (!TreeMode()) return;
  try {
    RebuildMemoryTreeList();
  } catch (...) {
    // Rebuilds with the old name so the tree matches the restored setting before the error is
    // passed on.
    Field = old;
    RebuildMemoryTreeList();
    throw;
  }
  RefreshFilteredRecsList();
}

std::vector<int> TRecordsViewKv::TreeViewKeyFields() const {
  if (FTreeViewKeyFieldName.empty() || !FMemTableData) return {};
  return FMemTableData->DataStruct()->FieldsIndex(FTreeViewKeyFieldName);
}

std::vector<int> TRecordsViewKv::TreeViewRefParentFields() const {
  if (FTreeViewRefParentFieldName.empty() || !FMemTableData) return {};
  return FMemTableData->DataStruct()->FieldsIndex(FTreeViewRefParentFieldName);
}

void TRecordsViewKv::SetDefaultNodeExpanded(bool Value) {
  // The new value reaches an existing tree at once, without a rebuild. A tree created later gets
  // it through ApplyTreeSettings.
  FDefaultNodeExpanded = Value;
  if (FMemoryTreeList) FMemoryTreeList->DefaultNodeExpanded = Value;
}

void TRecordsViewKv::SetDefaultNodeHasChildren(bool Value) {
  FDefaultNodeHasChildren = Value;
  if (FMemoryTreeList) FMemoryTreeList->DefaultNodeHasChildren = Value;
}

void TRecordsViewKv::SetFullBuildCheck(bool Value) {
  FFullBuildCheck = Value;
  if (FMemoryTreeList) FMemoryTreeList->FullBuildCheck = Value;
}

void TRecordsViewKv::SetFilterNodeIfParentVisible(bool Value) {
  FFilterNodeIfParentVisible = Value;
  if (FMemoryTreeList) FMemoryTreeList->FilterNodeIfParentVisible = Value;
}

void TRecordsViewKv::TreeDataEvent(TMemoryRecordKv* MemRec, int Index, TRecordsListNotification Action) {
  (void)Index;
  TMemoryTreeListKv* tree = MemoryTreeList();
  switch (Action) {
    // The first switch handles events that need no node update and lets only per-record changes
    // that have happened through to the update below.
    case rlnRecAddingKv:
    case rlnRecChangingKv:
      // Refused before the record changes: the store keeps what it had.
      if (tree->CheckReferenceLoop(MemRec)) throw Exception(u"Reference-loop found");
      return;
    case rlnListChangingKv: return;
    case rlnListChangedKv:
      RebuildMemoryTreeList();
      return RefreshFilteredRecsList();
    case rlnRecAddedKv:
    case rlnRecChangedKv:
    case rlnRecDeletedKv:
    case rlnRecMarkedForDelKv: break;
    default: return;
  }
  FTreeUpdating = true;
  try {
    switch (Action) {
      case rlnRecAddedKv: {
        TMemRecViewKv* node = tree->AddChildAtKey(MemRec);
        tree->UpdateNodeState(node, true);
        break;
      }
      case rlnRecChangedKv:
        if (TMemRecViewKv* node = tree->GetNode(nullptr, MemRec)) {
          TBaseTreeNodeKv* oldParent = node->Parent();
          tree->UpdateParent(node, true);
          tree->UpdateNodeState(node, true);
          // The old parent may have lost its last child, so its state is updated too. The root is
          // skipped because it is never cast to a record node.
          if (oldParent && oldParent != tree->Root() && oldParent != node->Parent())
            tree->UpdateNodeState(static_cast<TMemRecViewKv*>(oldParent), true);
        } else {
          tree->UpdateNodeState(tree->AddChildAtKey(MemRec), true);
        }
        break;
      case rlnRecDeletedKv:
      case rlnRecMarkedForDelKv: tree->RemoveRecord(MemRec); break;
      default: break;
    }
  } catch (...) {
    FTreeUpdating = false;
    throw;
  }
  FTreeUpdating = false;
  // Listeners hear only a whole-list change, and only when the visible items need rebuilding. No
  // per-record event goes out in tree mode.
  if (tree->VisibleItemsObsolete()) DoViewDataEvent(nullptr, -1, rlnListChangedKv);
}

int TRecordsViewOrderByList::FieldPosition(const String& Name) const {
  const TMemTableDataKv* data = FRecordsView->MemTableData();
  // Gives -1 when the view has no table data.
  return data ? data->DataStruct()->FieldIndex(Name) : -1;
}

std::unique_ptr<TOrderByList> TRecordsViewKv::ParseOrder(const String& Value) {
  // Empty text yields no order list. A dataset-supplied parser, if set, takes the place of the
  // view's own parser. Either way every item gets the view's case-insensitivity flag.
  if (Value.empty()) return nullptr;
  std::unique_ptr<TOrderByList> list;
  if (OnParseOrderByStr) {
    list = OnParseOrderByStr(Value);
  } else {
    auto own = std::make_unique<TRecordsViewOrderByList>(this);
    own->ParseOrderByStr(Value);
    list = std::move(own);
  }
  if (list)
    for (int i = 0; i < list->Count(); ++i) list->Items(i).CaseIns = FSortOrderCaseInsensitive;
  return list;
}

void TRecordsViewKv::SetSortOrder(const String& Value) {
  if (Value == FSortOrder) return;
  std::unique_ptr<TOrderByList> parsed = ParseOrder(Value);  // a parse error leaves everything as it was
  FOrderByList = std::move(parsed);
  FSortOrder = Value;
  ResortView();
}

void TRecordsViewKv::SetSortOrderCaseInsensitive(bool Value) {
  if (Value == FSortOrderCaseInsensitive) return;
  FSortOrderCaseInsensitive = Value;
  // Both the view's order list and the tree's get the flag. Only a sorted view needs to be
  // reordered.
  if (FOrderByList)
    for (int i = 0; i < FOrderByList->Count(); ++i) FOrderByList->Items(i).CaseIns = Value;
  if (FMemoryTreeList)
    for (int i = 0; i < FMemoryTreeList->OrderByList()->Count(); ++i) FMemoryTreeList->OrderByList()->Items(i).CaseIns = Value;
  if (Sorted()) ResortView();
}

void TRecordsViewKv::DoStructChanged() {
  TRecordsListNotificatorKv::DoStructChanged();
  UpdateFields();
}

void TRecordsViewKv::UpdateFields() {
  if (FMemoryTreeList) FMemoryTreeList->RefreshOrderByList();
  // A dataset that parses the texts reopens on a structure change and gives its sort order again.
  if (OnParseOrderByStr || FSortOrder.empty()) return;
  // If the text no longer parses against the new structure, the order list is dropped while
  // FSortOrder keeps the text.
  try {
    FOrderByList = ParseOrder(FSortOrder);
  } catch (const Exception&) {
    FOrderByList.reset();
  }
  if (List()) ResortView();
}

void TRecordsViewKv::SetStatusFilter(TUpdateStatusSetKv Value) {
  if (Value == FStatusFilter) return;
  FStatusFilter = Value;
  RefreshFilteredRecsList();
}

// ---- events --------------------------------------------------------------------------------------------

void TRecordsViewKv::AddNotificator(TRecordsListNotificatorKv* Item) {
  // A notificator already present is not added twice. RemoveNotificator removes every copy.
  if (std::find(FNotificators.begin(), FNotificators.end(), Item) == FNotificators.end()) FNotificators.push_back(Item);
}

void TRecordsViewKv::RemoveNotificator(TRecordsListNotificatorKv* Item) {
  FNotificators.erase(std::remove(FNotificators.begin(), FNotificators.end(), Item), FNotificators.end());
}

void TRecordsViewKv::DoViewDataEvent(TMemoryRecordKv* MemRec, int Pos, TRecordsListNotification Action) {
  CatchChanged = true;
  // Aggregates are recalculated before any handler runs, so handlers see current totals. The
  // notificator count is read again on each pass.
  if (FAggregates && FAggregates->Count() > 0) FAggregates->Recalc();
  if (OnViewDataEvent) OnViewDataEvent(MemRec, Pos, Action);
  for (size_t i = 0; i < FNotificators.size(); ++i) FNotificators[i]->DoDataEvent(MemRec, Pos, Action);
}

void TRecordsViewKv::DoViewRecordMoved(TMemoryRecordKv* MemRec, int OldPos, int NewPos) {
  if (OnViewRecordMovedEvent) OnViewRecordMovedEvent(MemRec, OldPos, NewPos);
  for (size_t i = 0; i < FNotificators.size(); ++i) FNotificators[i]->DoRecordMoved(MemRec, OldPos, NewPos);
}

void TRecordsViewKv::ChangedOrMarked(TMemoryRecordKv* MemRec, int Index, TRecordsListNotification Action) {
  // Decides the record's fate from whether it still passes. In the treap form its row is removed
  // and placed again. If it moves from rank 3 to rank 1, the move (3→1) is announced, then Action
  // at 1. A record that newly passes is announced as added, one that stops passing as deleted, and
  // one that neither was nor is shown gives no event.
  const bool passes = RecordPassesFilter(MemRec, Index);
  if (FWholeList) {
    // In the whole-list form the list index is the view position, both for the change and for the
    // deletion below.
    if (passes) return DoViewDataEvent(MemRec, Index, Action);
    // The record leaves the rows: from now on the view keeps rows of its own.
    Materialize();
    return DoViewDataEvent(MemRec, Index, rlnRecDeletedKv);
  }
  const auto it = FRowOf.find(MemRec);
  const int old = it == FRowOf.end() ? -1 : RankOf(it->second);
  if (old >= 0) RemoveRow(it->second);
  const int pos = passes ? PlaceRow(MemRec) : -1;
  if (old >= 0 && pos >= 0) {
    if (old != pos) DoViewRecordMoved(MemRec, old, pos);
    DoViewDataEvent(MemRec, pos, Action);
  } else if (pos >= 0) {
    DoViewDataEvent(MemRec, pos, rlnRecAddedKv);
  } else if (old >= 0) {
    DoViewDataEvent(MemRec, old, rlnRecDeletedKv);
  }
}

void TRecordsViewKv::DoDataEvent(TMemoryRecordKv* MemRec, int Index, TRecordsListNotification Action) {
  // The change guard on FRecordsChangeDepth lasts for the whole call, and the base class handles
  // the event before the view does.
  const TRecordsChange change(FRecordsChangeDepth);
  TRecordsListNotificatorKv::DoDataEvent(MemRec, Index, Action);
  if (TreeMode()) return TreeDataEvent(MemRec, Index, Action);
  switch (Action) {
    case rlnRecAddedKv:
      // A new record that fails the filter means the whole list no longer fits, so rows are built
      // without it. No event goes out because it never appeared.
      if (!RecordPassesFilter(MemRec, Index)) {
        if (FWholeList) Materialize();
        return;
      }
      return DoViewDataEvent(MemRec, FWholeList ? Index : PlaceRow(MemRec), rlnRecAddedKv);
    case rlnRecChangedKv:
    case rlnRecMarkedForDelKv: return ChangedOrMarked(MemRec, Index, Action);
    case rlnRecDeletedKv: {
      if (FWholeList) return DoViewDataEvent(MemRec, Index, rlnRecDeletedKv);
      const auto it = FRowOf.find(MemRec);
      // The record was not shown, so there is nothing to remove or announce.
      if (it == FRowOf.end()) return;
      const int old = RankOf(it->second);
      RemoveRow(it->second);
      return DoViewDataEvent(MemRec, old, rlnRecDeletedKv);
    }
    case rlnListChangedKv: return RefreshFilteredRecsList();
    default: return;
  }
}

void TRecordsViewKv::DoRecordMoved(TMemoryRecordKv* MemRec, int OldIndex, int NewIndex) {
  const TRecordsChange change(FRecordsChangeDepth);
  TRecordsListNotificatorKv::DoRecordMoved(MemRec, OldIndex, NewIndex);
  if (TreeMode()) {
    TMemoryTreeListKv* tree = MemoryTreeList();
    TMemRecViewKv* node = tree->GetNode(nullptr, MemRec);
    // A tree that orders nodes by comparison ignores list moves.
    if (!node || tree->OnCompareRecords) return;
    // Among its siblings the node goes before the first one that now stands after it in the list.
    TBaseTreeNodeKv* parent = node->Parent();
    TBaseTreeNodeKv* before = nullptr;
    for (int i = 0; i < parent->Count(); ++i) {
      auto* sib = static_cast<TMemRecViewKv*>(parent->Items(i));
      if (sib != node && sib->Rec()->Index() > MemRec->Index()) {
        before = sib;
        break;
      }
    }
    FTreeUpdating = true;
    if (before) tree->MoveTo(node, before, naInsertKv, true);
    else tree->MoveTo(node, parent, naAddChildKv, true);
    FTreeUpdating = false;
    return DoViewDataEvent(nullptr, -1, rlnListChangedKv);
  }
  // In the whole-list form the list positions are the view positions.
  if (FWholeList) return DoViewRecordMoved(MemRec, OldIndex, NewIndex);
  const auto it = FRowOf.find(MemRec);
  if (it == FRowOf.end()) return;
  const int old = RankOf(it->second);
  RemoveRow(it->second);
  // Unsorted rows compare by list index, so reinsertion follows the record's new list place. A
  // move is announced only if its rank changed.
  const int pos = PlaceRow(MemRec);
  if (old != pos) DoViewRecordMoved(MemRec, old, pos);
}
