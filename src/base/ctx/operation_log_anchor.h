#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A writer's chain head as the server logs it (every server.audit-anchor-interval and at
// stop), so that a log kept outside the database holds links a rewritten table cannot match:
//   操作日志锚点 id=<id> seq=<seq> link=<link> writer=<writer>
// (the writer last: it is the rest of the line).
namespace base::ctx {

struct ChainAnchor {
    std::string Writer;
    std::uint64_t Id = 0;
    std::uint64_t Seq = 0;
    std::string Link;
};

std::string AnchorMessage(const ChainAnchor& anchor);

// Every anchor in a log's text (lines of any format that carry the message), in order.
std::vector<ChainAnchor> ParseAnchors(std::string_view logText);

}  // namespace base::ctx
