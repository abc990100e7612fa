// Tree mode of the Kv memory table (the rows are the visible, expanded nodes of the view's tree), the
// current row's tree properties and expansion, and instant read: a grid reads any row through the fields
// without moving the cursor.
//
// A buffer's node is always found again from its record (the tree's record map, O(1)): nodes are remade
// whenever the tree is rebuilt, so a node pointer kept in a buffer is never trusted.
#include <algorithm>
#include <cstring>

#include "engines/kv/MemTableKv.h"
#include "platform/rtl/SysUtils.h"

// ---- settings object ---------------------------------------------------------------------------------------

TMemTableTreeListKv::TMemTableTreeListKv(TCustomMemTableKv* AMemTable) : FMemTable(AMemTable) {
  // Turns on the view's full build check from the start, so a record added after its children
  // still collects them under itself.
  FMemTable->RecordsView()->SetFullBuildCheck(true);
}

bool TMemTableTreeListKv::Active() const {
  // While the component loads, the mode is only remembered in FLoadingActive; the view itself is
  // not switched here.
  if ((FMemTable->ComponentState() & csLoading) != 0) return FLoadingActive;
  return FMemTable->RecordsView()->ViewAsTreeList();
}

void TMemTableTreeListKv::SetActive(bool Value) {
  if ((FMemTable->ComponentState() & csLoading) != 0) {
    FLoadingActive = Value;
    return;
  }
  TRecordsViewKv* view = FMemTable->RecordsView();
  if (view->ViewAsTreeList() == Value) return;
  TCustomMemTableKv* t = FMemTable;
  // Any pending edit is ended before the rows of the view change shape, since the edited row may
  // not exist in the other mode.
  if (t->Active()) t->CheckBrowseMode();
  // The current record is captured before the switch so the cursor can be put back on it, or on
  // its nearest shown ancestor, afterwards.
  TMemoryRecordKv* current = t->Active() ? t->Rec() : nullptr;
  t->DisableControls();
  try {
    // The filter is wired before the view switches: in tree mode the view asks the table's own
    // filters for each record.
    t->WireTreeFilter(Value);
    view->SetViewAsTreeList(Value);
  } catch (...) {
    // On failure the filter is wired again to match the mode the view really ended in, then
    // controls are re-enabled and the error goes on.
    t->WireTreeFilter(view->ViewAsTreeList());
    t->EnableControls();
    throw;
  }
  if (t->Active()) {
    t->SetToMemRecordQuiet(current);
    t->Resync(0);
  }
  t->EnableControls();
}

// In tree mode the view's filter callback runs the table's record filters; in flat mode it is
// removed.
void TCustomMemTableKv::WireTreeFilter(bool TreeMode) {
  if (TreeMode)
    FRecordsView->OnFilterRecord = [this](TMemoryRecordKv* Rec, int) { return RecordPassesFilters(Rec); };
  else
    FRecordsView->OnFilterRecord = nullptr;
}

const String& TMemTableTreeListKv::KeyFieldName() const { return FMemTable->RecordsView()->TreeViewKeyFieldName(); }
const String& TMemTableTreeListKv::RefParentFieldName() const {
  return FMemTable->RecordsView()->TreeViewRefParentFieldName();
}

void TMemTableTreeListKv::SetKeyFieldName(const String& Value) {
  // After a key field change the old row may map to another node, so the cursor goes before the
  // first row rather than trying to keep its place.
  if (FMemTable->Active() && Active()) FMemTable->CheckBrowseMode();
  FMemTable->RecordsView()->SetTreeViewKeyFieldName(Value);
  if (FMemTable->Active() && Active()) {
    FMemTable->SetToMemRecordQuiet(nullptr);
    FMemTable->Resync(0);
  }
}

void TMemTableTreeListKv::SetRefParentFieldName(const String& Value) {
  if (FMemTable->Active() && Active()) FMemTable->CheckBrowseMode();
  FMemTable->RecordsView()->SetTreeViewRefParentFieldName(Value);
  if (FMemTable->Active() && Active()) {
    FMemTable->SetToMemRecordQuiet(nullptr);
    FMemTable->Resync(0);
  }
}

