/*
 * Turns the command line into either the absolute path of a configuration file or an exit status
 * with the text to print. ParseCmdLine reads options until the first argument that is not one, and
 * returns at once on help, version or a bad option. It stores nothing itself: StartConfigParam
 * returns what SetStartConfigParam last stored.
 */
#include "base/config/cmd_config.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/config/version.h"

namespace base::config {
namespace {

constexpr std::string_view kDefaultPath = "./config.yml";
constexpr std::string_view kHelp = "配置文件路径，默认为工作目录下的 config.yml";

CmdConfigParam& startConfigParam() {
    // Holds an empty path until SetStartConfigParam is called.
    static CmdConfigParam param;
    return param;
}

std::string usage(std::string_view program) {
    return fmt::format("Usage of {}:\n  -e string\n    \t{} (default \"{}\")\n", program, kHelp,
                       kDefaultPath);
}

CmdExit refuse(std::string_view program, std::string_view error) {
    return CmdExit{2, fmt::format("{}\n{}", error, usage(program))};
}

// Absolute against the working directory, lexically cleaned.
std::string absolutePath(std::string_view path) {
    std::string abs = std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
    // Normalising keeps a trailing slash, so "conf/" would end as "/work/conf/"; the size check
    // leaves the root "/" whole.
    while (abs.size() > 1 && abs.back() == '/') {
        abs.pop_back();
    }
    return abs;
}

}  // namespace

std::variant<CmdConfigParam, CmdExit> ParseCmdLine(const std::vector<std::string>& args) {
    std::string_view program = args.empty() ? std::string_view("opsconsole") : args[0];
    std::string path(kDefaultPath);
    for (size_t i = 1; i < args.size();) {
        std::string_view arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            break;  // the first argument that is not an option ends the options
        }
        size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) {
            break;  // "--"
        }
        std::string_view name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return refuse(program, fmt::format("bad flag syntax: {}", arg));
        }
        // Steps past the option now, so that i already points at a separate value: with "-e" at 1
        // and "a.yml" at 2, i is 2 here and 3 once the value is taken.
        ++i;
        std::optional<std::string_view> value;
        // Splits at the first '=' only: "--e=a=b" gives the name "e" and the value "a=b".
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "h" || name == "help") {
            return CmdExit{0, usage(program)};
        }
        if (name == "version") {
            return CmdExit{0, fmt::format("opsconsole {}\n", ProgramVersion())};
        }
        if (name != "e") {
            return refuse(program, fmt::format("flag provided but not defined: -{}", name));
        }
        if (!value) {
            if (i == args.size()) {
                return refuse(program, "flag needs an argument: -e");
            }
            // The next argument is taken as it stands, even when it starts with a dash.
            value = args[i++];
        }
        // A repeated -e overwrites the earlier path, so the last one wins.
        path = std::string(*value);
    }
    return CmdConfigParam{absolutePath(path)};
}

const CmdConfigParam& StartConfigParam() { return startConfigParam(); }

void SetStartConfigParam(CmdConfigParam param) { startConfigParam() = std::move(param); }

}  // namespace base::config
