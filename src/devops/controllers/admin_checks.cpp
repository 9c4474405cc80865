/*
 * Holds the text, port and address checks shared by the management handlers. The Require functions
 * return nothing and raise through IsTrue with the field's name in the message, so handlers call
 * them one after another and the first failure ends the request. They do not trim, so callers run
 * TrimBlanks first where blanks should not count.
 */
#include "devops/controllers/admin_checks.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/biz/assert.h"

namespace devops::controllers {
namespace {

// The cast matters: std::isalnum is undefined for negative values, which a plain char holds for
// UTF-8 bytes.
bool isLabelChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }

bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    std::string_view rest = text;
    while (true) {
        auto dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        // For "a.b." the labels are "a", "b" and then an empty rest with no dot left, which is
        // accepted. "a..b" meets an empty label that still has a dot after it and is refused.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), isLabelChar)) {
            // One final dot (a fully qualified name) is allowed.
            return label.empty() && dot == std::string_view::npos && rest.size() != text.size();
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        rest = rest.substr(dot + 1);
    }
}

bool isIp(std::string_view text, int family) {
    // inet_pton needs a terminated string, which a string_view does not promise. The 16 bytes fit
    // an IPv6 address, the larger of the two results.
    std::string copy(text);
    unsigned char buffer[16];
    return ::inet_pton(family, copy.c_str(), buffer) == 1;
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1));
}

bool IsHostAddress(std::string_view text) {
    if (isIp(text, AF_INET) || isIp(text, AF_INET6)) {
        return true;
    }
    const bool numeric = std::all_of(text.begin(), text.end(), [](char c) {
        return c == '.' || std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    return !numeric && isHostName(text);
}

void RequireMaxLength(std::string_view text, std::size_t maxChars, std::string_view field) {
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), one per character:
    // "用户" has 6 bytes but counts as 2.
    const auto chars = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    base::biz::IsTrue(chars <= maxChars, fmt::format("{}过长", field));
}

void RequireText(std::string_view text, std::string_view field) {
    base::biz::IsTrue(!text.empty(), fmt::format("{}不能为空", field));
}

void RequirePort(std::int64_t port, std::string_view field) {
    base::biz::IsTrue(port >= 1 && port <= 65535, fmt::format("{}必须在1-65535之间", field));
}

void RequireHostAddress(std::string_view text, std::string_view field) {
    base::biz::IsTrue(IsHostAddress(text), fmt::format("{}格式错误", field));
}

}  // namespace devops::controllers
