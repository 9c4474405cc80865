#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Field checks of the management endpoints; each raises a 400 BizError naming the field.
namespace devops::controllers {

// The text without blanks (spaces, tabs, line ends) at both ends.
std::string TrimBlanks(std::string_view text);

// Whether text is a host name (letters, digits, '-' and '.', labels of at most 63 characters
// that neither begin nor end with '-'), an IPv4 address or an IPv6 address, with no port and
// no blanks. A name made of digits and dots only must be a valid IPv4 address.
bool IsHostAddress(std::string_view text);

// The characters of a UTF-8 text.
std::size_t CharCount(std::string_view text);

// Raises "<field>不能含有控制字符" when text holds NUL or another control character (C0, DEL
// or C1).
void RequireNoControlChars(std::string_view text, std::string_view field);
// Raises "<field>前后不能有空白" when text begins or ends with a blank.
void RequireNoBlanksAround(std::string_view text, std::string_view field);
// Raises "<field>不能是链路本地地址" when text is an IPv4 address in 169.254.0.0/16 or an IPv6
// address in fe80::/10 (an IPv4-mapped one too), unless allowed (server.allow-link-local).
void RequireNotLinkLocal(std::string_view text, bool allowed, std::string_view field);

// Raises "<field>过长" when text holds more than maxChars characters (UTF-8).
void RequireMaxLength(std::string_view text, std::size_t maxChars, std::string_view field);
// Raises "<field>不能为空" when text is empty.
void RequireText(std::string_view text, std::string_view field);
// Raises "<field>必须在1-65535之间" unless 1 <= port <= 65535.
void RequirePort(std::int64_t port, std::string_view field);
// Raises "<field>格式错误" unless IsHostAddress(text).
void RequireHostAddress(std::string_view text, std::string_view field);

}  // namespace devops::controllers
