// Navigation, bookmarks, editing and field data of the dataset component: the benchmark's road (each
// row is Append or Insert, the field writes and Post).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void NilPointer(int Code) { throw EMdbException(Code, SMdbNilPointer); }

constexpr double kMSecsPerDay = 86400000.0;
constexpr std::int32_t kRecordIDSize = 6;

TMdbGetRecordMode RecordMode(TFetchMode Mode) {
  switch (Mode) {
    case fmNext: return grmNext;
    case fmPrior: return grmPrior;
    default: return grmCurrent;
  }
}

// The framework's native date-time (day x 86,400,000 + the milliseconds of the day, 0001-01-01 = day 1)
// is the engine's {day, ms} in one number: laying it out and taking it apart convert nothing. A moment
// reaches it and leaves it through the one conversion pair (DateTimeToMdbDateTime,
// MdbDateTimeToDateTime), which alone rounds and refuses.
double NativeOfMdbDateTime(const TMdbDateTime& V) {
  return static_cast<double>(V.Date) * kMSecsPerDay + (V.Time == kMdbNoTime ? 0 : V.Time);
}

// A native number is the TDateTime it stands for: a part of a millisecond, a day of no Int32 or no
// number at all meet the pair's rounding and refusal, as that TDateTime set by a field would.
// Whole milliseconds, what the pair lays out for every date-time a row stores, split in integers: the
// pair's own answer for them, without its library calls. False for any other number. (Below 2^53
// milliseconds every day number is an Int32's.)
bool WholeMdbDateTimeOfNative(double MSecs, TMdbDateTime& Result) {
  constexpr double kExact = 9007199254740992.0;  // 2^53: every whole number below is a double
  if (!(MSecs > -kExact && MSecs < kExact)) return false;
  const auto Whole = static_cast<std::int64_t>(MSecs);
  if (static_cast<double>(Whole) != MSecs) return false;
  std::int64_t Day = Whole / kMdbMSecsPerDay;
  std::int64_t Time = Whole % kMdbMSecsPerDay;
  if (Time < 0) {
    --Day;
    Time += kMdbMSecsPerDay;
  }
  Result = {static_cast<std::int32_t>(Day), static_cast<std::int32_t>(Time)};
  return true;
}

// The TDateTime any other native number stands for. Before 1899-12-30 a TDateTime is negative and its
// fraction still counts forward from the day's start (MdbDateTimeToDateTime).
TDateTime MomentOfNative(double MSecs) {
  const double Day = std::floor(MSecs / kMSecsPerDay) - kMdbDateDelta;
  const double Fraction = (MSecs - (Day + kMdbDateDelta) * kMSecsPerDay) / kMSecsPerDay;
  return Day < 0 ? Day - Fraction : Day + Fraction;
}

TMdbDateTime MdbDateTimeOfNative(double MSecs) {
  TMdbDateTime V;
  return WholeMdbDateTimeOfNative(MSecs, V) ? V : DateTimeToMdbDateTime(MomentOfNative(MSecs));
}

}  // namespace

void RaiseRecordOperationError(const String& Message, const Exception& Cause) {
  if (const auto* M = dynamic_cast<const EMdbException*>(&Cause); M != nullptr && M->NativeError > 0)
    throw EMdbDataSetError(Message, M->NativeError);
  DatabaseError(Message);
}

void PostCursorRecord(TMdbCursor& Cursor, bool Inserting, TPostReport Report) {
  try {
    Cursor.InternalPost(Inserting);
  } catch (const EMdbRecordRefused& E) {
    if (Report == TPostReport::AddRecord && E.ErrorCode == kMdbInsertRefused)
      DatabaseError(Format(SMdbErrorAddingRecord, {Cursor.FTableName, String(Cursor.FInMemory ? u"-1" : u"0"),
                                                   String(Cursor.FTemporary ? u"-1" : u"0")}));
    RaiseRecordOperationError(E.Message(), E);
  } catch (const Exception& E) {
    if (Report == TPostReport::AddRecord) throw;
    RaiseRecordOperationError((Inserting ? SMdbErrorInsertingRecord : SMdbErrorUpdatingRecord) + E.Message(), E);
  }
}

// ---- fetching ------------------------------------------------------------------------------------------

TFetchResult TMdbDataSet::FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) {
  if (FHandle == nullptr) NilPointer(10041);
  TMdbCursor* C = FHandle;
  const bool Copied = FInsertOrEditComplete && Mode == fmCurrent;
  if (Copied && C->CurrentRecordBuffer() != nullptr && C->CurrentRecordBuffer() != Buffer)
    std::memcpy(Buffer, C->CurrentRecordBuffer(), static_cast<std::size_t>(C->Layout().RecordSize));
  C->SetCurrentRecordBuffer(Buffer);
  if (!Copied && !FDeleteRecordFlag && !C->FirstPosition() && !C->LastPosition() && Active() &&
      ActiveBuffer() != nullptr && CurrentRecord() >= 0 && CurrentRecord() < BufferCount()) {
    // The cursor moves from the record the dataset fetched last, as the dataset shows it, when it
    // stands elsewhere or came to that record by its id alone (Locate, GotoKey, a bookmark): another
    // session may have removed it or changed its key since, and only the row shown says where it
    // stood.
    TRecordBuffer Shown = Buffers(CurrentRecord());
    if (Shown != Buffer && ReadBookmarkFlag(Shown) == bfCurrent) {
      const TMdbRecordID Id = TMdbCursor::RecordIDOfBookmark(Shown + C->Layout().BookmarkOffset);
      if (!(Id == C->CurrentRecordID()) || !C->KnowsIndexPlaceOf(Id)) C->GoToShownRecord(Shown);
    }
  }
  TMdbGetRecordResult R = grrOK;
  // Why a record could not be read (a refused lock, an error in the filter): a check raises it as it
  // is, rather than a bare "cannot retrieve" that names neither.
  std::exception_ptr Cause;
  if (!Copied) {
    C->ForgetNavigationError();
    try {
      R = C->GetRecordBuffer(RecordMode(Mode));
    } catch (...) {
      R = grrError;
      Cause = std::current_exception();
    }
  } else {
    C->GetCalcFieldsAndBookMarkData(false);
  }
  FInsertOrEditComplete = false;
  FDeleteRecordFlag = false;
  switch (R) {
    case grrOK: return frOK;
    case grrBOF: return frBOF;
    case grrEOF: return frEOF;
    default:
      if (!DoCheck) return frError;
      if (Cause) std::rethrow_exception(Cause);
      C->RaiseNavigationError();
      // The record the cursor was put on is none it shows (another session removed it since the
      // cursor went there): the dataset's own answer for a record it cannot find.
      if (Mode == fmCurrent) DatabaseError(msg::SRecordNotFound, this);
      throw EMdbException(EMdbCannotRetreiveRecord);
  }
}