bool TMemTableTreeListKv::DefaultNodeExpanded() const { return FMemTable->RecordsView()->DefaultNodeExpanded(); }
void TMemTableTreeListKv::SetDefaultNodeExpanded(bool Value) { FMemTable->RecordsView()->SetDefaultNodeExpanded(Value); }
bool TMemTableTreeListKv::DefaultNodeHasChildren() const { return FMemTable->RecordsView()->DefaultNodeHasChildren(); }
void TMemTableTreeListKv::SetDefaultNodeHasChildren(bool Value) {
  FMemTable->RecordsView()->SetDefaultNodeHasChildren(Value);
}
bool TMemTableTreeListKv::FullBuildCheck() const { return FMemTable->RecordsView()->FullBuildCheck(); }
void TMemTableTreeListKv::SetFullBuildCheck(bool Value) { FMemTable->RecordsView()->SetFullBuildCheck(Value); }
bool TMemTableTreeListKv::FilterNodeIfParentVisible() const {
  return FMemTable->RecordsView()->FilterNodeIfParentVisible();
}
void TMemTableTreeListKv::SetFilterNodeIfParentVisible(bool Value) {
  FMemTable->RecordsView()->SetFilterNodeIfParentVisible(Value);
}

// In tree mode this searches every visible node, including nodes inside collapsed parents; on a
// match it expands the ancestors so the node becomes a row, then moves the cursor there. Flat mode
// uses the table's own Locate.
bool TMemTableTreeListKv::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  TCustomMemTableKv* t = FMemTable;
  t->CheckBrowseMode();
  if (t->IsEmpty()) return false;
  TRecordsViewKv* view = t->RecordsView();
  if (!view->ViewAsTreeList()) return t->Locate(KeyFields, KeyValues, Options);
  std::vector<TField*> fields;
  size_t pos = 0;
  for (String name = ExtractFieldName(KeyFields, pos); !name.empty(); name = ExtractFieldName(KeyFields, pos))
    fields.push_back(t->FieldByName(name));
  if (fields.empty()) return false;
  // Text comparison is used only when options are given and there is one key field. Example: key
  // "ab" with loPartialKey against stored "abcd": the stored text is cut to "ab" and matches.
  const bool asText = Options != 0 && fields.size() == 1;
  const String keyText = asText ? VarToStr(KeyValues) : String();
  auto valueOf = [](TMemoryRecordKv* r, TField* f) {
    // A field with FieldNo 0 or less has no slot in the record and reads as Null.
    return f->FieldNo() > 0 ? r->GetDataValue(f->FieldNo() - 1, dvvValueKv) : Variant(Null());
  };
  TMemoryTreeListKv* tree = view->MemoryTreeList();
  // The accountable items are the visible nodes whatever the expansion of their parents, so
  // matches hidden by a collapse are still found.
  const int n = view->AccountableItemsCount();
  for (int i = 0; i < n; ++i) {
    TMemRecViewKv* node = tree->GetAccountableItem(i);
    TMemoryRecordKv* r = node->Rec();
    bool match;
    if (asText) {
      String have = VarToStr(valueOf(r, fields[0]));
      if ((Options & loPartialKey) != 0 && have.size() > keyText.size()) have.resize(keyText.size());
      match = (Options & loCaseInsensitive) != 0 ? AnsiSameText(have, keyText) : have == keyText;
    } else if (fields.size() == 1) {
      match = TCustomMemTableKv::VarValuesEqual(valueOf(r, fields[0]), KeyValues);
    } else {
      std::vector<Variant> values;
      for (TField* f : fields) values.push_back(valueOf(r, f));
      match = TCustomMemTableKv::VarValuesEqual(VarArrayOf(values), KeyValues);
    }
    if (!match) continue;
    t->DisableControls();
    try {
      // Every ancestor up to the root is expanded and the rows rebuilt before the cursor moves;
      // otherwise SetToMemRecord would not find the node among the rows.
      for (TBaseTreeNodeKv* p = node; p && p != tree->Root(); p = p->Parent()) p->SetExpanded(true);
      tree->BuildVisibleItems();
      t->SetToMemRecordQuiet(nullptr);
      t->Resync(0);
    } catch (...) {
      t->EnableControls();
      throw;
    }
    t->EnableControls();
    // The result is whether the cursor could be placed on the found record.
    return t->SetToMemRecord(r);
  }
  return false;
}

