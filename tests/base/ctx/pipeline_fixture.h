#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/ctx/pipeline.h"
#include "base/ctx/req_ctx.h"
#include "base/webx/http.h"

namespace base::ctx::testing {

inline constexpr std::string_view kTokenKey = "pipeline-test-key";

// One request as the router hands it over, built by hand.
struct TestRequest {
    TestRequest(std::string method, std::string path, std::string rawQuery = "",
                std::string body = "") {
        req.method = std::move(method);
        req.path = std::move(path);
        req.rawQuery = std::move(rawQuery);
        req.target = req.path + (req.rawQuery.empty() ? "" : "?" + req.rawQuery);
        req.body = std::move(body);
    }
    TestRequest& WithHeader(std::string name, std::string value) {
        req.headers.push_back({std::move(name), std::move(value)});
        return *this;
    }

    webx::HttpRequest req;
    webx::HttpResponse resp;
    webx::RouterCtx router{req, resp};
};

// The server's pipeline, checking tokens signed with kTokenKey.
inline const Pipeline& TestPipeline() {
    static const Pipeline pipeline = Pipeline::ForServer(kTokenKey);
    return pipeline;
}

// Collects what is written to standard error (file descriptor 2) while it lives.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    // Stops capturing and returns everything written.
    std::string Text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) {
            out.append(buf, n);
        }
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_;
    int saved_ = -1;
};

}  // namespace base::ctx::testing
