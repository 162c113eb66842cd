// Example client: drives the cards as a test program would.
//
//   korvanix_example [resource]
//
// It creates a driver object, initialises it on the cards, puts a sine and a
// square on the first two channels and an arbitrary waveform on the first
// channel of the second card, starts generation, shows what the cards now
// hold, and stops again.
//
// The cards come from the card library; the simulated one reads the card set
// named by KORVANIX_CARDS (scripts/example.sh points it at
// vcrd/example-cards.txt: a 4-channel and a 2-channel card). Any resource not
// beginning with "TCPIP" names the local cards.
//
// Without a resource argument the driver is initialised by the logical name
// "KorvanixCards" from the IVI Configuration Store in ivicfg/example-store.xml,
// whose driver session names the local cards. Before that, a second driver
// object shows the inherent properties of a simulated instrument.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "ivicfg/server.h"
#include "generator/korvanix.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "vcrd/vcrd_sim.h"

using kvx::Bstr;

namespace {

constexpr LONG kSine = 1;
constexpr LONG kSquare = 2;

// A failed call: prints it with the driver's error text and, for card
// failures, the card's own error.
bool Check(kvx::Korvanix& driver, const char* what, HRESULT hr)
{
    if (SUCCEEDED(hr)) {
        return true;
    }
    kvx::ComPtr<IErrorInfo> info;
    Bstr description;
    if (GetErrorInfo(0, info.Out()) == S_OK && info) {
        info->GetDescription(description.Out());
    }
    std::printf("%s failed: 0x%08X %s\n", what, static_cast<unsigned>(hr), kvx::ToNarrow(description.View()).c_str());
    LONG code = 0;
    Bstr message;
    if (SUCCEEDED(driver.IIviDriverUtility_ErrorQuery(&code, message.Out())) && code != 0) {
        std::printf("  card error %d: %s\n", static_cast<int>(code), kvx::ToNarrow(message.View()).c_str());
    }
    return false;
}

void PrintText(const char* name, HRESULT (kvx::CDriver::*getter)(BSTR*), kvx::CDriver& driver)
{
    Bstr value;
    if (SUCCEEDED((driver.*getter)(value.Out()))) {
        std::printf("%-24s %s\n", name, kvx::ToNarrow(value.View()).c_str());
    }
}

// One period of a damped sine, the waveform of the arbitrary channel.
std::vector<double> DampedSine(std::size_t count)
{
    std::vector<double> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(count);
        values[k] = std::exp(-4.0 * t) * std::sin(2.0 * 3.141592653589793 * 3.0 * t);
    }
    return values;
}

// Stores the values in the driver; its handle, or 0.
LONG CreateWaveform(kvx::Korvanix& driver, const std::vector<double>& values)
{
    kvx::SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size())));
    kvx::SafeArrayData<double> data;
    if (!array || FAILED(data.Access(array.get()))) {
        return 0;
    }
    std::copy(values.begin(), values.end(), data.Span().begin());
    (void)data.Unaccess();
    SAFEARRAY* argument = array.get();
    LONG handle = 0;
    const bool created = Check(driver, "Create", driver.IIviFgenArbitraryWaveform_Create(&argument, &handle));
    return created ? handle : 0;
}

std::string Register(const std::string& device, std::int32_t reg)
{
    const auto value = vcrd_sim::Register(device, reg);
    return value ? std::to_string(*value) : std::string("-");
}

// Every kStride-th sample of a channel is shown.
constexpr std::size_t kStride = 128;

