// regsvr: registers an in-process server library, or with /u unregisters it,
// by calling its DllRegisterServer or DllUnregisterServer, as regsvr32 does
// on Windows.
//
//   regsvr [/u] [/s] <library>
//
// /u unregisters; /s prints nothing. Options may be written with '-' as well,
// in either case. When the entry point fails on the registry's file, a second
// line says why (the file, the key and the system's error). The exit status
// tells the outcome:
//   0 done, 1 bad arguments, 3 the library cannot be loaded,
//   4 the library lacks the entry point, 5 the entry point failed.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/errorinfo.h"
#include "platform/inproc_server.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

enum ExitStatus { kDone = 0, kBadArguments = 1, kCannotLoad = 3, kNoEntryPoint = 4, kEntryPointFailed = 5 };

struct Options {
    bool unregister = false;
    bool silent = false;
    std::string library;
};

bool ParseArguments(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() == 2 && (arg[0] == '/' || arg[0] == '-')) {
            const char letter = static_cast<char>(arg[1] | 0x20);
            if (letter == 'u') {
                options->unregister = true;
                continue;
            }
            if (letter == 's') {
                options->silent = true;
                continue;
            }
            return false;
        }
        if (!options->library.empty()) {
            return false;
        }
        options->library = arg;
    }
    return !options->library.empty();
}

// The description of the thread's error object, if there is one.
std::string ErrorDescription()
{
    kvx::ComPtr<IErrorInfo> info;
    kvx::Bstr description;
    if (GetErrorInfo(0, info.Out()) != S_OK || !info || FAILED(info->GetDescription(description.Out()))) {
        return {};
    }
    return kvx::ToNarrow(description.View());
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        std::fprintf(stderr, "usage: regsvr [/u] [/s] <library>\n");
        return kBadArguments;
    }
    const char* entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const auto report = [&](FILE* stream, const std::string& text) {
        if (!options.silent) {
            std::fprintf(stream, "%s\n", text.c_str());
        }
    };

    const kvx::WString path = kvx::ToWide(options.library);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        report(stderr,
               "The library " + options.library + " cannot be loaded (error " + std::to_string(GetLastError()) + ").");
        return kCannotLoad;
    }
    using EntryPoint = HRESULT(STDAPICALLTYPE*)();
    const auto entry = reinterpret_cast<EntryPoint>(GetProcAddress(module, entryName));
    if (!entry) {
        report(stderr, "The library " + options.library + " has no entry point " + entryName + ".");
        FreeLibrary(module);
        return kNoEntryPoint;
    }
    const HRESULT hr = entry();
    int status = kDone;
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(hr));
        const std::string description = ErrorDescription();
        report(stderr, std::string(entryName) + " in " + options.library + " failed: " + code +
                           (description.empty() ? "" : " " + description));
        if (const std::string cause = kvx::registry::FirstFileFailure(); !cause.empty()) {
            report(stderr, "The cause: " + cause + ".");
        }
        status = kEntryPointFailed;
    } else {
        report(stdout, std::string(entryName) + " in " + options.library + " succeeded.");
    }
    FreeLibrary(module);
    return status;
}
