#pragma once

// A plain HTTP/1.1 client for the integration tests: one request on a fresh connection.
//
//   auto answer = tests::support::HttpFetch(port, "POST", "/api/accounts/login",
//                                           R"({"username":"a","password":"b"})");
//   answer.Status, answer.Header("Content-Type"), answer.Body
//   HttpFetch(port, "GET", "/api/accounts", {}, {{"Authorization", token}})
//
// A body without a Content-Type header in `headers` is sent as "application/json".
// Throws std::runtime_error when the exchange fails (connection refused, broken answer, no
// answer within 30 seconds).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tests::support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
    int Status = 0;
    HttpHeaders Headers;
    std::string Body;

    // The first value of a header, name compared ignoring case.
    std::optional<std::string> Header(std::string_view name) const;
};

HttpAnswer HttpFetch(int port, std::string_view method, std::string_view target,
                     std::string_view body = {}, const HttpHeaders& headers = {});

}  // namespace tests::support
