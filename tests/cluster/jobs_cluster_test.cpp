// A fleet job started through one instance, cancelled through a second and followed through a
// third, each on its own Galera node: the cancel reaches the running instance through the job's
// row, and the third instance's events follow the rows to the end.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <thread>

#include "tests/cluster/cluster_checks.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/cluster_instances.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/local_server.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using tests::cluster::Eventually;
using tests::support::ClusterInstances;
using tests::support::GaleraCluster;
using tests::support::SharedGaleraCluster;

// Starts a job over two machine rows that point at the same SSH server, waits until both commands
// run, opens the event stream in a second thread and cancels the job. Instance 0 starts it, 1
// cancels it and 2 is watched, so no step can lean on the memory of the instance before it. The
// stream is examined after the follower has ended, when its text is complete.
constexpr std::string_view kDb = "opsconsole_cluster_jobs";

class ClusterJobs : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }

    // Drops the HTTP status and returns the parsed envelope, so callers check "code" and "data"; a
    // body that is not JSON throws.
    json::value call(ClusterInstances& instances, std::size_t i, std::string_view method,
                     const std::string& target, const std::string& body = {}) {
        auto answer = instances.At(i).Fetch(
            method, target, body,
            {{"Authorization", token_}, {"Content-Type", "application/json"}});
        return json::parse(answer.Body);
    }

    const std::string token_ = tests::support::TestToken(1, "fleet", ClusterInstances::kTokenKey);
};

TEST_F(ClusterJobs, AJobIsCancelledAndFollowedThroughOtherInstances) {
    GaleraCluster& cluster = SharedGaleraCluster();
    auto& sshd = tests::support::SharedSshd();
    cluster.CreateDatabase(kDb, tests::support::Schema::Load);
    std::string rows;
    // Builds one VALUES list, "(7, ... 'fleet-7' ...), (8, ... 'fleet-8' ...)"; the comma is put
    // in front of a row once rows is no longer empty. The two differ in id and name alone.
    for (int id : {7, 8}) {
        rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(id) +
                ", UTC_TIMESTAMP(), 'fleet-" + std::to_string(id) + "', '" + sshd.Host() + "', '" +
                sshd.User() + "', '" + sshd.Password() + "', " + std::to_string(sshd.Port()) + ")";
    }
    cluster.Node(0).ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES " +
            rows,
        kDb);
    ClusterInstances instances(cluster, kDb, "known-hosts: \"" + sshd.KnownHostsPath() + "\"\n");

    // Sleeping 20 s keeps the commands running well past the 5 s allowed for the cancel, so the
    // job can't reach its end by itself first.
    auto made =
        call(instances, 0, "POST", "/api/jobs", R"({"machines":[7,8],"command":"sleep 20"})");
    ASSERT_EQ(made.at("code"), 200) << json::serialize(made);
    const std::string job = "/api/jobs/" + std::to_string(made.at("data").at("id").as_int64());
    // Both machines have to be running before the cancel, so that it must stop live commands and
    // not just drop waiting ones.
    ASSERT_TRUE(Eventually(
        [&] { return call(instances, 1, "GET", job).at("data").at("counts").at("running") == 2; }));

    std::string stream;
    // ReadToEnd blocks until the stream closes, hence the separate thread. It alone writes stream,
    // and the main thread reads it after join(), so no lock is needed.
    std::thread follower([&] {
        tests::support::RawConnection conn(instances.At(2).Port());
        conn.Send("GET " + job + "/events HTTP/1.1\r\nHost: t\r\nAuthorization: " + token_ +
                  "\r\n\r\n");
        stream = conn.ReadToEnd();
    });
    // This answer confirms the request, not the outcome; the state is polled separately through
    // instance 2.
    EXPECT_EQ(json::serialize(call(instances, 1, "POST", job + "/cancel")),
              R"({"code":200,"msg":"success","data":null})");
    EXPECT_TRUE(Eventually(
        [&] { return call(instances, 2, "GET", job).at("data").at("state") == "cancelled"; }, 5s));
    follower.join();
    EXPECT_NE(stream.find(R"("machineId":7,"machineName":"fleet-7","state":"cancelled")"),
              std::string::npos)
        << stream;
    // The last event carries the job's final state, here checked with its exact event-stream
    // framing.
    EXPECT_NE(stream.find("event: end\ndata: {\"state\":\"cancelled\"}"), std::string::npos);
}

}  // namespace
