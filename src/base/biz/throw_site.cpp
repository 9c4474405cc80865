#include "base/biz/throw_site.h"

#include <dlfcn.h>

#include <typeinfo>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"

// The sanitizers' runtimes define the C++ runtime's throw themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OPSCONSOLE_NO_THROW_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define OPSCONSOLE_NO_THROW_HOOK 1
#endif
#endif

namespace base::biz {
namespace {

struct LastThrow {
    const void* object = nullptr;
    CallStack stack;
};

thread_local LastThrow lastThrow;

}  // namespace

std::optional<CallStack> ThrowSite(const void* object) {
    if (object == nullptr || lastThrow.object != object) {
        return std::nullopt;
    }
    return lastThrow.stack;
}

}  // namespace base::biz

#ifndef OPSCONSOLE_NO_THROW_HOOK
// Exceptions of the standard library and of other libraries carry no stack: this wrapper of
// the C++ runtime's throw notes where they were raised, so the log shows that point and not
// the catch. Our own failure types are passed on untouched (they cost nothing extra here).
// (The compiler declares it itself, with the type information as void*.)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's own name is the point.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* typeInfo, void (*destroy)(void*)) {
    using Throw = void (*)(void*, void*, void (*)(void*));
    static const Throw next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    const auto& type = *static_cast<const std::type_info*>(typeInfo);
    if (type != typeid(base::biz::BizError) && type != typeid(base::biz::Failure)) {
        auto& last = base::biz::lastThrow;
        last.stack = base::biz::CallStack::Capture(1);  // from the thrower on
        last.object = object;
    }
    next(object, typeInfo, destroy);
    __builtin_unreachable();
}
#endif
