#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::ctx {

// Base64url (RFC 4648, URL and filename safe alphabet) without "=" padding.
std::string Base64UrlEncode(std::string_view bytes);

// Decodes base64url with or without its "=" padding. Refuses characters outside the alphabet,
// misplaced padding and non-canonical trailing bits, so every byte string has one encoding.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace base::ctx
