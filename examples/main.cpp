// Example client: creates a driver object, prints its identity and shows the
// cards it finds.
//
//   korvanix_example [resource]
//
// The cards come from the card library; the simulated one reads the card set
// named by KORVANIX_CARDS (scripts/example.sh points it at
// vcrd/example-cards.txt). Any resource not beginning with "TCPIP" names the
// local cards; the default is PXI0::CARDS.
#include <cstdint>
#include <cstdio>

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "platform/owners.h"

using kvx::Bstr;

namespace {

void PrintProperty(const char* name, HRESULT (kvx::CDriver::*getter)(BSTR*), kvx::CDriver& driver)
{
    Bstr value;
    const HRESULT hr = (driver.*getter)(value.Out());
    if (FAILED(hr)) {
        std::printf("%-28s <failed 0x%08X>\n", name, static_cast<unsigned>(hr));
        return;
    }
    std::printf("%-28s %s\n", name, kvx::ToNarrow(value.View()).c_str());
}

// Opens the card session on the resource, prints what it found and closes it.
void ShowCards(kvx::Korvanix& driver, const kvx::WString& resource)
{
    std::printf("\nCards of %s\n", kvx::ToNarrow(resource).c_str());
    kvx::IMyIoSession& session = *driver.GetMyIoSession();
    HRESULT hr = session.Open(resource, &driver, driver.GetErrorReporter(), &driver);
    if (FAILED(hr)) {
        const kvx::CardErrorInfo error = kvx::ReadCardError();
        std::printf("cannot open the cards: 0x%08X (card error %d: %s)\n", static_cast<unsigned>(hr),
                    static_cast<int>(error.value), error.text.c_str());
        return;
    }
    kvx::WString identity;
    hr = session.QueryString(u"*IDN?", &identity, kvx::IO_TIMEOUT_UNCHANGED);
    std::printf("%-28s %s\n", "*IDN?",
                SUCCEEDED(hr) ? kvx::ToNarrow(identity).c_str() : kvx::ReadCardError().text.c_str());
    std::printf("%-28s %u\n", "Cards", static_cast<unsigned>(session.GetCardCount()));
    for (std::uint32_t i = 0; i < session.GetCardCount(); ++i) {
        std::printf("  card %u: type 0x%06X, %d channels\n", static_cast<unsigned>(i),
                    static_cast<unsigned>(session.GetCardType(i)), static_cast<int>(session.GetCardChannelCount(i)));
    }
    std::printf("%-28s card %u%s\n", "Master card", static_cast<unsigned>(session.GetMasterCardIndex()),
                session.GetTriLinkHandle() != 0 ? " (carries the Tri-Link)" : "");
    session.Close();
}

}  // namespace

int main(int argc, char** argv)
{
    kvx::CComObject<kvx::Korvanix>* object = nullptr;
    HRESULT hr = kvx::CComObject<kvx::Korvanix>::CreateInstance(&object);
    if (FAILED(hr)) {
        std::printf("cannot create the driver object: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    object->AddRef();

    std::printf("Korvanix driver identity\n");
    PrintProperty("Identifier", &kvx::CDriver::get_Identifier, *object);
    PrintProperty("Vendor", &kvx::CDriver::get_Vendor, *object);
    PrintProperty("Description", &kvx::CDriver::get_Description, *object);
    PrintProperty("Revision", &kvx::CDriver::get_Revision, *object);
    PrintProperty("GroupCapabilities", &kvx::CDriver::get_GroupCapabilities, *object);
    PrintProperty("SupportedInstrumentModels", &kvx::CDriver::get_SupportedInstrumentModels, *object);
    LONG major = 0;
    LONG minor = 0;
    object->get_SpecificationMajorVersion(&major);
    object->get_SpecificationMinorVersion(&minor);
    std::printf("%-28s %d.%d\n", "SpecificationVersion", static_cast<int>(major), static_cast<int>(minor));

    ShowCards(*object, argc > 1 ? kvx::ToWide(argv[1]) : kvx::WString(u"PXI0::CARDS"));

    object->Release();
    return 0;
}
