// What the tests that run several Mdb sessions on threads of their own share: the threads' run, and a
// shorter lock wait for the tables whose refusals they allow.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/String.h"
#include "platform/sys/testing/TestWaits.h"

// How long a run of threads may take before it counts as hung. Far above what any case needs, even
// under ThreadSanitizer; a wait for ever among the threads ends the test binary at this bound instead
// of stalling CI.
inline constexpr std::chrono::seconds kMdbThreadsBound{180};

// Runs Body(i) on Count threads at once; an exception on a thread fails the test with its message.
// Threads still running after Bound wait for each other (or for a lock nothing gives back): they can
// be neither joined nor stopped, so the binary ends there, naming the test.
inline void MdbRunThreads(int Count, const std::function<void(int)>& Body,
                          std::chrono::seconds Bound = kMdbThreadsBound) {
  std::vector<std::string> Failures(static_cast<std::size_t>(Count));
  std::mutex Lock;
  std::condition_variable Finished;
  int Running = Count;
  std::vector<std::thread> Threads;
  for (int i = 0; i < Count; ++i)
    Threads.emplace_back([&, i] {
      try {
        Body(i);
      } catch (const Exception& E) {
        Failures[static_cast<std::size_t>(i)] = StringToUTF8(E.Message());
      } catch (const std::exception& E) {
        Failures[static_cast<std::size_t>(i)] = E.what();
      }
      const std::lock_guard<std::mutex> G(Lock);
      --Running;
      Finished.notify_all();
    });
  {
    std::unique_lock<std::mutex> G(Lock);
    if (!Finished.wait_for(G, Bound, [&] { return Running == 0; }))
      testwaits::EndHung(std::to_string(Running) + " of " + std::to_string(Count) + " threads still running after " +
                         std::to_string(Bound.count()) + " s: they wait for ever");
  }
  for (std::thread& T : Threads) T.join();
  for (int i = 0; i < Count; ++i) EXPECT_EQ(Failures[static_cast<std::size_t>(i)], "") << "thread " << i;
}

// Where two threads stand in a case that needs one to wait for the other: each step is reached once,
// in order, and a wait that is not met within a bound fails the thread instead of hanging.
class TStages {
 public:
  void Reach(int Stage) { FNow = Stage; }
  void WaitFor(int Stage) const {
    if (!testwaits::Until([&] { return FNow.load() >= Stage; }, std::chrono::seconds(20)))
      throw std::runtime_error("the other thread did not come");
  }

 private:
  std::atomic<int> FNow{0};
};

// The shared table data of Table (of the default session's memory database).
inline TMdbAdvancedTableData* MdbSharedTableData(const char16_t* Table) {
  TMdbTable T(nullptr);
  T.SetTableName(Table);
  T.Open();
  auto* C = dynamic_cast<TMdbLocalCursor*>(T.Handle());
  auto* Data = C != nullptr ? dynamic_cast<TMdbAdvancedTableData*>(C->TableData()) : nullptr;
  T.Close();
  return Data;
}

// Shortens the wait for the locks of Table (of the default session's memory database): a refusal, a
// result the cases allow, then costs little time.
inline void MdbShortenLockWait(const char16_t* Table, std::uint32_t Ms) {
  TMdbAdvancedTableData* Data = MdbSharedTableData(Table);
  ASSERT_NE(Data, nullptr);
  Data->LockManager()->SetMaxWaitLockTime(Ms);
}
