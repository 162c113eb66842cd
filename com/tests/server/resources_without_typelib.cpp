// The resources of a driver library built without its type library: the
// registration scripts only.
#include "platform/resource.h"
#include "resources/server_resources.h"

namespace {

using namespace kvx::resources;

const kvx::ModuleResource kResources[] = {
    {OLESTR("REGISTRY"), 0, kAppIdScriptId, kResourceLanguage, kAppIdScript, sizeof(kAppIdScript) - 1},
    {OLESTR("REGISTRY"), 0, kClassScriptId, kResourceLanguage, kClassScript, sizeof(kClassScript) - 1},
};

}  // namespace

KVX_MODULE_RESOURCES(kResources)
