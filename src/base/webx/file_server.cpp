#include "base/webx/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/webx/page_headers.h"

namespace base::webx {
namespace {

namespace fs = std::filesystem;

struct ContentType {
    std::string_view ext;
    std::string_view type;
};
constexpr ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
};

std::string_view contentTypeOf(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto& ct : kContentTypes) {
        if (ct.ext == ext) {
            return ct.type;
        }
    }
    return "application/octet-stream";
}

void notFound(RouterCtx& ctx) {
    ctx.Resp.SetStatus(404);
    ctx.Resp.body.clear();
}

std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf, n);
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    std::tm tm{};
    std::string s(text);
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return timegm(&tm);
}

// The canonical form of path when it exists and lies below (or is) the canonical root.
std::optional<fs::path> insideRoot(const fs::path& canonicalRoot, const fs::path& path) {
    std::error_code ec;
    fs::path canon = fs::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    fs::path rel = canon.lexically_relative(canonicalRoot);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
        return std::nullopt;
    }
    return canon;
}

// Sends a regular file's bytes; anything else (missing, a device, a pipe) is 404.
void sendFile(RouterCtx& ctx, const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        notFound(ctx);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        notFound(ctx);
        return;
    }
    std::string lastModified = httpDate(st.st_mtime);
    if (auto since = ctx.Req.Header("If-Modified-Since")) {
        if (auto t = parseHttpDate(*since); t && st.st_mtime <= *t) {
            ::close(fd);
            ctx.Resp.SetStatus(304);
            ctx.Resp.SetHeader("Last-Modified", lastModified);
            return;
        }
    }
    ctx.Resp.SetStatus(200);
    ctx.Resp.SetHeader("Content-Type", contentTypeOf(file));
    ctx.Resp.SetHeader("Last-Modified", lastModified);
    // The server streams it (HEAD: sends only its length); nothing is read here.
    ctx.Resp.body.clear();
    ctx.Resp.file = FileBody(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

void ServeDirFile(RouterCtx& ctx, const std::string& root, std::string_view relPath) {
    SetPageHeaders(ctx);
    if (relPath.find('\0') != std::string_view::npos) {
        notFound(ctx);
        return;
    }
    fs::path rel;
    std::string_view rest = relPath;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (seg == "..") {
            notFound(ctx);
            return;
        }
        if (!seg.empty() && seg != ".") {
            rel /= seg;
        }
    }
    std::error_code ec;
    fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) {
        notFound(ctx);
        return;
    }
    auto target = insideRoot(canonicalRoot, canonicalRoot / rel);
    if (!target) {
        notFound(ctx);
        return;
    }
    if (fs::is_directory(*target, ec)) {
        auto index = insideRoot(canonicalRoot, *target / "index.html");
        if (!index || !fs::is_regular_file(*index, ec)) {
            notFound(ctx);
            return;
        }
        if (!relPath.ends_with('/')) {
            // Relative links inside index.html need the directory's own "/".
            std::string_view sent = ctx.Req.target;
            sent = sent.substr(0, sent.find('?'));
            std::string location(sent.substr(sent.rfind('/') + 1));
            location += '/';
            if (!ctx.Req.rawQuery.empty()) {
                location += "?" + ctx.Req.rawQuery;
            }
            ctx.Resp.SetStatus(301);
            ctx.Resp.SetHeader("Location", location);
            return;
        }
        sendFile(ctx, *index);
        return;
    }
    sendFile(ctx, *target);
}

void ServeFile(RouterCtx& ctx, const std::string& file) {
    SetPageHeaders(ctx);
    sendFile(ctx, file);
}

}  // namespace base::webx
