// Driver objects on several threads at once, each spreading its updates over its own pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "generator/tests/driver_fixture.h"

namespace kvx::testing {
namespace {

using ThreadsTest = GeneratorTest;

// The same setters in the same order on every driver.
HRESULT Exercise(Korvanix& d, int rounds)
{
    for (int r = 0; r < rounds; ++r) {
        KVX_RETURN_IF_FAILED(d.IIviFgenStandardWaveform_put_Frequency(Ch(2), 1000.0 / (1 + r % 3)));
        KVX_RETURN_IF_FAILED(d.IIviFgenStandardWaveform_put_Amplitude(Ch(1), 0.5 + 0.1 * r));
        KVX_RETURN_IF_FAILED(d.IIviFgenStandardWaveform_Configure(Ch(2), 1 + r % 5, 1.5, 0.25, 250.0, 10.0 * r));
    }
    return S_OK;
}

TEST_F(ThreadsTest, DriverObjectsOnSeveralThreadsUpdateAtOnce)
{
    constexpr int kDrivers = 4;
    constexpr int kRounds = 6;
    std::vector<vcrd_sim::BoxSpec> boxes;
    for (int b = 0; b <= kDrivers; ++b) boxes.push_back(Box("box" + std::to_string(b), {Card(VCRD_FAMILY_QV2, 2)}));
    ASSERT_EQ("", vcrd_sim::Configure(Boxes(boxes)));

    // Each driver has a box of its own, so that the rate searches do not meet on one card.
    auto initialize = [](TestKorvanix& d, int box) {
        return d.Initialize(Bstr(OLESTR("TCPIP::box") + ToWide(std::to_string(box)) + OLESTR("::INSTR")), VARIANT_FALSE,
                            VARIANT_FALSE, Bstr(OLESTR("")));
    };
    // The reference: the calling thread alone.
    driver->Workers().SetMinimumPiece(std::size_t{1} << 30);
    ASSERT_EQ(initialize(*driver, kDrivers), S_OK) << Error();
    ASSERT_EQ(Exercise(*driver, kRounds), S_OK) << Error();
    const std::vector<std::int16_t> want = HostBuffer(0);
    ASSERT_FALSE(want.empty());

    std::vector<std::unique_ptr<TestKorvanix>> drivers;
    for (int b = 0; b < kDrivers; ++b) {
        drivers.push_back(TestKorvanix::Create());
        drivers.back()->Workers().SetMinimumPiece(256);  // many small pieces
        ASSERT_EQ(initialize(*drivers.back(), b), S_OK) << Error();
    }
    std::vector<HRESULT> results(kDrivers, E_FAIL);
    std::vector<std::thread> threads;
    for (int b = 0; b < kDrivers; ++b) {
        threads.emplace_back([&, b] { results[size_t(b)] = Exercise(*drivers[size_t(b)], kRounds); });
    }
    for (std::thread& t : threads) t.join();
    for (int b = 0; b < kDrivers; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(results[size_t(b)], S_OK);
        IMyIoSession& session = *drivers[size_t(b)]->GetMyIoSession();
        const auto* data =
            static_cast<const std::int16_t*>(session.GetTransferBufferPointer(session.GetCardHandle(0), 0));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<std::int16_t>(data, data + want.size()), want);
    }
    drivers.clear();
}

}  // namespace
}  // namespace kvx::testing