bool TMdbDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (FHandle == nullptr || IsEmpty() || ActiveBuffer() == nullptr) return false;
  if (ReadBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  const TMdbRecordBufferLoan Loan(*FHandle, Buffer);
  try {
    return FHandle->GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    return false;
  }
}

int TMdbDataSet::GetRecordCount() const {
  if (!Active()) return 0;
  if (FHandle == nullptr) NilPointer(10056);
  try {
    const Int64 N = FHandle->GetRecordCount();
    return N > INT32_MAX ? 0 : static_cast<int>(N);
  } catch (...) {
    return 0;
  }
}

int TMdbDataSet::GetRecNo() const {
  if (FHandle == nullptr) NilPointer(10043);
  if (State() == dsInsert) return -1;
  Byte* B = GetActiveRecordBuffer();
  if (B == nullptr) return -1;
  FHandle->SetCurrentRecordBuffer(B);
  FHandle->GoToBookmark(B + FHandle->Layout().BookmarkOffset);
  if (B[FHandle->Layout().BookmarkOffset + kRecordIDSize] == kMdbBookmarkInsertFlag && FHandle->CurrentRecordID().PageNo == -1 &&
      FHandle->CurrentRecordID().PageItemNo == 0xFFFF)
    return -1;
  try {
    const Int64 N = FHandle->GetRecNo();
    return N > INT32_MAX ? -1 : static_cast<int>(N);
  } catch (...) {
    return -1;
  }
}

void TMdbDataSet::SetRecNoValue(int Value) {
  if (FHandle == nullptr) NilPointer(10042);
  if (Value <= 0) throw EMdbException(EMdbInvalidRecNo, {Value});
  CheckBrowseMode();
  DoBeforeScroll();
  FHandle->SetRecNo(Value);
  FDeleteRecordFlag = true;
  Resync(rmCenter);
  DoAfterScroll();
}

void TMdbDataSet::CursorFirst() {
  if (FHandle == nullptr) NilPointer(10044);
  FHandle->InternalFirst();
}

void TMdbDataSet::CursorLast() {
  if (FHandle == nullptr) NilPointer(10045);
  FHandle->InternalLast();
}

// ---- bookmarks -----------------------------------------------------------------------------------------

void TMdbDataSet::CursorSetToRecord(TRecordBuffer Buffer) {
  if (FHandle == nullptr) NilPointer(10046);
  if (Buffer == nullptr) NilPointer(10047);
  // The row a buffer shows: a step from it finds its place by the row's values, also when another
  // session removed it since (a bookmark alone, below, would then name nothing).
  FHandle->GoToShownRecord(Buffer);
}

void TMdbDataSet::CursorGotoBookmark(TConstValueBuffer Bookmark) {
  if (Bookmark.data() == nullptr || Bookmark.size() < kRecordIDSize) NilPointer(10037);
  if (FHandle == nullptr) NilPointer(10038);
  // A bookmark of a row another session removed since, or changed so that the range or filter no
  // longer takes it, names no row the dataset shows: refused before the dataset moves, so that it
  // stays on the row it shows.
  const TMdbCursorPosition Before = FHandle->Position();
  FHandle->GoToBookmark(Bookmark.data());
  bool Shown = false;
  try {
    Shown = CursorShowsItsRecord();
  } catch (...) {
    FHandle->SetPosition(Before);
    throw;
  }
  if (!Shown) {
    FHandle->SetPosition(Before);
    DatabaseError(msg::SRecordNotFound, this);
  }
}

bool TMdbDataSet::CursorShowsItsRecord() {
  // Read where every fetch lands before it is shown: the rows shown stay as they are.
  TMdbRecordBuffer Own;
  Byte* Scratch = SpareBuffer();
  if (Scratch == nullptr) {
    Own = FHandle->AllocateRecordBuffer();
    Scratch = Own.get();
  }
  const TMdbRecordBufferLoan Loan(*FHandle, Scratch);
  FHandle->ForgetNavigationError();
  return FHandle->StepRecord(grmCurrent);
}

void TMdbDataSet::ReadBookmarkData(TRecordBuffer Buffer, TValueBuffer Data) {
  if (Buffer == nullptr) NilPointer(10034);
  if (Data.data() == nullptr) NilPointer(10035);
  if (FHandle == nullptr) NilPointer(10036);
  const std::size_t N = std::min<std::size_t>(Data.size(), kRecordIDSize);
  std::memcpy(Data.data(), Buffer + FHandle->Layout().BookmarkOffset, N);
  if (Data.size() > N) std::memset(Data.data() + N, 0, Data.size() - N);
}

TBookmarkFlag TMdbDataSet::ReadBookmarkFlag(TRecordBuffer Buffer) {
  if (Buffer == nullptr) NilPointer(10059);
  if (FHandle == nullptr) NilPointer(10060);
  switch (Buffer[FHandle->Layout().BookmarkOffset + kRecordIDSize]) {
    case 1: return bfBOF;
    case 2: return bfEOF;
    case 3: return bfInserted;
    default: return bfCurrent;
  }
}

