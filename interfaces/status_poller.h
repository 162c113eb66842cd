// IInstrErrorPoller: the instrument status check that the I/O session runs
// after a checked operation.
#pragma once

#include "platform/types.h"

namespace kvx {

// Polls the instrument's status after a checked I/O operation.
struct IInstrErrorPoller {
    virtual HRESULT PollInstrumentStatus() = 0;

protected:
    ~IInstrErrorPoller() = default;
};

}  // namespace kvx
