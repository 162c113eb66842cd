#include "io/format_engines.h"

namespace kvx {

// Placeholders: the write and read engines are not built yet. Replace this
// file when they are.
HRESULT FormattedWrite(IIoBuffer*, IEnumFormatter*, const WString&, va_list*) { return E_NOTIMPL; }
HRESULT FormattedRead(IIoBuffer*, IEnumFormatter*, const WString&, va_list*) { return E_NOTIMPL; }

}  // namespace kvx
