// The engine-facing half of the main window: the Append/Insert runs and the five timed save, load and
// empty operations, each driven through the dataset's row in the engine table.
#include "app/Unit1.h"

#include <sys/stat.h>

#include "app/FailureText.h"
#include "platform/classes/Files.h"
#include "platform/db/DB.h"
#include "platform/rtl/Format.h"

// ---- Append and Insert runs ----

void TForm1::AppendOrInsertRows(TObject* Sender, TDataSet* DataSet) {
  // Outside the clock: the busy cursor, and at the end the input made during the run dropped.
  const TBusyScope busy;
  auto* control = dynamic_cast<TControl*>(Sender);
  // A caption that already shows an earlier time still names its operation first.
  const bool append = control != nullptr && control->Caption().find(u"Append") != String::npos;
  const int count = append ? seAppend->Value() : seInsert->Value();

  const TEngineRow* row = EngineRowOf(DataSet);
  // The clock covers all an engine does for the run, its own start of a batch (or the opening of its
  // table) included: no column has work done for it before the clock starts.
  StartTiming(Sender);
  std::exception_ptr failure;
  bool begun = false;
  try {
    if (row != nullptr && row->BeginRows != nullptr) row->BeginRows(DataSet);
    else if (DataSet != nullptr) DataSet->DisableControls();
    begun = true;
    if (DataSet != nullptr) {
      const TBenchmarkFields fields(*DataSet);
      for (int i = 1; i <= count - 1; ++i) {
        if (append) DataSet->Append();
        else DataSet->Insert();
        FillBenchmarkRow(fields, i + 1);
        DataSet->Post();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Ending the batch or re-enabling controls is timed; whatever fails, the caption and the button are
  // restored, and the first failure is the one passed on.
  try {
    if (begun) {
      if (row != nullptr && row->EndRows != nullptr) row->EndRows(DataSet);
      else if (DataSet != nullptr) DataSet->EnableControls();
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  StopTiming(Sender);
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    RethrowAsColumnFailure(append ? u"Append" : u"Insert", DataSet != nullptr ? DataSet->ClassName() : String(), {});
  }
}

// ---- the five timed operations ----

namespace {

// The data file and its archive are regular files or nothing at all. Anything else in their place (a
// folder, a pipe) is refused for what it is before anything is read or written (RequireFileOrNothing):
// it is no data file never saved, and a pipe written into or read from would hold the window until
// something opened its other end.

// Runs Steps between StartTiming and StopTiming; StopTiming runs also when Steps raises. The run is
// busy (TBusyScope) around the clock, not inside it. Steps keeps Step on what it is doing to which file
// or stream, so that a failure's box says it along with Operation and the column.
template <class TSteps>
void Timed(TForm1& Form, TObject* Sender, const char16_t* Operation, const TDataSet* DataSet, TSteps&& Steps) {
  const TBusyScope busy;
  Form.StartTiming(Sender);
  TColumnStep step;
  try {
    Steps(step);
  } catch (...) {
    Form.StopTiming(Sender);
    RethrowAsColumnFailure(Operation, DataSet != nullptr ? DataSet->ClassName() : String(), step);
  }
  Form.StopTiming(Sender);
}

// Runs Read, which reads the source Step names; when it fails on a source that was empty (Empty()
// tells, asked only then: a read that goes through costs nothing more), Step says so.
template <class TEmpty, class TRead>
void ReadingSource(TColumnStep& Step, TEmpty&& Empty, TRead&& Read) {
  try {
    Read();
  } catch (...) {
    if (Empty()) Step.Empty = true;
    throw;
  }
}

// Whether FileName is a regular file of no bytes, for ReadingSource.
auto IsEmptyFile(const String& FileName) {
  return [FileName] {
    struct stat st {};
    return ::stat(StringToUTF8(FileName).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  };
}

const char16_t kLoad[] = u"load";
const char16_t kWrite[] = u"write";
const char16_t kExtract[] = u"extract the archive";
const char16_t kWriteArchive[] = u"write the archive";
const char16_t kArchive[] = u"the archive";

}  // namespace

void TForm1::SaveEngineToFile(TObject* Sender, TDataSet* DataSet) {
  Timed(*this, Sender, u"SaveToFile", DataSet, [&](TColumnStep& step) {
    if (DataSet == nullptr) return;
    const String name = DataFileName(DataSet);
    const String zip = ChangeFileExt(name, u".zip");
    const bool compress = chkCompressionDecompressionFile->Checked();
    step = FileStep(kWrite, name);
    RequireFileOrNothing(name, true);
    if (compress) {
      step = FileStep(kWriteArchive, zip, kArchive);
      RequireFileOrNothing(zip, true);
    }
    const TEngineRow* row = EngineRowOf(DataSet);
    if (row == nullptr) return;
    // Every engine's save replaces its file whole: the old data file stays until the new one is
    // complete, so a save that fails part-way (a full disk, a file-size limit) keeps it.
    step = FileStep(kWrite, name);
    if (!compress) {
      row->SaveToFile(DataSet, name);
      return;
    }
    // The data file and its archive belong together: both are made beside the old ones (the engine
    // saves into the new data file's temporary, which the archive is made from), and they take their
    // names only once both are whole. A save that fails at any step keeps both old files.
    TFileReplacement data(name);
    data.WriteNamed([&](const String& Staged) { row->SaveToFile(DataSet, Staged); });
    step = FileStep(kWriteArchive, zip, kArchive);
    TFileReplacement archive(zip);
    archive.Write([&](TStream& Archive) { WriteZipCompanion(Archive, data.TemporaryName(), ExtractFileName(name)); });
    TFileReplacement* const both[] = {&data, &archive};
    CommitReplacements(both);
  });
}

void TForm1::SaveEngineToStream(TObject* Sender, TDataSet* DataSet, TMemoryStream* Stream) {
  Timed(*this, Sender, u"SaveToStream", DataSet, [&](TColumnStep& step) {
    if (DataSet == nullptr) return;
    step = StreamStep(kWrite);
    Stream->SetSize(0);
    if (const TEngineRow* row = EngineRowOf(DataSet)) row->SaveToStream(DataSet, Stream);
  });
}

void TForm1::EmptyEngine(TObject* Sender, TDataSet* DataSet) {
  Timed(*this, Sender, u"EmptyDataSet", DataSet, [&](TColumnStep&) {
    if (const TEngineRow* row = EngineRowOf(DataSet)) row->EmptyDataSet(DataSet);
  });
}

void TForm1::LoadEngineFromFile(TObject* Sender, TDataSet* DataSet) {
  Timed(*this, Sender, u"LoadFromFile", DataSet, [&](TColumnStep& step) {
    if (DataSet == nullptr) return;
    const String name = DataFileName(DataSet);
    // The unzip writes the data file and the load reads it.
    step = FileStep(kLoad, name);
    RequireFileOrNothing(name, false);
    if (chkCompressionDecompressionFile->Checked()) {
      const String zip = ChangeFileExt(name, u".zip");
      step = FileStep(kExtract, zip, kArchive);
      ReadingSource(step, IsEmptyFile(zip), [&] { UnzipDataFile(zip); });
      step = FileStep(kLoad, name);
    }
    // A data file never saved loads nothing.
    if (!FileExists(name)) return;
    if (const TEngineRow* row = EngineRowOf(DataSet))
      ReadingSource(step, IsEmptyFile(name), [&] { row->LoadFromFile(DataSet, name); });
  });
}

void TForm1::LoadEngineFromStream(TObject* Sender, TDataSet* DataSet, TMemoryStream* Stream) {
  Timed(*this, Sender, u"LoadFromStream", DataSet, [&](TColumnStep& step) {
    if (DataSet == nullptr) return;
    step = StreamStep(kLoad);
    Stream->SetPosition(0);
    if (const TEngineRow* row = EngineRowOf(DataSet))
      ReadingSource(step, [&] { return Stream->Size() == 0; }, [&] { row->LoadFromStream(DataSet, Stream); });
  });
}
