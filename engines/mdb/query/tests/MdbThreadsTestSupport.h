// What the tests that run several Mdb sessions on threads of their own share: the threads' run, and a
// shorter lock wait for the tables whose refusals they allow.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/String.h"

// Runs Body(i) on Count threads at once; an exception on a thread fails the test with its message.
inline void MdbRunThreads(int Count, const std::function<void(int)>& Body) {
  std::vector<std::string> Failures(static_cast<std::size_t>(Count));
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
    });
  for (std::thread& T : Threads) T.join();
  for (int i = 0; i < Count; ++i) EXPECT_EQ(Failures[static_cast<std::size_t>(i)], "") << "thread " << i;
}

// Shortens the wait for the locks of Table (of the default session's memory database): a refusal, a
// result the cases allow, then costs little time.
inline void MdbShortenLockWait(const char16_t* Table, std::uint32_t Ms) {
  TMdbTable T(nullptr);
  T.SetTableName(Table);
  T.Open();
  auto* C = dynamic_cast<TMdbLocalCursor*>(T.Handle());
  auto* Data = C != nullptr ? dynamic_cast<TMdbAdvancedTableData*>(C->TableData()) : nullptr;
  ASSERT_NE(Data, nullptr);
  Data->LockManager()->SetMaxWaitLockTime(Ms);
  T.Close();
}
