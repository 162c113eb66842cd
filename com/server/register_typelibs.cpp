// Registers type libraries as an installer does:
//   register_typelibs <library file>...
// Each file's type library (its resource 1, or the file itself) is loaded and
// registered. The exit status is 0 when all are registered, else 1.
#include <cstdio>

#include "platform/owners.h"
#include "platform/types.h"

int wmain(int argc, wchar_t** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        kvx::ComPtr<ITypeLib> library;
        const HRESULT hr = LoadTypeLibEx(argv[i], REGKIND_REGISTER, library.Out());
        if (FAILED(hr)) {
            std::fprintf(stderr, "register_typelibs: argument %d: cannot register (0x%08lX)\n", i,
                         static_cast<unsigned long>(hr));
            status = 1;
        }
    }
    return status;
}