void TMdbDataSet::WriteBookmarkData(TRecordBuffer Buffer, TConstValueBuffer Data) {
  if (FHandle == nullptr) NilPointer(10058);
  if (Buffer == nullptr) NilPointer(10061);
  if (Data.data() == nullptr) return;
  std::memcpy(Buffer + FHandle->Layout().BookmarkOffset, Data.data(), std::min<std::size_t>(Data.size(), kRecordIDSize));
}

void TMdbDataSet::WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  if (FHandle == nullptr) NilPointer(10057);
  Buffer[FHandle->Layout().BookmarkOffset + kRecordIDSize] = static_cast<Byte>(Value);
}

bool TMdbDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (FHandle == nullptr) NilPointer(10064);
  if (Bookmark.size() < kRecordIDSize) return false;
  const TMdbSavedPosition Saved(*FHandle);
  FHandle->SetPosition(TMdbCursor::RecordIDOfBookmark(Bookmark.data()), false, false);
  return CursorShowsItsRecord();
}

int TMdbDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty()) return 1;
  if (Bookmark2.empty()) return -1;
  if (FHandle == nullptr) NilPointer(10063);
  Int64 P[2] = {-1, -1};
  {
    const TMdbSavedPosition Saved(*FHandle);
    const TMdbRecordBuffer Scratch = FHandle->AllocateRecordBuffer();
    const TMdbRecordBufferLoan Loan(*FHandle, Scratch.get());
    const TBookmark* B[2] = {&Bookmark1, &Bookmark2};
    for (int i = 0; i < 2; ++i) {
      if (!BookmarkValid(*B[i])) continue;
      FHandle->GoToBookmark(B[i]->data());
      P[i] = FHandle->GetRecNo();
    }
  }
  if (P[0] == P[1]) return 0;
  return P[0] > P[1] ? 1 : -1;
}

// ---- editing -------------------------------------------------------------------------------------------

void TMdbDataSet::PrepareNewRecord(TRecordBuffer Buffer) {
  TDataSet::PrepareNewRecord(Buffer);
  const TMdbRecordID None{-1, 0xFFFF};
  std::memcpy(Buffer + FHandle->Layout().BookmarkOffset, &None, kRecordIDSize);
  Buffer[FHandle->Layout().BookmarkOffset + kRecordIDSize] = kMdbBookmarkInsertFlag;
}

void TMdbDataSet::CursorInsert() {
  if (FReadOnly) return;
  if (FHandle != nullptr) FHandle->InternalInsert();
}

void TMdbDataSet::CursorEdit() {
  if (FReadOnly) return;
  if (FHandle == nullptr) NilPointer(10065);
  Byte* B = GetActiveRecordBuffer();
  if (B == nullptr) NilPointer(10067);
  FHandle->SetCurrentRecordBuffer(B);
  try {
    FHandle->InternalEdit();
  } catch (const EMdbRecordRefused& E) {
    RaiseRecordOperationError(E.Message(), E);
  } catch (const Exception& E) {
    RaiseRecordOperationError(u"Error editing record: " + E.Message(), E);
  }
  FreeEditBuffer();
  FEditRecordBuffer = FHandle->AllocateRecordBuffer();
  std::memcpy(FEditRecordBuffer.get(), B, static_cast<std::size_t>(FHandle->Layout().RecordSize));
  if (FDatabase != nullptr && (FDatabase->BeforeUpdateRecord || FDatabase->AfterUpdateRecord))
    CaptureValues(FOldFieldValues);
}

void TMdbDataSet::CursorCancel() {
  if (State() == dsEdit && FDatabase != nullptr && (FDatabase->BeforeUpdateRecord || FDatabase->AfterUpdateRecord))
    ClearValues(FOldFieldValues);
  if (FHandle == nullptr) NilPointer(10066);
  FreeEditBuffer();
  FHandle->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  try {
    FHandle->InternalCancel(State() == dsInsert);
  } catch (const EMdbRecordRefused&) {
    // A temporary table keeps no edit to undo: the dataset's own cancel is all there is.
  }
}

void TMdbDataSet::DoOnNewRecord() {
  try {
    FillNewRecord();
    TDataSet::DoOnNewRecord();
  } catch (...) {
    // The framework drops the new row unposted: it gives back what it holds (its defaults' blocks,
    // values the handler wrote) as a cancel does. The handler's error is the one to report.
    try {
      CursorCancel();
    } catch (...) {
    }
    throw;
  }
}

void TMdbDataSet::CursorPost() {
  if (!Active()) throw EMdbException(EMdbDataSetNotOpen10029);
  if (State() != dsInsert && State() != dsEdit) throw EMdbException(EMdbNotInInsertOrEdit10030);
  if (FReadOnly) throw EMdbException(EMdbDataSetReadOnly10032);
  if (FHandle == nullptr) NilPointer(10048);
  TDataSet::CursorPost();
  const bool Inserting = State() == dsInsert;
  TMdbCursor* C = FHandle;
  C->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  if (!Inserting) C->SetEditRecordBuffer(FEditRecordBuffer.get());

  // Record events: nothing is captured and no value is touched when none is assigned (the benchmark).
  TMdbDatabase* D = FDatabase;
  const bool InsertEvents = Inserting && D != nullptr && (D->BeforeInsertRecord || D->AfterInsertRecord);
  const bool UpdateEvents = !Inserting && D != nullptr && (D->BeforeUpdateRecord || D->AfterUpdateRecord);
  struct TClear {
    TMdbDataSet& Self;
    bool Insert, Update;
    ~TClear() {
      if (Insert) Self.ClearValues(Self.FNewFieldValues);
      if (Update) {
        Self.ClearValues(Self.FOldFieldValues);
        Self.ClearValues(Self.FNewFieldValues);
      }
    }
  } Clear{*this, InsertEvents, UpdateEvents};
  if (InsertEvents || UpdateEvents) CaptureValues(FNewFieldValues);
  if (InsertEvents && D->BeforeInsertRecord) {
    bool Abort = false;
    D->DoBeforeInsertRecord(FLogComponent, EventTableName(), ValuePointers(FNewFieldValues), Abort);
    if (Abort) DatabaseError(SMdbInsertBlockedByEvent, this);
  }
  if (UpdateEvents && D->BeforeUpdateRecord) {
    bool Abort = false;
    D->DoBeforeUpdateRecord(FLogComponent, EventTableName(), ValuePointers(FOldFieldValues),
                            ValuePointers(FNewFieldValues), Abort);
    if (Abort) DatabaseError(u"Update record is blocked by database event", this);
  }
  PostCursorRecord(*C, Inserting);
  if (!Inserting) FreeEditBuffer();
  FInsertOrEditComplete = true;
  if (InsertEvents && D->AfterInsertRecord) {
    if (FValuesChangedByEventHandler) CaptureValues(FNewFieldValues);
    D->DoAfterInsertRecord(FLogComponent, EventTableName(), ValuePointers(FNewFieldValues));
  }
  if (UpdateEvents && D->AfterUpdateRecord) {
    if (FValuesChangedByEventHandler) CaptureValues(FNewFieldValues);
    D->DoAfterUpdateRecord(FLogComponent, EventTableName(), ValuePointers(FOldFieldValues),
                           ValuePointers(FNewFieldValues));
  }
}

