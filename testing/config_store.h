// A configuration store for the tests of the driver's resource and channel
// names: one driver session (with its virtual names) on the hardware asset of
// a resource descriptor, installed as the process's store while the object
// lives. Only where the
// configuration-server stand-in is built (not on Windows).
#pragma once

#ifndef _WIN32

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ivicfg/server.h"
#include "ivicfg/store_data.h"
#include "platform/text.h"
#include "testing/test_support.h"

namespace kvx::testing {

class ScopedConfigStore {
public:
    // The store file goes into dir; the registry in use gets its location.
    // The session may carry virtual names.
    ScopedConfigStore(const TempDir& dir, WStringView session, WStringView descriptor,
                      std::vector<ivicfg::VirtualName> virtualNames = {})
        : path_(dir.file("store.xml"))
    {
        ivicfg::StoreData store;
        store.hardwareAssets.push_back({OLESTR("Asset"), WString(descriptor), {}});
        ivicfg::SoftwareModule module;
        module.name = OLESTR("Korvanix");
        store.softwareModules.push_back(module);
        ivicfg::DriverSession driverSession;
        driverSession.name = WString(session);
        driverSession.hardwareAsset = OLESTR("Asset");
        driverSession.softwareModule = OLESTR("Korvanix");
        driverSession.virtualNames = std::move(virtualNames);
        store.driverSessions.push_back(driverSession);
        WString error;
        EXPECT_EQ(ivicfg::WriteStoreFile(store, path_, error), S_OK) << ToNarrow(error);
        EXPECT_EQ(ivicfg::SetProcessDefaultLocation(ToWide(path_)), ERROR_SUCCESS);
    }
    ScopedConfigStore(const ScopedConfigStore&) = delete;
    ScopedConfigStore& operator=(const ScopedConfigStore&) = delete;

    const std::string& Path() const { return path_; }

private:
    ivicfg::ScopedServer server_;
    std::string path_;
};

}  // namespace kvx::testing

#endif
