// Files and folders: the file stream and the file-name helpers. Names are UTF-16 and go to the OS as
// UTF-8; an 8-bit name holds bytes of the system code page and is decoded first.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/classes/Streams.h"

inline constexpr Word fmCreate = 0xFF00;
inline constexpr Word fmOpenRead = 0x0000;
inline constexpr Word fmOpenWrite = 0x0001;
inline constexpr Word fmOpenReadWrite = 0x0002;
inline constexpr Word fmShareExclusive = 0x0010;
inline constexpr Word fmShareDenyWrite = 0x0020;
inline constexpr Word fmShareDenyRead = 0x0030;
inline constexpr Word fmShareDenyNone = 0x0040;

class THandleStream : public TStream {
  VELLUM_CLASS(THandleStream)
 public:
  explicit THandleStream(int AHandle) : FHandle(AHandle) {}
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  void SetSize(Int64 NewSize) override;
  int Handle() const { return FHandle; }

 protected:
  int FHandle = -1;
};

// fmCreate replaces the file; fmOpenRead with fmShareDenyWrite keeps other writers out while it is open.
// Failures raise EFCreateError / EFOpenError naming the file.
//
// Share modes are kept among the file streams of all processes on this machine: each open holds shared
// byte-range locks (open-file-description locks, far past the end of the file) that say "has read
// access", "has write access", "denies read", "denies write", and an open is refused when it conflicts
// with one already held. fmShareCompat (0) denies nothing. Other programs that take no such locks are
// not kept out.
inline constexpr Word fmShareCompat = 0x0000;

class TFileStream : public THandleStream {
  VELLUM_CLASS(TFileStream)
 public:
  TFileStream(const String& AFileName, Word Mode);
  // An 8-bit name holds bytes of the system code page; it is decoded before it goes to the OS.
  TFileStream(const AnsiString& AFileName, Word Mode);
  ~TFileStream() override;
  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
};

// A file replaced whole or not at all. The bytes go to a temporary file beside the target (".name.XXXXXX"
// in the same folder, so the rename stays on one file system); Commit flushes it to the disk, renames it
// over the target and syncs the folder, so that after a crash the name holds either the old file or the
// new one, never a mix. Destroyed without a Commit, or when anything fails, the temporary is removed and
// the old file is left as it was.
//
// - Every failure raises EFCreateError naming the target and the system's reason ("Cannot create file
//   "…". File too large"), its cause (Exception::Cause) the system's error number and the target; a
//   write the system refused wins over what the writer raised because of it, whose words go along as
//   the cause's summary.
// - A replaced file keeps its permissions (and, where allowed, its owner). A symbolic link is followed:
//   the file it points to is replaced and the link stays. A target that is not a regular file (a device,
//   a pipe) cannot be replaced: it is written in place, as a plain create would.
// - The share modes of TFileStream hold: a file another stream opened denying writes or reads is not
//   replaced; neither is one the caller may not write.
// - Several files that belong together are put in place by CommitReplacements: all, or none.
class TFileReplacement {
 public:
  explicit TFileReplacement(const String& FileName);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  TStream& Stream();
  // Runs Writer on Stream(); a write the system refused is raised as said above.
  void Write(const std::function<void(TStream&)>& Writer);
  // For a writer that takes a file name, not a stream: Writer makes the new file at the name it is
  // given (the temporary's; it may replace that file whole in its turn). Stream() is closed from then
  // on. A failure whose cause names the temporary is said of the target.
  void WriteNamed(const std::function<void(const String& FileName)>& Writer);
  // The name the new file is made at: the temporary's, or the target's when it is written in place.
  String TemporaryName() const;
  // Everything of a Commit that can fail for want of room: the new file flushed to the disk and
  // closed. The old file still stands.
  void Prepare();
  void Commit();
  // Raises the failure the system reported for a write, if any, with Said (or, inside a catch block
  // around the writing, what the exception in flight says) as its summary; returns otherwise, for the
  // caller to raise its own.
  void RaiseWriteFailure(const String& Said = String());
  // True when the system refused a write into the new file (RaiseWriteFailure would raise).
  bool WriteFailed() const;

 private:
  friend void CommitReplacements(std::span<TFileReplacement* const> Files);
  class TTemporaryStream;
  [[noreturn]] void Fail(int Error, const String& Summary = String());
  void Discard() noexcept;
  String FFileName;
  std::string FTarget;
  std::string FTemporary;  // empty when the target is written in place
  std::unique_ptr<THandleStream> FStream;
  bool FNamed = false;     // the writer wrote the temporary by its name
  bool FPrepared = false;
  bool FCommitted = false;
};

// Puts every one of Files in place, or none: each is prepared first (a failure there keeps every old
// file), then each takes its name in turn, its old file kept aside until the last has taken its name;
// a name that cannot be taken puts the files already placed back to their old ones. (A file system that
// cannot exchange two names, or a target that did not exist, gives a plain rename, which has no old file
// to put back.) Raises as Commit does, the files not committed removed.
void CommitReplacements(std::span<TFileReplacement* const> Files);

// Replaces FileName with the bytes Write puts into the stream it is given (TFileReplacement).
void SaveFileReplacing(const String& FileName, const std::function<void(TStream&)>& Write);

// The cause of the system's refusal, with error number Error, of a call on FileName (fkSystem).
TFailureCause SystemFailure(int Error, const String& FileName);
// What stands at FileName when it is no regular file (fkFolder, fkPipe, fkDevice, fkSocket,
// fkNotRegular), or why the name could not be looked at (fkSystem); Kind fkNone for a regular file and
// for a name that stands for nothing (no such file, or a folder of its path missing). Nothing is
// opened: a pipe opened to find out would wait for a writer.
TFailureCause NotAFileCause(const String& FileName);

// True for a regular file (a symbolic link to one included).
bool FileExists(const String& FileName);
// Why FileName cannot be read or written as a file although something stands at that name: "Is a
// folder, not a regular file", "Is a named pipe, not a regular file" (a device, a socket), or the
// system's reason the name could not be looked at ("Permission denied", "Too many levels of symbolic
// links"). Empty for a regular file and for a name that stands for nothing (no such file, or a folder
// of its path missing), which FileExists tells apart. Nothing is opened: a pipe opened to find out
// would wait for a writer.
String NotAFileReason(const String& FileName);
// Refuses, before anything is read or written, a name where something other than a regular file stands
// (NotAFileCause): EFCreateError when the file was to be made (Create), else EFOpenError, naming the file
// and NotAFileReason. Returns for a regular file and for nothing at all.
void RequireFileOrNothing(const String& FileName, bool Create);
bool DirectoryExists(const String& Directory);
bool ForceDirectories(const String& Dir);
bool DeleteFile(const String& FileName);
bool RenameFile(const String& OldName, const String& NewName);
String ChangeFileExt(const String& FileName, const String& Extension);
String ExtractFilePath(const String& FileName);
String ExtractFileName(const String& FileName);
String ExtractFileExt(const String& FileName);
String IncludeTrailingPathDelimiter(const String& S);
String ExcludeTrailingPathDelimiter(const String& S);
// The folder of the running executable, with its trailing delimiter.
String ExecutableFolder();
inline constexpr char16_t PathDelim = u'/';
