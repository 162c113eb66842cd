// One driver object shared by several threads through its interfaces, as a
// free-threaded COM client shares it: setters and getters, Configure,
// arbitrary waveforms created and cleared, generation started and stopped,
// all traced; and Initialize and Close racing the calls of other threads.
// Each thread makes a fixed number of calls; the ThreadSanitizer build runs
// these tests to find unguarded shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com/com_object.h"
#include "com/tests/trace_xml.h"
#include "generator/korvanix.h"
#include "generator/tests/card_fixture.h"
#include "platform/safearray.h"
#include "testing/messages.h"
#include "testing/run_together.h"
#include "testing/test_support.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::testing {
namespace {

// The values of the IVI enumerations the calls pass.
constexpr LONG kSine = 1;
constexpr LONG kOutputFunction = 0;
constexpr LONG kOutputArbitrary = 1;
constexpr int kThreadsPerTask = 2;
constexpr int kRounds = 25;

Bstr Channel(int n) { return Bstr(OLESTR("Channel") + ToWide(std::to_string(n))); }

class ThreadStressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        TakeThreadError();
        // Two 4-channel cards: Channel1 to Channel8.
        ASSERT_EQ(vcrd_sim::Configure(LocalCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 4)})), "");
        CComObject<Korvanix>* object = nullptr;
        ASSERT_EQ(CComObject<Korvanix>::CreateInstance(&object), S_OK);
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(object->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviDriver, driver.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenStandardWaveform, standard.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenArbitrary, arbitrary.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenArbitraryWaveform, waveform.OutVoid()), S_OK);
    }
    void TearDown() override
    {
        waveform.Reset();
        arbitrary.Reset();
        standard.Reset();
        output.Reset();
        fgen.Reset();
        driver.Reset();
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << "open handles: " << OpenHandleList();
        vcrd_sim::Reset();
        TakeThreadError();
    }

    HRESULT Initialize(const std::string& options)
    {
        return driver->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE, Bstr(ToWide(options)));
    }
    std::string TraceOptions() const { return "DriverSetup=Trace=true,TraceName=" + trace_.file("trace.xml"); }

    // Runs each task on kThreadsPerTask threads that start together; each
    // thread leaves no error behind.
    static void RunAll(const std::vector<std::function<void(int)>>& tasks)
    {
        RunTogether(tasks, kThreadsPerTask, [] { TakeThreadError(); });
    }

    // An arbitrary waveform of the smallest size the cards take.
    SAFEARRAY* SmallestWaveform()
    {
        LONG size = 0;
        EXPECT_EQ(waveform->get_SizeMin(&size), S_OK);
        SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(size));
        for (LONG i = 0; i < size; ++i) {
            double value = i % 2 ? 0.5 : -0.5;
            SafeArrayPutElement(array, &i, &value);
        }
        return array;
    }

    TempDir trace_;
    ComPtr<IIviDriver> driver;
    ComPtr<IIviFgen> fgen;
    ComPtr<IIviFgenOutput> output;
    ComPtr<IIviFgenStandardWaveform> standard;
    ComPtr<IIviFgenArbitrary> arbitrary;
    ComPtr<IIviFgenArbitraryWaveform> waveform;
};