void TMdbDataSet::CursorAddRecord(TRecordBuffer Buffer, bool) {
  if (!Active()) throw EMdbException(EMdbDataSetNotOpen10075);
  if (State() != dsInsert) throw EMdbException(EMdbNotInInsertOrEdit10076);
  if (FReadOnly) throw EMdbException(EMdbDataSetReadOnly10077);
  if (FHandle == nullptr) NilPointer(10078);
  TMdbCursor* C = FHandle;
  C->SetCurrentRecordBuffer(Buffer);
  TMdbDatabase* D = FDatabase;
  const bool Events = D != nullptr && (D->BeforeInsertRecord || D->AfterInsertRecord);
  if (Events) CaptureValues(FNewFieldValues);
  try {
    if (Events && D->BeforeInsertRecord) {
      bool Abort = false;
      D->DoBeforeInsertRecord(FLogComponent, EventTableName(), ValuePointers(FNewFieldValues), Abort);
      if (Abort) DatabaseError(SMdbInsertBlockedByEvent, this);
    }
    PostCursorRecord(*C, true, TPostReport::AddRecord);
    FInsertOrEditComplete = true;
    if (Events && D->AfterInsertRecord)
      D->DoAfterInsertRecord(FLogComponent, EventTableName(), ValuePointers(FNewFieldValues));
  } catch (...) {
    if (Events) ClearValues(FNewFieldValues);
    throw;
  }
  if (Events) ClearValues(FNewFieldValues);
}

void TMdbDataSet::CursorDelete() {
  if (!Active()) throw EMdbException(EMdbDataSetNotOpen10068);
  if (FReadOnly) throw EMdbException(EMdbDataSetReadOnly10069);
  if (FHandle == nullptr) NilPointer(10070);
  Byte* B = GetActiveRecordBuffer();
  if (B == nullptr) NilPointer(10071);
  if (State() == dsEdit) Cancel();
  TMdbDatabase* D = FDatabase;
  const bool Events = D != nullptr && (D->BeforeDeleteRecord || D->AfterDeleteRecord);
  struct TClear {
    TMdbDataSet& Self;
    bool On;
    ~TClear() {
      if (On) Self.ClearValues(Self.FOldFieldValues);
    }
  } Clear{*this, Events};
  if (Events) CaptureValues(FOldFieldValues);
  if (Events && D->BeforeDeleteRecord) {
    bool Abort = false;
    D->DoBeforeDeleteRecord(FLogComponent, EventTableName(), ValuePointers(FOldFieldValues), Abort);
    if (Abort) DatabaseError(u"Delete record is blocked by database event", this);
  }
  TMdbCursor* C = FHandle;
  C->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  try {
    C->InternalDelete();
  } catch (const EMdbRecordRefused& E) {
    if (E.ErrorCode == kMdbTemporaryDeleteRefused.Code) DatabaseError(E.Message());
    RaiseRecordOperationError(SMdbErrorDeletingRecord + E.Message(), E);
  } catch (const Exception& E) {
    RaiseRecordOperationError(SMdbErrorDeletingRecord + E.Message(), E);
  }
  FDeleteRecordFlag = true;
  if (Events && D->AfterDeleteRecord) D->DoAfterDeleteRecord(FLogComponent, EventTableName(), ValuePointers(FOldFieldValues));
}

void TMdbDataSet::CursorRefresh() {
  FDeleteRecordFlag = false;
  FInsertOrEditComplete = false;
  if (!Active() || FHandle == nullptr) return;
  DispatchDataEvent(deDataSetChange, 0);
  FHandle->InternalRefresh();
}

// ---- field data ----------------------------------------------------------------------------------------

void TMdbDataSet::WriteField(const TFieldInfo& I, std::int32_t No, const void* Buffer, Byte* Rec) const {
  if (I.TableFieldNo < 0) return FHandle->SetFieldData(No, Buffer, Rec);
  WriteRecordField(I.TableFieldNo, FHandle->FieldDefs(), Buffer, Rec);
}

bool TMdbDataSet::GetFieldData(TField* Field, TValueBuffer Buffer) {
  Byte* Rec = GetActiveRecordBuffer();
  if (!Active() || Rec == nullptr) return false;
  if (FHandle == nullptr) NilPointer(10050);
  if (Field->FieldNo() <= 0 || Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup)
    return ReadCalculatedField(Rec + FHandle->Layout().CalculatedFieldsOffset, Field, Buffer);
  return ReadRecordFieldData(Field, Rec, Buffer);
}

