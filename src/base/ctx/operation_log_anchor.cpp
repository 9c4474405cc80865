/*
 * Turns a chain head into a log message and finds such messages again in a log's text.
 * AnchorMessage and parseLine are a pair: they must agree on the marker, the order of the fields
 * and the single blanks between them, or anchors already logged can no longer be read.
 * ParseAnchors goes line by line and passes over whatever does not parse.
 */
#include "base/ctx/operation_log_anchor.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace base::ctx {
namespace {

constexpr std::string_view kMarker = "操作日志锚点 ";

// The digits after "name=" at the front of text, moving text past them and one blank.
std::optional<std::uint64_t> number(std::string_view& text, std::string_view name) {
    if (!text.starts_with(name)) {
        return std::nullopt;
    }
    text.remove_prefix(name.size());
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A blank must follow the digits, as another field comes next. From "id=12 seq=5 " this
    // returns 12 and leaves "seq=5 ".
    if (ec != std::errc() || end == text.data() || end == text.data() + text.size() ||
        *end != ' ') {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return value;
}

std::optional<ChainAnchor> parseLine(std::string_view line) {
    // The marker may stand anywhere in the line, so a logger's time and level before it do no
    // harm.
    const auto at = line.find(kMarker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(at + kMarker.size());
    ChainAnchor a;
    auto id = number(rest, "id=");
    // seq is read only after id succeeded, so testing seq alone covers both before they are
    // dereferenced.
    auto seq = id ? number(rest, "seq=") : std::nullopt;
    if (!seq || !rest.starts_with("link=")) {
        return std::nullopt;
    }
    rest.remove_prefix(5);
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos || !rest.substr(blank + 1).starts_with("writer=")) {
        return std::nullopt;
    }
    a.Id = *id;
    a.Seq = *seq;
    a.Link = std::string(rest.substr(0, blank));
    // Skips the blank and the 7 characters of "writer=". The name may itself contain blanks; a
    // carriage return from CRLF line ends is trimmed below.
    std::string_view writer = rest.substr(blank + 1 + 7);
    while (!writer.empty() && (writer.back() == '\r' || writer.back() == ' ')) {
        writer.remove_suffix(1);
    }
    a.Writer = std::string(writer);
    return a;
}

}  // namespace

std::string AnchorMessage(const ChainAnchor& a) {
    return fmt::format("{}id={} seq={} link={} writer={}", kMarker, a.Id, a.Seq, a.Link, a.Writer);
}

std::vector<ChainAnchor> ParseAnchors(std::string_view text) {
    std::vector<ChainAnchor> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // On a last line without a line break nl is npos, and substr takes all that is left.
        std::string_view line = text.substr(0, nl);
        if (auto a = parseLine(line)) {
            out.push_back(std::move(*a));
        }
        if (nl == std::string_view::npos) {
            break;
        }
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace base::ctx