void TMemTableTreeListKv::FullCollapse() { RebuildWholeTree(false); }

void TMemTableTreeListKv::FullExpand() { RebuildWholeTree(true); }

void TMemTableTreeListKv::RebuildWholeTree(bool Expand) {
  TCustomMemTableKv* t = FMemTable;
  TMemoryTreeListKv* tree = t->RecordsView()->MemoryTreeList();
  if (!tree) return;
  // The current record is kept so the cursor returns to it, or to its nearest still-shown ancestor
  // after a collapse.
  TMemoryRecordKv* current = t->Active() ? t->Rec() : nullptr;
  // Collapsing can move the cursor to an ancestor of its row, so only a collapse tells of a scroll.
  const bool scrolls = !Expand;
  t->DisableControls();
  try {
    if (Expand) tree->Expand(nullptr, true);
    else tree->Collapse(nullptr, true);
    tree->BuildVisibleItems();
    if (t->Active()) {
      t->SetToMemRecordQuiet(current);
      t->Resync(0);
    }
  } catch (...) {
    t->EnableControls();
    // AfterScroll is still raised on failure, since the collapse may already have moved the
    // cursor.
    if (scrolls && t->Active()) t->DoAfterScroll();
    throw;
  }
  t->EnableControls();
  if (scrolls && t->Active()) t->DoAfterScroll();
}

// ---- the table's side -------------------------------------------------------------------------------------

void TCustomMemTableKv::SetToMemRecordQuiet(TMemoryRecordKv* Current) {
  // The row of Current, or of its nearest ancestor still shown; before the first row when neither is.
  int row = Current ? FRecordsView->IndexOfRec(Current) : -1;
  // Only in tree mode is the node's parent chain climbed; a flat view either shows the record or
  // not.
  if (row < 0 && Current && FRecordsView->ViewAsTreeList())
    if (TMemoryTreeListKv* tree = Tree())
      for (TBaseTreeNodeKv* n = tree->GetNode(nullptr, Current); n && n != tree->Root() && row < 0; n = n->Parent())
        row = FRecordsView->IndexOfRec(static_cast<TMemRecViewKv*>(n)->Rec());
  // A row of -1 places the cursor before the first row.
  FRecordPos = row;
  CursorPosChanged();
}

TMemRecViewKv* TCustomMemTableKv::NodeOfBuf(const TMTRecBuf* RecBuf) const {
  // Outside tree mode, or for a buffer with no record such as a row being inserted, there is no
  // node.
  if (!RecBuf || !RecBuf->MemRec || !FRecordsView->ViewAsTreeList()) return nullptr;
  TMemoryTreeListKv* tree = Tree();
  return tree ? tree->GetNode(nullptr, RecBuf->MemRec) : nullptr;
}

TMemRecViewKv* TCustomMemTableKv::TreeNode() const {
  RequireActive();
  return NodeOfBuf(GetActiveMTRecBuf());
}

int TCustomMemTableKv::TreeNodeLevel() const {
  const TMemRecViewKv* node = TreeNode();
  // -1 stands for "no node", which callers can tell from any real level.
  return node ? node->Level() : -1;
}

bool TCustomMemTableKv::TreeNodeHasChildren() const {
  const TMemRecViewKv* node = TreeNode();
  return node && node->Count() > 0;
}

int TCustomMemTableKv::TreeNodeChildCount() const {
  TMemRecViewKv* node = TreeNode();
  // Returns -1 when there is no node, so it differs from a node with zero visible children.
  return node ? node->VisibleCount() : -1;
}

bool TCustomMemTableKv::CurTreeNodeExpanded() const {
  const TMemRecViewKv* node = TreeNode();
  return node && node->Expanded();
}

bool TCustomMemTableKv::CurTreeNodeHasVisibleChildren() const {
  TMemRecViewKv* node = TreeNode();
  return node && node->HasVisibleChildren();
}

