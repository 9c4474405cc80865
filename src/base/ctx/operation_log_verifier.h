#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx/operation_log_chain.h"

// Checks the chains of t_operation_log (see operation_log_chain.h) from rows read in order:
// the rows without a writer by id, then the writers' rows by writer and number. Every break
// is kept, not only the first, each once.
namespace base::ctx {

enum class ChainBreak {
    Edited,         // the link does not follow from the row and the one before it
    MissingBefore,  // the writer's numbers skip: rows before this one were removed
    OutOfOrder,     // the row's id is not above that of the writer's row before it
};

struct ChainFault {
    std::uint64_t Id = 0;
    std::optional<std::string> Writer;  // none: the chain of rows without a writer
    ChainBreak Kind = ChainBreak::Edited;
};

// "broken at id N (writer W): edited|missing before|out of order"; a row without a writer:
// "broken at id N".
std::string FaultLine(const ChainFault& fault);

class OperationLogVerifier {
  public:
    // key: ChainKey of the configuration; empty when it has none: rows with a writer are then
    // checked under KeylessChainKey (those linked under a key cannot be, see NeedsKey). With a
    // key, a writer's rows linked under KeylessChainKey (written before its server had the key)
    // hold only before its first row linked under the key.
    explicit OperationLogVerifier(std::string key) : key_(std::move(key)) {}

    // A row without a writer, in id order.
    void AddUnwritten(std::uint64_t id, const ChainedRow& row, std::string_view stored);
    // A row of a writer, ordered by writer and then seq.
    void AddWritten(std::uint64_t id, std::string_view writer, std::uint64_t seq,
                    const ChainedRow& row, std::string_view stored);

    std::uint64_t Rows() const { return rows_; }
    // Whether, with the key empty, rows with a writer came and none of them holds without one.
    bool NeedsKey() const { return key_.empty() && writtenRows_ > 0 && keylessLinks_ == 0; }
    // The breaks found, by id.
    std::vector<ChainFault> Faults() const;

  private:
    // Whether stored is the link of the row, under the key or, while allowed, without one.
    bool holds(std::string_view previousLink, const ChainedRow& row, std::string_view writer,
               std::uint64_t seq, std::string_view stored);

    const std::string key_;
    std::uint64_t rows_ = 0;
    std::uint64_t writtenRows_ = 0;
    std::uint64_t keylessLinks_ = 0;  // rows with a writer whose link holds without a key
    std::vector<ChainFault> faults_;
    std::string unwrittenLink_;
    // The writer being read and its last row.
    std::optional<std::string> writer_;
    std::uint64_t lastSeq_ = 0;
    std::uint64_t lastId_ = 0;
    std::string lastLink_;
    bool keyedSeen_ = false;  // the writer had a row linked under the key
};

}  // namespace base::ctx
