/*
 * Records a host key in a known-hosts file in place of the host's earlier entries. TrustHostKey
 * takes a lock, reads the file, passes each line through withoutHost to drop the host's names,
 * appends the new line and renames a finished temporary file over the path. A reader of the path
 * therefore finds the old contents or the new ones, not a half-written file. When a step before
 * the rename fails, the old file stays as it was.
 */
#include "devops/machine/ssh/known_hosts_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace devops::machine {
namespace {

using base::biz::Error;

// Reads errno, so it must run before another call can overwrite it.
std::string errnoText(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Whether an "|1|salt|hash" name stands for host (HMAC-SHA1 of the host under the salt).
bool hashedNameIs(std::string_view name, std::string_view host) {
    if (!name.starts_with("|1|")) {
        return false;
    }
    // Position 3 is just past "|1|", so this finds the bar between salt and hash.
    auto bar = name.find('|', 3);
    if (bar == std::string_view::npos) {
        return false;
    }
    auto decode = [](std::string_view b64, std::vector<unsigned char>& out) {
        out.assign(b64.size(), 0);
        int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
        if (n < 0) {
            return false;
        }
        // EVP_DecodeBlock counts padding as zero bytes: a 20-byte SHA-1 hash is 28 characters
        // ending in one "=", decodes to 21 bytes and is cut to 20 here.
        std::size_t padding = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
        out.resize(static_cast<std::size_t>(n) - padding);
        return true;
    };
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
    if (!decode(name.substr(3, bar - 3), salt) || !decode(name.substr(bar + 1), hash)) {
        return false;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
             reinterpret_cast<const unsigned char*>(host.data()), host.size(), mac,
             &macLen) == nullptr) {
        return false;
    }
    return macLen == hash.size() && std::memcmp(mac, hash.data(), macLen) == 0;
}

// Host names do not depend on case, so "Web1" and "web1" are the same name.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The line without the names that stand for host; empty when none is left.
std::string withoutHost(const std::string& line, std::string_view host) {
    std::string_view view = line;
    auto start = view.find_first_not_of(" \t");
    if (start == std::string_view::npos || view[start] == '#' || view[start] == '@') {
        return line;  // blank lines, comments and marker lines stay
    }
    auto end = view.find_first_of(" \t", start);
    // A single field with no key after it is not an entry and stays as it is.
    if (end == std::string_view::npos) {
        return line;
    }
    // The first field is a comma list. For host b, "a,b ssh-rsa K" becomes "a ssh-rsa K", while "b
    // ssh-rsa K" becomes empty, which tells the caller to drop the line.
    std::string_view names = view.substr(start, end - start);
    std::string kept;
    bool removed = false;
    while (!names.empty()) {
        auto comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        if (sameName(name, host) || hashedNameIs(name, host)) {
            removed = true;
        } else {
            kept += (kept.empty() ? "" : ",") + std::string(name);
        }
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    if (!removed) {
        return line;
    }
    if (kept.empty()) {
        return {};
    }
    return std::string(view.substr(0, start)) + kept + std::string(view.substr(end));
}

// Owns a descriptor and closes it at the end of the scope; a negative one from a failed open is
// left alone. It cannot be copied, since two owners would close the same descriptor twice.
class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

// One write may take just part of the text, so done advances by what was taken and the loop sends
// the rest; a call interrupted by a signal is repeated.
base::biz::Expected<> writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error(errnoText("write"));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

base::biz::Expected<> TrustHostKey(const std::string& path, const std::string& entryLine) {
    if (path.empty()) {
        return Error("no known-hosts file is configured");
    }
    // The name as the file spells it, such as "[host]:2222" for a port other than 22, so entries
    // for the same address on other ports stay.
    const std::string host = entryLine.substr(0, entryLine.find(' '));
    static std::mutex mutex;
    std::lock_guard lk(mutex);
    // The lock is a file of its own because the rename replaces the known-hosts file: a lock on
    // that would stay with the old file while the next writer locked the new one. Closing the
    // descriptor releases it.
    FdCloser lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0 || ::flock(lock.Get(), LOCK_EX) != 0) {
        return Error(errnoText("locking " + path + ".lock"));
    }

    std::string text;
    // A missing file is no error: the text stays empty and the new file gets this mode. An
    // existing file passes its own mode on to its replacement.
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return Error("cannot read " + path);
        }
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    } else if (errno != ENOENT) {
        return Error(errnoText("stat " + path));
    }

    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string kept = withoutHost(line, host);
        // An empty result means the whole entry is gone, unless the line was blank to begin with;
        // blank lines are kept.
        if (!kept.empty() || line.empty()) {
            out += kept + "\n";
        }
    }
    out += entryLine + "\n";

    // Made beside the target and so on the same file system, where rename can replace the target
    // in one step.
    std::string temp = path + ".XXXXXX";
    FdCloser fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        return Error(errnoText("creating a file beside " + path));
    }
    // The argument is built before fail runs, so errno is read before unlink can change it.
    auto fail = [&](base::biz::Error err) {
        ::unlink(temp.c_str());
        return err;
    };
    if (::fchmod(fd.Get(), mode) != 0) {
        return fail(Error(errnoText("chmod " + temp)));
    }
    if (auto err = writeAll(fd.Get(), out); err.has_error()) {
        return fail(err.error());
    }
    // Flushed before the rename, so that a crash does not leave the path pointing at contents that
    // never reached the disk.
    if (::fsync(fd.Get()) != 0) {
        return fail(Error(errnoText("fsync " + temp)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return fail(Error(errnoText("rename to " + path)));
    }
    return {};
}

}  // namespace devops::machine
