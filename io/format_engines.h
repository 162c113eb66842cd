// The two format engines of the formatted I/O: FormattedWrite prints the
// items of a write format into the buffer, FormattedRead scans the items of a
// read format from it. Both take the caller's argument cursor and advance it
// over the arguments that the items take.
#pragma once

#include <cstdarg>

#include "interfaces/io_session.h"
#include "io/write_arguments.h"
#include "platform/text.h"

namespace kvx {

// Splits the format with the write grammar and writes its items in order,
// stopping at the first that fails: S_OK (or the last item's success), or
// that failure; what the items before it wrote stays in the buffer. A format
// that does not split writes nothing. E_INVALIDARG for a null buffer; no
// exception leaves the engine (E_OUTOFMEMORY when memory cannot be had).
HRESULT FormattedWrite(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, va_list* args);
HRESULT FormattedWrite(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, IWriteArguments& args);

HRESULT FormattedRead(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, va_list* args);

}  // namespace kvx
