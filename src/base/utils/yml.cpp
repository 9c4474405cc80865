/*
 * Turns a YAML file into a config::Config. LoadYml reads the whole text and lets yaml-cpp build
 * the node tree; decodeConfig then walks it section by section through one stateless Decoder,
 * whose readers look up a key, check its YAML type and store the value. A value of the wrong type
 * is thrown as TypeError and becomes an error result in LoadYml, except in the redis section,
 * which catches it itself. Keys that are absent or null keep the defaults of the config structs,
 * and the caller's Config is assigned only after the whole document has decoded.
 */
#include "base/utils/yml.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "base/utils/go_duration.h"
#include "base/utils/integer_text.h"

namespace base::utils {
namespace {

// A value whose YAML type does not fit the field; the text is the reader's description.
class TypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Appends the file's bytes to out and returns nullopt, or returns the error text; after a failed
// read out may hold the part read so far.
std::optional<std::string> readFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fmt::format("open {}: {}", path, std::strerror(errno));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read before data arrives is no failure, so the read is
        // tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // close may set errno anew, so the read's error is kept first for the text.
            int err = errno;
            ::close(fd);
            return fmt::format("read {}: {}", path, std::strerror(err));
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

// The long forms that "!!int" and "!!bool" in a document expand to, as Tag() returns them.
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";

// yaml-cpp gives an untagged plain scalar the tag "?" and an untagged quoted one "!", which tells
// 8080 from "8080".
bool isPlain(const YAML::Node& n) { return n.Tag() == "?"; }

// A quoted "true" is text and gives nullopt unless tagged !!bool; yes, no, on and off are no
// booleans here either.
std::optional<bool> plainBool(const YAML::Node& n) {
    if (!n.IsScalar() || !(isPlain(n) || n.Tag() == kBoolTag)) {
        return std::nullopt;
    }
    const std::string& s = n.Scalar();
    if (s == "true" || s == "True" || s == "TRUE") {
        return true;
    }
    if (s == "false" || s == "False" || s == "FALSE") {
        return false;
    }
    return std::nullopt;
}

// YAML 1.2 core integers: decimal with an optional sign, 0o octal, 0x hexadecimal.
std::optional<std::int64_t> plainInt(const YAML::Node& n) {
    if (!n.IsScalar() || !(isPlain(n) || n.Tag() == kIntTag)) {
        return std::nullopt;
    }
    // A number outside the int64 range is a fault too and gives nullopt, not a clipped value.
    const auto r = ParseSignedText(n.Scalar(), IntegerSyntax::YamlLiteral);
    return r.fault == IntegerFault::None ? std::optional(r.value) : std::nullopt;
}

// The YAML type of a node as the error text names it, e.g. "!!str `8080`".
std::string describe(const YAML::Node& n) {
    if (n.IsMap()) {
        return "!!map";
    }
    if (n.IsSequence()) {
        return "!!seq";
    }
    std::string tag = "!!str";
    if (isPlain(n)) {
        // The same tests as the Bool and Int readers use, so the type named agrees with what they
        // accept. Float comes last because strtod would also take an integer such as 8080.
        if (plainBool(n)) {
            tag = "!!bool";
        } else if (plainInt(n)) {
            tag = "!!int";
        } else {
            char* end = nullptr;
            const std::string& s = n.Scalar();
            std::strtod(s.c_str(), &end);
            // strtod must use up the whole scalar: 1.5 becomes !!float, while 1.5s stops at the s
            // and stays !!str.
            if (!s.empty() && end == s.c_str() + s.size()) {
                tag = "!!float";
            }
        }
    }
    return fmt::format("{} `{}`", tag, n.Scalar());
}

[[noreturn]] void typeError(const YAML::Node& n, std::string_view type, std::string_view key) {
    throw TypeError(fmt::format("yaml: line {}: cannot unmarshal {} into {} ({})",
                                n.Mark().line + 1, describe(n), type, key));
}

// Each reader leaves the field unchanged when the key is absent or its value is null.
class Decoder {
  public:
    // Any scalar is taken as written, quoted or not, so an all-digit password such as 0123 keeps
    // its leading zero. Only a mapping or a sequence is refused.
    void Text(const YAML::Node& map, const char* key, std::string& out, const std::string& at) {
        if (auto n = present(map, key)) {
            if (!n->IsScalar()) {
                typeError(*n, "string", at + key);
            }
            out = n->Scalar();
        }
    }
    // A quoted "3306" is refused, because plainInt wants a plain scalar or an explicit !!int tag.
    void Int(const YAML::Node& map, const char* key, std::int64_t& out, const std::string& at) {
        if (auto n = present(map, key)) {
            auto v = plainInt(*n);
            if (!v) {
                typeError(*n, "int64", at + key);
            }
            out = *v;
        }
    }
    void Bool(const YAML::Node& map, const char* key, bool& out, const std::string& at) {
        if (auto n = present(map, key)) {
            auto v = plainBool(*n);
            if (!v) {
                typeError(*n, "bool", at + key);
            }
            out = *v;
        }
    }
    // A Go duration text (5s, 500ms, 1m30s) or 0.
    void Duration(const YAML::Node& map, const char* key, std::chrono::milliseconds& out,
                  const std::string& at) {
        if (auto n = present(map, key)) {
            std::optional<std::chrono::nanoseconds> v;
            if (n->IsScalar()) {
                v = ParseGoDuration(n->Scalar());
            }
            // A mapping or sequence leaves v empty and so gets the same refusal as an unreadable
            // text or a negative duration.
            if (!v || v->count() < 0) {
                typeError(*n, "time.Duration", at + key);
            }
            // The cast drops fractions of a millisecond: 1m30s gives 90000, but 1.5 ms gives 1 and
            // anything shorter than 1 ms gives 0.
            out = std::chrono::duration_cast<std::chrono::milliseconds>(*v);
        }
    }
    void TextList(const YAML::Node& map, const char* key, std::vector<std::string>& out,
                  const std::string& at) {
        if (auto n = present(map, key)) {
            if (!n->IsSequence()) {
                typeError(*n, "[]string", at + key);
            }
            // The file's list replaces the default instead of extending it, so [] yields an empty
            // list.
            out.clear();
            for (const auto& item : *n) {
                // A null entry is not a scalar and is refused as well, unlike a null value for the
                // whole key.
                if (!item.IsScalar()) {
                    typeError(item, "string", at + key + "[]");
                }
                out.push_back(item.Scalar());
            }
        }
    }
    // The mapping under key; nullopt when the key is absent or null.
    std::optional<YAML::Node> Map(const YAML::Node& map, const char* key, std::string_view type,
                                  const std::string& at) {
        auto n = present(map, key);
        // Only a value that is present is checked: "server:" with nothing after it counts as
        // absent, while "server: 1" is refused.
        if (n && !n->IsMap()) {
            typeError(*n, type, at + key);
        }
        return n;
    }