bool TMdbDataSet::ReadFieldForm(const TFieldInfo& I, std::int32_t No, const Byte* Rec, TValueBuffer Buffer) {
  Byte* Scratch = FFieldScratch.data();
  switch (I.Form) {
    case TFieldForm::Plain:
    case TFieldForm::Blob:
      if (Buffer.empty() || I.Form == TFieldForm::Blob) return ReadField(I, No, nullptr, Rec);
      if (!ReadField(I, No, Scratch, Rec)) return false;
      std::memcpy(Buffer.data(), Scratch, Buffer.size());
      return true;
    case TFieldForm::Single: {
      float F;
      if (!ReadField(I, No, &F, Rec)) return false;
      if (Buffer.size() >= sizeof(double)) {
        const double D = F;
        std::memcpy(Buffer.data(), &D, sizeof D);
      }
      return true;
    }
    case TFieldForm::Extended: {
      if (!ReadField(I, No, Scratch, Rec)) return false;
      if (Buffer.size() >= sizeof(double)) {
        const double D = ExtendedToDouble(Scratch);
        std::memcpy(Buffer.data(), &D, sizeof D);
      }
      return true;
    }
    case TFieldForm::DateTime: {
      TMdbDateTime V;
      if (!ReadField(I, No, &V, Rec)) return false;
      if (Buffer.size() >= sizeof(double)) {
        const double D = NativeOfMdbDateTime(V);
        std::memcpy(Buffer.data(), &D, sizeof D);
      }
      return true;
    }
    case TFieldForm::VarBytes: {
      if (!ReadField(I, No, Scratch, Rec)) return false;
      auto Length = static_cast<std::size_t>(std::max(I.MemoryDataSize, 0));
      while (Length > 0 && Scratch[Length - 1] == 0) --Length;
      if (Buffer.size() >= sizeof(std::uint16_t)) {
        const std::size_t Room = Buffer.size() - sizeof(std::uint16_t);
        Length = std::min(Length, Room);
        const auto Stored = static_cast<std::uint16_t>(Length);
        std::memcpy(Buffer.data(), &Stored, sizeof Stored);
        std::memcpy(Buffer.data() + sizeof Stored, Scratch, Length);
        std::memset(Buffer.data() + sizeof Stored + Length, 0, Room - Length);
      }
      return true;
    }
    case TFieldForm::Counter: {
      if (!ReadField(I, No, Scratch, Rec)) return false;
      if (Buffer.size() >= sizeof(std::int32_t)) {
        std::int32_t V = 0;
        std::int16_t Signed16 = 0;
        std::uint16_t Unsigned16 = 0;
        switch (I.Counter) {
          case bftSignedInt8: V = static_cast<std::int8_t>(Scratch[0]); break;
          case bftUnsignedInt8: V = Scratch[0]; break;
          case bftSignedInt16: V = (std::memcpy(&Signed16, Scratch, sizeof Signed16), Signed16); break;
          default: V = (std::memcpy(&Unsigned16, Scratch, sizeof Unsigned16), Unsigned16); break;
        }
        std::memcpy(Buffer.data(), &V, sizeof V);
      }
      return true;
    }
    case TFieldForm::TimeStamp: {
      TMdbDateTime V;
      if (!ReadField(I, No, &V, Rec)) return false;
      if (Buffer.size() >= sizeof(TSQLTimeStamp)) {
        const TSQLTimeStamp T = DateTimeToSQLTimeStamp(MdbDateTimeToDateTime(V));
        std::memcpy(Buffer.data(), &T, sizeof T);
      }
      return true;
    }
  }
  return false;
}

void TMdbDataSet::WriteFieldData(TField* Field, TConstValueBuffer Buffer) {
  const TDataSetState S = State();
  if (S != dsEdit && S != dsInsert && S != dsSetKey && S != dsCalcFields && S != dsFilter && S != dsNewValue &&
      S != dsInternalCalc)
    throw EMdbException(EMdbNotInEditOrInsert10007);
  if (S == dsSetKey && (Field->FieldKind() != fkData || (FIndexFieldCount > 0 && !IsFieldInIndex(Field))))
    throw EMdbException(EMdbFieldNotInCurrentIndex, {Field->DisplayName()});
  Byte* Rec = GetActiveRecordBuffer();
  if (FHandle == nullptr) NilPointer(10051);
  if (Rec == nullptr) Rec = WritableStateBuffer();
  FValuesChangedByEventHandler = true;
  if (Field->FieldNo() <= 0 || Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
    WriteCalculatedField(Rec + FHandle->Layout().CalculatedFieldsOffset, Field, Buffer);
    FieldDataWritten(Field);
    return;
  }
  Field->Validate(Buffer);
  if (StoreRecordFieldData(Field, Rec, Buffer)) FieldDataWritten(Field);
}

