// The two format engines of the formatted I/O: FormattedWrite prints the
// items of a write format into the buffer, FormattedRead scans the items of a
// read format from it. Both take the caller's argument cursor and advance it
// over the arguments that the items take.
#pragma once

#include <cstdarg>

#include "interfaces/io_session.h"
#include "platform/text.h"

namespace kvx {

HRESULT FormattedWrite(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, va_list* args);
HRESULT FormattedRead(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, va_list* args);

}  // namespace kvx
