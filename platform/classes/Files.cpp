#include "platform/classes/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "platform/rtl/Format.h"
#include "platform/sys/CodePage.h"

namespace {
std::string OsName(const String& name) { return StringToUTF8(name); }
}  // namespace

Int64 THandleStream::Read(void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  Int64 done = 0;
  while (done < Count) {
    const ssize_t n = ::read(FHandle, static_cast<char*>(Buffer) + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

Int64 THandleStream::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  Int64 done = 0;
  while (done < Count) {
    const ssize_t n = ::write(FHandle, static_cast<const char*>(Buffer) + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

Int64 THandleStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(FHandle, Offset, whence);
  if (pos < 0) throw EStreamError(u"Invalid stream position");
  return pos;
}

void THandleStream::SetSize(Int64 NewSize) {
  if (NewSize < 0 || ::ftruncate(FHandle, NewSize) != 0) throw EStreamError(u"Stream size cannot be changed");
  if (Position() > NewSize) Seek(0, TSeekOrigin::soEnd);
}

namespace {
// The lock bytes of the share-mode emulation, far past any real end of file.
constexpr off_t kLockBase = off_t{1} << 62;
enum LockSlot : off_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// A slot is a single byte, so that each mode is held and probed independently of the others.
struct flock SlotLock(LockSlot slot, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + slot;
  lock.l_len = 1;
  return lock;
}

bool SlotHeld(int fd, LockSlot slot) {
  struct flock probe = SlotLock(slot, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

void HoldSlot(int fd, LockSlot slot) {
  struct flock lock = SlotLock(slot, F_RDLCK);
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

// Checks the opens already held against this one and, when they agree, records this one's access and
// share mode. False when the file is in use in a conflicting way.
bool AcquireShare(int fd, bool read, bool write, Word share) {
  const bool deny_read = share == fmShareExclusive || share == fmShareDenyRead;
  const bool deny_write = share == fmShareExclusive || share == fmShareDenyWrite;
  if ((read && SlotHeld(fd, kDeniesRead)) || (write && SlotHeld(fd, kDeniesWrite)) ||
      (deny_read && SlotHeld(fd, kHasRead)) || (deny_write && SlotHeld(fd, kHasWrite)))
    return false;
  if (read) HoldSlot(fd, kHasRead);
  if (write) HoldSlot(fd, kHasWrite);
  if (deny_read) HoldSlot(fd, kDeniesRead);
  if (deny_write) HoldSlot(fd, kDeniesWrite);
  return true;
}

String OsErrorText(int error) { return UTF8ToString(std::strerror(error)); }

String InUseText(const String& FileName) {
  return Format(u"The process cannot access the file \"%s\" because it is being used by another process", {FileName});
}

String CannotCreateText(const String& FileName, const String& Reason) {
  return Format(u"Cannot create file \"%s\". %s", {FileName, Reason});
}

String CannotOpenText(const String& FileName, const String& Reason) {
  return Format(u"Cannot open file \"%s\". %s", {FileName, Reason});
}

// The platform's file errors: the message names the file and the system's reason; the cause carries
// both as data and says nothing more.
[[noreturn]] void RaiseCreate(const String& FileName, int Error) {
  throw EFCreateError(CannotCreateText(FileName, OsErrorText(Error)), SystemFailure(Error, FileName));
}
[[noreturn]] void RaiseOpen(const String& FileName, int Error) {
  throw EFOpenError(CannotOpenText(FileName, OsErrorText(Error)), SystemFailure(Error, FileName));
}
TFailureCause InUse(const String& FileName) { return {TFailureKind::fkInUse, 0, FileName, String()}; }
}  // namespace

TFailureCause SystemFailure(int Error, const String& FileName) {
  return {TFailureKind::fkSystem, Error, FileName, String()};
}

TFileStream::TFileStream(const AnsiString& AFileName, Word Mode)
    : TFileStream(sys::AnsiToUtf16(AFileName, sys::CP_ACP), Mode) {}

TFileStream::TFileStream(const String& AFileName, Word Mode) : THandleStream(-1), FFileName(AFileName) {
  const std::string name = OsName(AFileName);
  const bool create = (Mode & 0xFF00) == fmCreate;
  const int access = create ? fmOpenReadWrite : Mode & 3;
  const Word share = static_cast<Word>(Mode & 0xF0);
  // Write-only opens are made read-write where the file allows it: the share locks need a readable
  // descriptor.
  int flags = access == fmOpenReadWrite || access == fmOpenWrite ? O_RDWR : O_RDONLY;
  if (create) flags |= O_CREAT;
  FHandle = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
  if (FHandle < 0 && access == fmOpenWrite && errno == EACCES) FHandle = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (FHandle < 0) {
    const int error = errno;
    if (create) RaiseCreate(AFileName, error);
    RaiseOpen(AFileName, error);
  }
  const bool read = access != fmOpenWrite;
  const bool write = access != fmOpenRead;
  if (!AcquireShare(FHandle, read, write, share)) {
    ::close(FHandle);
    FHandle = -1;
    const String text = InUseText(AFileName);
    if (create) throw EFCreateError(CannotCreateText(AFileName, text), InUse(AFileName));
    throw EFOpenError(CannotOpenText(AFileName, text), InUse(AFileName));
  }
  // Truncate only once the share check passed: a file another stream protects must not lose its data.
  // A file that is already empty (just created) is not truncated: on some file systems a truncation to
  // zero marks the file as rewritten in place, and closing it then sends its whole new content to the
  // disk within the closing call. A device or a pipe has nothing to cut (and refuses the call): it is
  // written as it is.
  struct stat st {};
  const bool known = ::fstat(FHandle, &st) == 0;
  const bool cut = !known || (S_ISREG(st.st_mode) && st.st_size != 0);
  if (create && cut && ::ftruncate(FHandle, 0) != 0) {
    const int error = errno;
    ::close(FHandle);
    FHandle = -1;
    RaiseCreate(AFileName, error);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- replacing a file whole ----------------------------------------------------------------------------

// The replacement's own file: it remembers the first error the system gave a write, since the stream
// contract reports a short write only by its count and the writer's own exception does not say why.
class TFileReplacement::TTemporaryStream : public THandleStream {
 public:
  explicit TTemporaryStream(int AHandle) : THandleStream(AHandle) {}
  ~TTemporaryStream() override {
    if (FHandle >= 0) ::close(FHandle);
  }
  Int64 Write(const void* Buffer, Int64 Count) override {
    errno = 0;
    const Int64 done = THandleStream::Write(Buffer, Count);
    if (done < Count) Remember(errno);
    return done;
  }
  void SetSize(Int64 NewSize) override {
    errno = 0;
    try {
      THandleStream::SetSize(NewSize);
    } catch (const EStreamError&) {
      Remember(errno);
      throw;
    }
  }
  // 0, or the error of the close: on some file systems a write is refused only there.
  int CloseHandle() {
    const int handle = FHandle;
    FHandle = -1;
    return ::close(handle) == 0 ? 0 : errno;
  }
  int Error() const { return FError; }

 private:
  void Remember(int Error) {
    if (FError == 0) FError = Error != 0 ? Error : EIO;
  }
  int FError = 0;
};

namespace {
std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : Path.substr(0, slash);
}

// The temporary's name: hidden, beside the target, after it (a leftover from a crash says whose it was),
// the target's name cut on a character boundary so the whole stays within one name's limit (255 bytes).
std::string TemporaryFileName(const std::string& Target, std::mt19937& Random) {
  constexpr size_t kMaxBase = 200;
  const size_t slash = Target.find_last_of('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t length = Target.size() - start;
  if (length > kMaxBase) {
    length = kMaxBase;
    while (length > 0 && (static_cast<unsigned char>(Target[start + length]) & 0xC0) == 0x80) --length;
  }
  char tag[16];
  std::snprintf(tag, sizeof tag, ".%08x.tmp", static_cast<unsigned>(Random()));
  return Target.substr(0, start) + "." + Target.substr(start, length) + tag;
}
}  // namespace

TFileReplacement::TFileReplacement(const String& FileName) : FFileName(FileName), FTarget(OsName(FileName)) {
  struct stat st {};
  bool exists = ::lstat(FTarget.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // The link stays a link: the file it names is the one replaced.
    // A dangling one keeps st saying "link" and is written through below, as a create would.
    if (char* real = ::realpath(FTarget.c_str(), nullptr)) {
      FTarget = real;
      std::free(real);
      exists = ::stat(FTarget.c_str(), &st) == 0;
    }
  }
  if (exists && !S_ISREG(st.st_mode)) {
    FStream = std::make_unique<TFileStream>(FileName, fmCreate);
    return;
  }
  if (exists) {
    // What a create in place would have been refused, the replacement is refused too.
    const int probe = ::open(FTarget.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
      const bool denied = SlotHeld(probe, kDeniesRead) || SlotHeld(probe, kDeniesWrite);
      ::close(probe);
      if (denied) throw EFCreateError(CannotCreateText(FileName, InUseText(FileName)), InUse(FileName));
    }
    if (::faccessat(AT_FDCWD, FTarget.c_str(), W_OK, AT_EACCESS) != 0) RaiseCreate(FileName, errno);
  }
  thread_local std::mt19937 random{std::random_device{}()};
  int handle = -1;
  for (int attempt = 0; attempt < 64 && handle < 0; ++attempt) {
    FTemporary = TemporaryFileName(FTarget, random);
    handle = ::open(FTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0 && errno != EEXIST) break;
  }
  if (handle < 0) {
    const int error = errno;
    FTemporary.clear();
    RaiseCreate(FileName, error);
  }
  FStream = std::make_unique<TTemporaryStream>(handle);
  if (exists) {
    // Best effort: a file the caller does not own keeps its owner only where the system allows it.
    ::fchmod(handle, st.st_mode & 07777);
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      const int ignored = ::fchown(handle, st.st_uid, st.st_gid);
      (void)ignored;
    }
  }
}

TFileReplacement::~TFileReplacement() {
  if (!FCommitted) Discard();
}

TStream& TFileReplacement::Stream() {
  if (!FStream) throw EFCreateError(CannotCreateText(FFileName, u"The file is already closed"));
  return *FStream;
}

String TFileReplacement::TemporaryName() const { return FTemporary.empty() ? FFileName : UTF8ToString(FTemporary); }

void TFileReplacement::Discard() noexcept {
  FStream.reset();
  if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
  FTemporary.clear();
}

void TFileReplacement::Fail(int Error, const String& Summary) {
  Discard();
  TFailureCause cause = SystemFailure(Error, FFileName);
  cause.Summary = Summary;
  throw EFCreateError(CannotCreateText(FFileName, OsErrorText(Error)), std::move(cause));
}

bool TFileReplacement::WriteFailed() const {
  return !FTemporary.empty() && FStream && !FNamed && static_cast<TTemporaryStream&>(*FStream).Error() != 0;
}

void TFileReplacement::RaiseWriteFailure(const String& Said) {
  if (!WriteFailed()) return;
  const int error = static_cast<TTemporaryStream&>(*FStream).Error();
  // What the writer said of it goes along, in its own words for a user: given, or the exception in
  // flight's.
  String said = Said;
  if (said.empty())
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const EWriteError& e) {
        // The stream's own "Stream write error" says no more than the system's refusal does.
        if (e.Message() != msg::SWriteError) said = e.Cause().Kind != TFailureKind::fkNone ? e.Cause().Summary : e.Message();
      } catch (const Exception& e) {
        said = e.Cause().Kind != TFailureKind::fkNone ? e.Cause().Summary : e.Message();
      } catch (...) {
      }
    }
  Fail(error, said);
}

void TFileReplacement::Write(const std::function<void(TStream&)>& Writer) {
  try {
    Writer(Stream());
  } catch (...) {
    RaiseWriteFailure();
    throw;
  }
}

void TFileReplacement::WriteNamed(const std::function<void(const String& FileName)>& Writer) {
  if (FNamed || FPrepared || FCommitted) throw EFCreateError(CannotCreateText(FFileName, u"The file is already closed"));
  const String name = TemporaryName();
  // The writer opens the file itself (and may replace it whole in its turn): this handle is not needed.
  if (!FTemporary.empty()) {
    if (const int error = static_cast<TTemporaryStream&>(*FStream).CloseHandle(); error != 0) Fail(error);
  }
  FStream.reset();
  FNamed = true;
  try {
    Writer(name);
  } catch (Exception& e) {
    // The temporary is this file to the writer's caller.
    if (!FTemporary.empty() && e.Cause().FileName == name) {
      TFailureCause cause = e.Cause();
      cause.FileName = FFileName;
      e.SetCause(std::move(cause));
    }
    throw;
  }
}

void TFileReplacement::Prepare() {
  if (FPrepared || FCommitted) return;
  if (FTemporary.empty()) {  // written in place
    FStream.reset();
    FPrepared = true;
    return;
  }
  if (FNamed) {
    // The writer may have left it unsynced (written in place, not replaced whole).
    const int handle = ::open(FTemporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) Fail(errno);
    const int error = ::fsync(handle) == 0 ? 0 : errno;
    ::close(handle);
    if (error != 0) Fail(error);
  } else {
    if (!FStream) throw EFCreateError(CannotCreateText(FFileName, u"The file is already closed"));
    auto& file = static_cast<TTemporaryStream&>(*FStream);
    if (file.Error() != 0) Fail(file.Error());
    if (::fsync(file.Handle()) != 0) Fail(errno);
    if (const int error = file.CloseHandle(); error != 0) Fail(error);
    FStream.reset();
  }
  FPrepared = true;
}

namespace {
// The rename itself reaches the disk with the folder. A file system that cannot sync a folder says
// EINVAL: there is nothing more to do on it. 0 or the error.
int SyncFolder(const std::string& Folder) {
  const int folder = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  const int error = ::fsync(folder) == 0 ? 0 : errno;
  ::close(folder);
  return error == EINVAL ? 0 : error;
}
}  // namespace

void TFileReplacement::Commit() {
  if (FCommitted) return;
  Prepare();
  if (FTemporary.empty()) {
    FCommitted = true;
    return;
  }
  if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) Fail(errno);
  FCommitted = true;
  FTemporary.clear();
  if (const int error = SyncFolder(FolderOf(FTarget)); error != 0)
    throw EFCreateError(CannotCreateText(FFileName, OsErrorText(error)), SystemFailure(error, FFileName));
}

void CommitReplacements(std::span<TFileReplacement* const> Files) {
  // Every new file whole and on the disk first: what fails for lack of room fails here, while every
  // old file still stands.
  for (TFileReplacement* file : Files) file->Prepare();
  // Each old file is exchanged with its new one, so that it stays at hand (at the temporary's name)
  // until every new file stands: a later name that cannot be taken puts the earlier old files back.
  // Exchanged: the old file waits at the temporary's name. Created: there was no old file. Replaced: a
  // file system that cannot exchange two names took the plain rename, and the old file is gone.
  enum class TPut { Exchanged, Created, Replaced };
  std::vector<TPut> put;
  put.reserve(Files.size());
  for (std::size_t i = 0; i < Files.size(); ++i) {
    TFileReplacement& file = *Files[i];
    if (file.FTemporary.empty()) {  // written in place: it stands already
      put.push_back(TPut::Replaced);
      continue;
    }
    const char* from = file.FTemporary.c_str();
    const char* to = file.FTarget.c_str();
    int error = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
    TPut how = TPut::Exchanged;
    if (error == ENOENT || error == EINVAL || error == ENOSYS || error == ENOTSUP) {
      how = error == ENOENT ? TPut::Created : TPut::Replaced;
      error = ::rename(from, to) == 0 ? 0 : errno;
    }
    if (error != 0) {
      for (std::size_t j = i; j-- > 0;) {
        TFileReplacement& back = *Files[j];
        if (back.FTemporary.empty()) continue;
        if (put[j] == TPut::Exchanged)
          ::renameat2(AT_FDCWD, back.FTemporary.c_str(), AT_FDCWD, back.FTarget.c_str(), RENAME_EXCHANGE);
        else if (put[j] == TPut::Created)
          ::rename(back.FTarget.c_str(), back.FTemporary.c_str());
      }
      for (TFileReplacement* other : Files)
        if (other != &file) other->Discard();
      file.Fail(error);
    }
    put.push_back(how);
  }
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < Files.size(); ++i) {
    TFileReplacement& file = *Files[i];
    file.FCommitted = true;
    if (file.FTemporary.empty()) continue;
    if (put[i] == TPut::Exchanged) ::unlink(file.FTemporary.c_str());  // the old file
    file.FTemporary.clear();
    const std::string folder = FolderOf(file.FTarget);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::string& folder : folders)
    if (const int error = SyncFolder(folder); error != 0) {
      const String& name = Files.front()->FFileName;
      throw EFCreateError(CannotCreateText(name, OsErrorText(error)), SystemFailure(error, name));
    }
}

void SaveFileReplacing(const String& FileName, const std::function<void(TStream&)>& Write) {
  TFileReplacement file(FileName);
  file.Write(Write);
  file.Commit();
}

bool FileExists(const String& FileName) {
  struct stat st {};
  return ::stat(OsName(FileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TFailureCause NotAFileCause(const String& FileName) {
  struct stat st {};
  if (::stat(OsName(FileName).c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    return SystemFailure(error, FileName);
  }
  TFailureKind kind = TFailureKind::fkNotRegular;
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) kind = TFailureKind::fkFolder;
  else if (S_ISFIFO(st.st_mode)) kind = TFailureKind::fkPipe;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) kind = TFailureKind::fkDevice;
  else if (S_ISSOCK(st.st_mode)) kind = TFailureKind::fkSocket;
  return {kind, 0, FileName, String()};
}

String NotAFileReason(const String& FileName) {
  const TFailureCause cause = NotAFileCause(FileName);
  switch (cause.Kind) {
    case TFailureKind::fkNone: return {};
    case TFailureKind::fkSystem: return OsErrorText(cause.SystemError);
    case TFailureKind::fkFolder: return u"Is a folder, not a regular file";
    case TFailureKind::fkPipe: return u"Is a named pipe, not a regular file";
    case TFailureKind::fkDevice: return u"Is a device, not a regular file";
    case TFailureKind::fkSocket: return u"Is a socket, not a regular file";
    default: return u"Is not a regular file";
  }
}

void RequireFileOrNothing(const String& FileName, bool Create) {
  TFailureCause cause = NotAFileCause(FileName);
  if (cause.Kind == TFailureKind::fkNone) return;
  const String reason = NotAFileReason(FileName);
  if (Create) throw EFCreateError(CannotCreateText(FileName, reason), std::move(cause));
  throw EFOpenError(CannotOpenText(FileName, reason), std::move(cause));
}

bool DirectoryExists(const String& Directory) {
  struct stat st {};
  return ::stat(OsName(Directory).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const String& Dir) {
  if (Dir.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(OsName(ExcludeTrailingPathDelimiter(Dir))), ec);
  return DirectoryExists(Dir);
}

bool DeleteFile(const String& FileName) { return ::unlink(OsName(FileName).c_str()) == 0; }

bool RenameFile(const String& OldName, const String& NewName) {
  return ::rename(OsName(OldName).c_str(), OsName(NewName).c_str()) == 0;
}

namespace {
size_t LastDelimiter(const String& S) {
  const size_t p = S.find_last_of(u"/");
  return p;
}
}  // namespace

String ChangeFileExt(const String& FileName, const String& Extension) {
  const size_t slash = LastDelimiter(FileName);
  const size_t dot = FileName.find_last_of(u'.');
  if (dot == String::npos || (slash != String::npos && dot < slash)) return FileName + Extension;
  return FileName.substr(0, dot) + Extension;
}

String ExtractFilePath(const String& FileName) {
  const size_t slash = LastDelimiter(FileName);
  return slash == String::npos ? String() : FileName.substr(0, slash + 1);
}

String ExtractFileName(const String& FileName) {
  const size_t slash = LastDelimiter(FileName);
  return slash == String::npos ? FileName : FileName.substr(slash + 1);
}

String ExtractFileExt(const String& FileName) {
  const size_t slash = LastDelimiter(FileName);
  const size_t dot = FileName.find_last_of(u'.');
  if (dot == String::npos || (slash != String::npos && dot < slash)) return String();
  return FileName.substr(dot);
}

String IncludeTrailingPathDelimiter(const String& S) {
  if (!S.empty() && S.back() == PathDelim) return S;
  return S + PathDelim;
}

String ExcludeTrailingPathDelimiter(const String& S) {
  if (S.size() > 1 && S.back() == PathDelim) return S.substr(0, S.size() - 1);
  return S;
}

String ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return IncludeTrailingPathDelimiter(UTF8ToString(std::filesystem::current_path().string()));
  return IncludeTrailingPathDelimiter(UTF8ToString(exe.parent_path().string()));
}
