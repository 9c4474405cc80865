// Static file paths: whatever the decoded path, nothing outside the served directory is read.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/webx/file_server.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::string_view kSecret = "outside-the-root-4f1c";

// A directory with root/index.html, root/sub/a.txt, a link leaving root, and a secret file
// beside root; made once per process.
const std::string& servedRoot() {
    static const std::string root = [] {
        char dir[] = "/tmp/opsconsole-fuzz-static-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::abort();
        }
        std::filesystem::path base(dir);
        std::filesystem::create_directories(base / "root" / "sub");
        std::ofstream(base / "root" / "index.html") << "index";
        std::ofstream(base / "root" / "sub" / "a.txt") << "a";
        std::ofstream(base / "secret") << kSecret;
        std::filesystem::create_symlink(base / "secret", base / "root" / "link");
        std::filesystem::create_directory_symlink(base, base / "root" / "up");
        return (base / "root").string();
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = "/" + std::string(fuzz::Text(data, size));
    base::webx::HttpRequest req;
    req.method = "GET";
    req.path = path;
    base::webx::HttpResponse resp;
    base::webx::RouterCtx ctx{req, resp};
    base::webx::ServeDirFile(ctx, servedRoot(), path);
    if (resp.body.find(kSecret) != std::string::npos) {
        std::abort();  // served a file from outside the root
    }
    return 0;
}
