// Reads a password from standard input (the first line, without its line end) and prints its
// yescrypt hash, the form to store in t_account.password.
//   printf '%s' "$password" | opsconsole-passwd
#include <termios.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "devops/models/password.h"

namespace {

// Keeps a terminal from echoing what is typed while it lives; does nothing on a pipe.
class NoEcho {
  public:
    NoEcho() {
        if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
            std::cerr << "password: " << std::flush;
        }
    }
    ~NoEcho() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
            std::cerr << '\n';
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

int main() {
    std::string password;
    {
        NoEcho noEcho;
        std::getline(std::cin, password);
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (password.empty()) {
        std::cerr << "opsconsole-passwd: no password on standard input\n";
        return 1;
    }
    try {
        std::cout << devops::models::HashPassword(password) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "opsconsole-passwd: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
