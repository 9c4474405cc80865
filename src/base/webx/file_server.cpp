#include "base/webx/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/webx/accept_encoding.h"
#include "base/webx/page_headers.h"

namespace base::webx {
namespace {

namespace fs = std::filesystem;

struct ContentType {
    std::string_view ext;
    std::string_view type;
};
// Extensions are in lower case with their dot, because contentTypeOf lowers the file's extension
// and compares for equality: LOGO.PNG matches .png.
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

// gmtime_r yields UTC, which the literal GMT in the format relies on.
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
    // The entire text must match; with anything left over, the date counts as unreadable and
    // sendFile ignores the header.
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
    return timegm(&tm);
}

// The canonical form of path when it exists and lies below (or is) the canonical root.
std::optional<fs::path> insideRoot(const fs::path& canonicalRoot, const fs::path& path) {
    std::error_code ec;
    // canonical resolves symbolic links, so a link below the root that points elsewhere is judged
    // by its target.
    fs::path canon = fs::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    fs::path rel = canon.lexically_relative(canonicalRoot);
    // With root /srv/www, the file /srv/www/a gives "a" and the root itself ".", while /srv/www2/x
    // gives "../www2/x", which a comparison of text prefixes would accept.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
        return std::nullopt;
    }
    return canon;
}

// Whether a file's name carries its content's hash, as the page build names its assets
// ("main-CUTUMW4J.js", "chunk-2CKMNK2Z.js", "favicon-1A2B3C4D.svg", with ".map" or ".gz"
// after): the last "-" part of the name before its first "." has at least 8 characters, all
// capital letters and digits. Such a file never changes under its name.
bool carriesContentHash(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    const auto dash = stem.rfind('-');
    if (dash == std::string_view::npos) {
        return false;
    }
    const std::string_view hash = stem.substr(dash + 1);
    return hash.size() >= 8 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// How long a browser may keep the file: a hashed asset for good, the page itself only after
// asking again (it names the current assets); others as the browser sees fit.
void setCacheControl(RouterCtx& ctx, const fs::path& file) {
    if (carriesContentHash(file)) {
        ctx.Resp.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
    } else if (file.filename() == "index.html") {
        ctx.Resp.SetHeader("Cache-Control", "no-cache");
    }
}

// An open regular file; -1 for anything else (missing, a device, a pipe).
int openRegular(const fs::path& file, struct stat& st) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a regular file's bytes, or those of its gzipped copy (file.gz, when given) to a client
// that takes gzip; anything else is 404.
void sendFile(RouterCtx& ctx, const fs::path& file, const std::optional<fs::path>& gzipped) {
    struct stat st {};
    int fd = -1;
    if (gzipped) {
        // Caches keep the two forms apart.
        ctx.Resp.SetHeader("Vary", "Accept-Encoding");
        if (AcceptsGzip(ctx.Req.Header("Accept-Encoding").value_or(""))) {
            fd = openRegular(*gzipped, st);
        }
    }
    const bool sendsGzip = fd >= 0;
    if (!sendsGzip) {
        fd = openRegular(file, st);
    }
    if (fd < 0) {
        notFound(ctx);
        return;
    }
    setCacheControl(ctx, file);
    if (sendsGzip) {
        ctx.Resp.SetHeader("Content-Encoding", "gzip");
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

// file.gz beside a file, when it is a regular file below the root.
std::optional<fs::path> gzippedCopy(const fs::path& canonicalRoot, const fs::path& file) {
    std::error_code ec;
    auto copy = insideRoot(canonicalRoot, fs::path(file.string() + ".gz"));
    if (!copy || !fs::is_regular_file(*copy, ec)) {
        return std::nullopt;
    }
    return copy;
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
        sendFile(ctx, *index, gzippedCopy(canonicalRoot, *index));
        return;
    }
    sendFile(ctx, *target, gzippedCopy(canonicalRoot, *target));
}

void ServeFile(RouterCtx& ctx, const std::string& file) {
    SetPageHeaders(ctx);
    std::error_code ec;
    fs::path gzipped = file + ".gz";
    sendFile(ctx, file,
             fs::is_regular_file(gzipped, ec) ? std::optional<fs::path>(gzipped) : std::nullopt);
}

}  // namespace base::webx