// The registers and the first samples of every channel of every card. Only
// the master card receives the start command.
void ShowCards(kvx::Korvanix& driver)
{
    kvx::IMyIoSession& session = *driver.GetMyIoSession();
    std::int32_t global = 0;
    for (std::uint32_t i = 0; i < session.GetCardCount(); ++i) {
        const std::string device = vcrd_sim::LocalDevice(i);
        const std::int32_t channels = session.GetCardChannelCount(i);
        const std::int32_t cardType = session.GetCardType(i);
        std::printf("\n%s (card %u, type 0x%06X)%s: rate %s S/s, %s samples per channel, channel mask %s, %s\n",
                    device.c_str(), static_cast<unsigned>(i), static_cast<unsigned>(cardType),
                    i == session.GetMasterCardIndex() ? " master" : "", Register(device, 20000).c_str(),
                    Register(device, 10000).c_str(), Register(device, 11000).c_str(),
                    vcrd_sim::IsRunning(device) ? "running" : "stopped");
        const std::vector<std::int16_t> memory = vcrd_sim::MemorySamples(device);
        for (std::int32_t j = 0; j < channels; ++j, ++global) {
            const std::int32_t b = 30000 + 100 * j;
            std::printf("  Channel%d: amplitude %5s mV, offset %5s mV, samples", static_cast<int>(global + 1),
                        Register(device, b + 10).c_str(), Register(device, b).c_str());
            const int position = kvx::ChannelPosition(cardType, channels, j);
            for (std::size_t k = 0; k < 8 && position >= 0; ++k) {
                const std::size_t frame = k * kStride;
                const std::size_t at = frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(position);
                if (at < memory.size()) {
                    std::printf(" %6d", memory[at]);
                }
            }
            std::printf(" ...\n");
        }
    }
}

// Configures, starts, shows and stops the cards of an initialised driver.
bool Generate(kvx::Korvanix& driver)
{
    LONG count = 0;
    driver.IIviFgenOutput_get_Count(&count);
    std::printf("%-24s %d\n", "Channels", static_cast<int>(count));
    if (count < 6) {
        std::printf("the example wants at least two cards with 4 and 2 channels\n");
        return false;
    }

    // Channel3 and Channel4 stay silent; the switches take effect with the
    // next synthesis. Then a 1 kHz sine of 2 V peak to peak and a 500 Hz
    // square of 1 V with 0.25 V offset and 30 % duty cycle.
    if (!Check(driver, "Enabled", driver.IIviFgenOutput_put_Enabled(Bstr(OLESTR("Channel3")), VARIANT_FALSE)) ||
        !Check(driver, "Enabled", driver.IIviFgenOutput_put_Enabled(Bstr(OLESTR("Channel4")), VARIANT_FALSE)) ||
        !Check(driver, "Configure Channel1",
               driver.IIviFgenStandardWaveform_Configure(Bstr(OLESTR("Channel1")), kSine, 2.0, 0.0, 1000.0, 0.0)) ||
        !Check(driver, "Configure Channel2",
               driver.IIviFgenStandardWaveform_Configure(Bstr(OLESTR("Channel2")), kSquare, 1.0, 0.25, 500.0, 0.0)) ||
        !Check(driver, "DutyCycleHigh",
               driver.IIviFgenStandardWaveform_put_DutyCycleHigh(Bstr(OLESTR("Channel2")), 30.0))) {
        return false;
    }

    // An arbitrary waveform on the first channel of the second card, whose
    // other channel is switched off.
    const LONG handle = CreateWaveform(driver, DampedSine(1024));
    if (handle == 0 ||
        !Check(driver, "Enabled", driver.IIviFgenOutput_put_Enabled(Bstr(OLESTR("Channel6")), VARIANT_FALSE)) ||
        !Check(driver, "Configure Channel5",
               driver.IIviFgenArbitraryWaveform_Configure(Bstr(OLESTR("Channel5")), handle, 0.8, 0.1))) {
        return false;
    }
    std::printf("%-24s %d\n", "Waveform handle", static_cast<int>(handle));

    if (!Check(driver, "InitiateGeneration", driver.IIviFgen_InitiateGeneration())) {
        return false;
    }
    std::printf("\nGeneration started: every 128th sample of each channel as loaded into the cards");
    ShowCards(driver);

    if (!Check(driver, "AbortGeneration", driver.IIviFgen_AbortGeneration())) {
        return false;
    }
    std::printf("\nGeneration stopped:");
    kvx::IMyIoSession& session = *driver.GetMyIoSession();
    for (std::uint32_t i = 0; i < session.GetCardCount(); ++i) {
        std::printf(" %s %s", vcrd_sim::LocalDevice(i).c_str(),
                    vcrd_sim::IsRunning(vcrd_sim::LocalDevice(i)) ? "running" : "stopped");
    }
    std::printf("\n");
    return true;
}