bool TMdbDataSet::StoreRecordFieldData(TField* Field, Byte* Rec, TConstValueBuffer Buffer) {
  const TFieldInfo* I = FieldInfo(Field);
  if (I == nullptr) return false;
  const std::int32_t No = Field->FieldNo() - 1;
  const Byte* Value = Buffer.empty() ? nullptr : Buffer.data();
  if (Value != nullptr) switch (I->Form) {
      case TFieldForm::Plain:
      case TFieldForm::Blob: break;
      case TFieldForm::Counter: {
        // The column takes the low bytes of the field's 32 bits: a value it cannot hold (one a copy hands
        // over as the field's bytes, past the field's setters) is refused, not laid as another value.
        std::int32_t V = 0;
        std::memcpy(&V, Value, std::min(sizeof V, Buffer.size()));
        Int64 Low = 0, High = 0;
        IntegerBaseTypeRange(I->Counter, Low, High);
        CheckIntegerFits(Field->DisplayName(), V, Low, High);
        break;
      }
      case TFieldForm::Single: {
        double D;
        std::memcpy(&D, Value, sizeof D);
        // The column keeps the Single whose decimal text is the value's: 0.1 stays 0.1, not 0.1000000015.
        const float F = static_cast<float>(StrToFloat(FloatToStr(D)));
        std::memcpy(FFieldScratch.data(), &F, sizeof F);
        Value = FFieldScratch.data();
        break;
      }
      case TFieldForm::Extended: {
        double D;
        std::memcpy(&D, Value, sizeof D);
        std::uint8_t E[10];
        DoubleToExtended(D, E);
        std::memcpy(FFieldScratch.data(), E, sizeof E);
        Value = FFieldScratch.data();
        break;
      }
      case TFieldForm::DateTime: {
        double D;
        std::memcpy(&D, Value, sizeof D);
        TMdbDateTime V;
        if (!WholeMdbDateTimeOfNative(D, V)) V = FieldMoment(Field, MomentOfNative(D), bftDateTime, bftDateTime);
        std::memcpy(FFieldScratch.data(), &V, sizeof V);
        Value = FFieldScratch.data();
        break;
      }
      case TFieldForm::TimeStamp: {
        // The column holds the engine's {day, ms}; the field hands a TSQLTimeStamp.
        TSQLTimeStamp T;
        std::memcpy(&T, Value, sizeof T);
        const TMdbDateTime V = FieldMoment(Field, SQLTimeStampToDateTime(T), bftDateTime, bftDateTime);
        std::memcpy(FFieldScratch.data(), &V, sizeof V);
        Value = FFieldScratch.data();
        break;
      }
      case TFieldForm::VarBytes: {
        // The framework's length, then the bytes; the column keeps the bytes alone, cleared after them.
        std::uint16_t Length = 0;
        std::memcpy(&Length, Value, std::min(sizeof Length, Buffer.size()));
        const auto Size = static_cast<std::size_t>(std::max(I->MemoryDataSize, 0));
        const std::size_t n =
            std::min<std::size_t>(Length, Buffer.size() > sizeof Length ? Buffer.size() - sizeof Length : 0);
        if (n > Size && !FHandle->IsTemporaryTable())
          CheckTextFits(Field->DisplayName(), n, I->MemoryDataSize, false);
        Byte* Slot = FFieldScratch.data();
        std::memset(Slot, 0, Size);
        std::memcpy(Slot, Value + sizeof Length, std::min(n, Size));
        Value = Slot;
        break;
      }
    }
  // Every value a field writes into a date column passes the calendar here, whichever setter or copy
  // brought it: a day a row holds is one every later read can show.
  if (Value != nullptr && ChecksCalendar(*I)) CheckCalendarData(I->Calendar, Value, I->Calendar);
  WriteField(*I, No, Value, Rec);
  return true;
}

TMdbDateTime TMdbDataSet::FieldMoment(const TField* Field, TDateTime Moment, TMdbBaseFieldType Kind,
                                      TMdbBaseFieldType From) {
  if (const TFieldInfo* I = FieldInfo(Field); I != nullptr && ChecksCalendar(*I))
    return CalendarMoment(Moment, I->Calendar, From);
  // A key to search by, or a query's own result: any moment of a number, a day past every Int32 day
  // number held beyond the calendar still (a key finds no row there, a range bound lies past every
  // row, as the moment itself would).
  if (Kind == bftTime || std::isnan(Moment)) return CalendarMoment(Moment, Kind, From);
  return DateTimeToMdbDateTimeOrBeyond(Moment);
}

TDateTime TMdbDataSet::KeptMoment(const TField* Field, TDateTime Value, TMdbBaseFieldType From) {
  return MdbDateTimeToDateTime(FieldMoment(Field, Value, bftDateTime, From));
}

void TMdbDataSet::ConvertFieldData(TField* Field, TConstValueBuffer Source, TValueBuffer Dest, bool ToNative) {
  const TFieldType Type = Field->DataType();
  if (Type != ftDate && Type != ftTime && Type != ftDateTime)
    return TDataSet::ConvertFieldData(Field, Source, Dest, ToNative);
  // A date's native form is its day number, a time's its milliseconds, a date-time's both in one.
  if (ToNative) {
    TDateTime Moment = 0;
    std::memcpy(&Moment, Source.data(), std::min(sizeof Moment, Source.size()));
    const TMdbDateTime V =
        FieldMoment(Field, Moment, Type == ftDate ? bftDate : Type == ftTime ? bftTime : bftDateTime, bftDateTime);
    const double MSecs = NativeOfMdbDateTime(V);
    const void* Native = Type == ftDate ? static_cast<const void*>(&V.Date)
                         : Type == ftTime ? static_cast<const void*>(&V.Time)
                                          : static_cast<const void*>(&MSecs);
    std::memcpy(Dest.data(), Native, std::min(Type == ftDateTime ? sizeof MSecs : sizeof V.Date, Dest.size()));
    return;
  }
  TDateTime Moment = 0;
  if (Type == ftDateTime) {
    double MSecs = 0;
    std::memcpy(&MSecs, Source.data(), std::min(sizeof MSecs, Source.size()));
    Moment = MdbDateTimeToDateTime(MdbDateTimeOfNative(MSecs));
  } else {
    std::int32_t Part = 0;
    std::memcpy(&Part, Source.data(), std::min(sizeof Part, Source.size()));
    Moment = Type == ftDate ? MdbDateToDateTime(Part) : MdbTimeToDateTime(Part);
  }
  std::memcpy(Dest.data(), &Moment, std::min(sizeof Moment, Dest.size()));
}

// ---- values --------------------------------------------------------------------------------------------

void TMdbDataSet::GetFieldValue(TMdbVariant* Value, std::int32_t FieldNo) {
  if (FHandle == nullptr) NilPointer(10315);
  FHandle->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  const TMdbFieldDef* F = FHandle->VisibleFieldDefs().GetDef(FieldNo);
  if (FHandle->CurrentRecordBuffer() == nullptr) {
    Value->SetNull(F->FBaseFieldType);
    return;
  }
  FHandle->GetFieldValue(Value, FieldNo, false, true);
}

void TMdbDataSet::SetFieldValue(TMdbVariant* Value, std::int32_t FieldNo) {
  if (FHandle == nullptr) NilPointer(10316);
  FHandle->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  const TMdbFieldDef* F = FHandle->VisibleFieldDefs().GetDef(FieldNo);
  if (F->IsBlob() && !Value->IsNull()) {
    const TBlobColumnBytes Bytes(F->FBaseFieldType, *Value);
    WriteBlobData(FieldByNumber(FieldNo + 1), Bytes.Data(), static_cast<std::size_t>(Bytes.Size()));
    return;
  }
  FHandle->SetFieldValue(Value, FieldNo, false, nullptr);
}

