// How a test waits for what another thread does: every wait has a bound, so that a fault fails the
// test, or ends the test binary naming it, instead of stalling the run (no CTest timeout stands behind
// a test). Header only, on the standard library and the test framework, for the tests of any module
// that run threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace testwaits {

// Far above what any step of a test waits for, even under ThreadSanitizer on a loaded machine.
inline constexpr std::chrono::milliseconds kBound{60000};

// Looks at Reached at once and then every millisecond until it holds, at most for Bound: whether it
// held. The looks leave the processor to the threads that are to make it hold.
template <class F>
bool Until(F&& Reached, std::chrono::milliseconds Bound = kBound) {
  const auto Deadline = std::chrono::steady_clock::now() + Bound;
  while (!Reached()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Ends the test binary with What, naming the running test: a thread left inside the code under test
// can be neither joined nor stopped, and a wait for it would stall the whole run.
[[noreturn]] inline void EndHung(const std::string& What) {
  const ::testing::TestInfo* T = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "%s.%s: %s\n", T != nullptr ? T->test_suite_name() : "?", T != nullptr ? T->name() : "?",
               What.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

// Until; when Reached has not held within Bound, the binary ends (EndHung) saying that What did not
// come. For a wait whose other side may be stuck inside the code under test.
template <class F>
void UntilOrEnd(F&& Reached, const char* What, std::chrono::milliseconds Bound = kBound) {
  if (!Until(Reached, Bound)) EndHung(std::string(What) + " did not come within " + std::to_string(Bound.count()) + " ms");
}

// Runs Action when the scope it is made in ends, however it ends: a thread tells the others it is done
// (or one fewer is at work) also when a check or a statement of its throws.
template <class F>
class TOnExit {
 public:
  explicit TOnExit(F Action) : FAction(std::move(Action)) {}
  ~TOnExit() { FAction(); }
  TOnExit(const TOnExit&) = delete;
  TOnExit& operator=(const TOnExit&) = delete;

 private:
  F FAction;
};

}  // namespace testwaits