void TCustomMemTableKv::SetTreeNodeExpanded(bool Value) {
  RequireActive();
  TMTRecBuf* rb = GetActiveMTRecBuf(true);
  if (!rb) return;
  TMemRecViewKv* node = NodeOfBuf(rb);
  // A row that has no node yet keeps the wanted state in its buffer, to be used when its node is
  // made.
  if (!node) {
    rb->NewTreeNodeExpanded = Value;
    return;
  }
  bool allow = true;
  // The table-level event is raised only when a collapsed node is being expanded; its row argument
  // is the 1-based record number of the buffer.
  if (Value && !node->Expanded() && OnTreeNodeExpanding) OnTreeNodeExpanding(this, rb->RecordNumber + 1, allow);
  if (allow) {
    // Asked already: the tree's own question does not ask the callback again.
    FExpandingAsked = true;
    try {
      node->SetExpanded(Value);
    } catch (...) {
      // The flag is cleared on both paths, or later expansions of other nodes would skip the
      // callback.
      FExpandingAsked = false;
      throw;
    }
    FExpandingAsked = false;
  }
  Resync(0);
}

void TCustomMemTableKv::SetTreeNodeHasVisibleChildren(bool Value) {
  RequireActive();
  TMTRecBuf* rb = GetActiveMTRecBuf(true);
  if (!rb) return;
  if (TMemRecViewKv* node = NodeOfBuf(rb)) {
    node->SetHasVisibleChildren(Value);
    Resync(0);
  } else {
    rb->NewTreeNodeHasChildren = Value;
  }
}

// Called by the tree before a node's expanded state changes. The view-level event always runs
// first; the table-level one is skipped when SetTreeNodeExpanded already asked. For a node other
// than the current one, the fields are pointed at that node's row by instant read while the
// callback runs.
bool TCustomMemTableKv::TreeListExpandedChanging(TMemRecViewKv* Node) {
  bool allow = true;
  const bool expanding = !Node->Expanded();
  if (expanding && OnRecordsViewTreeNodeExpanding) OnRecordsViewTreeNodeExpanding(this, Node, allow);
  if (!FActive || !expanding || !OnTreeNodeExpanding || FExpandingAsked) return allow;
  if (Node == NodeOfBuf(GetActiveMTRecBuf(true))) {
    OnTreeNodeExpanding(this, GetActiveMTRecBuf(true)->RecordNumber + 1, allow);
    return allow;
  }
  // A 0-based row, or -1 when the node is not a row; the callback gets it plus 1.
  const int row = Tree()->VisibleExpandedIndexOf(Node);
  InstantReadEnter(Node, row);
  try {
    OnTreeNodeExpanding(this, row + 1, allow);
  } catch (...) {
    InstantReadLeave();
    throw;
  }
  InstantReadLeave();
  return allow;
}

void TCustomMemTableKv::TreeListExpandedChanged(TMemRecViewKv* Node) {
  (void)Node;
  if (!FActive) return;
  TMemoryTreeListKv* tree = Tree();
  if (ControlsDisabled()) {
    // With controls disabled the flat lists are only marked obsolete, so a batch of changes
    // rebuilds them once on the next read.
    tree->VisibleItemsBecomeObsolete();
  } else {
    tree->BuildVisibleItems();
    // Only in browse mode is the cursor moved back to its record, or its nearest shown ancestor,
    // and AfterScroll raised; an edit keeps its row.
    if (State() == dsBrowse) {
      SetToMemRecordQuiet(Rec());
      Resync(0);
      DoAfterScroll();
    }
  }
  NotifyEventReceivers(-1, mtViewDataChangedKv, -1);
}

