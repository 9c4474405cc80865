// The client cache with machines behind a jump host, against real sshd processes: the inner
// machine listens on 127.0.0.2 and is reached over direct-tcpip channels of the jump host's
// one connection. Each connection behind the jump holds one place of it for as long as it is
// open, whatever it carries (commands, terminals, SFTP).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/model/mysql/mysql_pool.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/ssh/sftp_client.h"
#include "devops/machine/ssh/ssh_session.h"
#include "devops/models/jump_host.h"
#include "support/mariadb_server.h"
#include "support/ssh_server.h"
#include "tests/support/eventually.h"
#include "tests/support/value_and_error.h"

namespace devops::machine {
namespace {

using namespace std::chrono_literals;
using tests::support::Eventually;
using tests::support::InsertMachine;
using tests::support::SshServer;

SshServer& jumpSshd() {
    static SshServer sshd;
    return sshd;
}

SshServer& innerSshd() {
    static SshServer sshd(tests::support::SshdOptions{.ListenHost = "127.0.0.2"});
    return sshd;
}

class JumpCacheTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        db_ = tests::support::OpenTestAppDb();
        auto settings = tests::support::CliSettingsFor(jumpSshd().WriteFile(
            "known_hosts_jump_cache",
            jumpSshd().KnownHostsLine() + "\n" + innerSshd().KnownHostsLine() + "\n"));
        // Two places per connection, and a short wait for one, so that a full jump shows.
        settings->MaxSessions = 2;
        settings->SessionWait = 1s;
        cache_ = std::make_unique<ClientCache>(*db_, settings);
        jump_ = InsertMachine(jumpSshd());
    }

    // A new machine row for the inner sshd, behind the jump host.
    std::uint64_t behindJump() {
        const auto id = InsertMachine(innerSshd());
        EXPECT_FALSE(models::SetJumpOfMachine(*db_, id, jump_).has_error());
        return id;
    }

    std::shared_ptr<Cli> cliOf(std::uint64_t id) {
        auto [cli, err] = testing::ValueAndError(cache_->GetCli(id));
        EXPECT_FALSE(err) << err->Message();
        return cli;
    }

    std::int64_t jumpPlacesInUse() const {
        auto jump = cache_->Get(jump_);
        return jump ? jump->ChannelsInUse() : -1;
    }

    std::shared_ptr<base::model::MysqlPool> db_;
    std::unique_ptr<ClientCache> cache_;
    std::uint64_t jump_ = 0;
};

TEST_F(JumpCacheTest, EachConnectionBehindTheJumpHoldsOneOfItsPlacesUntilClosed) {
    const auto first = behindJump();
    const auto second = behindJump();
    auto firstCli = cliOf(first);
    ASSERT_TRUE(firstCli);
    EXPECT_EQ(jumpPlacesInUse(), 1);

    // Sessions of the inner connection run inside its one tunnel: they take the inner
    // connection's places, not the jump's.
    std::vector<std::shared_ptr<SshSession>> held;
    for (int i = 0; i < 2; ++i) {
        auto [session, err] = testing::ValueAndError(firstCli->GetSession());
        ASSERT_FALSE(err) << err->Message();
        held.push_back(session);
    }
    EXPECT_EQ(firstCli->ChannelsInUse(), 2);
    EXPECT_EQ(jumpPlacesInUse(), 1);
    held.clear();

    ASSERT_TRUE(cliOf(second));
    EXPECT_EQ(jumpPlacesInUse(), 2);
    // The jump's own command finds no place left.
    auto [out, busy] = testing::ValueAndError(cache_->Get(jump_)->Run("echo jump"));
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->Message().starts_with(kMachineBusy)) << busy->Message();

    // A closed inner connection gives its place back once the jump host confirms the close.
    cache_->DropCli(first);
    EXPECT_TRUE(Eventually([&] { return jumpPlacesInUse() == 1; })) << jumpPlacesInUse();
    EXPECT_EQ(testing::ValueAndError(cache_->Get(jump_)->Run("echo jump")).first, "jump\n");
    EXPECT_EQ(testing::ValueAndError(cliOf(second)->Run("echo second")).first, "second\n");
}

TEST_F(JumpCacheTest, FilesGoBothWaysOverSftpThroughTheJumpHost) {
    auto cli = cliOf(behindJump());
    ASSERT_TRUE(cli);
    // Several SFTP packets and more than one channel window of the tunnel.
    std::string data;
    for (int i = 0; data.size() < 512 * 1024; ++i) {
        data += "line " + std::to_string(i) + " of a file sent through the jump host\n";
    }
    const std::string path = innerSshd().Home() + "/through-jump-" + std::to_string(jump_);
    auto sftp = cli->GetSftpCli();
    ASSERT_TRUE(sftp);
    EXPECT_EQ(jumpPlacesInUse(), 1);
    ASSERT_FALSE(sftp->WriteFile(path, data).has_error());
    std::stringstream onDisk;
    onDisk << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(onDisk.str(), data);

    auto [back, err] = testing::ValueAndError(sftp->ReadFile(path));
    ASSERT_FALSE(err) << err->Message();
    EXPECT_EQ(back, data);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace devops::machine
