#pragma once
// Cases that act as another user (chown, setpriv), make device nodes or mount need root; run
// by an ordinary user they skip with one line saying why, and the rest of the suite runs.

#include <gtest/gtest.h>
#include <unistd.h>

#define TELK_NEEDS_ROOT(why) \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: " << (why)