// Reads the node of grid row RowNum through instant read and sets its expansion. When that hides
// the current node, the result is the 1-based row of the shown ancestor the cursor falls back to;
// otherwise -1.
int TCustomMemTableKv::SetRowTreeNodeExpanded(int RowNum, bool Expanded) {
  RequireActive();
  int result = -1;
  TMemRecViewKv* cur = NodeOfBuf(GetActiveMTRecBuf(true));
  InstantReadEnter(RowNum);
  TMemRecViewKv* node = NodeOfBuf(GetActiveMTRecBuf());
  InstantReadLeave();
  if (!node) return -1;
  node->SetExpanded(Expanded);
  TMemoryTreeListKv* tree = Tree();
  tree->BuildVisibleItems();
  if (cur && FRecordsView->IndexOfRec(cur->Rec()) < 0 && cur->Level() > 1) {
    TBaseTreeNodeKv* n = cur;
    bool climbed = false;
    // Example: the current node is at level 3 under a level-1 node at row index 4 that was just
    // collapsed; the loop climbs to that node and the result is 5.
    while (n->Level() > 1 && FRecordsView->IndexOfRec(static_cast<TMemRecViewKv*>(n)->Rec()) < 0) {
      n = n->Parent();
      climbed = true;
    }
    const int row = FRecordsView->IndexOfRec(static_cast<TMemRecViewKv*>(n)->Rec());
    if (climbed && row >= 0) result = row + 1;
  }
  // Outside browse mode the edited row keeps its position.
  if (State() == dsBrowse) SetToMemRecordQuiet(Rec());
  Resync(0);
  if (Active()) DoAfterScroll();
  return result;
}

int TCustomMemTableKv::GetPrevRowTreeNodeLevel() {
  RequireActive();
  if (!FRecordsView->ViewAsTreeList()) return -1;
  const int recNo = RecNo();
  if (recNo <= 1) return -1;
  // RecNo is 1-based, so the row before it has index RecNo - 2; for RecNo 3 that is index 1.
  TMemRecViewKv* node = Tree()->GetVisibleExpandedItem(recNo - 2);
  return node ? node->Level() : -1;
}

int TCustomMemTableKv::GetNextRowTreeNodeLevel() {
  RequireActive();
  if (!FRecordsView->ViewAsTreeList()) return -1;
  const int recNo = RecNo();
  // The next row has index RecNo; on the last row, or with no row, there is none.
  if (recNo < 1 || recNo >= RecordCount()) return -1;
  TMemRecViewKv* node = Tree()->GetVisibleExpandedItem(recNo);
  return node ? node->Level() : -1;
}

bool TCustomMemTableKv::ParentHasNextSibling(int Level) {
  RequireActive();
  if (Level <= 0) return false;
  TBaseTreeNodeKv* n = TreeNode();
  if (!n) return false;
  while (n->Level() > Level && n->Parent()) n = n->Parent();
  if (n->Level() != Level) return false;
  return Tree()->GetNextVisibleSibling(n) != nullptr;
}

// ---- instant read -----------------------------------------------------------------------------------------

TMTRecBuf* TCustomMemTableKv::PushInstantBuffer() {
  // Instant reads nest: each enter pushes one buffer, each leave pops the newest, and field reads
  // use the top buffer.
  TRecordBuffer b = AllocateRecordBuffer();
  FInstantBuffers.push_back(b);
  return Buf(b);
}

int TCustomMemTableKv::InstantReadCurRow() {
  // While inactive the last computed row is returned unchanged.
  if (!Active()) return FInstantReadCurRowNum;
  if (BufferedRecordCount() > 0) UpdateCursorPos();
  const int n = FRecordsView->ViewItemsCount();
  const TDataSetState s = State();
  // While editing, inserting or entering a key, one more row exists than the view holds. Example:
  // a view of 5 rows clamps the cursor to 0..4 in browse and to 0..5 while inserting.
  const int last = s == dsInsert || s == dsEdit || s == dsSetKey ? n : std::max(n - 1, 0);
  FInstantReadCurRowNum = std::clamp(FRecordPos, 0, last);
  return FInstantReadCurRowNum;
}

// Copies every field of a record buffer, so an instant read sees the row being edited exactly as
// typed.
void TCustomMemTableKv::CopyRecBuf(const TMTRecBuf& From, TMTRecBuf& To) {
  To.BookmarkData = From.BookmarkData;
  To.BookmarkFlag = From.BookmarkFlag;
  To.RecordStatus = From.RecordStatus;
  To.RecordNumber = From.RecordNumber;
  To.NewTreeNodeExpanded = From.NewTreeNodeExpanded;
  To.NewTreeNodeHasChildren = From.NewTreeNodeHasChildren;
  To.RecView = From.RecView;
  To.MemRec = From.MemRec;
  To.Values = From.Values;
  To.Cells = From.Cells;
  To.UseMemRec = From.UseMemRec;
}

