#include "devops/machine/terminal/utf8_stream.h"

#include "base/utils/utf8.h"

namespace devops::machine {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// The length of the valid prefix of bytes from start on, stopping before a cut-off last
// character or an invalid sequence.
std::size_t validPrefix(std::string_view bytes, std::size_t start) {
    std::size_t i = start;
    const std::size_t n = bytes.size();
    while (i < n) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t width = base::utils::Utf8Width(bytes, i);
        if (width == 0) {
            break;
        }
        i += width;
    }
    return i;
}

}  // namespace

std::size_t CompleteUtf8Prefix(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        auto c = static_cast<unsigned char>(bytes[n - back]);
        if (c >= 0x80 && c <= 0xBF) {
            continue;  // a continuation byte: look further back for the lead byte
        }
        return base::utils::IsCutUtf8(bytes, n - back) ? n - back : n;
    }
    return n;
}

void Utf8Stream::Feed(std::string& bytes) {
    if (!held_.empty()) {
        bytes.insert(0, held_);
        held_.clear();
    }
    std::size_t i = validPrefix(bytes, 0);
    if (i == bytes.size()) {
        return;  // the usual case: nothing to change
    }
    const std::size_t start = i;
    std::string fixed;
    while (i < bytes.size()) {
        const std::size_t valid = validPrefix(bytes, i);
        fixed.append(bytes, i, valid - i);
        i = valid;
        if (i == bytes.size()) {
            break;
        }
        if (base::utils::IsCutUtf8(bytes, i)) {
            held_.assign(bytes, i);
            break;
        }
        fixed.append(kReplacement);
        ++i;
    }
    bytes.resize(start);
    bytes.append(fixed);
}

std::string Utf8Stream::Flush() {
    std::string out;
    for (std::size_t k = 0; k < held_.size(); ++k) {
        out.append(kReplacement);
    }
    held_.clear();
    return out;
}

}  // namespace devops::machine
