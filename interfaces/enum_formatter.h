// IEnumFormatter: enumeration values to instrument text and back, for the
// formatted I/O.
#pragma once

#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

// Enumeration conversion for the formatted I/O, by enumeration name and for
// the driver's current model.
class IEnumFormatter {
public:
    virtual HRESULT FormatEnumValue(WStringView enumName, LONG value, WString& text) = 0;
    virtual HRESULT ParseEnumValue(WStringView enumName, WStringView text, SHORT& value) = 0;
    virtual LONG GetMaxEnumTextLength(WStringView enumName) = 0;

protected:
    ~IEnumFormatter() = default;
};

}  // namespace kvx
