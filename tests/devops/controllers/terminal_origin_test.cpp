// The terminal's origin check.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "devops/controllers/terminal.h"

namespace devops::controllers {
namespace {

// Passes a table of Origin and Host pairs, with CORS on or off, through CheckOrigin and compares
// each verdict with the expected one.
TEST(CheckOriginTest, AcceptsNoOriginTheSameHostOrAnyWithCors) {
    struct Case {
        std::string_view name;
        // nullopt stands for a request without the header, which is accepted; an empty string is a
        // header that is present but empty, and is refused.
        std::optional<std::string_view> origin;
        std::string_view host;
        bool cors, want;
    };
    constexpr Case kCases[] = {
        {"no origin", std::nullopt, "console:8080", false, true},
        {"same host and port", "http://console:8080", "console:8080", false, true},
        {"letter case ignored", "https://Console.Example:8080", "console.EXAMPLE:8080", false,
         true},
        {"path and query ignored", "http://console:8080/x?y#z", "console:8080", false, true},
        {"user info ignored", "http://u:p@console:8080", "console:8080", false, true},
        {"other port", "http://console:8081", "console:8080", false, false},
        {"port missing", "http://console", "console:8080", false, false},
        {"other host", "http://evil.example", "console:8080", false, false},
        {"null origin", "null", "console:8080", false, false},
        {"empty origin", "", "console:8080", false, false},
        {"no scheme", "console:8080", "console:8080", false, false},
        {"foreign with cors", "http://evil.example", "console:8080", true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckOrigin(c.origin, c.host, c.cors), c.want);
    }
}

}  // namespace
}  // namespace devops::controllers
