#include "io/format_engines.h"

namespace kvx {

// Placeholder: the write engine is not built yet. Replace this file when it
// is. FormattedRead is in read_engine.cpp.
HRESULT FormattedWrite(IIoBuffer*, IEnumFormatter*, const WString&, va_list*) { return E_NOTIMPL; }

}  // namespace kvx
