#pragma once

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

namespace base::starter {

// A request body read into a std::string that grows with the bytes that arrived, never to the
// length a client merely declared: a body that stalls after a few bytes holds a few bytes.
// Growth doubles up to kMaxStep at a time, so memory stays within what came plus one step.
struct ArrivingBody {
    using value_type = std::string;

    static constexpr std::size_t kFirstStep = std::size_t{4} * 1024;
    static constexpr std::size_t kMaxStep = std::size_t{1024} * 1024;

    // Beast's Body concept names the reader in lower case.
    class reader {  // NOLINT(readability-identifier-naming)
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>& /*header*/, value_type& body)
            : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            declared_ = length;
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            const std::size_t extra = boost::beast::buffer_bytes(buffers);
            const std::size_t size = body_.size();
            if (extra > body_.max_size() - size) {
                ec = boost::beast::http::error::buffer_overflow;
                return 0;
            }
            if (size + extra > body_.capacity()) {
                std::size_t next = size + std::max(extra, std::clamp(size, kFirstStep, kMaxStep));
                if (declared_ && *declared_ >= size + extra) {
                    next = std::min<std::uint64_t>(next, *declared_);
                }
                // A fresh string gets exactly the capacity asked for (reserve would double it).
                std::string grown;
                grown.reserve(next);
                grown.append(body_);
                body_.swap(grown);
            }
            for (auto b : boost::beast::buffers_range_ref(buffers)) {
                body_.append(static_cast<const char*>(b.data()), b.size());
            }
            ec = {};
            return extra;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

      private:
        value_type& body_;
        boost::optional<std::uint64_t> declared_;
    };
};

}  // namespace base::starter
