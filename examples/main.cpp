// Example client: drives the cards as a test program would, knowing only the
// driver's ProgID and the IVI interfaces.
//
//   korvanix_example [RESOURCE | LOGICAL-NAME]   (-h or --help: the usage text)
//
// It creates the driver by its ProgID "Korvanix.Korvanix" through the
// registry (registering the driver library first when the ProgID is not
// registered yet), shows the inherent properties of a simulated instrument,
// then initialises a second driver object on the cards, puts a sine and a
// square on the first two channels and, with a second card, an arbitrary
// waveform on its first channel, starts generation, shows for each channel
// what was asked through the IVI interfaces beside what its card holds, and
// stops again. A failed call is printed with the text of the driver's error
// object.
//
// The cards come from the card library; the simulated one reads the card set
// named by KORVANIX_CARDS (scripts/example.sh points it at
// vcrd/example-cards.txt: a 4-channel and a 2-channel card, and a network
// box). Any resource not beginning with "TCPIP" names the local cards.
//
// Unless a configuration store is registered already, the example registers
// ivicfg/example-store.xml as ivicfg-store does and leaves it registered, so
// that its logical names work as the argument, here and in later programs;
// without an argument the driver is initialised by "KorvanixCards", whose
// driver session names the local cards. A logical name of a simulating
// session (KorvanixSim) runs without cards and shows no channel. A refused
// Initialize is shown with its cause and what to do.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "com/KorvanixLib.h"
#include "examples/setup.h"
#include "examples/view.h"
#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/inproc_server.h"
#include "platform/libloader.h"
#include "platform/owners.h"
#include "platform/safearray.h"

using kvx::Bstr;
using kvx::ComPtr;

namespace {

constexpr LONG kSine = 1;
constexpr LONG kSquare = 2;
const OLECHAR* const kProgId = OLESTR("Korvanix.Korvanix");

// The description of the thread's error object, taken; empty when none.
std::string ErrorDescription()
{
    ComPtr<IErrorInfo> info;
    Bstr description;
    if (GetErrorInfo(0, info.Out()) == S_OK && info) {
        info->GetDescription(description.Out());
    }
    return kvx::ToNarrow(description.View());
}

// Prints a failed call with the description of the thread's error object.
bool Check(const char* what, HRESULT hr)
{
    if (SUCCEEDED(hr)) {
        return true;
    }
    std::printf("%s failed: 0x%08X %s\n", what, static_cast<unsigned>(hr), ErrorDescription().c_str());
    return false;
}

void PrintText(const char* name, HRESULT hr, const Bstr& value)
{
    if (Check(name, hr)) {
        std::printf("%-24s %s\n", name, kvx::ToNarrow(value.View()).c_str());
    }
}

// The value is read after the call that fills it (hence a reference).
void PrintFlag(const char* name, HRESULT hr, const VARIANT_BOOL& value)
{
    if (Check(name, hr)) {
        std::printf("%-24s %s\n", name, value ? "true" : "false");
    }
}

// Registers the driver library that this build made, as regsvr does.
HRESULT RegisterDriverLibrary()
{
    const kvx::WString path = kvx::ToWide(KVX_DRIVER_LIBRARY_PATH);
    std::printf("Registering %s\n", KVX_DRIVER_LIBRARY_PATH);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
    }
    const auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, "DllRegisterServer"));
    const HRESULT hr = entry ? entry() : CO_E_ERRORINDLL;
    FreeLibrary(module);
    return hr;
}

// A new driver object, made by ProgID.
ComPtr<IIviDriver> CreateDriver()
{
    ComPtr<IIviDriver> driver;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kProgId, &clsid))) {
        if (!Check("registering the driver", RegisterDriverLibrary()) ||
            !Check("CLSIDFromProgID", CLSIDFromProgID(kProgId, &clsid))) {
            return driver;
        }
    }
    Check("CoCreateInstance",
          CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kvx::IID_IIviDriver, driver.OutVoid()));
    return driver;
}

