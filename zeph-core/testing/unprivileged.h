// Runs part of a test where file modes bind (tests only): in a process of its own that, when
// the tests run as root (who reads every file whatever its mode), first gives up root for the
// unprivileged user and group 65534 ("nobody"). Everything the body needs it makes itself,
// and removes before it returns: the process ends without running destructors.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "testing/fresh_process.h"

namespace zeph_testing {

inline void expect_unprivileged(const std::function<void()>& body) {
  expect_in_fresh_process([&] {
    if (::geteuid() == 0) {
      constexpr gid_t kNobody = 65534;
      ASSERT_EQ(::setgroups(0, nullptr), 0);
      ASSERT_EQ(::setgid(kNobody), 0);
      ASSERT_EQ(::setuid(kNobody), 0);
    }
    body();
  });
}

}  // namespace zeph_testing
