#include "devops/machine/probes/top_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/model/decode/map2struct.h"
#include "base/utils/number_text.h"
#include "base/utils/str_template.h"

namespace devops::machine {
namespace {

using base::utils::StrTrim;

// Every piece between the occurrences of sep, like strings.Split.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        if (at == std::string_view::npos) {
            out.push_back(s);
            return out;
        }
        out.push_back(s.substr(0, at));
        s.remove_prefix(at + sep.size());
    }
}

// KiB per unit of a memory line's label.
std::optional<std::uint64_t> unitScale(std::string_view unit) {
    constexpr std::array<std::string_view, 6> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::uint64_t scale = 1;
    for (auto u : kUnits) {
        if (u == unit) {
            return scale;
        }
        scale *= 1024;
    }
    return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// figure ("123" or "123.45") times scale, rounded half up to whole KiB, computed exactly (no
// double, which would lose figures above 2^53); none when it is not such a number or does not
// fit a signed 64-bit integer.
std::optional<std::int64_t> exactKib(std::string_view figure, std::uint64_t scale) {
    auto dot = figure.find('.');
    std::string_view whole = figure.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : figure.substr(dot + 1);
    if (whole.empty() || fraction.find('.') != std::string_view::npos ||
        (dot != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    std::uint64_t units = 0;
    auto [ptr, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), units);
    if (ec != std::errc() || ptr != whole.data() + whole.size()) {
        return std::nullopt;
    }
    unsigned __int128 kib = static_cast<unsigned __int128>(units) * scale;
    // Eighteen decimals are more than any scale can tell apart.
    fraction = fraction.substr(0, 18);
    if (!fraction.empty()) {
        std::uint64_t numerator = 0;
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), numerator);
        unsigned __int128 denominator = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i) {
            denominator *= 10;
        }
        kib += (static_cast<unsigned __int128>(numerator) * scale * 2 + denominator) /
               (2 * denominator);
    }
    if (kib > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(kib);
}

// The figures of a memory line after its label, each scaled by scale to whole KiB.
std::string scaleFigures(std::string_view rest, std::uint64_t scale) {
    std::string out;
    std::size_t i = 0;
    while (i < rest.size()) {
        if (!isDigit(rest[i])) {
            out += rest[i++];
            continue;
        }
        std::size_t end = i;
        while (end < rest.size() && (isDigit(rest[end]) || rest[end] == '.')) {
            ++end;
        }
        std::string_view figure = rest.substr(i, end - i);
        bool marked = end < rest.size() && rest[end] == '+';
        auto kib = marked ? std::nullopt : exactKib(figure, scale);
        if (kib) {
            out += std::to_string(*kib);
        } else {
            out += figure;
        }
        i = end;
    }
    return out;
}

std::string normalizeLine(std::string_view line) {
    while (!line.empty() && line.back() == ' ') {
        line.remove_suffix(1);
    }
    // "MiB Mem :" or "MiB Swap:"
    if (line.size() < 9 || line[3] != ' ' ||
        (line.substr(4, 5) != "Mem :" && line.substr(4, 5) != "Swap:")) {
        return std::string(line);
    }
    auto scale = unitScale(line.substr(0, 3));
    if (!scale) {
        return std::string(line);
    }
    std::string out = "KiB" + std::string(line.substr(3, 6)) + scaleFigures(line.substr(9), *scale);
    if (line.substr(4, 5) == "Swap:" && out.ends_with("avail Mem")) {
        out += ' ';
    }
    return out;
}

// A decimal integer with an optional sign, like strconv.Atoi.
std::int64_t atoiOrZero(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return 0;
    }
    if (s[0] == '+') {
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && ptr == s.data() + s.size() ? v : 0;
}

float floatOrZero(std::string_view s) {
    double v = 0;
    if (base::utils::ParseFloatText(s, 32, v)) {
        return 0;
    }
    return static_cast<float>(v);
}

}  // namespace

std::string NormalizeTopText(std::string_view text) {
    std::string out;
    auto lines = split(text, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += normalizeLine(lines[i]);
    }
    return out;
}

TopUptime ParseUpAndUsers(std::string_view upAndUsers) {
    auto pieces = split(upAndUsers, "up");
    if (pieces.size() < 2) {
        throw base::biz::Failure("top: no uptime in \"" + std::string(upAndUsers) + "\"");
    }
    TopUptime out;
    out.Time = StrTrim(pieces[0]);
    auto parts = split(pieces[1], ",");
    std::string_view users;
    if (parts.size() >= 3) {
        out.Up = StrTrim(parts[0]) + std::string(parts[1]);
        users = parts[2];
    } else {
        // Under a day: "  3:05,  2 users" or "6 min,  1 user".
        out.Up = StrTrim(parts[0]);
        users = parts.size() == 2 ? parts[1] : std::string_view();
    }
    std::string trimmed = StrTrim(users);
    out.NowUsers = atoiOrZero(StrTrim(split(trimmed, " ")[0]));
    return out;
}

TopLoad ParseLoadavg(std::string_view loadavg) {
    auto parts = split(loadavg, ",");
    if (parts.size() < 3) {
        throw base::biz::Failure("top: fewer than three load averages in \"" +
                                 std::string(loadavg) + "\"");
    }
    return TopLoad{.One = floatOrZero(parts[0]),
                   .Five = floatOrZero(StrTrim(parts[1])),
                   .Fifteen = floatOrZero(StrTrim(parts[2]))};
}

Top ParseTop(std::string_view output) {
    base::utils::ValueMap values;
    base::utils::ReverStrTemplate(kTopTemplate, NormalizeTopText(output), values);
    auto text = [&](const char* key) -> std::string_view {
        const auto* v = values[key].As<std::string>();
        return v != nullptr ? std::string_view(*v) : std::string_view();
    };
    TopUptime uptime = ParseUpAndUsers(text("upAndUsers"));
    TopLoad load = ParseLoadavg(text("loadavg"));
    Top top{.Time = std::move(uptime.Time),
            .Up = std::move(uptime.Up),
            .NowUsers = uptime.NowUsers,
            .OneMinLoadavg = load.One,
            .FiveMinLoadavg = load.Five,
            .FifteenMinLoadavg = load.Fifteen};
    if (base::model::Map2Struct(values, &top).has_error()) {
        throw base::biz::NewBizErr("解析top出错");
    }
    return top;
}

}  // namespace devops::machine
