#include "io/format_engines.h"

namespace kvx {

// Placeholder: the read engine is not built yet. Replace this file when it
// is.
HRESULT FormattedRead(IIoBuffer*, IEnumFormatter*, const WString&, va_list*) { return E_NOTIMPL; }

}  // namespace kvx
