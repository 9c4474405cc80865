// The session API the web terminal builds on: a shell with a pseudo-terminal on the shared
// connection, output through a sink, window changes, the non-waiting place; plus SFTP and the
// console terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/biz/biz_error.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/sftp_client.h"
#include "devops/machine/ssh/ssh_session.h"
#include "support/ssh_server.h"
#include "tests/support/eventually.h"
#include "tests/support/value_and_error.h"

namespace devops::machine {
namespace {

using tests::support::SharedSshd;

// What a terminal collects: the sink appends under its own lock.
struct Collected {
    std::mutex mu;
    std::string bytes;

    // The sink captures this, so a Collected must stay alive and in place for as long as a session
    // may still deliver into it. The stream argument is ignored: stdout and stderr land in one
    // string in the order they arrive.
    OutputSink Sink() {
        return [this](std::string_view b, OutputStream) {
            std::lock_guard lk(mu);
            bytes.append(b);
            return true;
        };
    }
    // Gives a copy made under the lock, so a caller can search it while the sink goes on
    // appending.
    std::string Text() {
        std::lock_guard lk(mu);
        return bytes;
    }
};

// Counts newlines as wc -l does, so a last line without one is left out on both sides of the
// comparison in the SFTP test.
std::size_t linesIn(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Polls until the collected output holds want (the shell answers at its own pace).
bool waitForOutput(Collected& out, std::string_view want) {
    // Each poll searches everything collected so far, so text that arrived split over two
    // deliveries is still found.
    return tests::support::Eventually([&] { return out.Text().find(want) != std::string::npos; },
                                      std::chrono::seconds(20), std::chrono::milliseconds(5));
}

class ShellSessionTest : public testing::Test {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so no test sees cli_ while it is still
    // null.
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        const auto& server = SharedSshd();
        models::Machine m;
        m.Ip = server.Host();
        m.Port = server.Port();
        m.Username = server.User();
        m.Password = server.Password();
        cli_ = std::make_unique<Cli>(m, tests::support::CliSettingsFor(server.KnownHostsPath()));
    }

    // Takes a place on the connection without waiting and starts a shell in it. Gives null when no
    // session could be had, so callers must check it before use; a failed pty or shell request is
    // recorded as a test failure but still returns the session.
    std::shared_ptr<SshSession> openShell(Collected& out, int cols, int rows) {
        auto [session, err] =
            testing::ValueAndError(cli_->GetSession(SessionAcquire::FailWhenFull));
        EXPECT_FALSE(err) << err->Message();
        if (!session) {
            return nullptr;
        }
        // Set before the shell is requested, so that its first output is collected too.
        session->SetOutputSink(out.Sink());
        EXPECT_FALSE(session->RequestPty("xterm", cols, rows).has_error());
        EXPECT_FALSE(session->RequestShell().has_error());
        return session;
    }

    std::unique_ptr<Cli> cli_;
};

TEST_F(ShellSessionTest, ShellRunsOnAPtyAndFollowsWindowChanges) {
    Collected out;
    auto shell = openShell(out, 120, 30);
    ASSERT_TRUE(shell);
    // stty prints rows before columns: a window of 120 columns by 30 rows reads "30 120". The
    // terminal's echo of this input cannot satisfy the searches, as it holds $TERM and no numbers.
    ASSERT_FALSE(shell->Write("echo TERM=$TERM; stty size\n").has_error());
    // The first size must be seen before the window changes; otherwise the shell might run the
    // first stty only after the change and never print the old size.
    ASSERT_TRUE(waitForOutput(out, "30 120")) << out.Text();
    ASSERT_FALSE(shell->ChangeWindow(100, 40).has_error());
    ASSERT_FALSE(shell->Write("stty size; exit 7\n").has_error());
    // The exit in the last command ends the shell. Only after this wait are the text and the exit
    // status read, so both are final.
    shell->WaitClosed();
    std::string text = out.Text();
    EXPECT_NE(text.find("TERM=xterm"), std::string::npos) << text;
    EXPECT_NE(text.find("30 120"), std::string::npos) << text;
    EXPECT_NE(text.find("40 100"), std::string::npos) << text;
    EXPECT_EQ(shell->ExitStatus(), 7);
    shell->Close();
    EXPECT_TRUE(shell->Write("x").has_error());
}

TEST_F(ShellSessionTest, ClosingEndsTheShellAndFreesItsPlace) {
    Collected out;
    auto shell = openShell(out, 80, 24);
    ASSERT_TRUE(shell);
    EXPECT_FALSE(shell->IsClosed());
    shell->Close();
    EXPECT_TRUE(shell->IsClosed());
    EXPECT_TRUE(shell->Write("echo never\n").has_error());
    shell->WaitClosed();  // returns at once
    // Uses the same Cli, which shows that closing the session ended only that shell and not the
    // client's ability to run commands.
    auto [out2, err] = testing::ValueAndError(cli_->Run("echo still-usable"));
    ASSERT_FALSE(err) << err->Message();
    EXPECT_EQ(out2, "still-usable\n");
}

TEST_F(ShellSessionTest, TerminalBeyondTheCapFailsWhileCommandsWait) {
    // Fill all ten places of the connection with shells.
    std::vector<Collected> outs(10);
    // Declared after outs and so destroyed before it: the sinks point into outs, which has to
    // outlive the sessions held here.
    std::vector<std::shared_ptr<SshSession>> shells;
    for (auto& out : outs) {
        shells.push_back(openShell(out, 80, 24));
        ASSERT_TRUE(shells.back());
    }
    auto [refused, err] = testing::ValueAndError(cli_->GetSession(SessionAcquire::FailWhenFull));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(err);

    // A command waits for a place instead of failing; closing a shell lets it run.
    std::pair<std::string, std::optional<base::biz::Error>> result;
    // result is written by this thread and read only after the join, so it needs no lock.
    std::thread command([&] { result = testing::ValueAndError(cli_->Run("echo waited")); });
    shells.front()->Close();
    command.join();
    ASSERT_FALSE(result.second) << result.second->Message();
    EXPECT_EQ(result.first, "waited\n");
}

TEST_F(ShellSessionTest, SftpWritesAndReadsFiles) {
    auto sftp = cli_->GetSftpCli();
    ASSERT_TRUE(sftp);
    std::string data;
    // Numbered lines make a lost, repeated or misplaced block show up in the comparison, which one
    // repeated byte would hide. The size goes past three times kMaxPacket by at least 17 bytes, so
    // the data is not a whole number of full packets by design of the loop's limit alone.
    for (int i = 0; data.size() < 3 * SftpClient::kMaxPacket + 17; ++i) {
        data += "line " + std::to_string(i) + "\n";
    }
    // Test processes running at the same time share the user's home.
    std::string path = SharedSshd().Home() + "/sftp-probe-" + std::to_string(getpid()) + ".txt";
    ASSERT_FALSE(sftp->WriteFile(path, data).has_error());
    auto [back, err] = testing::ValueAndError(sftp->ReadFile(path));
    ASSERT_FALSE(err) << err->Message();
    EXPECT_EQ(back, data);
    EXPECT_TRUE(testing::ValueAndError(sftp->ReadFile(path + ".missing")).second);
    // Commands keep running beside the SFTP client.
    EXPECT_EQ(testing::ValueAndError(cli_->Run("cat " + path + " | wc -l")).first,
              std::to_string(linesIn(data)) + "\n");
    (void)cli_->Run("rm -f " + path);
}

TEST_F(ShellSessionTest, SftpOfAnUnreachableMachineIsABusinessError) {
    models::Machine m;
    m.Ip = "127.0.0.1";
    m.Port = tests::support::FreePort();
    Cli unreachable(m, tests::support::CliSettingsFor(""));
    try {
        // This call reports failure by throwing, unlike Run and GetSession, which return their
        // error; coming back normally is therefore the failure here.
        unreachable.GetSftpCli();
        ADD_FAILURE() << "no error";
    } catch (const base::biz::BizError& e) {
        // rfind with position 0 can match only at the start, so 0 means that the text begins with
        // this prefix.
        EXPECT_EQ(e.Error().rfind("连接ssh失败：", 0), 0u) << e.Error();
    }
}

// Runs RunTerminal with a pseudo-terminal of cols x rows as this process's standard input.
base::biz::Expected<> runOnConsole(Cli& cli, const std::string& shell, int cols, int rows,
                                   std::ostream& out, std::ostream& err) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        return base::biz::Error("openpty failed");
    }
    // Standard input belongs to the whole process, so the original is kept and put back whether
    // RunTerminal gave a result or an error.
    int savedStdin = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    auto result = cli.RunTerminal(shell, out, err);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    close(slave);
    // The master stays open until RunTerminal has returned, since closing it earlier would hang up
    // the terminal that stands in for standard input.
    close(master);
    return result;
}

TEST_F(ShellSessionTest, RunTerminalUsesTheConsoleSize) {
    std::ostringstream out, err;
    // The size comes from the pseudo-terminal on standard input: 90 columns and 33 rows must
    // arrive at the remote stty as "33 90".
    auto result = runOnConsole(*cli_, "echo TERM=$TERM; stty size", 90, 33, out, err);
    ASSERT_FALSE(result.has_error()) << result.error().Message();
    EXPECT_NE(out.str().find("TERM=xterm-256color"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("33 90"), std::string::npos) << out.str();

    std::ostringstream out2, err2;
    // A remote shell that ends with a status other than zero comes back as an error.
    EXPECT_TRUE(runOnConsole(*cli_, "exit 4", 80, 24, out2, err2).has_error());
}

}  // namespace
}  // namespace devops::machine
