// The cost of the interface entry points, timed against baselines measured in the same run.
//
// GetterThroughInterface: IIviDriverOperation::get_Cache called through its interface with
// tracing off, the same implementation operation called directly under the object's lock, and
// one uncontended lock and unlock of the object's lock alone, interleaved in batches:
//   x_lock  (interface call - direct call under the lock) / (lock and unlock): what the entry
//           point adds, in units of one lock and unlock (goal: at most 4).
// TracedSetterWithString: IIviFgenOutput::put_Enabled("Channel1", true) with the trace file
// being written, against fwrite of the same record bytes to a file of the same folder:
//   x_fwrite  traced call / fwrite of its record (goal: at most 3).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.h"

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "platform/lock.h"
#include "testing/test_support.h"

namespace {

using kvx::bench::Clock;
using kvx::bench::Seconds;
using kvx::Bstr;
using kvx::ComPtr;

constexpr int kBatch = 256;

// A simulated driver object in a registry and folder of its own.
class BenchDriver {
public:
    BenchDriver()
    {
        kvx::CComObject<kvx::Korvanix>* created = nullptr;
        if (SUCCEEDED(kvx::CComObject<kvx::Korvanix>::CreateInstance(&created))) {
            object_ = created;
        }
    }
    kvx::CComObject<kvx::Korvanix>* operator->() const { return object_.get(); }
    std::string File(const std::string& name) const { return dir_.file(name); }

    template <class I>
    ComPtr<I> Interface()
    {
        ComPtr<I> itf;
        (void)object_->QueryInterface(kvx::kIidOf<I>, itf.OutVoid());
        return itf;
    }
    bool Initialize(const std::string& driverSetup)
    {
        ComPtr<IIviDriver> driver = Interface<IIviDriver>();
        const std::string options = "Simulate=true" + (driverSetup.empty() ? "" : ",DriverSetup=" + driverSetup);
        return driver && SUCCEEDED(driver->Initialize(Bstr(OLESTR("Sim")), VARIANT_FALSE, VARIANT_FALSE,
                                                      Bstr(kvx::ToWide(options))));
    }

private:
    kvx::testing::ScopedRegistry registry_;
    kvx::testing::TempDir dir_;
    ComPtr<kvx::CComObject<kvx::Korvanix>> object_;
};

void GetterThroughInterface(benchmark::State& state)
{
    BenchDriver driver;
    if (!driver.Initialize("")) {
        state.SkipWithError("Initialize failed");
        return;
    }
    ComPtr<IIviDriverOperation> operation = driver.Interface<IIviDriverOperation>();
    CRITICAL_SECTION& lock = driver->ObjectLock();
    VARIANT_BOOL value = VARIANT_FALSE;
    double interfaceSeconds = 0;
    double directSeconds = 0;
    double lockSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            (void)operation->get_Cache(&value);
            benchmark::DoNotOptimize(value);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            kvx::CriticalSectionLock held(lock);
            (void)driver->IIviDriverOperation_get_Cache(&value);
            benchmark::DoNotOptimize(value);
        }
        const auto t2 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            kvx::CriticalSectionLock held(lock);
            benchmark::ClobberMemory();
        }
        const auto t3 = Clock::now();
        interfaceSeconds += Seconds(t0, t1);
        directSeconds += Seconds(t1, t2);
        lockSeconds += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double calls = double(state.iterations()) * kBatch;
    state.counters["interface_ns"] = 1e9 * interfaceSeconds / calls;
    state.counters["direct_locked_ns"] = 1e9 * directSeconds / calls;
    state.counters["lock_ns"] = 1e9 * lockSeconds / calls;
    state.counters["x_lock"] = (interfaceSeconds - directSeconds) / lockSeconds;
    static const kvx::bench::Goal goal{"what the entry point adds to a getter", 4.0, "uncontended lock and unlock"};
    kvx::bench::RecordGoal(goal, "", "GetterThroughInterface", state.counters["x_lock"]);
}
BENCHMARK(GetterThroughInterface)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TracedSetterWithString(benchmark::State& state)
{
    BenchDriver driver;
    const std::string traceFile = driver.File("trace.xml");
    if (!driver.Initialize("Trace=true,TraceSizeMax=2000000000,TraceName=" + traceFile)) {
        state.SkipWithError("Initialize failed");
        return;
    }
    ComPtr<IIviFgenOutput> output = driver.Interface<IIviFgenOutput>();
    Bstr channel(OLESTR("Channel1"));

    // The bytes of one record, as the traced call writes them.
    (void)output->put_Enabled(channel, VARIANT_TRUE);
    (void)driver->GetTraceContext()->CheckSaveInterval();
    const std::string text = ReadAll(traceFile);
    const size_t start = text.rfind("\t<Method ");
    if (start == std::string::npos) {
        state.SkipWithError("no record in the trace file");
        return;
    }
    const std::string record = text.substr(start);
    std::FILE* baseline = std::fopen(driver.File("fwrite.xml").c_str(), "wb");
    if (!baseline) {
        state.SkipWithError("cannot create the baseline file");
        return;
    }

    double tracedSeconds = 0;
    double fwriteSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            (void)output->put_Enabled(channel, VARIANT_TRUE);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::fwrite(record.data(), 1, record.size(), baseline);
        }
        const auto t2 = Clock::now();
        tracedSeconds += Seconds(t0, t1);
        fwriteSeconds += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    std::fclose(baseline);
    const double calls = double(state.iterations()) * kBatch;
    state.counters["record_bytes"] = double(record.size());
    state.counters["traced_ns"] = 1e9 * tracedSeconds / calls;
    state.counters["fwrite_ns"] = 1e9 * fwriteSeconds / calls;
    state.counters["x_fwrite"] = tracedSeconds / fwriteSeconds;
    static const kvx::bench::Goal goal{"a traced setter with a text argument", 3.0, "fwrite of its trace record"};
    kvx::bench::RecordGoal(goal, "", "TracedSetterWithString", state.counters["x_fwrite"]);
}
BENCHMARK(TracedSetterWithString)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
