#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/test_env.h"

namespace devops::machine::testing_support {

// Makes a fresh temporary directory with machine/shell/ the working directory until
// destroyed, so script look-ups ("./machine/shell/<name>.sh") see only what a test put there.
class ScopedWorkDir {
  public:
    ScopedWorkDir()
        : old_(std::filesystem::current_path()),
          dir_(tests::support::MakeTempDir("opsconsole-cwd")) {
        std::filesystem::create_directories(ShellDir());
        std::filesystem::current_path(dir_);
    }
    ~ScopedWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    std::filesystem::path ShellDir() const { return dir_ / "machine" / "shell"; }

    // Copies every script of the given folder (the shipped deploy/shell) into machine/shell.
    void CopyScripts(const std::filesystem::path& from) const {
        for (const auto& e : std::filesystem::directory_iterator(from)) {
            std::filesystem::copy_file(e.path(), ShellDir() / e.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

  private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

}  // namespace devops::machine::testing_support
