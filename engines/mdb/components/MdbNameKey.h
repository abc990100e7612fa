// A session's or a database component's name as the session list and the session lock compare it:
// letter case ignored by the locale's rules, as AnsiSameText compares the names (8-bit, in the system
// code page). The key is made once, where the name is set or asked for, outside every lock: a look-up
// under one of those process-wide locks then compares bytes, a few steps a name, where collating the
// texts there kept every other thread waiting for the lock.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/String.h"

class TMdbNameKey {
 public:
  TMdbNameKey() = default;
  explicit TMdbNameKey(const AnsiString& Name);
  // Equal exactly when AnsiSameText takes the two names for one.
  bool operator==(const TMdbNameKey& Other) const = default;

 private:
  std::vector<std::uint8_t> FBytes;
};