void TMdbDataSet::StoreFieldValue(TField* Field, TMdbVariant& Value) {
  if (Value.IsNull()) {
    Field->Clear();
    return;
  }
  const std::int32_t No = Field->FieldKind() == fkData ? TableColumnOf(Field) : -1;
  if (No < 0) {
    Field->SetAsVariant(Value.AsVariant());
    return;
  }
  const TMdbFieldDef& F = *FHandle->FieldDefs().GetDef(No);
  const TMdbBaseFieldType Column = F.FBaseFieldType;
  if (F.IsBlob()) {
    const TBlobColumnBytes Bytes(Column, Value);
    WriteBlobData(Field, Bytes.Data(), static_cast<std::size_t>(Bytes.Size()));
    return;
  }
  if (Column == bftBytes || Column == bftVarBytes) {
    // Text and bytes only (CastForColumn), left as they are.
    CastForColumn(F, Value, !FHandle->IsTemporaryTable());
    // The field takes its own form: a fixed one exactly its size, a shorter value padded with zeros, a
    // longer one cut; a variable one its length first.
    TBytes Bytes(static_cast<std::size_t>(std::max(Field->DataSize(), 0)), 0);
    const std::size_t Start = Column == bftVarBytes ? sizeof(std::uint16_t) : 0;
    const std::size_t Room = Bytes.size() > Start ? Bytes.size() - Start : 0;
    const TBlobColumnBytes Data(bftBlob, Value);
    const std::size_t N = std::min<std::size_t>(Room, static_cast<std::size_t>(std::max<std::int64_t>(Data.Size(), 0)));
    if (N > 0) std::memcpy(Bytes.data() + Start, Data.Data(), N);
    if (Start > 0) {
      const auto Length = static_cast<std::uint16_t>(N);
      std::memcpy(Bytes.data(), &Length, sizeof Length);
    }
    Field->SetData(TConstValueBuffer(Bytes.data(), Bytes.size()), true);
    return;
  }
  // A date-time's date part is read in place (the cast goes through an allocated block): a date
  // parameter arrives as a date-time.
  if (Column == bftDate && Value.DataType() == bftDateTime) {
    Field->SetAsDateTime(MdbDateToDateTime(Value.AsMdbDateTime().Date));
    return;
  }
  CastForColumn(F, Value, !FHandle->IsTemporaryTable());
  if (Value.IsNull()) {
    Field->Clear();
    return;
  }
  // The value is of the column's type now, and within what the column holds: the platform's setter of
  // that type keeps it as it is (the field's own range, events and checks still see it). Called by
  // its class, past any conversion this engine's fields put in front of it.
  if (IsIntegerBaseType(Column)) {
    Int64 I = 0;
    ReadExactInt64(Value, I);
    if (auto* L = dynamic_cast<TLargeintField*>(Field)) L->TLargeintField::SetAsLargeInt(I);
    else if (auto* W = dynamic_cast<TLongWordField*>(Field)) W->TLongWordField::SetAsLargeInt(I);
    else if (auto* N = dynamic_cast<TIntegerField*>(Field)) {
      // An AUTOINCCARDINAL column's field is the platform's 32-bit autoincrement field, which holds
      // the values the column counts to past its range as their four bytes: a value given for the
      // column is laid so too, not refused by the field's range.
      if (Column == bftUnsignedInt32 && I > INT32_MAX) {
        const auto U = static_cast<std::uint32_t>(I);
        Field->SetData(TConstValueBuffer(reinterpret_cast<const Byte*>(&U), sizeof U), true);
      } else {
        N->TIntegerField::SetAsLargeInt(I);
      }
    } else {
      Field->SetAsLargeInt(I);
    }
    return;
  }
  switch (Column) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      if (auto* D = dynamic_cast<TFloatField*>(Field)) D->TFloatField::SetAsFloat(Value.AsDouble());
      else Field->SetAsFloat(Value.AsDouble());
      return;
    case bftLogical:
      if (auto* B = dynamic_cast<TBooleanField*>(Field)) B->TBooleanField::SetAsBoolean(Value.AsBoolean());
      else Field->SetAsBoolean(Value.AsBoolean());
      return;
    case bftDate: Field->SetAsDateTime(Value.AsTDate()); return;
    case bftTime: Field->SetAsDateTime(Value.AsTTime()); return;
    case bftDateTime: Field->SetAsDateTime(Value.AsTDateTime()); return;
    default: break;
  }
  const String Text = Value.AsWideString();
  if (auto* W = dynamic_cast<TWideStringField*>(Field)) W->TWideStringField::SetAsString(Text);
  else if (auto* S = dynamic_cast<TStringField*>(Field); S != nullptr && dynamic_cast<TGuidField*>(Field) == nullptr)
    S->TStringField::SetAsString(Text);
  else Field->SetAsString(Text);
}

TMdbRecordID TMdbDataSet::GetCurrentRecordID() const {
  if (FHandle == nullptr) NilPointer(11352);
  return FHandle->CurrentRecordID();
}

int TMdbDataSet::DeleteVisibleRecords() {
  if (!Active()) throw EMdbException(EMdbDataSetNotOpen11304);
  if (FReadOnly) throw EMdbException(EMdbDataSetReadOnly11305);
  if (FHandle == nullptr) NilPointer(11306);
  return ChangeVisibleRecords([&] { FHandle->DeleteVisibleRecords(); });
}

int TMdbDataSet::UpdateVisibleRecords(TMdbWideStringList* FieldNames, const std::vector<TMdbVariant*>& Values,
                                      const TMdbRowValues& RowValues) {
  if (!Active()) throw EMdbException(EMdbDataSetNotOpen11463);
  if (FReadOnly) throw EMdbException(EMdbDataSetReadOnly11464);
  if (FHandle == nullptr) NilPointer(11465);
  return ChangeVisibleRecords([&] { FHandle->UpdateVisibleRecords(FieldNames, Values, false, RowValues); });
}

