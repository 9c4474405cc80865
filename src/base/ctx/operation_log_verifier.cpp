#include "base/ctx/operation_log_verifier.h"

#include <fmt/format.h>

#include <algorithm>

namespace base::ctx {

std::string FaultLine(const ChainFault& fault) {
    if (!fault.Writer) {
        return fmt::format("broken at id {}", fault.Id);
    }
    std::string_view kind = fault.Kind == ChainBreak::Edited          ? "edited"
                            : fault.Kind == ChainBreak::MissingBefore ? "missing before"
                                                                      : "out of order";
    return fmt::format("broken at id {} (writer {}): {}", fault.Id, *fault.Writer, kind);
}

void OperationLogVerifier::AddUnwritten(std::uint64_t id, const ChainedRow& row,
                                        std::string_view stored) {
    ++rows_;
    if (NextChain(unwrittenLink_, row) != stored) {
        faults_.push_back({id, std::nullopt, ChainBreak::Edited});
    }
    // Going on from the stored link shows each break once, not every row after it.
    unwrittenLink_ = std::string(stored);
}

void OperationLogVerifier::AddWritten(std::uint64_t id, std::string_view writer, std::uint64_t seq,
                                      const ChainedRow& row, std::string_view stored) {
    ++rows_;
    if (key_.empty()) {
        needsKey_ = true;
        return;
    }
    if (!writer_ || *writer_ != writer) {
        writer_ = std::string(writer);
        lastSeq_ = 0;
        lastId_ = 0;
        lastLink_.clear();
    }
    std::optional<ChainBreak> fault;
    if (seq <= lastSeq_ || id <= lastId_) {
        fault = ChainBreak::OutOfOrder;  // a number twice, or rows moved against their ids
    } else if (seq != lastSeq_ + 1) {
        fault = ChainBreak::MissingBefore;
    } else if (NextLink(key_, lastLink_, row, writer, seq) != stored) {
        fault = ChainBreak::Edited;
    }
    if (fault) {
        faults_.push_back({id, std::string(writer), *fault});
    }
    lastSeq_ = std::max(lastSeq_, seq);
    lastId_ = std::max(lastId_, id);
    lastLink_ = std::string(stored);
}

std::vector<ChainFault> OperationLogVerifier::Faults() const {
    std::vector<ChainFault> out = faults_;
    std::stable_sort(out.begin(), out.end(),
                     [](const ChainFault& a, const ChainFault& b) { return a.Id < b.Id; });
    return out;
}

}  // namespace base::ctx
