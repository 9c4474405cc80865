/*
 * Puts the group's check in front of each handler, then registers the result as a logged or
 * unlogged route.
 */
#include "devops/routers/checked_group.h"

#include <utility>

namespace devops::routers {

base::ctx::HandlerFunc CheckedGroup::checked(ServiceHandler handler) const {
    // Captures the services and the check, not this: the CheckedGroup may be a local of the
    // registering function, gone before the first request.
    return [&s = s_, check = check_, handler](base::ctx::ReqCtx& rc) {
        check(rc, s);
        handler(rc, s);
    };
}

void CheckedGroup::Logged(std::string_view method, std::string_view path, std::string description,
                          ServiceHandler handler) {
    group_.Handle(method, path, LoggedRoute(s_.Pipeline, std::move(description), checked(handler)));
}

void CheckedGroup::Unlogged(std::string_view method, std::string_view path,
                            ServiceHandler handler) {
    group_.Handle(method, path, Route(s_.Pipeline, checked(handler)));
}

}  // namespace devops::routers
