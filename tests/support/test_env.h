#pragma once

#include <string>
#include <string_view>

namespace tests::support {

// A loopback TCP port that was free a moment ago (bound to port 0, read back, released).
// Throws std::runtime_error when no socket can be bound.
int FreePort();

// A new directory /tmp/<prefix>-XXXXXX; throws std::runtime_error when it cannot be made.
std::string MakeTempDir(std::string_view prefix);

// Whether the environment asks to keep the fixtures' directories (OPSCONSOLE_KEEP_TEST_DIRS=1).
bool KeepTestDirs();

}  // namespace tests::support
