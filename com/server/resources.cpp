// The resources of the driver library: the registration scripts and the type
// library.
#include "platform/resource.h"
#include "resources/server_resources.h"

namespace {

using namespace kvx::resources;

const kvx::ModuleResource kResources[] = {
    {OLESTR("TYPELIB"), 0, kTypeLibId, kResourceLanguage, kTypeLibrary, sizeof(kTypeLibrary) - 1},
    {OLESTR("REGISTRY"), 0, kAppIdScriptId, kResourceLanguage, kAppIdScript, sizeof(kAppIdScript) - 1},
    {OLESTR("REGISTRY"), 0, kClassScriptId, kResourceLanguage, kClassScript, sizeof(kClassScript) - 1},
};

}  // namespace

KVX_MODULE_RESOURCES(kResources)
