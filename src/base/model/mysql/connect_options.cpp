/*
 * Turns connection settings, given either as a configuration section or as one DSN text, into
 * ConnectOptions. Both entry points parse addresses with splitAddress and hand the option text to
 * ApplyOptionText, which splits and decodes the pairs and passes each to applyOption for checking.
 * They fill a local object and move it to the caller's only at the end, so a failure leaves the
 * caller's options unchanged. The server methods work on what was parsed: an index into Servers()
 * is also what the shared preferredServer counter holds.
 */
#include "base/model/mysql/connect_options.h"

#include <fmt/format.h>

#include <charconv>

#include "base/utils/go_duration.h"
#include "base/utils/integer_text.h"
#include "base/utils/url.h"

namespace base::model {
namespace {

using biz::Error;
using biz::Expected;

// An empty result means the text is neither form, which callers must keep apart from false.
std::optional<bool> parseBool(std::string_view v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
        return true;
    }
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
        return false;
    }
    return std::nullopt;
}

// Character set and collation names go into SET NAMES: letters, digits and '_' only.
bool isPlainName(std::string_view v) {
    // An empty name is refused too, so "collation=" is an error rather than a way to clear the
    // collation.
    if (v.empty() || v.size() > 64) {
        return false;
    }
    for (char c : v) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

Error invalidValue(std::string_view name, std::string_view value, std::string_view want) {
    return Error(
        fmt::format("invalid value \"{}\" for connection option {}: {}", value, name, want));
}

// Zero clears the limit, which also undoes one set by an earlier option.
Expected<> readTimeout(std::string_view name, std::string_view value,
                       std::optional<std::chrono::milliseconds>& out) {
    auto d = utils::ParseGoDuration(value);
    if (!d || d->count() < 0) {
        return invalidValue(name, value, "want a duration such as 5s, 500ms or 1m30s");
    }
    if (d->count() == 0) {
        out.reset();
    } else {
        // Rounds up, so a positive duration shorter than a millisecond becomes 1 ms and not zero.
        out = std::chrono::ceil<std::chrono::milliseconds>(*d);
    }
    return {};
}

// Checks one decoded option and stores it. Names match exactly, case included, and when a name is
// repeated the later value replaces the earlier one.
Expected<> applyOption(std::string_view name, const std::string& value, ConnectOptions& out) {
    if (name == "charset") {
        if (!isPlainName(value)) {
            return invalidValue(name, value, "want one character set name, such as utf8mb4");
        }
        out.charset = value;
    } else if (name == "collation") {
        if (!isPlainName(value)) {
            return invalidValue(name, value, "want a collation name, such as utf8mb4_general_ci");
        }
        out.collation = value;
    } else if (name == "loc") {
        if (value == "UTC") {
            out.zone = SqlZone::Utc;
        } else if (value == "Local") {
            out.zone = SqlZone::Local;
        } else {
            return invalidValue(name, value,
                                "only UTC and Local are supported (Local is the process's zone, "
                                "set it with TZ)");
        }
    } else if (name == "timeout") {
        return readTimeout(name, value, out.connectTimeout);
    } else if (name == "readTimeout") {
        return readTimeout(name, value, out.readTimeout);
    } else if (name == "writeTimeout") {
        return readTimeout(name, value, out.writeTimeout);
    } else if (name == "parseTime" || name == "interpolateParams" ||
               name == "allowNativePasswords" || name == "clientFoundRows") {
        // All four must hold a valid boolean, but only clientFoundRows and parseTime are stored.
        auto b = parseBool(value);
        if (!b) {
            return invalidValue(name, value, "want true or false");
        }
        if (name == "clientFoundRows") {
            out.clientFoundRows = *b;
        } else if (name == "parseTime") {
            out.parseTime = *b;
        }
    } else if (name == "multiStatements" || name == "tls") {
        auto b = parseBool(value);
        // True is refused rather than ignored, so nobody believes that a feature is on when it is
        // not.
        if (!b || *b) {
            return invalidValue(name, value, "only false is supported");
        }
    } else if (name == "maxAllowedPacket") {
        const auto parsed = utils::ParseUnsignedText(value, utils::IntegerSyntax::Decimal);
        if (parsed.fault != utils::IntegerFault::None) {
            return invalidValue(name, value, "want a number of bytes");
        }
        const std::uint64_t n = parsed.value;
        // Zero means no explicit limit here, so the field is left absent instead of holding 0.
        if (n == 0) {
            out.maxAllowedPacket.reset();
        } else {
            out.maxAllowedPacket = n;
        }
    } else {
        return Error(fmt::format("unknown connection option \"{}\"", name));
    }
    return {};
}

// Lets a host list have blanks around its commas.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits "host:port", "[v6]:port", "host" (port 3306).
Expected<> splitAddress(std::string_view address, ConnectOptions& out) {
    std::string_view host = address;
    std::string_view port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:3307"
    // gives host "::1" and port 3307, and "[::1]" alone keeps the default port.
    if (!address.empty() && address.front() == '[') {
        auto close = address.find(']');
        if (close == std::string_view::npos) {
            return Error(fmt::format("invalid address \"{}\": missing ']'", address));
        }
        host = address.substr(1, close - 1);
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return Error(fmt::format("invalid address \"{}\"", address));
            }
            port = rest.substr(1);
        }
    } else if (auto colon = address.rfind(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        // A colon left in the host means an IPv6 address without brackets, where the port cannot
        // be told apart: "::1" would split into ":" and "1", so it is refused.
        if (host.find(':') != std::string_view::npos) {
            return Error(fmt::format("invalid address \"{}\": too many colons", address));
        }
    }
    // ":3307" therefore means port 3307 on 127.0.0.1.
    out.host = host.empty() ? "127.0.0.1" : std::string(host);
    out.port = 3306;
    // The second test catches "db1:", whose empty port is an error; without it the address would
    // silently get 3306.
    if (!port.empty() || address.ends_with(':')) {
        const auto parsed = utils::ParseUnsignedText(port, utils::IntegerSyntax::Decimal, 16);
        const std::uint64_t n = parsed.value;
        if (parsed.fault != utils::IntegerFault::None || n == 0) {
            return Error(fmt::format("invalid port \"{}\" in address \"{}\"", port, address));
        }
        out.port = static_cast<std::uint16_t>(n);
    }
    return {};
}

}  // namespace