void TCustomMemTableKv::InstantReadEnter(int RowNum) {
  const TDataSetState s = State();
  // The cursor row is recomputed only while editing or inserting, the only states where the edited
  // row is read from the active buffer.
  const int cur = s == dsEdit || s == dsInsert ? InstantReadCurRow() : FInstantReadCurRowNum;
  TMTRecBuf* rb = PushInstantBuffer();
  try {
    if ((s == dsEdit || s == dsInsert) && RowNum == cur) {
      // The row being edited or inserted: the values typed so far.
      CopyRecBuf(*Buf(ActiveBuffer()), *rb);
      if (s == dsInsert) {
        rb->RecordNumber = -1;
        rb->RecView = nullptr;
        rb->MemRec = nullptr;
        rb->UseMemRec = false;
        // The inserted row has no record yet, so it gets no record number, node, record or
        // bookmark.
        rb->BookmarkData = {0, -1};
      }
    } else if (FRecordsView->ViewItemsCount() > 0) {
      // While inserting, grid rows after the inserted one are one higher than their view index.
      // Example: cursor row 2, RowNum 4 reads the record at view index 3.
      if (s == dsInsert && RowNum > cur) --RowNum;
      LoadRecBuf(FRecordsView->GetRec(RowNum), RowNum, rb);
    } else {
      // With an empty view the buffer is just initialised as a blank record.
      CursorInitRecord(reinterpret_cast<TRecordBuffer>(rb));
    }
  } catch (...) {
    // The buffer just pushed is popped before the error goes on, so the stack stays balanced for
    // the caller.
    InstantReadLeave();
    throw;
  }
}

void TCustomMemTableKv::InstantReadEnter(TMemRecViewKv* RecView, int RowNum) {
  TMTRecBuf* rb = PushInstantBuffer();
  try {
    LoadRecBuf(RecView->Rec(), RowNum, rb);
  } catch (...) {
    InstantReadLeave();
    throw;
  }
}

void TCustomMemTableKv::InstantReadEnter(TMemoryRecordKv* MemRec, int RowNum) {
  TMTRecBuf* rb = PushInstantBuffer();
  try {
    LoadRecBuf(MemRec, RowNum, rb);
    // A record read this way is not tied to a node of the view.
    rb->RecView = nullptr;
  } catch (...) {
    InstantReadLeave();
    throw;
  }
}

void TCustomMemTableKv::InstantReadLeave() {
  // A leave without a matching enter raises.
  if (FInstantBuffers.empty()) throw Exception(u"TCustomMemTableKv not in instant read mode.");
  TRecordBuffer b = FInstantBuffers.back();
  FInstantBuffers.pop_back();
  ReleaseRecordBuffer(b);
}

int TCustomMemTableKv::InstantReadRowCount() {
  if (Active() && BufferedRecordCount() > 0) UpdateCursorPos();
  // The row being inserted counts as one more row.
  return RecordCount() + (State() == dsInsert ? 1 : 0);
}

int TCustomMemTableKv::InstantReadViewRow() {
  if (FInstantBuffers.empty()) return InstantReadCurRow();
  const int n = Buf(FInstantBuffers.back())->RecordNumber;
  if (State() == dsInsert) {
    // While inserting, record number -1 is the inserted row itself, shown at the cursor row;
    // records at or after it are one row lower. Example: cursor row 2, record number 3 gives row
    // 4.
    if (n == -1) return FInstantReadCurRowNum;
    if (n >= FInstantReadCurRowNum) return n + 1;
  }
  return n;
}

int TCustomMemTableKv::InstantReadIndexOfBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return -1;
  // Bookmarks convert to 1-based record numbers; the result is 0-based, with -1 for an empty
  // bookmark.
  return BookmarkToRecNo(Bookmark) - 1;
}

TBookmark TCustomMemTableKv::GetBookmark() const {
  // During an instant read the bookmark is the one of the row being read; a row without a record,
  // such as an inserted one, has none.
  if (FInstantBuffers.empty()) return TDataSet::GetBookmark();
  const TMTRecBuf* rb = Buf(FInstantBuffers.back());
  if (!rb->MemRec) return {};
  TBookmark b(sizeof(TBookmarkDataKv));
  std::memcpy(b.data(), &rb->BookmarkData, sizeof(TBookmarkDataKv));
  return b;
}
