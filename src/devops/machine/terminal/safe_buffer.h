#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "base/biz/error.h"

namespace devops::machine {

// A growable byte buffer with its own lock, written by one thread and drained by another.
class SafeBuffer {
  public:
    // Appends bytes; an error (and nothing appended) when memory runs out.
    base::biz::Expected<> Write(std::string_view bytes) {
        std::lock_guard lk(mu);
        try {
            buffer.append(bytes);
        } catch (const std::bad_alloc&) {
            return base::biz::Error("out of memory appending " + std::to_string(bytes.size()) +
                                    " bytes");
        } catch (const std::length_error& e) {
            return base::biz::Error(e.what());
        }
        return {};
    }

    // A copy of the bytes collected so far.
    std::string Bytes() const {
        std::lock_guard lk(mu);
        return buffer;
    }

    // Empties the buffer and gives its memory back.
    void Reset() {
        std::string dropped;
        std::lock_guard lk(mu);
        buffer.swap(dropped);
    }

    // Moves everything collected into out (its old content is dropped, its storage reused by
    // the buffer) and leaves the buffer empty, in one hold of the lock: bytes written
    // meanwhile are neither lost nor taken twice.
    void Take(std::string& out) {
        out.clear();
        std::lock_guard lk(mu);
        buffer.swap(out);
    }

    std::size_t Len() const {
        std::lock_guard lk(mu);
        return buffer.size();
    }

  private:
    mutable std::mutex mu;  // held by every operation on buffer
    std::string buffer;
};

}  // namespace devops::machine
