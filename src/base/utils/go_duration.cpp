/*
 * Parses durations such as "1h30m" or "-1.5s" into nanoseconds. After an optional sign, each pass
 * of the loop takes a number and its unit off the front of the text and adds them to an unsigned
 * total; the sign is applied last. Malformed or too large input gives nullopt.
 */
#include "base/utils/go_duration.h"

#include <cstdint>
#include <limits>

namespace base::utils {
namespace {

struct Unit {
    std::string_view name;
    std::uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // µs, U+00B5
    {"\xCE\xBCs", 1'000},  // μs, U+03BC
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::nanoseconds> ParseGoDuration(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Zero is the one number accepted without a unit, also as "+0" or "-0".
    if (text == "0") {
        return std::chrono::nanoseconds(0);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t kLimit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t total = 0;
    while (!text.empty()) {
        // The whole part, then an optional fraction; at least one digit overall.
        std::uint64_t whole = 0;
        std::size_t i = 0;
        bool anyDigit = false;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            // Tested before multiplying, so whole cannot wrap: after 922337203685477580 a digit 7
            // still fits, an 8 is refused.
            if (whole > (kLimit - static_cast<std::uint64_t>(text[i] - '0')) / 10) {
                return std::nullopt;
            }
            whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
            anyDigit = true;
        }
        std::string_view fraction;
        if (i < text.size() && text[i] == '.') {
            std::size_t start = ++i;
            for (; i < text.size() && isDigit(text[i]); ++i) {
            }
            fraction = text.substr(start, i - start);
            anyDigit = anyDigit || !fraction.empty();
        }
        if (!anyDigit) {
            return std::nullopt;
        }
        text.remove_prefix(i);
        std::size_t unitLen = 0;
        // The unit runs up to the next digit or dot and must match a whole name, so "5ms" is not
        // read as minutes, and a missing unit is refused.
        while (unitLen < text.size() && text[unitLen] != '.' && !isDigit(text[unitLen])) {
            ++unitLen;
        }
        const Unit* unit = nullptr;
        for (const Unit& u : kUnits) {
            if (text.substr(0, unitLen) == u.name) {
                unit = &u;
            }
        }
        if (unit == nullptr) {
            return std::nullopt;
        }
        text.remove_prefix(unitLen);
        if (whole > kLimit / unit->nanos) {
            return std::nullopt;
        }
        std::uint64_t value = whole * unit->nanos;
        // The fraction, digit by digit, truncated below one nanosecond.
        double scale = static_cast<double>(unit->nanos);
        double part = 0;
        // For "1.5h" scale drops from 3.6e12 to 3.6e11, so the digit 5 adds 1.8e12 ns, half an
        // hour.
        for (char c : fraction) {
            scale /= 10;
            part += static_cast<double>(c - '0') * scale;
        }
        value += static_cast<std::uint64_t>(part);
        // The first test keeps kLimit - value from wrapping in the second.
        if (value > kLimit || total > kLimit - value) {
            return std::nullopt;
        }
        total += value;
    }
    // total is at most kLimit here, so neither the cast nor the negation can overflow.
    const auto signedTotal = static_cast<std::int64_t>(total);
    return std::chrono::nanoseconds(negative ? -signedTotal : signedTotal);
}

}  // namespace base::utils
