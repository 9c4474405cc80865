/*
 * Checks what Expected does when it is read the wrong way round, and what its errors carry.
 * Reading the value of an error, or the error of a success, must raise a Failure. A table of small
 * reading functions goes through failureOf, which hands back the Failure so that its text and
 * stack can be examined. The remaining tests cover value_or, including move-only values, and the
 * kind, number and message of an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/biz/error.h"
#include "base/biz/failure.h"

namespace base::biz {
namespace {

Expected<std::string> failed() { return Error("no route to host", ErrorCode::Unavailable, 113); }

// Runs read and gives the Failure it raised; fails the test when it raised none.
Failure failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const Failure& f) {
        return f;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a Failure must
    // still be returned.
    ADD_FAILURE() << "no Failure raised";
    return Failure("none");
}

TEST(Expected, ReadingTheValueOfAnErrorRaisesAFailureWithTheReadersStack) {
    struct Case {
        const char* name;
        std::function<void()> read;
        // The default fits the cases built on failed(); the void case brings its own text.
        const char* error = "no route to host";
    };
    const std::vector<Case> cases = {
        {"value()", [] { (void)failed().value(); }},
        {"const value()",
         [] {
             // The named const object selects the const overload; calling on failed() directly
             // would read a temporary that is not const.
             const auto r = failed();
             (void)r.value();
         }},
        {"operator*", [] { (void)*failed(); }},
        {"const operator*",
         [] {
             const auto r = failed();
             (void)*r;
         }},
        {"operator->", [] { (void)failed()->size(); }},
        {"const operator->",
         [] {
             const auto r = failed();
             (void)r->size();
         }},
        {"void value()", [] { Expected<>(Error("disk full")).value(); }, "disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Failure f = failureOf(c.read);
        const std::string what = f.what();
        EXPECT_NE(what.find(c.error), std::string::npos) << what;
        const std::string stack = f.Stack().Text();
        // The trace must reach the code that did the reading, in this file, and must not show the
        // helper named below.
        EXPECT_NE(stack.find("expected_test.cpp"), std::string::npos) << stack;
        EXPECT_EQ(stack.find("RaiseValueOfError"), std::string::npos) << stack;
    }
}

TEST(Expected, AskingASuccessForItsErrorRaisesAFailure) {
    const Expected<int> ok = 7;
    EXPECT_THROW((void)ok.error(), Failure);
    // A default-made Expected<> is a success, so it has no error to give.
    EXPECT_THROW((void)Expected<>().error(), Failure);
    EXPECT_NO_THROW(Expected<>().value());
}

TEST(Expected, ValueOrGivesTheValueOrTheFallback) {
    EXPECT_EQ(failed().value_or("fallback"), "fallback");
    EXPECT_EQ(Expected<std::string>("value").value_or("fallback"), "value");
    const Expected<int> ok = 3;
    EXPECT_EQ(ok.value_or(9), 3);
    EXPECT_EQ(*ok, 3);

    // A move-only value is moved out of an rvalue.
    auto owned = Expected<std::unique_ptr<int>>(std::make_unique<int>(5)).value_or(nullptr);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(*owned, 5);
    EXPECT_EQ(Expected<std::unique_ptr<int>>(Error("gone")).value_or(nullptr), nullptr);
}

TEST(Expected, AnErrorKeepsItsKindAndTheLibrarysNumber) {
    const auto r = failed();
    ASSERT_TRUE(r.has_error());
    EXPECT_EQ(r.error().Kind(), ErrorCode::Unavailable);
    EXPECT_TRUE(r.error().Is(ErrorCode::Unavailable));
    EXPECT_FALSE(r.error().Is(ErrorCode::Timeout));
    EXPECT_EQ(r.error().Code(), 113u);
    EXPECT_EQ(r.error().Message(), "no route to host");
    EXPECT_TRUE(NotFoundError().IsNotFound());
    EXPECT_EQ(Error("plain").Kind(), ErrorCode::Other);
}

}  // namespace
}  // namespace base::biz
