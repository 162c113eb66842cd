// The main function of the test programs on Windows: COM is initialised for
// the process (multithreaded apartment) before the tests run, as every COM
// client must do there.
#include <gtest/gtest.h>

#include "platform/apartment.h"

int main(int argc, char** argv)
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(hr)) {
        CoUninitialize();
    }
    return result;
}