TEST_F(ThreadStressTest, ThreadsShareOneTracedDriverObject)
{
    ASSERT_EQ(Initialize(TraceOptions()), S_OK) << TakeThreadError().description;
    // Every call through an interface leaves one record in the trace.
    std::atomic<int> calls{0};
    const auto call = [&](HRESULT hr) {
        ++calls;
        return hr;
    };
    std::atomic<int> created{0};
    SAFEARRAY* samples = SmallestWaveform();
    ++calls;
    RunAll({
        // Setters and getters, each thread on channels of its own.
        [&](int index) {
            const Bstr channel = Channel(index % 8 + 1);
            for (int round = 0; round < kRounds; ++round) {
                double value = 0;
                VARIANT_BOOL enabled = VARIANT_FALSE;
                EXPECT_EQ(call(standard->put_Amplitude(channel.get(), 1.0 + round % 3)), S_OK);
                EXPECT_EQ(call(standard->get_Amplitude(channel.get(), &value)), S_OK);
                EXPECT_EQ(call(standard->put_Frequency(channel.get(), 1000.0 * (1 + round % 5))), S_OK);
                EXPECT_EQ(call(output->put_Enabled(channel.get(), round % 2 ? VARIANT_TRUE : VARIANT_FALSE)), S_OK);
                EXPECT_EQ(call(output->get_Enabled(channel.get(), &enabled)), S_OK);
            }
        },
        // Configure.
        [&](int index) {
            const Bstr channel = Channel((index + 3) % 8 + 1);
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(call(standard->Configure(channel.get(), kSine, 0.5 + round % 4, 0.0, 500.0 * (1 + round % 3),
                                                   0.0)),
                          S_OK);
            }
        },
        // Arbitrary waveforms created and assigned, each replacing the
        // channel's last one, which is then cleared: memory never fills.
        [&](int index) {
            const Bstr channel = Channel((index + 5) % 8 + 1);
            LONG previous = 0;
            for (int round = 0; round < kRounds; ++round) {
                LONG handle = 0;
                SAFEARRAY* data = samples;
                if (call(waveform->Create(&data, &handle)) != S_OK) {
                    continue;
                }
                ++created;
                if (call(waveform->Configure(channel.get(), handle, 1.0, 0.0)) != S_OK) {
                    EXPECT_EQ(call(waveform->Clear(handle)), S_OK) << TakeThreadError().description;
                    continue;
                }
                if (previous != 0) {
                    EXPECT_EQ(call(waveform->Clear(previous)), S_OK) << TakeThreadError().description;
                }
                previous = handle;
            }
        },
        // Generation started and stopped, the output mode switched.
        [&](int index) {
            for (int round = 0; round < kRounds; ++round) {
                (void)call(output->put_OutputMode((round + index) % 2 ? kOutputArbitrary : kOutputFunction));
                (void)call(fgen->InitiateGeneration());
                (void)call(fgen->AbortGeneration());
            }
        },
    });
    SafeArrayDestroy(samples);
    EXPECT_EQ(created.load(), kThreadsPerTask * kRounds);
    ASSERT_EQ(call(driver->Close()), S_OK);

    // The trace holds every call, each record complete.
    const std::optional<XmlElement> root = ParseXmlFile(trace_.file("trace.xml"));
    ASSERT_TRUE(root.has_value()) << "the trace does not parse";
    EXPECT_EQ(root->Children("Method").size(), static_cast<std::size_t>(calls.load()));
}

TEST_F(ThreadStressTest, InitializeAndCloseRaceTheCallsOfOtherThreads)
{
    // What a call finds: the driver initialized or not.
    const auto expectConnectedOrNot = [](HRESULT hr, const char* call) {
        EXPECT_TRUE(hr == S_OK || hr == kNotConnected) << call << " returned " << std::hex << hr;
    };
    RunAll({
        // Initialize and Close, in simulation and on the cards, traced.
        [&](int index) {
            for (int round = 0; round < kRounds; ++round) {
                const HRESULT hr = Initialize((round + index) % 2 ? "Simulate=true" : TraceOptions());
                // Another thread's Initialize may have come first; its Close may follow.
                (void)hr;
                (void)driver->Close();
            }
        },
        [&](int index) {
            const Bstr channel = Channel(index % 4 + 1);
            for (int round = 0; round < kRounds; ++round) {
                double value = 0;
                expectConnectedOrNot(standard->get_Amplitude(channel.get(), &value), "get_Amplitude");
                expectConnectedOrNot(standard->put_Amplitude(channel.get(), 2.0), "put_Amplitude");
                LONG count = 0;
                expectConnectedOrNot(output->get_Count(&count), "get_Count");
            }
        },
        [&](int) {
            for (int round = 0; round < kRounds; ++round) {
                (void)fgen->InitiateGeneration();
                (void)fgen->AbortGeneration();
                (void)arbitrary->ClearMemory();
            }
        },
    });
    // Whatever the order was, the object still initializes and closes.
    ASSERT_EQ(Initialize("Simulate=true"), S_OK) << TakeThreadError().description;
    EXPECT_EQ(driver->Close(), S_OK);
}

}  // namespace
}  // namespace kvx::testing
