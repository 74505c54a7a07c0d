#include "core/result.h"

#include <gtest/gtest.h>
#include <vector>

namespace kestry {
namespace {

Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return Error { std::string("not a digit: ") + c };
    return c - '0';
}

// Adds the digits and writes down each one taken, so a test sees where TRY
// stopped.
Result<int> digit_sum(std::string_view text, std::vector<int>& taken)
{
    int sum = 0;
    for (const char c : text) {
        const int digit = TRY(parse_digit(c));
        taken.push_back(digit);
        sum += digit;
    }
    return sum;
}

TEST(Try, PassesTheValueOn)
{
    std::vector<int> taken;
    const auto sum = digit_sum("123", taken);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum.value(), 6);
    EXPECT_EQ(taken, (std::vector<int> { 1, 2, 3 }));
}

TEST(Try, ReturnsTheFirstErrorAndGoesNoFurther)
{
    std::vector<int> taken;
    const auto sum = digit_sum("12x4y", taken);
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error().message, "not a digit: x");
    EXPECT_EQ(taken, (std::vector<int> { 1, 2 }));
}

Status check_all(std::string_view text)
{
    for (const char c : text)
        TRY(parse_digit(c));
    return success();
}

TEST(Try, WorksOnAStatusToo)
{
    EXPECT_TRUE(check_all("42"));
    EXPECT_EQ(check_all("4-2").error().message, "not a digit: -");
}

TEST(Must, GivesTheValue)
{
    EXPECT_EQ(MUST(parse_digit('7')), 7);
}

TEST(MustDeathTest, StopsTheProgramNamingTheExpressionAndTheError)
{
    EXPECT_DEATH((void)MUST(parse_digit('z')), "MUST\\(parse_digit\\('z'\\)\\) failed: not a digit: z");
}

}
}