// A driver in simulation: no card is opened, the identity answers without an
// instrument.
void ShowSimulation()
{
    std::printf("\nSimulated instrument\n");
    ComPtr<IIviDriver> driver = CreateDriver();
    if (!driver || !Check("Initialize", driver->Initialize(Bstr(OLESTR("SIM")), VARIANT_TRUE, VARIANT_TRUE,
                                                           Bstr(OLESTR("Simulate=true, RangeCheck=false, "
                                                                       "DriverSetup=Model=Rk6.57x"))))) {
        return;
    }
    ComPtr<IIviDriverIdentity> identity;
    ComPtr<IIviDriverOperation> operation;
    ComPtr<IIviDriverUtility> utility;
    if (Check("Identity", driver->get_Identity(identity.Out())) &&
        Check("DriverOperation", driver->get_DriverOperation(operation.Out())) &&
        Check("Utility", driver->get_Utility(utility.Out()))) {
        Bstr text;
        PrintText("InstrumentManufacturer", identity->get_InstrumentManufacturer(text.Out()), text);
        PrintText("InstrumentModel", identity->get_InstrumentModel(text.Out()), text);
        PrintText("FirmwareRevision", identity->get_InstrumentFirmwareRevision(text.Out()), text);
        PrintText("IoResourceDescriptor", operation->get_IoResourceDescriptor(text.Out()), text);
        PrintText("DriverSetup", operation->get_DriverSetup(text.Out()), text);
        VARIANT_BOOL flag = VARIANT_FALSE;
        PrintFlag("Simulate", operation->get_Simulate(&flag), flag);
        PrintFlag("Cache", operation->get_Cache(&flag), flag);
        PrintFlag("RangeCheck", operation->get_RangeCheck(&flag), flag);
        PrintFlag("QueryInstrumentStatus", operation->get_QueryInstrumentStatus(&flag), flag);
        LONG result = -1;
        Bstr message;
        if (Check("SelfTest", utility->SelfTest(&result, message.Out()))) {
            std::printf("%-24s %d %s\n", "SelfTest", static_cast<int>(result), kvx::ToNarrow(message.View()).c_str());
        }
    }
    Check("Close", driver->Close());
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

// Hands the values to the driver; its handle, or 0.
LONG CreateWaveform(IIviFgenArbitraryWaveform* waveform, const std::vector<double>& values)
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
    return Check("Create", waveform->Create(&argument, &handle)) ? handle : 0;
}

// Every kStride-th sample of a channel is shown.
constexpr std::size_t kStride = 128;
constexpr std::size_t kShown = 6;

// The interfaces of the function generator that the example uses.
struct Fgen {
    ComPtr<IIviFgen> fgen;
    ComPtr<IIviFgenOutput> output;
    ComPtr<IIviFgenStandardWaveform> standard;
    ComPtr<IIviFgenArbitrary> arbitrary;
    ComPtr<IIviFgenArbitraryWaveform> waveform;
};

// A channel's settings read back through the interfaces; `arbitrary` when the
// example gave it an arbitrary waveform.
kvx::example::ChannelRequest ReadRequest(const Fgen& f, const Bstr& name, bool arbitrary)
{
    kvx::example::ChannelRequest r;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    Check("Enabled", f.output->get_Enabled(name, &enabled));
    r.enabled = enabled != VARIANT_FALSE;
    if (arbitrary) {
        r.kind = kvx::example::ChannelRequest::Kind::Arbitrary;
        Check("Gain", f.arbitrary->get_Gain(name, &r.gain));
        Check("Offset", f.arbitrary->get_Offset(name, &r.offset));
        return r;
    }
    LONG shape = 0;
    Check("Waveform", f.standard->get_Waveform(name, &shape));
    r.waveform = shape;
    Check("Amplitude", f.standard->get_Amplitude(name, &r.amplitude));
    Check("DCOffset", f.standard->get_DCOffset(name, &r.offset));
    Check("Frequency", f.standard->get_Frequency(name, &r.frequency));
    Check("DutyCycleHigh", f.standard->get_DutyCycleHigh(name, &r.dutyCycle));
    return r;
}

