/*
 * Checks that a success result without data serializes with null data.
 */
#include <gtest/gtest.h>

#include "base/model/result.h"

TEST(Envelope, SuccessWithoutData) {
    EXPECT_EQ(base::model::Success().ToJson(), R"({"code":200,"msg":"success","data":null})");
}
