#include "base/model/json/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utils/utf8.h"

namespace base::model {
namespace {

// For each ASCII byte: 0 when it is written as it is, otherwise the letter of its escape
// ('u' for the \u00XX form).
constexpr std::array<char, 128> kAsciiEscape = [] {
    std::array<char, 128> t{};
    for (int c = 0; c < 0x20; ++c) {
        t[c] = 'u';
    }
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    t['<'] = 'u';
    t['>'] = 'u';
    t['&'] = 'u';
    return t;
}();

constexpr char kHex[] = "0123456789abcdef";

// Whether none of the 8 bytes of x needs attention: all ASCII, none below 0x20, none of
// " \ < > &. Exact for the "any" question, which is all the caller asks.
inline bool plainBlock(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    if ((x & kHighs) != 0) {
        return false;
    }
    // With every byte below 0x80 these classic tests cannot report a false hit.
    auto hasZero = [](std::uint64_t y) { return (y - kOnes) & ~y & kHighs; };
    std::uint64_t hits = ((x - kOnes * 0x20) & ~x & kHighs) | hasZero(x ^ (kOnes * '"')) |
                         hasZero(x ^ (kOnes * '\\')) | hasZero(x ^ (kOnes * '&')) |
                         hasZero((x | (kOnes * 0x02)) ^ (kOnes * '>'));  // '<' or '>'
    return hits == 0;
}

[[noreturn]] void throwUnsupported(double v) {
    throw JsonError(std::string("json: unsupported value: ") +
                    (std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
}

// Go-compatible float text: shortest round-trip digits at F's precision, plain decimal when
// |v| is 0 or in [1e-6, 1e21) (tested at F's precision), otherwise d.ddde±XX with a
// negative exponent's leading zero dropped.
template <class F>
void appendFloat(std::string& out, F v, F low, F high) {
    if (!std::isfinite(v)) {
        throwUnsupported(static_cast<double>(v));
    }
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    const F abs = std::fabs(v);
    if (abs != 0 && (abs < low || abs >= high)) {
        std::size_t n = static_cast<std::size_t>(end - buf);
        // e-07 -> e-7; positive exponents keep their two digits.
        if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
            buf[n - 2] = buf[n - 1];
            --n;
        }
        out.append(buf, n);
        return;
    }

    // Split "[-]d[.ddd]e±XX" into its digits and decimal exponent.
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[32];
    int nd = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') {
            digits[nd++] = *p;
        }
    }
    ++p;  // 'e'
    int exp = 0;
    std::from_chars(*p == '+' ? p + 1 : p, end, exp);

    // Decimal point after `point` digits; pad with zeros on either side as needed.
    const int point = exp + 1;
    if (point > 0) {
        const int intDigits = point < nd ? point : nd;
        out.append(digits, intDigits);
        out.append(static_cast<std::size_t>(point - intDigits), '0');
    } else {
        out += '0';
    }
    if (nd > point) {
        out += '.';
        if (point < 0) {
            out.append(static_cast<std::size_t>(-point), '0');
        }
        const int from = point > 0 ? point : 0;
        out.append(digits + from, static_cast<std::size_t>(nd - from));
    }
}

template <class I>
void appendInt(std::string& out, I v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out.reserve(out.size() + n + 2);
    out += '"';
    std::size_t start = 0;  // first byte not yet copied
    std::size_t i = 0;
    auto flush = [&] { out.append(text.data() + start, i - start); };
    while (i < n) {
        // Skip plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t block;
            std::memcpy(&block, p + i, 8);
            if (!plainBlock(block)) {
                break;
            }
            i += 8;
        }
        if (i >= n) {
            break;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            const char esc = kAsciiEscape[c];
            if (esc == 0) {
                ++i;
                continue;
            }
            flush();
            if (esc == 'u') {
                const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(u, sizeof u);
            } else {
                const char e[] = {'\\', esc};
                out.append(e, sizeof e);
            }
            start = ++i;
            continue;
        }
        const std::size_t width = utils::Utf8Width(text, i);
        if (width == 0) {
            flush();
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
        if (c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8) {
            flush();
            out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
            start = i;
            continue;
        }
        i += width;
    }
    flush();
    out += '"';
}

void AppendJsonKey(std::string& out, std::string_view key) {
    AppendJsonString(out, key);
    out += ':';
}

void AppendJsonFloat32(std::string& out, float v) { appendFloat(out, v, 1e-6f, 1e21f); }

void AppendJsonFloat64(std::string& out, double v) { appendFloat(out, v, 1e-6, 1e21); }

void AppendJsonTime(std::string& out, const DateTime& v) {
    const std::size_t start = out.size();
    out += '"';
    v.AppendRfc3339(out);
    // RFC 3339 has room for four-digit years and zone hours 00-23 only.
    const std::string_view text(out.data() + start + 1, out.size() - start - 1);
    const bool yearOk = text.size() > 4 && text[4] == '-';
    bool zoneOk = true;
    if (yearOk && text.back() != 'Z') {
        const std::string_view zone = text.substr(text.size() - 6);  // ±hh:mm
        zoneOk = (zone[0] == '+' || zone[0] == '-') && (zone[1] - '0') * 10 + (zone[2] - '0') < 24;
    }
    if (!yearOk || !zoneOk) {
        out.resize(start);
        throw JsonError(yearOk ? "json: date-time zone hour outside of range [0,23]"
                               : "json: date-time year outside of range [0,9999]");
    }
    out += '"';
}

void JsonWriter::Null() {
    beforeValue();
    out_ += "null";
}

void JsonWriter::Bool(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
}

void JsonWriter::Int(std::int64_t v) {
    beforeValue();
    appendInt(out_, v);
}

void JsonWriter::Uint(std::uint64_t v) {
    beforeValue();
    appendInt(out_, v);
}

void JsonWriter::Float32(float v) {
    if (!std::isfinite(v)) {
        throwUnsupported(v);
    }
    beforeValue();
    AppendJsonFloat32(out_, v);
}

void JsonWriter::Float64(double v) {
    if (!std::isfinite(v)) {
        throwUnsupported(v);
    }
    beforeValue();
    AppendJsonFloat64(out_, v);
}

void JsonWriter::String(std::string_view v) {
    beforeValue();
    AppendJsonString(out_, v);
}

void JsonWriter::Time(const DateTime& v) {
    const std::size_t size = out_.size();
    const bool needComma = needComma_;
    beforeValue();
    try {
        AppendJsonTime(out_, v);
    } catch (const JsonError&) {
        out_.resize(size);
        needComma_ = needComma;
        throw;
    }
}

void JsonWriter::BeginObject() {
    beforeValue();
    out_ += '{';
    needComma_ = false;
}

void JsonWriter::Key(std::string_view key) {
    beforeValue();
    AppendJsonKey(out_, key);
    needComma_ = false;
}

void JsonWriter::RawKey(std::string_view encodedKey) {
    beforeValue();
    out_ += encodedKey;
    needComma_ = false;
}

void JsonWriter::EndObject() {
    out_ += '}';
    needComma_ = true;
}

void JsonWriter::BeginArray() {
    beforeValue();
    out_ += '[';
    needComma_ = false;
}

void JsonWriter::EndArray() {
    out_ += ']';
    needComma_ = true;
}

void JsonWriter::Raw(std::string_view json) {
    beforeValue();
    out_ += json;
}

}  // namespace base::model
