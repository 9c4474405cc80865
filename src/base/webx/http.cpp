/*
 * Implements header, query and path-parameter lookup for the request, the response and the router
 * context, plus descriptor ownership for FileBody. Header and Param hand out views into the stored
 * strings, so a result is valid only while that entry stays in place; Query returns a string of
 * its own.
 */
#include "base/webx/http.h"

#include <strings.h>
#include <unistd.h>

#include "base/utils/url.h"

namespace base::webx {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of the first header of that name, compared without case.
std::optional<std::string_view> findHeader(const std::vector<HttpHeader>& headers,
                                           std::string_view name) {
    for (const auto& h : headers) {
        if (sameName(h.name, name)) {
            return std::string_view(h.value);
        }
    }
    return std::nullopt;
}

}  // namespace

FileBody::~FileBody() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileBody::FileBody(FileBody&& other) noexcept : fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
    other.size_ = 0;
}

// The descriptor already held is closed before the new one is taken, or it would leak. Without the
// self check, self-assignment would close the very descriptor the object goes on holding.
FileBody& FileBody::operator=(FileBody&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
    return findHeader(headers, name);
}

std::optional<std::string> HttpRequest::Query(std::string_view name) const {
    return utils::QueryValue(rawQuery, name);
}

void HttpResponse::SetHeader(std::string_view name, std::string_view value) {
    // All entries of that name go first, whatever their case, so exactly one remains, now last in
    // the list.
    std::erase_if(headers, [&](const HttpHeader& h) { return sameName(h.name, name); });
    headers.push_back({std::string(name), std::string(value)});
}

std::optional<std::string_view> HttpResponse::Header(std::string_view name) const {
    return findHeader(headers, name);
}

std::string_view RouterCtx::Param(std::string_view name) const {
    for (const auto& [k, v] : Params) {
        if (k == name) {
            return v;
        }
    }
    return {};
}

}  // namespace base::webx
