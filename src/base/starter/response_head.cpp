/*
 * Builds the bytes that precede a body, and for refusals the whole short answer. ResponseHead
 * copies the handler's headers through a filter and then appends those it settles itself, so a
 * handler cannot contradict the announced length or whether the connection stays open. The
 * formatted date is cached per thread and so needs no lock.
 */
#include "base/starter/response_head.h"

#include <fmt/format.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <ctime>

namespace base::starter {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

bool sameName(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// The Date header, formatted once a second per thread.
const std::string& httpDateNow() {
    thread_local std::time_t last = 0;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buf[64];
        text.assign(buf, std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
        last = now;
    }
    return text;
}

// The content type of a body whose handler set none: text unless it holds binary bytes.
std::string_view sniffContentType(std::string_view body) {
    // Unsigned, because UTF-8 bytes from 0x80 up could otherwise compare as negative and match c
    // <= 0x08. Tab, line feed, form feed, carriage return and escape (0x1B) pass as text.
    for (unsigned char c : body.substr(0, 512)) {
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
            return "application/octet-stream";
        }
    }
    return "text/plain; charset=utf-8";
}

}  // namespace

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

std::string ResponseHead(const http::request_header<>& req, const webx::HttpResponse& resp,
                         std::string_view body, std::uint64_t bodyBytes, bool keepAlive) {
    std::string head;
    head.reserve(256);
    head += req.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    fmt::format_to(std::back_inserter(head), "{} {}\r\n", resp.status,
                   std::string_view(http::obsolete_reason(static_cast<http::status>(resp.status))));
    const auto& headers = resp.statusCommitted ? resp.committedHeaders : resp.headers;
    bool hasType = false;
    bool hasSniffing = false;
    for (const auto& h : headers) {
        // A line break inside a name or value would begin a header of its own, so such an entry is
        // dropped whole. The explicit length 3 keeps the NUL in the searched set; a plain literal
        // would end before it.
        if (h.name.empty() || h.name.find_first_of("\r\n: \t") != std::string::npos ||
            h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
            sameName(h.name, "Connection") || sameName(h.name, "Content-Length") ||
            sameName(h.name, "Transfer-Encoding") || sameName(h.name, "Date")) {
            continue;
        }
        hasType = hasType || sameName(h.name, "Content-Type");
        hasSniffing = hasSniffing || sameName(h.name, "X-Content-Type-Options");
        head += h.name;
        head += ": ";
        head += h.value;
        head += "\r\n";
    }
    // A browser must never run an answer as another type than the one it says it is.
    if (!hasSniffing) {
        head += "X-Content-Type-Options: nosniff\r\n";
    }
    head += "Date: ";
    head += httpDateNow();
    head += "\r\n";
    // For HEAD the caller still passes the full size, so the length is announced although no body
    // follows.
    if (BodyAllowed(resp.status)) {
        if (!hasType && bodyBytes != 0) {
            head += "Content-Type: ";
            head += sniffContentType(body);
            head += "\r\n";
        }
        fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", bodyBytes);
    }
    // Only a departure from the version's default is spelled out: HTTP/1.1 stays open by itself,
    // HTTP/1.0 closes.
    if (!keepAlive && req.version() >= 11) {
        head += "Connection: close\r\n";
    } else if (keepAlive && req.version() == 10) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
}

std::string RefusalAnswer(std::string_view status, std::string_view extraHeaders) {
    // The status text doubles as the body: "400 Bad Request" gives Content-Length: 15.
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "{}Content-Length: {}\r\n\r\n{}",
        status, extraHeaders, status.size(), status);
}

}  // namespace base::starter
