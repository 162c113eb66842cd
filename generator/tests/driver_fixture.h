// A driver object on the simulated cards for the generator tests: Initialize
// on a card set (or in simulation), the host buffers and card registers to
// look at, and host-buffer allocations that can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "generator/korvanix.h"
#include "generator/tests/card_fixture.h"
#include "platform/safearray.h"
#include "testing/test_support.h"

namespace kvx::testing {

// The driver class completed as its COM object wrapper completes it.
class TestKorvanix final : public Korvanix {
public:
    static std::unique_ptr<TestKorvanix> Create()
    {
        auto object = std::make_unique<TestKorvanix>();
        if (FAILED(object->CreateLock()) || FAILED(object->FinalConstruct())) {
            return nullptr;
        }
        return object;
    }
    ~TestKorvanix() override { FinalRelease(); }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return InternalQueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return InternalRelease(); }

    using Korvanix::Workers;

    // The next this many host-buffer allocations fail.
    int failingAllocations = 0;
    int allocations = 0;
    // When set, the next host-buffer allocation throws it, as growing the
    // sample tables of an update could.
    std::exception_ptr allocationException;

protected:
    TransferBuffer AllocateSampleBuffer(std::uint64_t size) override
    {
        ++allocations;
        if (allocationException) {
            std::rethrow_exception(std::exchange(allocationException, nullptr));
        }
        if (failingAllocations > 0) {
            --failingAllocations;
            return {};
        }
        return Korvanix::AllocateSampleBuffer(size);
    }
};

inline const std::string kCard0 = "/dev/vcrd0";
inline const std::string kCard1 = "/dev/vcrd1";

// "Channel<n>".
inline Bstr Ch(int n) { return Bstr(OLESTR("Channel") + ToWide(std::to_string(n))); }

// An owned SAFEARRAY, passed where the driver takes a SAFEARRAY**.
class SafeArrayOwner {
public:
    explicit SafeArrayOwner(SAFEARRAY* array = nullptr) : array_(array) {}
    SAFEARRAY** Address()
    {
        argument_ = array_.get();
        return &argument_;
    }
    SAFEARRAY* get() const { return array_.get(); }

private:
    SafeArrayPtr array_;
    SAFEARRAY* argument_ = nullptr;
};

inline std::unique_ptr<SafeArrayOwner> DoubleArray(const std::vector<double>& values, LONG lowerBound = 0)
{
    auto array =
        std::make_unique<SafeArrayOwner>(SafeArrayCreateVector(VT_R8, lowerBound, static_cast<ULONG>(values.size())));
    SafeArrayData<double> data;
    if (array->get() && SUCCEEDED(data.Access(array->get()))) {
        std::copy(values.begin(), values.end(), data.Span().begin());
    }
    return array;
}

// The samples of one frame position, in frame order.
inline std::vector<std::int16_t> Column(const std::vector<std::int16_t>& buffer, int channels, int position)
{
    std::vector<std::int16_t> column;
    for (std::size_t i = static_cast<std::size_t>(position); i < buffer.size();
         i += static_cast<std::size_t>(channels)) {
        column.push_back(buffer[i]);
    }
    return column;
}

// Truncated toward zero into 16 bits, saturating.
inline std::int16_t Sample(double value)
{
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(value));
}

// Makes the nth matching call from now on fail, once.
inline void FailNth(vcrd_sim::Op op, const std::string& device, std::int32_t reg, std::uint64_t nth, std::string text)
{
    vcrd_sim::Fault fault;
    fault.op = op;
    fault.device = device;
    fault.reg = reg;
    fault.nth = nth;
    fault.error = VCRD_ERR_INJECTED;
    fault.text = std::move(text);
    vcrd_sim::InjectFault(std::move(fault));
}

class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        TakeThreadError();
        driver = TestKorvanix::Create();
        ASSERT_NE(driver, nullptr);
    }

    void TearDown() override
    {
        driver.reset();
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << "open handles: " << OpenHandleList();
        vcrd_sim::Reset();
    }

    // Initializes the driver on the local cards of the set; the call log then
    // starts empty.
    void Open(const vcrd_sim::CardSet& set)
    {
        ASSERT_EQ("", vcrd_sim::Configure(set));
        ASSERT_EQ(driver->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR(""))), S_OK)
            << TakeThreadError().description;
        vcrd_sim::ClearCalls();
    }
    void OpenCards(std::vector<vcrd_sim::CardSpec> cards, bool triLink = false)
    {
        Open(LocalCards(std::move(cards), triLink));
    }

    // Initializes the driver in simulation (cards exist but are not opened).
    void OpenSimulated()
    {
        ASSERT_EQ("", vcrd_sim::Configure(LocalCards({Card(VCRD_FAMILY_QV2, 4)})));
        ASSERT_EQ(driver->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE,
                                     Bstr(OLESTR("Simulate=true"))),
                  S_OK)
            << TakeThreadError().description;
        vcrd_sim::ClearCalls();
    }

    // The description of the thread's error object, taken.
    static std::string Error() { return TakeThreadError().description; }

    static std::int64_t Reg(const std::string& device, std::int32_t reg)
    {
        const std::optional<std::int64_t> value = vcrd_sim::Register(device, reg);
        EXPECT_TRUE(value.has_value()) << device << " " << reg;
        return value.value_or(-999999);
    }

    IMyIoSession& Session() { return *driver->GetMyIoSession(); }
    // Forgets the rate searches kept for the open cards (Initialize made one
    // for the defaults), so that the next update asks the cards again.
    void ForgetRateSearches()
    {
        for (std::uint32_t i = 0; i < Session().GetCardCount(); ++i) {
            if (RateSearchMemo* kept = Session().RateSearchesOf(Session().GetCardHandle(i))) {
                kept->clear();
            }
        }
    }
    std::int32_t Handle(std::uint32_t card) { return Session().GetCardHandle(card); }

    // The remembered host buffer of a card, as samples.
    std::vector<std::int16_t> HostBuffer(std::uint32_t card)
    {
        const std::int32_t handle = Handle(card);
        const auto* data = static_cast<const std::int16_t*>(Session().GetTransferBufferPointer(handle, 0));
        const std::uint64_t size = Session().GetTransferBufferSize(handle, 0);
        return data ? std::vector<std::int16_t>(data, data + size / 2) : std::vector<std::int16_t>{};
    }

    // A waveform of these values; its handle.
    LONG CreateWaveform(const std::vector<double>& values)
    {
        auto array = DoubleArray(values);
        LONG handle = 0;
        EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(array->Address(), &handle), S_OK) << Error();
        return handle;
    }

    // Writes of the call log since the last ClearCalls, for one register.
    static std::vector<std::string> WritesOf(std::int32_t reg)
    {
        std::vector<std::string> lines;
        for (const vcrd_sim::Call& c : vcrd_sim::Calls()) {
            if ((c.op == vcrd_sim::Op::SetParam32 || c.op == vcrd_sim::Op::SetParam64) && c.reg == reg) {
                lines.push_back(CallLine(c));
            }
        }
        return lines;
    }

    std::unique_ptr<TestKorvanix> driver;
};

}  // namespace kvx::testing
