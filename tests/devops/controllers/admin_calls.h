#pragma once

// What the controller tests that manage machines share: sshds started on first use, and JSON
// calls made as the administrator "boss" (account 1), with a look into their envelopes.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace tests::controllers {

// A started sshd, for a function-local static that keeps it for the whole run.
inline std::unique_ptr<tests::support::SshServer> StartedSshd(
    tests::support::SshdOptions options = {}) {
    auto sshd = std::make_unique<tests::support::SshServer>(std::move(options));
    sshd->Start();
    return sshd;
}

// Sends body (none when null) as account 1 "boss" with a token signed by tokenKey; gives the
// answer's envelope.
inline boost::json::object CallAsBoss(tests::support::ServerProcess& server,
                                      std::string_view tokenKey, std::string_view method,
                                      const std::string& path, const boost::json::value& body) {
    auto answer = server.Fetch(method, path, body.is_null() ? "" : boost::json::serialize(body),
                               {{"Authorization", tests::support::TestToken(1, "boss", tokenKey)},
                                {"Content-Type", "application/json"}});
    return boost::json::parse(answer.Body).as_object();
}

inline std::string MsgOf(const boost::json::object& envelope) {
    return boost::json::value_to<std::string>(envelope.at("msg"));
}

// The id a successful create answered with.
inline std::uint64_t IdOf(const boost::json::object& envelope) {
    EXPECT_EQ(MsgOf(envelope), "success") << boost::json::serialize(envelope);
    return envelope.at("data").at("id").to_number<std::uint64_t>();
}

}  // namespace tests::controllers
