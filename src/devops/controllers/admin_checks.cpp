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

std::size_t CharCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void RequireMaxLength(std::string_view text, std::size_t maxChars, std::string_view field) {
    base::biz::IsTrue(CharCount(text) <= maxChars, fmt::format("{}过长", field));
}

void RequireNoControlChars(std::string_view text, std::string_view field) {
    bool control = false;
    for (std::size_t i = 0; i < text.size() && !control; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080..U+009F: 0xC2 followed by 0x80..0x9F in UTF-8.
        control =
            c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F);
    }
    base::biz::IsTrue(!control, fmt::format("{}不能含有控制字符", field));
}

void RequireNoBlanksAround(std::string_view text, std::string_view field) {
    base::biz::IsTrue(TrimBlanks(text).size() == text.size(),
                      fmt::format("{}前后不能有空白", field));
}

void RequireNotLinkLocal(std::string_view text, bool allowed, std::string_view field) {
    if (allowed) {
        return;
    }
    std::string copy(text);
    unsigned char v4[4];
    unsigned char v6[16];
    bool linkLocal = false;
    if (::inet_pton(AF_INET, copy.c_str(), v4) == 1) {
        linkLocal = v4[0] == 169 && v4[1] == 254;
    } else if (::inet_pton(AF_INET6, copy.c_str(), v6) == 1) {
        const bool mapped = std::all_of(v6, v6 + 10, [](unsigned char b) { return b == 0; }) &&
                            v6[10] == 0xFF && v6[11] == 0xFF;
        linkLocal =
            (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) || (mapped && v6[12] == 169 && v6[13] == 254);
    }
    base::biz::IsTrue(!linkLocal, fmt::format("{}不能是链路本地地址", field));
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
