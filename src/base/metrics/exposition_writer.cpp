/*
 * Appends metric text to one growing string, which Text() returns. The caller keeps the order,
 * Family first and then that family's Sample calls; nothing here checks it. Each Sample writes the
 * name and labels through head, then its value and a line feed.
 */
#include "base/metrics/exposition_writer.h"

#include <fmt/format.h>

#include <cmath>

namespace base::metrics {

std::string EscapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void ExpositionWriter::Family(std::string_view name, std::string_view type, std::string_view help) {
    // HELP text escapes backslash and line feed only.
    std::string escaped;
    for (char c : help) {
        escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    }
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, escaped, name,
                   type);
}

// Ends with the space that must precede the value, and leaves the braces out when there are no
// labels. Name x with label code of 200 gives x{code="200"} and the space.
void ExpositionWriter::head(std::string_view name, const Labels& labels) {
    out_ += name;
    if (!labels.empty()) {
        out_ += '{';
        bool first = true;
        for (const auto& [label, value] : labels) {
            if (!first) {
                out_ += ',';
            }
            first = false;
            fmt::format_to(std::back_inserter(out_), "{}=\"{}\"", label, EscapeLabelValue(value));
        }
        out_ += '}';
    }
    out_ += ' ';
}

void ExpositionWriter::Sample(std::string_view name, const Labels& labels, double value) {
    head(name, labels);
    // fmt would write nan and inf, while the format spells them NaN, +Inf and -Inf.
    if (std::isnan(value)) {
        out_ += "NaN";
    } else if (std::isinf(value)) {
        out_ += value > 0 ? "+Inf" : "-Inf";
    } else {
        fmt::format_to(std::back_inserter(out_), "{}", value);
    }
    out_ += '\n';
}

// Writes every digit, whereas a count above 2^53 passed as a double could be rounded.
void ExpositionWriter::Sample(std::string_view name, const Labels& labels, std::uint64_t value) {
    head(name, labels);
    fmt::format_to(std::back_inserter(out_), "{}\n", value);
}

void ExpositionWriter::Sample(std::string_view name, const Labels& labels, std::int64_t value) {
    head(name, labels);
    fmt::format_to(std::back_inserter(out_), "{}\n", value);
}

}  // namespace base::metrics
