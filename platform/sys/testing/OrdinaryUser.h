// How a test meets permissions as a user would: root is let through every permission, so a test of a
// refused read or write takes, while this lives, the effective ids of an ordinary user (the real ones
// stay, to come back). Header only, on the C library, for the tests of any module.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace testusers {

// Acting() is false where the switch was refused (a root without the right to take other ids).
class TAsAnOrdinaryUser {
 public:
  TAsAnOrdinaryUser() {
    if (::geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    if (::setegid(kNobody) != 0) return;
    if (::seteuid(kNobody) != 0) {
      [[maybe_unused]] const int back = ::setegid(0);
      return;
    }
    FSwitched = true;
  }
  ~TAsAnOrdinaryUser() {
    if (!FSwitched) return;
    [[maybe_unused]] const int user = ::seteuid(0);
    [[maybe_unused]] const int group = ::setegid(0);
  }
  TAsAnOrdinaryUser(const TAsAnOrdinaryUser&) = delete;
  TAsAnOrdinaryUser& operator=(const TAsAnOrdinaryUser&) = delete;
  bool Acting() const { return FSwitched || ::geteuid() != 0; }

 private:
  bool FSwitched = false;
};

}  // namespace testusers
