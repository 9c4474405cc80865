/*
 * Scans the host key of a real sshd and holds the result against what ssh-keygen prints for the
 * same key file, so the expected fingerprint comes from OpenSSH and not from the code under test.
 * The scan's verdict on known hosts is driven by files written for each case, and its failures by
 * a closed port and a silent one. The fixture skips these tests where sshd cannot be used.
 */
#include "devops/machine/ssh/host_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "support/silent_listener.h"
#include "support/ssh_server.h"
#include "support/test_env.h"

namespace devops::machine {
namespace {

using tests::support::SharedSshd;
using tests::support::SshServer;

// The first line ssh-keygen prints for command, e.g. "256 SHA256:... comment (ED25519)".
std::string firstLineOf(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        // Only the first line is read, up to 511 characters. A command that prints nothing leaves
        // the result empty instead of failing here.
        if (fgets(buf, sizeof(buf), p) != nullptr) {
            out = buf;
        }
        pclose(p);
    }
    return out;
}

// The fingerprint field of `ssh-keygen -lf file`.
std::string keygenFingerprint(const std::string& file) {
    // From "256 SHA256:abc comment (ED25519)" the first read takes 256 and the second SHA256:abc.
    // With stderr dropped, a failed ssh-keygen gives an empty fingerprint.
    std::istringstream in(firstLineOf("ssh-keygen -lf " + file + " 2>/dev/null"));
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
}

class HostKeyTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            // A skip raised in SetUp also keeps the test body from running.
            GTEST_SKIP() << *why;
        }
    }
};

TEST_F(HostKeyTest, FingerprintAndTypeAreThoseOpenSshPrints) {
    const SshServer& server = SharedSshd();
    auto key = ScanHostKey(server.Host(), server.Port(), server.KnownHostsPath());
    ASSERT_FALSE(key.has_error()) << key.error().Message();
    EXPECT_EQ(key->Type, "ssh-ed25519");
    std::string want = keygenFingerprint(server.Dir() + "/host_ed25519.pub");
    // Tells a failed ssh-keygen run, which yields an empty string, apart from a wrong fingerprint.
    ASSERT_TRUE(want.starts_with("SHA256:")) << want;
    EXPECT_EQ(key->Fingerprint, want);
    EXPECT_EQ(key->KnownHostsLine, server.KnownHostsLine());
}

TEST_F(HostKeyTest, StatusAgainstTheKnownHostsFile) {
    const SshServer& server = SharedSshd();
    // The server's own key under port 1: the text up to the first space, the address, is replaced
    // and the key type and key are kept. A right key listed for another address must not count as
    // known.
    const std::string otherAddress =
        "[127.0.0.1]:1 " + server.KnownHostsLine().substr(server.KnownHostsLine().find(' ') + 1);
    struct Case {
        std::string name, knownHosts;
        KnownHostStatus want;
    };
    const Case cases[] = {
        {"listed", server.KnownHostsPath(), KnownHostStatus::Same},
        {"another key", server.WriteFile("hk_other_key", server.OtherKeyLine() + "\n"),
         KnownHostStatus::Different},
        {"other address only", server.WriteFile("hk_other_address", otherAddress + "\n"),
         KnownHostStatus::None},
        {"empty file", server.WriteFile("hk_empty", ""), KnownHostStatus::None},
        {"no such file", server.Dir() + "/hk-no-such-file", KnownHostStatus::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = ScanHostKey(server.Host(), server.Port(), c.knownHosts);
        ASSERT_FALSE(key.has_error()) << key.error().Message();
        EXPECT_EQ(KnownHostStatusName(key->Known), KnownHostStatusName(c.want));
        // The fingerprint is reported whatever the known hosts file says, even when the key
        // differs from the listed one.
        EXPECT_EQ(key->Fingerprint, keygenFingerprint(server.Dir() + "/host_ed25519.pub"));
    }
}

TEST_F(HostKeyTest, AClosedPortIsUnavailableAndASilentOneATimeout) {
    tests::support::SilentListener silent;
    struct Case {
        std::string name;
        int port;
        base::biz::ErrorCode want;
    };
    const Case cases[] = {
        {"closed", tests::support::FreePort(), base::biz::ErrorCode::Unavailable},
        {"silent", silent.Port(), base::biz::ErrorCode::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The one second limit is what ends the scan of the silent port; the closed one has to
        // fail as Unavailable, not as a timeout.
        auto key = ScanHostKey("127.0.0.1", c.port, SharedSshd().KnownHostsPath(),
                               std::chrono::seconds(1));
        ASSERT_TRUE(key.has_error());
        EXPECT_EQ(key.error().Kind(), c.want) << key.error().Message();
        EXPECT_NE(key.error().Message().find("connect to 127.0.0.1:"), std::string::npos);
    }
}

}  // namespace
}  // namespace devops::machine
