// The exception boundary of HRESULT code: no exception leaves an operation
// that answers with an HRESULT. What would leave becomes the HRESULT instead:
// std::bad_alloc (memory that cannot be had) E_OUTOFMEMORY, any other
// exception E_UNEXPECTED.
#pragma once

#include <new>
#include <utility>

#include "platform/types.h"

namespace kvx {

// The HRESULT of the exception being handled; call it only inside a catch
// handler.
inline HRESULT HResultFromCaughtException() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Runs body (returning an HRESULT) and answers its result, or the HRESULT of
// the exception that left it.
template <class Body>
HRESULT ExceptionBoundary(Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return HResultFromCaughtException();
    }
}

}  // namespace kvx
