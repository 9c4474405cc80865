#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace devops::machine {

// The latest bytes of a stream, at most Limit of them (memory at most twice that), with its
// own lock.
class TranscriptTail {
  public:
    explicit TranscriptTail(std::size_t limit) : limit_(limit) {}

    void Append(std::string_view bytes) {
        std::lock_guard lk(mu_);
        if (bytes.size() >= limit_) {
            text_.assign(bytes.substr(bytes.size() - limit_));
            return;
        }
        text_.append(bytes);
        // Trimmed in steps of at least limit_ bytes, so appending stays amortised O(1).
        if (text_.size() >= 2 * limit_) {
            text_.erase(0, text_.size() - limit_);
        }
    }

    // The last Limit bytes (fewer when less was appended).
    std::string Bytes() const {
        std::lock_guard lk(mu_);
        return text_.size() > limit_ ? text_.substr(text_.size() - limit_) : text_;
    }

    void Reset() {
        std::string dropped;
        std::lock_guard lk(mu_);
        text_.swap(dropped);
    }

    std::size_t Limit() const { return limit_; }

  private:
    mutable std::mutex mu_;
    const std::size_t limit_;
    std::string text_;
};

}  // namespace devops::machine
