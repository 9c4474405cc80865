/*
 * Checks the command line parser without starting a process. ParseCmdLine returns a variant:
 * either the parameters to go on with, or the text and status to exit with. The tables cover both
 * outcomes, and the version test ties the printed release to the default version of App.
 */
#include "base/config/cmd_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/config/config.h"
#include "base/config/version.h"

namespace base::config {
namespace {

// Relative paths are expected to be resolved against this directory, so the wanted values are
// built from it at run time.
std::string cwd() { return std::filesystem::current_path().string(); }

TEST(CmdLine, ReadsTheConfigurationPathInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // Relative paths come back absolute and normalized: "./a/../b.yml" becomes the working
    // directory plus "/b.yml". When -e is repeated the last one wins.
    const Case kCases[] = {
        {{"prog"}, cwd() + "/config.yml"},
        {{"prog", "-e", "/etc/ops.yml"}, "/etc/ops.yml"},
        {{"prog", "-e=/etc/ops.yml"}, "/etc/ops.yml"},
        {{"prog", "--e", "/etc/ops.yml"}, "/etc/ops.yml"},
        {{"prog", "--e=/etc/ops.yml"}, "/etc/ops.yml"},
        {{"prog", "-e", "relative/x.yml"}, cwd() + "/relative/x.yml"},
        {{"prog", "-e", "./a/../b.yml"}, cwd() + "/b.yml"},
        {{"prog", "-e", "/a.yml", "-e", "/b.yml"}, "/b.yml"},
        // Options end at the first other argument, or at "--"; the rest is ignored.
        {{"prog", "-e", "/a.yml", "extra", "-x"}, "/a.yml"},
        {{"prog", "--", "-e", "/a.yml"}, cwd() + "/config.yml"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto parsed = ParseCmdLine(c.args);
        // A fatal check, because std::get below throws when the variant holds the other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<CmdConfigParam>(parsed));
        EXPECT_EQ(std::get<CmdConfigParam>(parsed).ConfigFilePath, c.want);
    }
}

TEST(CmdLine, HelpAndBadOptionsEndTheProcess) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string_view firstLine;
    };
    // Status 0 is for help that was asked for, 2 for a bad option. Two leading dashes are reported
    // as one, so "--port=80" is named "-port", whereas three dashes are a syntax error and are
    // quoted as typed.
    const Case kCases[] = {
        {{"prog", "-h"}, 0, "Usage of prog:"},
        {{"prog", "-help"}, 0, "Usage of prog:"},
        {{"prog", "--help"}, 0, "Usage of prog:"},
        {{"prog", "-x"}, 2, "flag provided but not defined: -x"},
        {{"prog", "--port=80"}, 2, "flag provided but not defined: -port"},
        {{"prog", "-e"}, 2, "flag needs an argument: -e"},
        {{"prog", "---e", "x"}, 2, "bad flag syntax: ---e"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto parsed = ParseCmdLine(c.args);
        ASSERT_TRUE(std::holds_alternative<CmdExit>(parsed));
        const auto& exit = std::get<CmdExit>(parsed);
        EXPECT_EQ(exit.status, c.status);
        // Only the text before the first newline is compared, since the usage follows it.
        EXPECT_EQ(exit.output.substr(0, exit.output.find('\n')), c.firstLine);
        // Every one of them shows the usage: the option, its help text and its default.
        EXPECT_NE(exit.output.find("-e string"), std::string::npos);
        EXPECT_NE(exit.output.find("配置文件路径，默认为工作目录下的 config.yml"),
                  std::string::npos);
        EXPECT_NE(exit.output.find("(default \"./config.yml\")"), std::string::npos);
    }
}

// The release's version, from VERSION: also what the start-up line's app.version defaults to.
TEST(CmdLine, VersionPrintsTheReleaseAndEndsTheProcess) {
    for (const char* flag : {"-version", "--version"}) {
        SCOPED_TRACE(flag);
        auto parsed = ParseCmdLine({"prog", flag});
        ASSERT_TRUE(std::holds_alternative<CmdExit>(parsed));
        const auto& exit = std::get<CmdExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.output, "opsconsole " + std::string(ProgramVersion()) + "\n");
    }
    EXPECT_FALSE(ProgramVersion().empty());
    // An empty version falls back to the release. Setting one afterwards replaces it, which gives
    // "[ops:2.0]".
    App app{"ops", ""};
    EXPECT_EQ(app.GetAppInfo(), "[ops:" + std::string(ProgramVersion()) + "]");
    app.Version = "2.0";
    EXPECT_EQ(app.GetAppInfo(), "[ops:2.0]");
}

}  // namespace
}  // namespace base::config
