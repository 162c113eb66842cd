/*
 * Holds PutScientific6 against the C library's "%.6e", which serves as the reference. A fixed
 * list, with zero, a negative number, infinity and the smallest denormal, must match exactly;
 * random values may be off by one in the last digit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "trace/number_text.h"

namespace kvx {
namespace {

std::string Scientific6(double value)
{
    char buffer[kScientific6Size];
    // The result of PutScientific6 is taken as the text's length, so no terminating zero is relied
    // on.
    return std::string(buffer, PutScientific6(buffer, value));
}

std::string Printf(double value)
{
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.6e", value);
    return std::string(buffer, static_cast<size_t>(length));
}

TEST(Scientific6, WritesWhatPrintfWrites)
{
    const double values[] = {
        1.25e-5,      1e-9,          0.001234567, 0.0012345678, 3.0,
        9.9999999e-3, 9.99999949e-3, 12345.678,   1e100,        1e-100,
        0.0,          -2.5e-3,       5e-324,      1e300,        std::numeric_limits<double>::infinity()};
    for (const double value : values) {
        EXPECT_EQ(Scientific6(value), Printf(value)) << value;
    }
}

// Where the seventh digit is a near tie the last digit may differ by one from
// the exactly rounded one; everything else is the same.
TEST(Scientific6, StaysWithinOneInTheLastDigitOfPrintf)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-12.0, 4.0);
    for (int i = 0; i < 20000; ++i) {
        // Gives positive values from 1e-12 up to 1e4, so the texts below start with a digit and
        // not a sign.
        const double value = std::pow(10.0, exponent(random));
        const std::string fast = Scientific6(value);
        const std::string exact = Printf(value);
        if (fast == exact) {
            continue;
        }
        ASSERT_EQ(fast.size(), exact.size()) << value;
        ASSERT_EQ(fast.substr(fast.find('e')), exact.substr(exact.find('e'))) << value;
        // Drops the point to compare the seven digits as one integer: 1.234567e-03 gives "1" +
        // "234567", which is 1234567.
        const long fastDigits = std::strtol((fast.substr(0, 1) + fast.substr(2, 6)).c_str(), nullptr, 10);
        const long exactDigits = std::strtol((exact.substr(0, 1) + exact.substr(2, 6)).c_str(), nullptr, 10);
        EXPECT_LE(std::labs(fastDigits - exactDigits), 1) << value << ": " << fast << " / " << exact;
    }
}

}  // namespace
}  // namespace kvx
