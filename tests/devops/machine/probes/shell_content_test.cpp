/*
 * Checks when script texts are read from the work directory and when they come from memory. Each
 * test uses a fresh directory and a fresh ShellScripts, then changes the file between two calls to
 * see which text comes back.
 */
#include "devops/machine/probes/shell_content.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/biz/failure.h"
#include "devops/machine/work_dir.h"

namespace devops::machine {
namespace {

using testing_support::ScopedWorkDir;

void writeScript(const ScopedWorkDir& dir, const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the next read.
    std::ofstream(dir.ShellDir() / (name + ".sh"), std::ios::trunc) << text;
}

TEST(ShellContent, FirstUseReadsTheFileLaterUsesDoNot) {
    ScopedWorkDir dir;
    ShellScripts scripts;
    writeScript(dir, "cache_probe", "echo one\n");
    EXPECT_EQ(scripts.getShellContent("cache_probe"), "echo one\n");
    // With the file gone, the second call can succeed only from memory.
    std::filesystem::remove(dir.ShellDir() / "cache_probe.sh");
    EXPECT_EQ(scripts.getShellContent("cache_probe"), "echo one\n");
}

TEST(ShellContent, EmptyFileIsReadAgain) {
    ScopedWorkDir dir;
    ShellScripts scripts;
    writeScript(dir, "empty_probe", "");
    EXPECT_EQ(scripts.getShellContent("empty_probe"), "");
    // An empty text does not count as cached, so a script filled in later is picked up.
    writeScript(dir, "empty_probe", "echo two\n");
    EXPECT_EQ(scripts.getShellContent("empty_probe"), "echo two\n");
}

TEST(ShellContent, MissingFileFailsAndIsNotCached) {
    ScopedWorkDir dir;
    ShellScripts scripts;
    EXPECT_THROW(scripts.getShellContent("late_probe"), base::biz::Failure);
    writeScript(dir, "late_probe", "echo three\n");
    EXPECT_EQ(scripts.getShellContent("late_probe"), "echo three\n");
}

}  // namespace
}  // namespace devops::machine
