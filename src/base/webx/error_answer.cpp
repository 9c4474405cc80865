#include "base/webx/error_answer.h"

#include <array>
#include <utility>

namespace base::webx {
namespace {

using biz::ErrorCode;
using boost::beast::websocket::close_code;

constexpr std::string_view kServerError = "server error";

// Every kind answers as a server error today; a terminal refused for want of a session place
// says so, since trying again later may succeed.
constexpr std::array<std::pair<ErrorCode, ErrorAnswer>, 7> kAnswers{{
    {ErrorCode::Other, {500, kServerError, close_code::internal_error, {}}},
    {ErrorCode::NotFound, {500, kServerError, close_code::internal_error, {}}},
    {ErrorCode::Unavailable, {500, kServerError, close_code::internal_error, {}}},
    {ErrorCode::Timeout, {500, kServerError, close_code::internal_error, {}}},
    {ErrorCode::Exhausted, {500, kServerError, close_code::internal_error, "machine busy"}},
    {ErrorCode::Denied, {500, kServerError, close_code::internal_error, {}}},
    {ErrorCode::Invalid, {500, kServerError, close_code::internal_error, {}}},
}};

}  // namespace

const ErrorAnswer& AnswerFor(ErrorCode code) {
    for (const auto& [kind, answer] : kAnswers) {
        if (kind == code) {
            return answer;
        }
    }
    return kAnswers[0].second;
}

}  // namespace base::webx
