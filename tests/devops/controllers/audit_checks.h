#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

// What the audit tests read back through the tools an operator uses: a file's bytes, a
// recording replayed by `asciinema cat`, and `opsconsole-audit verify` over a configuration.
namespace tests::controllers {

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What `asciinema cat` prints for the file (it needs a terminal: script gives it one), and
// its exit status.
inline std::pair<std::string, int> AsciinemaCat(const std::string& file) {
    std::string out = file + ".cat";
    std::string command = "script -qec \"asciinema cat '" + file + "' > '" + out +
                          "'\" /dev/null </dev/null >/dev/null 2>&1";
    int status = std::system(command.c_str());
    std::string text = ReadFile(out);
    std::filesystem::remove(out);
    return {text, status};
}

// Output and exit status of opsconsole-audit verify over a configuration file.
inline std::pair<std::string, int> AuditVerify(const std::string& config) {
    const std::string tool =
        std::filesystem::path(OPSCONSOLE_BINARY).parent_path() / "opsconsole-audit";
    const std::string command = "'" + tool + "' verify -e '" + config + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    const int status = p != nullptr ? ::pclose(p) : -1;
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace tests::controllers