// Position 0 is host:port and position n is moreServers[n - 1]; AvoidServer counts the same way.
std::vector<ConnectOptions::Server> ConnectOptions::Servers() const {
    std::vector<Server> out{{host, port}};
    out.insert(out.end(), moreServers.begin(), moreServers.end());
    return out;
}

// Can be const because it changes only the counter behind the shared pointer, which copies of
// these options share as well.
void ConnectOptions::AvoidServer(std::size_t index) const {
    // The one added is host:port itself. With three servers, avoiding index 2 wraps round to 0;
    // with a single server the result is 0 again.
    const std::size_t count = moreServers.size() + 1;
    std::size_t expected = index;
    // Only the first to notice moves it on; the others see it moved already.
    preferredServer->compare_exchange_strong(expected, (index + 1) % count);
}

std::string ConnectOptions::Address() const {
    // Puts an IPv6 address back in brackets, as in "[::1]:3306", so that the port stays readable.
    if (host.find(':') != std::string::npos) {
        return fmt::format("[{}]:{}", host, port);
    }
    return fmt::format("{}:{}", host, port);
}

// Writes into out pair by pair, so after an error the options before the bad one are already
// applied. A caller that needs all or nothing passes a temporary, as the two functions below do.
Expected<> ApplyOptionText(std::string_view text, ConnectOptions& out) {
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
        if (pair.empty()) {
            continue;
        }
        // Only the first '=' separates, so a value may contain more of them.
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            return Error(
                fmt::format("connection option \"{}\" has no value", utils::UrlDecode(pair, true)));
        }
        // Decoding comes after splitting, so an encoded %26 or %3D becomes part of the value
        // instead of acting as a separator.
        const std::string name = utils::UrlDecode(pair.substr(0, eq), true);
        const std::string value = utils::UrlDecode(pair.substr(eq + 1), true);
        if (auto err = applyOption(name, value, out); err.has_error()) {
            return err;
        }
    }
    return {};
}

