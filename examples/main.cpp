// Example client: creates a driver object and prints its identity.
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

}  // namespace

int main()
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

    object->Release();
    return 0;
}