int TMdbDataSet::ChangeVisibleRecords(const std::function<void()>& Change) {
  First();
  // Counted through the cursor, which raises what stops the count (a sub-query of the filter refused
  // its lock): RecordCount would give 0 for it, and the change would still go through.
  const Int64 Count = FHandle->GetRecordCount();
  FHandle->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  Change();
  return static_cast<int>(std::min<Int64>(Count, INT32_MAX));
}

void TMdbDataSet::LockTable(bool WriteMode) {
  RequireActive();
  FHandle->LockTable(WriteMode);
}

void TMdbDataSet::UnlockTable(bool WriteMode) {
  RequireActive();
  FHandle->UnlockTable(WriteMode);
}

// ---- direct access -------------------------------------------------------------------------------------

namespace {

bool NoneAssigned(std::initializer_list<const TDataSetNotifyEvent*> Events) {
  return std::all_of(Events.begin(), Events.end(), [](const TDataSetNotifyEvent* E) { return !*E; });
}

}  // namespace

bool TMdbDataSet::AllowsDirect(TDirectAccess Access) const {
  if (!NoneAssigned({&BeforeScroll, &AfterScroll, &OnCalcFields})) return false;
  if (Access == TDirectAccess::Read) return true;
  const TMdbDatabase* D = FDatabase;
  if (DataSource() != nullptr) return false;
  if (Access == TDirectAccess::Delete)
    return NoneAssigned({&BeforeDelete, &AfterDelete}) && !OnDeleteError &&
           (D == nullptr || (!D->BeforeDeleteRecord && !D->AfterDeleteRecord));
  // Insert and Update post their rows.
  if (!NoneAssigned({&BeforePost, &AfterPost, &BeforeCancel, &AfterCancel}) || OnPostError) return false;
  if (Access == TDirectAccess::Insert) {
    // The rows go into a table's own records, posted where the dataset would post them: a view checks
    // and maps its rows on the way in, a temporary table keeps no undo for a refused row, and a filter
    // or range decides what the dataset shows.
    auto* C = dynamic_cast<TMdbLocalCursor*>(FHandle);
    if (C == nullptr || C->TableData() == nullptr || C->IsView() || C->IsTemporaryTable() || C->IsViewRestricted() ||
        State() != dsBrowse || !CanModify())
      return false;
    return NoneAssigned({&BeforeInsert, &AfterInsert, &OnNewRecord}) &&
           (D == nullptr || (!D->BeforeInsertRecord && !D->AfterInsertRecord));
  }
  return NoneAssigned({&BeforeEdit, &AfterEdit}) && !OnEditError &&
         (D == nullptr || (!D->BeforeUpdateRecord && !D->AfterUpdateRecord));
}

bool TMdbDataSet::FieldAllowsDirect(const TField* Field) {
  return Field->FieldKind() == fkData && Field->FieldNo() > 0 && !Field->ReadOnly() && !Field->OnValidate &&
         !Field->OnChange;
}

bool TMdbDataSet::RequiredFieldsForDirect(std::vector<TField*>& Fields) const {
  Fields.clear();
  for (TField* F : const_cast<TMdbDataSet*>(this)->Fields()) {
    if (!F->Required() || F->ReadOnly() || F->FieldKind() != fkData) continue;
    if (F->FieldNo() <= 0) return false;
    Fields.push_back(F);
  }
  return true;
}

std::int32_t TMdbDataSet::TableColumnOf(const TField* Field) const {
  if (FHandle == nullptr) return -1;
  const std::int32_t Visible = Field->FieldNo() - 1;
  if (Visible < 0 || Visible >= FHandle->VisibleFieldDefs().Count()) return -1;
  const std::int32_t No = FHandle->VisibleFieldDefs().GetDef(Visible)->FFieldNoReference;
  return No >= 0 && No < FHandle->FieldDefs().Count() ? No : -1;
}

TMdbRowWriter::TFieldRule TMdbDataSet::DirectFieldRule(const TField* Field) const {
  using TValues = TMdbRowWriter::TFieldValues;
  TMdbRowWriter::TFieldRule Rule;
  const std::int32_t No = TableColumnOf(Field);
  if (No < 0 || !FieldAllowsDirect(Field)) return Rule;
  const TMdbFieldDef* D = FHandle->FieldDefs().GetDef(No);
  const TMdbAdvancedFieldType A = D->FAdvancedFieldType;
  // A field narrower than its column, or a column of a form the field converts into (Single,
  // Extended, TimeStamp), takes its values another way.
  if (Field->DataSize() < D->FMemoryDataSize) return Rule;
  switch (Field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte:
      if (!IsIntegerBaseType(D->FBaseFieldType)) return Rule;
      Rule.Values = TValues::Integers;
      static_cast<const TIntegerField*>(Field)->ValueRange(Rule.Low, Rule.High);
      return Rule;
    case ftLargeint: {
      const auto* L = static_cast<const TLargeintField*>(Field);
      if (A == aftLargeint && L->MinValue() == 0 && L->MaxValue() == 0) Rule.Values = TValues::Int64s;
      return Rule;
    }
    case ftFloat: {
      const auto* F = static_cast<const TFloatField*>(Field);
      if (A == aftDouble && F->MinValue() == 0 && F->MaxValue() == 0) Rule.Values = TValues::Doubles;
      return Rule;
    }
    case ftDate:
      if (A == aftDate) Rule.Values = TValues::Dates;
      return Rule;
    case ftDateTime:
      if (A == aftDateTime) Rule.Values = TValues::DateTimes;
      return Rule;
    case ftString:
      if (IsStringAdvancedType(A) && !IsWideStringAdvancedType(A) && !IsBLOBAdvancedType(A))
        Rule.Values = TValues::NarrowText;
      return Rule;
    default: return Rule;
  }
}