// The first address fills host and port, the rest go to moreServers in the order written.
// "db1:3307, db2" gives db1 at 3307 followed by db2 at 3306.
Expected<> MysqlOptionsFromConfig(const config::Mysql& mysql, ConnectOptions& out) {
    ConnectOptions options;
    std::string_view hosts = mysql.Host;
    for (bool first = true;; first = false) {
        const auto comma = hosts.find(',');
        std::string_view one = trimBlanks(hosts.substr(0, comma));
        // A fresh object for each address, of which only host and port are used.
        ConnectOptions server;
        if (auto err = splitAddress(one, server); err.has_error()) {
            return err;
        }
        if (first) {
            options.host = server.host;
            options.port = server.port;
        } else {
            options.moreServers.push_back({server.host, server.port});
        }
        if (comma == std::string_view::npos) {
            break;
        }
        hosts.remove_prefix(comma + 1);
    }
    // Set for the configured database only; options read from a DSN keep the default, false. No
    // option text can change it.
    options.galeraSyncWait = true;
    options.user = mysql.Username;
    options.password = mysql.Password;
    options.database = mysql.Dbname;
    if (auto err = ApplyOptionText(mysql.Config, options); err.has_error()) {
        return err;
    }
    out = std::move(options);
    return {};
}

Expected<> ParseMysqlDsn(std::string_view dsn, ConnectOptions& out) {
    // The last slash separates, so a password may contain '/'. For the same reason a '/' within
    // the options must be written as %2F.
    const auto slash = dsn.rfind('/');
    if (slash == std::string_view::npos) {
        return Error("invalid DSN: missing the slash separating the database name");
    }
    ConnectOptions options;
    std::string_view head = dsn.substr(0, slash);
    std::string_view tail = dsn.substr(slash + 1);

    std::string_view network;
    std::string_view address;
    // The last '@' ends the credentials and the first ':' within them ends the user, so
    // "app:p@s:s@tcp(db1)" gives user "app" and password "p@s:s". Neither is percent-decoded.
    if (auto at = head.rfind('@'); at != std::string_view::npos) {
        std::string_view credentials = head.substr(0, at);
        auto colon = credentials.find(':');
        options.user = std::string(credentials.substr(0, colon));
        if (colon != std::string_view::npos) {
            options.password = std::string(credentials.substr(colon + 1));
        }
        head = head.substr(at + 1);
    }
    if (auto open = head.find('('); open != std::string_view::npos) {
        // back() is valid here because head holds at least the '(' just found.
        if (head.back() != ')') {
            return Error("invalid DSN: network address not terminated (missing closing brace)");
        }
        network = head.substr(0, open);
        // The length leaves out the network name and both parentheses: "tcp(db1:3307)" has 13
        // characters with '(' at 3, so 8 remain, "db1:3307".
        address = head.substr(open + 1, head.size() - open - 2);
    } else {
        // Without parentheses the whole head is taken as the network, so a bare "db1:3307" is
        // refused as unsupported instead of being read as an address.
        network = head;
    }
    if (!network.empty() && network != "tcp" && network != "tcp4" && network != "tcp6") {
        return Error(fmt::format("unsupported network \"{}\": only tcp is supported", network));
    }
    if (auto err = splitAddress(address, options); err.has_error()) {
        return err;
    }

    auto question = tail.find('?');
    // Without a '?' the count is npos and the whole tail names the database; an empty tail leaves
    // it empty.
    options.database = utils::UrlDecode(tail.substr(0, question), false);
    if (question != std::string_view::npos) {
        if (auto err = ApplyOptionText(tail.substr(question + 1), options); err.has_error()) {
            return err;
        }
    }
    out = std::move(options);
    return {};
}

}  // namespace base::model
