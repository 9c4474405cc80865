#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace base::biz {

// A failure the user is meant to read: its code and message reach the client.
class BizError : public std::exception {
  public:
    BizError(std::int16_t code, std::string err) : code_(code), err_(std::move(err)) {}

    const std::string& Error() const { return err_; }
    std::int16_t Code() const { return code_; }
    const char* what() const noexcept override { return err_.c_str(); }

  private:
    std::int16_t code_;
    std::string err_;
};

// A business error with code 400.
BizError NewBizErr(std::string msg);
BizError NewBizErrCode(std::int16_t code, std::string msg);

}  // namespace base::biz
