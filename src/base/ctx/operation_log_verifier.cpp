/*
 * Recomputes the link of each row from the row and the link stored before it, and records a fault
 * where the two differ. State carries over from call to call, so the order of the rows matters,
 * and a writer's rows must come together because a change of writer starts afresh. Faults is for
 * the end, when all rows have been added.
 */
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

// Having no numbers to compare, a removed row shows here as Edited at the row that followed it.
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
    ++writtenRows_;
    if (!writer_ || *writer_ != writer) {
        writer_ = std::string(writer);
        lastSeq_ = 0;
        lastId_ = 0;
        lastLink_.clear();
        keyedSeen_ = false;
    }
    std::optional<ChainBreak> fault;
    // Order and gaps are tested before the link, which could not match without the right
    // predecessor. After number 4, a 7 is MissingBefore; so is a first row numbered 3.
    if (seq <= lastSeq_ || id <= lastId_) {
        fault = ChainBreak::OutOfOrder;  // a number twice, or rows moved against their ids
    } else if (seq != lastSeq_ + 1) {
        fault = ChainBreak::MissingBefore;
    } else if (!holds(lastLink_, row, writer, seq, stored)) {
        fault = ChainBreak::Edited;
    }
    if (fault) {
        faults_.push_back({id, std::string(writer), *fault});
    }
    lastSeq_ = std::max(lastSeq_, seq);
    // The maximum keeps one misplaced row from lowering the mark: with ids 10, 30, 20, 40 only 20
    // is out of order.
    lastId_ = std::max(lastId_, id);
    lastLink_ = std::string(stored);
}

bool OperationLogVerifier::holds(std::string_view previousLink, const ChainedRow& row,
                                 std::string_view writer, std::uint64_t seq,
                                 std::string_view stored) {
    if (!key_.empty() && NextLink(key_, previousLink, row, writer, seq) == stored) {
        keyedSeen_ = true;
        return true;
    }
    // Once a row of this writer has held under the key, a keyless link, which needs no secret to
    // compute, is no longer accepted.
    if (keyedSeen_ || NextLink(KeylessChainKey(), previousLink, row, writer, seq) != stored) {
        return false;
    }
    ++keylessLinks_;
    return true;
}

// NeedsKey depends on all rows added, so an earlier call may give a different answer.
std::vector<ChainFault> OperationLogVerifier::Faults() const {
    std::vector<ChainFault> out;
    for (const auto& f : faults_) {
        // Without the key, rows linked under one cannot be judged at all.
        if (!f.Writer || !NeedsKey()) {
            out.push_back(f);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ChainFault& a, const ChainFault& b) { return a.Id < b.Id; });
    return out;
}

}  // namespace base::ctx
