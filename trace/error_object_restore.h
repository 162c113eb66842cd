// Puts the thread's error object back when a scope ends, so that what runs
// inside the scope (writing a trace record, calling trace sinks) cannot change
// the error object that a traced call leaves for its caller.
#pragma once

#include "platform/errorinfo.h"

namespace kvx {

class ErrorObjectRestore {
public:
    // `info` (null for none) must outlive the object.
    explicit ErrorObjectRestore(IErrorInfo* info) : info_(info) {}
    ~ErrorObjectRestore() { SetErrorInfo(0, info_); }
    ErrorObjectRestore(const ErrorObjectRestore&) = delete;
    ErrorObjectRestore& operator=(const ErrorObjectRestore&) = delete;

private:
    IErrorInfo* info_;
};

}  // namespace kvx
