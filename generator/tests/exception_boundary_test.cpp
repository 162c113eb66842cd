// No exception leaves the driver class's HRESULT operations: an exception
// inside a waveform update ends it like a failure.
#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "generator/tests/driver_fixture.h"
#include "resources/message_table.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

// Makes the host-buffer allocation inside a waveform update throw and checks that the caller gets
// an HRESULT instead of the exception. Each table row pairs an exception kind with an operation
// that starts an update, the expected code and whether an error object is left. The fixture's
// driver holds the exception and throws it once, at its next allocation, so the test first
// prepares a state in which the operation has to allocate. A last setter call then shows that the
// driver still works.
enum class Thrown { BadAlloc, Other };

struct ThrowingUpdateCase {
    const char* name;
    Thrown thrown;
    HRESULT (*operation)(TestKorvanix& driver);
    HRESULT expected;
    bool reported;  // message 20 reported with an error object
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const ThrowingUpdateCase& c, std::ostream* os) { *os << c.name; }

std::exception_ptr Exception(Thrown thrown)
{
    return thrown == Thrown::BadAlloc ? std::make_exception_ptr(std::bad_alloc())
                                      : std::make_exception_ptr(std::runtime_error("table growth"));
}

HRESULT StandardSetter(TestKorvanix& d) { return d.IIviFgenStandardWaveform_put_Frequency(Ch(1), 1000.0); }
HRESULT ArbitrarySetter(TestKorvanix& d) { return d.IIviFgenArbitrary_put_Gain(Ch(1), 0.5); }
HRESULT ResetHook(TestKorvanix& d) { return d.ResetGeneratorState(); }

// std::bad_alloc becomes kOutOfMemory and the other exception E_UNEXPECTED. Only the setters leave
// an error object, and only for bad_alloc; the reset hook returns its code without one.
const ThrowingUpdateCase kThrowingUpdateCases[] = {
    {"StandardSetterBadAlloc", Thrown::BadAlloc, StandardSetter, kOutOfMemory, true},
    {"StandardSetterOther", Thrown::Other, StandardSetter, E_UNEXPECTED, false},
    {"ArbitrarySetterBadAlloc", Thrown::BadAlloc, ArbitrarySetter, kOutOfMemory, true},
    {"ArbitrarySetterOther", Thrown::Other, ArbitrarySetter, E_UNEXPECTED, false},
    {"ResetHookBadAlloc", Thrown::BadAlloc, ResetHook, kOutOfMemory, false},
    {"ResetHookOther", Thrown::Other, ResetHook, E_UNEXPECTED, false},
};

class ThrowingUpdateTest : public GeneratorTest, public ::testing::WithParamInterface<ThrowingUpdateCase> {};

TEST_P(ThrowingUpdateTest, EndsTheUpdateWithAnHResult)
{
    const ThrowingUpdateCase& c = GetParam();
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(std::vector<double>(96, 0.25));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), S_OK);
    // Each operation's update now needs a buffer of another size (500 kHz
    // takes 992 samples per period; the defaults and 1 kHz take 8192, the
    // waveform 96).
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 500000.0), S_OK);
    // Drops whatever error the preparation left on the thread, so that the one taken below can
    // only come from the operation.
    TakeThreadError();

    // Set only after the preparation, because the next allocation uses it up.
    driver->allocationException = Exception(c.thrown);
    HRESULT hr = S_OK;
    EXPECT_NO_THROW(hr = c.operation(*driver));
    EXPECT_EQ(hr, c.expected);
    // The allocation hook swaps the pointer for null as it throws. If it were still set, the
    // operation would have finished without allocating and the case would have tested nothing.
    EXPECT_EQ(driver->allocationException, nullptr) << "the update reached the allocation";
    const CapturedError error = TakeThreadError();
    EXPECT_EQ(error.present, c.reported);
    if (c.reported) {
        EXPECT_EQ(error.description, "Korvanix: Could not allocate necessary memory.");
    }
    // The next update runs normally.
    EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 2000.0), S_OK) << TakeThreadError().description;
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Updates, ThrowingUpdateTest, ::testing::ValuesIn(kThrowingUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::testing
