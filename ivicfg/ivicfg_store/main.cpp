// ivicfg-store: registers a configuration store in the registry, so that
// every later process on that registry resolves its logical names, as a
// system with the IVI Configuration Server installed does.
//
//   ivicfg-store register <store.xml>   the store file becomes the master store
//   ivicfg-store unregister             removes the registration
//   ivicfg-store show                   the registration and the store's logical names
//
// The registry is the file that KORVANIX_REGISTRY names (default
// ~/.korvanix/registry.txt). The exit status tells the outcome:
//   0 done, 1 bad arguments, 2 the store file cannot be read,
//   3 the registry cannot be read or written, 4 (show) no store is registered.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ivicfg/server.h"
#include "ivicfg/store_data.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

enum ExitStatus { kDone = 0, kBadArguments = 1, kStoreUnreadable = 2, kRegistryFailed = 3, kNotRegistered = 4 };

constexpr char kUsage[] =
    "usage: ivicfg-store register <store.xml>\n"
    "       ivicfg-store unregister\n"
    "       ivicfg-store show\n";

std::string N(kvx::WStringView text) { return kvx::ToNarrow(text); }

// The text ended with a full stop.
std::string Sentence(std::string text)
{
    if (text.empty() || text.back() != '.') {
        text += '.';
    }
    return text;
}

int Fail(int status, const std::string& text)
{
    std::fprintf(stderr, "ivicfg-store: %s\n", text.c_str());
    return status;
}

void PrintLogicalNames(const kvx::ivicfg::StoreData& store)
{
    const std::vector<std::string> lines = kvx::ivicfg::LogicalNameLines(store);
    std::printf("Logical names (driver sessions) and what they reach:\n");
    for (const std::string& line : lines) {
        std::printf("  %s\n", line.c_str());
    }
    if (lines.empty()) {
        std::printf("  (none: the store has no driver session)\n");
    }
}

int Register(const std::string& path)
{
    kvx::ivicfg::StoreData store;
    kvx::WString error;
    const HRESULT hr = kvx::ivicfg::RegisterStore(kvx::ToWide(KVX_IVICFG_SERVER_PATH), kvx::ToWide(path), store, error);
    if (FAILED(hr)) {
        return Fail(hr == kvx::ivicfg::IVICFG_E_UNREADABLE ? kStoreUnreadable : kRegistryFailed,
                    Sentence("The configuration store cannot be registered: " + N(error)));
    }
    kvx::ivicfg::Registration registration;
    (void)kvx::ivicfg::ReadRegistration(registration, error);
    std::printf("Registered the configuration store %s in the registry %s.\n", N(registration.masterLocation).c_str(),
                kvx::registry::FilePath().c_str());
    PrintLogicalNames(store);
    return kDone;
}

int Unregister()
{
    kvx::WString error;
    const HRESULT hr = kvx::ivicfg::UnregisterStore(error);
    if (FAILED(hr)) {
        return Fail(kRegistryFailed, Sentence("The configuration store cannot be unregistered: " + N(error)));
    }
    std::printf("%s in the registry %s.\n",
                hr == S_OK ? "Unregistered the configuration store" : "No configuration store was registered",
                kvx::registry::FilePath().c_str());
    return kDone;
}

int Show()
{
    kvx::ivicfg::Registration registration;
    kvx::WString error;
    if (FAILED(kvx::ivicfg::ReadRegistration(registration, error))) {
        return Fail(kRegistryFailed, Sentence("The registry cannot be read: " + N(error)));
    }
    const std::string registry = kvx::registry::FilePath();
    if (registration.serverLibrary.empty() || registration.StoreLocation().empty()) {
        std::printf("No configuration store is registered in the registry %s.\n", registry.c_str());
        return kNotRegistered;
    }
    std::printf(
        "Registry:  %s\n"
        "Server:    %s\n"
        "Store:     %s (%s location)\n",
        registry.c_str(), N(registration.serverLibrary).c_str(), N(registration.StoreLocation()).c_str(),
        registration.processDefaultLocation.empty() ? "master" : "process-default");
    kvx::ivicfg::StoreData store;
    if (FAILED(kvx::ivicfg::ReadStoreFile(N(registration.StoreLocation()), store, error))) {
        return Fail(kStoreUnreadable, Sentence("The registered configuration store cannot be read: " + N(error)));
    }
    PrintLogicalNames(store);
    return kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 2 && args[0] == "register") {
        return Register(std::string(args[1]));
    }
    if (args.size() == 1 && args[0] == "unregister") {
        return Unregister();
    }
    if (args.size() == 1 && args[0] == "show") {
        return Show();
    }
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    std::fputs(kUsage, stderr);
    return kBadArguments;
}