void PrintFlag(const char* name, HRESULT (kvx::CDriver::*getter)(VARIANT_BOOL*), kvx::CDriver& driver)
{
    VARIANT_BOOL value = VARIANT_FALSE;
    if (SUCCEEDED((driver.*getter)(&value))) {
        std::printf("%-24s %s\n", name, value ? "true" : "false");
    }
}

// A driver in simulation: no card is opened, the identity answers without an
// instrument.
void ShowSimulation()
{
    kvx::CComObject<kvx::Korvanix>* object = nullptr;
    if (FAILED(kvx::CComObject<kvx::Korvanix>::CreateInstance(&object))) {
        return;
    }
    object->AddRef();
    kvx::Korvanix& driver = *object;
    std::printf("\nSimulated instrument\n");
    if (Check(driver, "Initialize",
              driver.Initialize(Bstr(OLESTR("SIM")), VARIANT_TRUE, VARIANT_TRUE,
                                Bstr(OLESTR("Simulate=true, RangeCheck=false, DriverSetup=Model=Rk6.57x"))))) {
        PrintText("InstrumentManufacturer", &kvx::CDriver::get_InstrumentManufacturer, driver);
        PrintText("InstrumentModel", &kvx::CDriver::get_InstrumentModel, driver);
        PrintText("FirmwareRevision", &kvx::CDriver::get_InstrumentFirmwareRevision, driver);
        PrintText("IoResourceDescriptor", &kvx::CDriver::get_IoResourceDescriptor, driver);
        PrintText("DriverSetup", &kvx::CDriver::get_DriverSetup, driver);
        PrintFlag("Simulate", &kvx::CDriver::get_Simulate, driver);
        PrintFlag("Cache", &kvx::CDriver::get_Cache, driver);
        PrintFlag("RangeCheck", &kvx::CDriver::get_RangeCheck, driver);
        PrintFlag("QueryInstrumentStatus", &kvx::CDriver::get_QueryInstrumentStatus, driver);
        LONG result = -1;
        Bstr message;
        if (Check(driver, "SelfTest", driver.SelfTest(&result, message.Out()))) {
            std::printf("%-24s %d %s\n", "SelfTest", static_cast<int>(result), kvx::ToNarrow(message.View()).c_str());
        }
        Check(driver, "Close", driver.Close());
    }
    object->Release();
}

// Makes the example configuration store the process's store.
bool UseExampleStore()
{
    const kvx::WString path = kvx::ToWide(KVX_SOURCE_DIR "/ivicfg/example-store.xml");
    return SUCCEEDED(kvx::ivicfg::RegisterServer()) &&
           kvx::ivicfg::SetProcessDefaultLocation(path) == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv)
{
    ShowSimulation();
    const bool byLogicalName = argc <= 1 && UseExampleStore();
    std::printf("\nCards\n");

    kvx::CComObject<kvx::Korvanix>* object = nullptr;
    HRESULT hr = kvx::CComObject<kvx::Korvanix>::CreateInstance(&object);
    if (FAILED(hr)) {
        std::printf("cannot create the driver object: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    object->AddRef();
    kvx::Korvanix& driver = *object;

    PrintText("Driver", &kvx::CDriver::get_Identifier, driver);
    PrintText("Revision", &kvx::CDriver::get_Revision, driver);

    const Bstr resource(argc > 1 ? kvx::ToWide(argv[1])
                                 : kvx::WString(byLogicalName ? OLESTR("KorvanixCards") : OLESTR("PXI0::CARDS")));
    bool ok = Check(driver, "Initialize", driver.Initialize(resource, VARIANT_TRUE, VARIANT_FALSE, Bstr(OLESTR(""))));
    if (ok) {
        PrintText("LogicalName", &kvx::CDriver::get_LogicalName, driver);
        PrintText("Resource", &kvx::CDriver::get_IoResourceDescriptor, driver);
        PrintText("Instrument", &kvx::CDriver::get_InstrumentModel, driver);
        ok = Generate(driver);
        Check(driver, "Close", driver.Close());
    }

    object->Release();
    if (byLogicalName) {
        kvx::ivicfg::UnregisterServer();
    }
    return ok ? 0 : 1;
}
