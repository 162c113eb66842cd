// A user's own IVI-COM program, written as README's "Logical names" part
// shows it: it creates the driver by its ProgID, opens a logical name of the
// registered configuration store (KorvanixBox unless another is given) and
// lists the channels it reaches. It links only the platform library.
#include <cstdio>
#include <string>

#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "resources/interfaces.h"

int main(int argc, char** argv)
{
    const std::string name = argc > 1 ? argv[1] : "KorvanixBox";
    CLSID clsid{};
    kvx::ComPtr<IIviDriver> driver;
    HRESULT hr = CLSIDFromProgID(OLESTR("Korvanix.Korvanix"), &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kvx::IID_IIviDriver, driver.OutVoid());
    }
    if (SUCCEEDED(hr)) {
        hr = driver->Initialize(kvx::Bstr(kvx::ToWide(name)), VARIANT_TRUE, VARIANT_FALSE, kvx::Bstr(OLESTR("")));
    }
    if (FAILED(hr)) {
        kvx::ComPtr<IErrorInfo> info;
        kvx::Bstr description;
        if (GetErrorInfo(0, info.Out()) == S_OK && info) {
            info->GetDescription(description.Out());
        }
        std::printf("Initialize(\"%s\") failed with 0x%08X:\n%s\n", name.c_str(), static_cast<unsigned>(hr),
                    kvx::ToNarrow(description.View()).c_str());
        return 1;
    }
    kvx::ComPtr<IIviDriverOperation> operation;
    kvx::ComPtr<IIviFgen> fgen;
    kvx::ComPtr<IIviFgenOutput> output;
    kvx::Bstr resource;
    LONG count = 0;
    hr = driver->get_DriverOperation(operation.Out());
    if (SUCCEEDED(hr)) {
        hr = operation->get_IoResourceDescriptor(resource.Out());
    }
    if (SUCCEEDED(hr)) {
        hr = driver->QueryInterface(kvx::IID_IIviFgen, fgen.OutVoid());
    }
    if (SUCCEEDED(hr)) {
        hr = fgen->get_Output(output.Out());
    }
    if (SUCCEEDED(hr)) {
        hr = output->get_Count(&count);
    }
    std::printf("%s reaches %s: %d channels:", name.c_str(), kvx::ToNarrow(resource.View()).c_str(),
                static_cast<int>(count));
    for (LONG i = 1; SUCCEEDED(hr) && i <= count; ++i) {
        kvx::Bstr channel;
        hr = output->get_Name(i, channel.Out());
        std::printf(" %s", kvx::ToNarrow(channel.View()).c_str());
    }
    std::printf("\n");
    driver->Close();
    return FAILED(hr) ? 1 : 0;
}
