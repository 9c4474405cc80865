/*
 * Sorts a caught exception into a Raised that carries its kind, text and stack.
 * FromCurrentException rethrows the exception in flight and lets its handlers tell the types
 * apart; a Failure brings its own stack, while other standard exceptions and thrown strings get
 * theirs through throwSiteOr.
 */
#include "base/biz/raised.h"

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/biz/throw_site.h"

namespace base::biz {
namespace {

// Where a foreign exception was thrown, or else the catch (this function's caller's caller).
__attribute__((noinline)) CallStack throwSiteOr(const void* object) {
    if (auto site = ThrowSite(object)) {
        return *site;
    }
    // Skips this function's own frame, which is sure to exist only because inlining is off.
    return CallStack::Capture(1);
}

}  // namespace

Raised Raised::FromBizError(const BizError& e) {
    Raised r;
    r.kind = Kind::Biz;
    r.code = e.Code();
    r.message = e.Error();
    return r;
}

Raised Raised::FromCurrentException() {
    Raised r;
    try {
        throw;
    } catch (const biz::BizError& e) {
        return FromBizError(e);
    } catch (const biz::Failure& e) {
        // A Failure is also a std::exception, so its handler must stand before that one or its own
        // stack and kind would be lost.
        r.kind = Kind::Error;
        r.message = e.what();
        r.stack = e.Stack();
        r.failure = e.Kind();
    } catch (const std::exception& e) {
        r.kind = Kind::Error;
        r.message = e.what();
        r.stack = throwSiteOr(&e);
    } catch (const std::string& t) {
        r.kind = Kind::Error;
        r.message = t;
        r.stack = throwSiteOr(&t);
    } catch (const char* t) {
        r.kind = Kind::Error;
        // A null pointer can be thrown too, and std::string must not be built from one.
        r.message = t ? t : "";
        r.stack = biz::CallStack::Capture();
    } catch (...) {
        r.kind = Kind::Other;
        r.message = "unknown failure";
    }
    return r;
}

}  // namespace base::biz
