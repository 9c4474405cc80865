#pragma once

namespace base::ctx {

class ReqCtx;

class BeforeHandler {
  public:
    virtual ~BeforeHandler() = default;
    // Raises the business error that refuses the request; returns when it may go on.
    virtual void BeforeHandle(ReqCtx& rc) = 0;
};

class AfterHandler {
  public:
    virtual ~AfterHandler() = default;
    // Runs once per request after the answer was written; must not raise.
    virtual void AfterHandle(ReqCtx& rc) = 0;
};

}  // namespace base::ctx
