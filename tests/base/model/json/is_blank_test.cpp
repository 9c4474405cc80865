/*
 * Pins down which values IsBlank counts as blank: zero numbers, false, empty text, null
 * references, absent optionals and records whose fields are blank in turn. Containers that exist
 * are not blank even with no elements. An Any is judged by its content when passed directly but by
 * whether it holds anything when it is a record field, so the last two tests on Any expect
 * different answers for the same empty string.
 */
#include "base/model/json/is_blank.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/model/json/date_time.h"
#include "base/model/json/json.h"

namespace base::model {
namespace {

struct EmptyRec {};
OPS_RECORD(EmptyRec, (), ())

struct BlankRec {
    std::int64_t Id = 0;
    std::string Name;
    std::vector<int> Tags;
    model::Any Extra;
    model::DateTime When;
};
OPS_RECORD(BlankRec, (), (Id, Name, Tags, Extra, When))

struct AnyRec {
    model::Any Value;
};
OPS_RECORD(AnyRec, (), (Value))

struct Inner {
    std::string Name;
};
OPS_RECORD(Inner, (), (Name))

struct Outer {
    Inner In;
    std::optional<Inner> Maybe;
    // The braces zero both elements. Without them the plain `Outer o;` further down would leave
    // the ints indeterminate, and IsBlank would read them.
    std::array<int, 2> Pair{};
};
OPS_RECORD(Outer, (), (In, Maybe, Pair))

TEST(IsBlank, ScalarsAndReferences) {
    const EmptyRec emptyRec;
    EXPECT_TRUE(IsBlank(0));
    EXPECT_TRUE(IsBlank(0u));
    EXPECT_TRUE(IsBlank(0.0));
    // Negative zero differs from zero in its sign bit but compares equal to it, so blankness goes
    // by value.
    EXPECT_TRUE(IsBlank(-0.0));
    EXPECT_TRUE(IsBlank(0.0f));
    EXPECT_TRUE(IsBlank(std::string()));
    EXPECT_TRUE(IsBlank(""));
    EXPECT_TRUE(IsBlank(false));
    EXPECT_TRUE(IsBlank(nullptr));
    EXPECT_TRUE(IsBlank(model::Any()));
    EXPECT_TRUE(IsBlank(std::optional<int>()));
    EXPECT_TRUE(IsBlank(std::shared_ptr<EmptyRec>()));
    EXPECT_TRUE(IsBlank(static_cast<const EmptyRec*>(nullptr)));
    EXPECT_TRUE(IsBlank(std::complex<double>()));

    // NaN compares unequal to everything, zero included.
    EXPECT_FALSE(IsBlank(std::nan("")));
    EXPECT_FALSE(IsBlank(-1));
    EXPECT_FALSE(IsBlank(true));
    EXPECT_FALSE(IsBlank(" "));
    EXPECT_FALSE(IsBlank(&emptyRec));  // a non-null reference, whatever it refers to
    EXPECT_FALSE(IsBlank(std::make_shared<EmptyRec>()));
    // Presence decides here: the optional holds a value, even though that value alone would be
    // blank.
    EXPECT_FALSE(IsBlank(std::optional<int>(0)));
    EXPECT_FALSE(IsBlank(std::vector<int>()));  // an empty but present list
    EXPECT_FALSE(IsBlank(std::map<std::string, int>()));
}

TEST(IsBlank, AnyIsJudgedByWhatItHolds) {
    EXPECT_TRUE(IsBlank(model::Any(std::string())));
    EXPECT_TRUE(IsBlank(model::Any(0)));
    EXPECT_FALSE(IsBlank(model::Any(std::string("x"))));
    EXPECT_FALSE(IsBlank(model::Any(std::vector<int>())));
}

TEST(IsBlank, RecordsAreComparedDeeply) {
    EXPECT_TRUE(IsBlank(EmptyRec{}));
    EXPECT_TRUE(IsBlank(Outer{}));

    EXPECT_FALSE(IsBlank(BlankRec{}));  // its list field exists, though empty

    struct Change {
        std::string_view name;
        void (*apply)(Outer&);
    };
    constexpr Change changes[] = {
        {"nested field", [](Outer& o) { o.In.Name.push_back('x'); }},
        {"reference to a blank record", [](Outer& o) { o.Maybe.emplace(); }},
        {"array element", [](Outer& o) { o.Pair[1] = 1; }},
    };
    // A fresh Outer is blank, as checked above, so the one change applied to it must be what turns
    // the answer.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        Outer o;
        c.apply(o);
        EXPECT_FALSE(IsBlank(o));
    }
}

TEST(IsBlank, AnyFieldIsBlankOnlyWhenEmpty) {
    EXPECT_TRUE(IsBlank(AnyRec{}));
    // Inside a record an Any is compared with the empty Any, not by what it holds.
    EXPECT_FALSE(IsBlank(AnyRec{model::Any(std::string())}));
}

}  // namespace
}  // namespace base::model