  private:
    // The value under key; nullopt when the key is absent or null.
    static std::optional<YAML::Node> present(const YAML::Node& map, const char* key) {
        // map is const, so looking up a missing key yields an undefined node and adds nothing to
        // the tree.
        YAML::Node n = map[key];
        // The undefined test has to come first, since asking such a node for its type throws in
        // yaml-cpp.
        if (!n || n.IsNull()) {
            return std::nullopt;
        }
        return n;
    }
};

config::App decodeApp(Decoder& d, const YAML::Node& n) {
    config::App app;
    d.Text(n, "name", app.Name, "app.");
    d.Text(n, "version", app.Version, "app.");
    return app;
}

// Keys are read in the order below, so with several faults the error names the first in this
// order, not the first in the file. Only types are checked here: port 70000 passes.
config::Server decodeServer(Decoder& d, const YAML::Node& n) {
    const std::string at = "server.";
    config::Server s;
    d.Int(n, "port", s.Port, at);
    d.Text(n, "model", s.Model, at);
    d.Bool(n, "cors", s.Cors, at);
    // The entries of the sequence under key, none when it is absent or null. Every entry is
    // checked before the first is decoded; the nodes returned are handles into the same tree, not
    // deep copies.
    auto list = [&](const char* key) -> std::vector<YAML::Node> {
        YAML::Node seq = n[key];
        if (!seq || seq.IsNull()) {
            return {};
        }
        if (!seq.IsSequence()) {
            typeError(seq, "list", at + key);
        }
        std::vector<YAML::Node> items;
        for (const auto& item : seq) {
            // A null entry (a lone "-") is let through here and handled by the loops below.
            if (!item.IsNull() && !item.IsMap()) {
                typeError(item, "map", at + key);
            }
            items.push_back(item);
        }
        return items;
    };
    for (const auto& item : list("static")) {
        config::Static st;
        // A null entry has no keys to read but still adds an element, with its defaults.
        if (item.IsMap()) {
            d.Text(item, "relative-path", st.RelativePath, at + "static[].");
            d.Text(item, "root", st.Root, at + "static[].");
        }
        s.Static.push_back(std::move(st));
    }
    for (const auto& item : list("static-file")) {
        config::StaticFile sf;
        if (item.IsMap()) {
            d.Text(item, "relative-path", sf.RelativePath, at + "static-file[].");
            d.Text(item, "filepath", sf.Filepath, at + "static-file[].");
        }
        s.StaticFile.push_back(std::move(sf));
    }
    d.Text(n, "token-key", s.TokenKey, at);
    d.Text(n, "known-hosts", s.KnownHosts, at);
    d.Text(n, "host-keys", s.HostKeys, at);
    d.Text(n, "secret-key", s.SecretKey, at);
    d.Text(n, "audit-key", s.AuditKey, at);
    d.Duration(n, "audit-anchor-interval", s.AuditAnchorInterval, at);
    d.Int(n, "ssh-max-sessions", s.SshMaxSessions, at);
    d.Duration(n, "ssh-failure-cache", s.SshFailureCache, at);
    d.Text(n, "recordings", s.Recordings, at);
    d.Bool(n, "record-input", s.RecordInput, at);
    d.Int(n, "recording-limit", s.RecordingLimit, at);
    d.Int(n, "oplog-queue-limit", s.OplogQueueLimit, at);
    d.Bool(n, "migrate-on-start", s.MigrateOnStart, at);
    d.Bool(n, "metrics", s.Metrics, at);
    d.TextList(n, "metrics-allow", s.MetricsAllow, at);
    d.Text(n, "oplog-spool", s.OplogSpool, at);
    d.Int(n, "oplog-spool-limit", s.OplogSpoolLimit, at);
    d.Int(n, "login-hash-concurrency", s.LoginHashConcurrency, at);
    // A plain integer, as is login-failure-window, so a text such as 5s is refused here although
    // the Duration keys take it.
    d.Int(n, "login-hash-wait", s.LoginHashWait, at);
    d.Int(n, "login-failures-per-user", s.LoginFailuresPerUser, at);
    d.Int(n, "login-failures-per-address", s.LoginFailuresPerAddress, at);
    d.Int(n, "login-failure-window", s.LoginFailureWindow, at);
    d.TextList(n, "trusted-proxies", s.TrustedProxies, at);
    d.Int(n, "password-min-length", s.PasswordMinLength, at);
    d.Bool(n, "allow-link-local", s.AllowLinkLocal, at);
    d.Int(n, "run-output-limit", s.RunOutputLimit, at);
    d.Int(n, "run-time-limit", s.RunTimeLimit, at);
    d.Int(n, "session-wait-limit", s.SessionWaitLimit, at);
    d.Int(n, "terminal-transcript-limit", s.TerminalTranscriptLimit, at);
    d.Int(n, "terminal-send-queue-limit", s.TerminalSendQueueLimit, at);
    d.Text(n, "asset-access", s.AssetAccess, at);
    d.Text(n, "instance-name", s.InstanceName, at);
    d.Text(n, "advertise-address", s.AdvertiseAddress, at);
    d.Int(n, "job-max-concurrency", s.JobMaxConcurrency, at);
    d.Int(n, "job-max-machines", s.JobMaxMachines, at);
    d.Int(n, "job-retention-days", s.JobRetentionDays, at);
    d.Int(n, "worker-threads", s.WorkerThreads, at);
    d.Int(n, "worker-queue", s.WorkerQueue, at);
    return s;
}

// log-mode takes only a YAML boolean, while log-zap takes any scalar: "log-zap: true" is stored as
// the text "true".
config::Mysql decodeMysql(Decoder& d, const YAML::Node& n) {
    const std::string at = "mysql.";
    config::Mysql m;
    d.Text(n, "host", m.Host, at);
    d.Text(n, "config", m.Config, at);
    d.Text(n, "db-name", m.Dbname, at);
    d.Text(n, "username", m.Username, at);
    d.Text(n, "password", m.Password, at);
    d.Int(n, "max-idle-conns", m.MaxIdleConns, at);
    d.Int(n, "max-open-conns", m.MaxOpenConns, at);
    d.Bool(n, "log-mode", m.LogMode, at);
    d.Text(n, "log-zap", m.LogZap, at);
    return m;
}

config::Dbs decodeDbs(Decoder& d, const YAML::Node& n) {
    const std::string at = "dbs.";
    config::Dbs dbs;
    d.Duration(n, "connect-timeout", dbs.ConnectTimeout, at);
    d.Duration(n, "read-timeout", dbs.ReadTimeout, at);
    d.Duration(n, "statement-timeout", dbs.StatementTimeout, at);
    d.Duration(n, "pool-wait", dbs.PoolWait, at);
    // The two limits are bare integers; a value with a unit, such as 10MB, is refused.
    d.Int(n, "max-rows", dbs.MaxRows, at);
    d.Int(n, "max-answer-bytes", dbs.MaxAnswerBytes, at);
    return dbs;
}

// An explicit 0 for a timeout is stored as 0 ms and replaces the default, whereas a missing or
// null key keeps it.
config::Http decodeHttp(Decoder& d, const YAML::Node& n) {
    const std::string at = "http.";
    config::Http h;
    d.Duration(n, "header-timeout", h.HeaderTimeout, at);
    d.Duration(n, "body-timeout", h.BodyTimeout, at);
    d.Duration(n, "idle-timeout", h.IdleTimeout, at);
    d.Duration(n, "write-timeout", h.WriteTimeout, at);
    d.Duration(n, "first-byte-timeout", h.FirstByteTimeout, at);
    d.Int(n, "max-connections", h.MaxConnections, at);
    d.Int(n, "max-connections-per-address", h.MaxConnectionsPerAddress, at);
    d.Int(n, "max-body-bytes", h.MaxBodyBytes, at);
    d.Int(n, "max-body-memory", h.MaxBodyMemory, at);
    return h;
}

// The redis section is read and otherwise ignored: whatever it holds never stops start-up.
std::optional<config::Redis> decodeRedis(Decoder& d, const YAML::Node& root) {
    try {
        auto n = d.Map(root, "redis", "config.Redis", "");
        if (!n) {
            return std::nullopt;
        }
        config::Redis r;
        d.Text(*n, "host", r.Host, "redis.");
        d.Int(*n, "port", r.Port, "redis.");
        d.Text(*n, "password", r.Password, "redis.");
        d.Int(*n, "db", r.Db, "redis.");
        return r;
    } catch (const TypeError&) {
        // One bad value drops the whole section: a good host followed by "port: abc" still gives
        // nullopt. Only TypeError is caught, so an exception of yaml-cpp itself would go on to
        // LoadYml.
        return std::nullopt;
    }
}

void decodeConfig(const YAML::Node& root, config::Config& out) {
    // An empty document has a null root and is accepted, leaving out as the caller set it up.
    if (!root || root.IsNull()) {
        return;
    }
    if (!root.IsMap()) {
        typeError(root, "config.Config", "the document");
    }
    Decoder d;
    if (auto n = d.Map(root, "app", "config.App", "")) {
        out.App = decodeApp(d, *n);
    }
    if (auto n = d.Map(root, "server", "config.Server", "")) {
        out.Server = decodeServer(d, *n);
    }
    // Assigned unconditionally, since nullopt already stands for an absent section; the others are
    // assigned only when present, to keep their defaults.
    out.Redis = decodeRedis(d, root);
    if (auto n = d.Map(root, "mysql", "config.Mysql", "")) {
        out.Mysql = decodeMysql(d, *n);
    }
    if (auto n = d.Map(root, "dbs", "config.Dbs", "")) {
        out.Dbs = decodeDbs(d, *n);
    }
    if (auto n = d.Map(root, "http", "config.Http", "")) {
        out.Http = decodeHttp(d, *n);
    }
}

}  // namespace

biz::Expected<> LoadYml(const std::string& path, config::Config& out) {
    std::string text;
    // The reader's text already names the path, so it is passed on without the prefix used below.
    if (auto err = readFile(path, text)) {
        return biz::Error(*err);
    }
    try {
        // Load parses only the first document of the text; anything after a further "---" is not
        // decoded.
        const YAML::Node root = YAML::Load(text);
        // Decoding into a fresh Config leaves out untouched on any failure. On success nothing of
        // its former content survives, not even in sections the file omits.
        config::Config decoded;
        decodeConfig(root, decoded);
        out = std::move(decoded);
    } catch (const YAML::Exception& e) {
        return biz::Error("无法解析 [" + path + "] -- " + e.what());
    } catch (const TypeError& e) {
        return biz::Error("无法解析 [" + path + "] -- " + e.what());
    }
    return {};
}

}  // namespace base::utils
