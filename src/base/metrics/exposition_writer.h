#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::metrics {

// Label names and values of one sample, in the order written.
using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

// Writes the Prometheus text exposition format (version 0.0.4): a family's HELP and TYPE
// lines, then its samples. Names are the caller's and must be valid metric and label names;
// label values are escaped here.
class ExpositionWriter {
  public:
    // type: "counter", "gauge" or "histogram".
    void Family(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, const Labels& labels, double value);
    void Sample(std::string_view name, const Labels& labels, std::uint64_t value);
    void Sample(std::string_view name, const Labels& labels, std::int64_t value);

    const std::string& Text() const { return out_; }

  private:
    void head(std::string_view name, const Labels& labels);

    std::string out_;
};

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

}  // namespace base::metrics