// Per card and channel: what the driver was asked for, then what the card
// holds. Only the master card receives the start command; the cards on its
// Tri-Link start with it.
void ShowChannels(const Fgen& f, const std::string& arbitraryChannel, LONG handle)
{
    LONG index = 0;
    for (const kvx::example::CardState& card : kvx::example::OpenCards(kShown, kStride)) {
        std::printf("\n%s\n", kvx::example::DescribeCard(card).c_str());
        for (const kvx::example::CardChannel& held : card.channels) {
            Bstr name;
            if (!Check("Name", f.output->get_Name(++index, name.Out()))) {
                return;
            }
            const std::string text = kvx::ToNarrow(name.View());
            kvx::example::ChannelRequest asked = ReadRequest(f, name, text == arbitraryChannel);
            asked.handle = handle;
            std::printf("  %-9s asked: %s\n", text.c_str(), kvx::example::DescribeRequest(asked).c_str());
            std::printf("  %-9s card:  %s\n", "", kvx::example::DescribeCardChannel(held).c_str());
        }
    }
}

// Configures, starts, shows and stops the cards of an initialised driver.
bool Generate(IIviDriver* driver)
{
    Fgen f;
    if (!Check("QueryInterface IIviFgen", driver->QueryInterface(kvx::IID_IIviFgen, f.fgen.OutVoid())) ||
        !Check("Output", f.fgen->get_Output(f.output.Out())) ||
        !Check("StandardWaveform", f.fgen->get_StandardWaveform(f.standard.Out())) ||
        !Check("Arbitrary", f.fgen->get_Arbitrary(f.arbitrary.Out())) ||
        !Check("Waveform", f.arbitrary->get_Waveform(f.waveform.Out()))) {
        return false;
    }
    LONG count = 0;
    if (!Check("Count", f.output->get_Count(&count))) {
        return false;
    }
    std::printf("%-24s %d\n", "Channels", static_cast<int>(count));
    if (count == 0) {
        std::printf("no channel to show: a simulated instrument has no cards\n");
        return true;
    }
    if (count < 4) {
        std::printf("the example wants at least 4 channels\n");
        return false;
    }

    // Channel3 and Channel4 stay silent. Then a 1 kHz sine of 2 V peak to
    // peak and a 500 Hz square of 1 V with 0.25 V offset and 30 % duty cycle.
    if (!Check("Enabled", f.output->put_Enabled(Bstr(OLESTR("Channel3")), VARIANT_FALSE)) ||
        !Check("Enabled", f.output->put_Enabled(Bstr(OLESTR("Channel4")), VARIANT_FALSE)) ||
        !Check("Configure Channel1", f.standard->Configure(Bstr(OLESTR("Channel1")), kSine, 2.0, 0.0, 1000.0, 0.0)) ||
        !Check("Configure Channel2", f.standard->Configure(Bstr(OLESTR("Channel2")), kSquare, 1.0, 0.25, 500.0, 0.0)) ||
        !Check("DutyCycleHigh", f.standard->put_DutyCycleHigh(Bstr(OLESTR("Channel2")), 30.0))) {
        return false;
    }

    // With a second card: an arbitrary waveform on its first channel, and its
    // second channel switched off.
    const std::vector<kvx::example::CardState> cards = kvx::example::OpenCards(0, kStride);
    std::string arbitrary;
    LONG handle = 0;
    if (cards.size() > 1 && !cards.front().channels.empty()) {
        const std::size_t first = cards.front().channels.size() + 1;
        arbitrary = "Channel" + std::to_string(first);
        handle = CreateWaveform(f.waveform.get(), DampedSine(1024));
        const Bstr next(kvx::ToWide("Channel" + std::to_string(first + 1)));
        if (handle == 0 ||
            (cards[1].channels.size() > 1 && !Check("Enabled", f.output->put_Enabled(next, VARIANT_FALSE))) ||
            !Check(("Configure " + arbitrary).c_str(),
                   f.waveform->Configure(Bstr(kvx::ToWide(arbitrary)), handle, 0.8, 0.1))) {
            return false;
        }
        std::printf("%-24s %d\n", "Waveform handle", static_cast<int>(handle));
    }

    if (!Check("InitiateGeneration", f.fgen->InitiateGeneration())) {
        return false;
    }
    std::printf(
        "\nGeneration started. Each channel as asked through the IVI interfaces, and as its card holds it\n"
        "(every %zuth sample as output volts).\n%s",
        kStride, kvx::example::kCardLegend);
    ShowChannels(f, arbitrary, handle);
    if (!Check("AbortGeneration", f.fgen->AbortGeneration())) {
        return false;
    }
    std::printf("\nGeneration stopped:");
    for (const kvx::example::CardState& card : kvx::example::OpenCards(0, kStride)) {
        std::printf(" %s %s", card.device.c_str(), card.running ? "running" : "stopped");
    }
    std::printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const kvx::example::Arguments arguments = kvx::example::ParseArguments(argc, argv);
    const std::string store = kvx::example::ExampleStorePath();
    if (const int code =
            kvx::example::AnswerCommandLine(arguments,
                                            kvx::example::UsageText(argc > 0 ? argv[0] : "korvanix_example", store));
        code >= 0) {
        return code;
    }
    if (const std::string problem = kvx::example::RegisterStore(store); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    ShowSimulation();

    std::printf("\nCards\n");
    ComPtr<IIviDriver> driver = CreateDriver();
    if (!driver) {
        return 1;
    }
    ComPtr<IIviDriverIdentity> identity;
    if (Check("Identity", driver->get_Identity(identity.Out()))) {
        Bstr text;
        PrintText("Driver", identity->get_Identifier(text.Out()), text);
        PrintText("Revision", identity->get_Revision(text.Out()), text);
    }

    const Bstr resource(arguments.name.empty() ? kvx::WString(OLESTR("KorvanixCards")) : kvx::ToWide(arguments.name));
    const HRESULT initialized = driver->Initialize(resource, VARIANT_TRUE, VARIANT_FALSE, Bstr(OLESTR("")));
    bool ok = SUCCEEDED(initialized);
    if (!ok) {
        std::printf("%s", kvx::example::RefusalText("Initialize", kvx::ToNarrow(resource.View()),
                                                    static_cast<unsigned>(initialized), ErrorDescription())
                              .c_str());
    }
    if (ok) {
        Bstr text;
        ComPtr<IIviDriverOperation> operation;
        if (Check("DriverOperation", driver->get_DriverOperation(operation.Out()))) {
            PrintText("LogicalName", operation->get_LogicalName(text.Out()), text);
            PrintText("Resource", operation->get_IoResourceDescriptor(text.Out()), text);
        }
        PrintText("Instrument", identity->get_InstrumentModel(text.Out()), text);
        ok = Generate(driver.get());
        if (!ok) {
            ComPtr<IIviDriverUtility> utility;
            LONG code = 0;
            Bstr message;
            if (SUCCEEDED(driver->get_Utility(utility.Out())) && SUCCEEDED(utility->ErrorQuery(&code, message.Out())) &&
                code != 0) {
                std::printf("  card error %d: %s\n", static_cast<int>(code), kvx::ToNarrow(message.View()).c_str());
            }
        }
        Check("Close", driver->Close());
    }
    identity.Reset();
    driver.Reset();
    CoFreeUnusedLibraries();
    return ok ? 0 : 1;
}
