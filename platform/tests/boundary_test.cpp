/*
 * Checks that ExceptionBoundary turns the outcome of its body into an HRESULT: a returned value
 * passes through unchanged, std::bad_alloc becomes E_OUTOFMEMORY and the other thrown values in
 * the table become E_UNEXPECTED.
 */
#include "platform/boundary.h"

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using kvx::ExceptionBoundary;

// The noexcept operator does not run the call; the build fails if the boundary ever loses its
// guarantee.
static_assert(noexcept(ExceptionBoundary([] { return S_OK; })));

struct BoundaryCase {
    const char* name;
    // Lambdas without captures convert to this pointer. Those that only throw need the explicit
    // return type, since they would otherwise deduce void.
    HRESULT (*body)();
    HRESULT expected;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

const BoundaryCase kBoundaryCases[] = {
    {"Success", [] { return S_FALSE; }, S_FALSE},
    {"Failure", [] { return E_INVALIDARG; }, E_INVALIDARG},
    {"BadAlloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
    {"LengthError", []() -> HRESULT { throw std::length_error("too long"); }, E_UNEXPECTED},
    {"RuntimeError", []() -> HRESULT { throw std::runtime_error("no"); }, E_UNEXPECTED},
    {"NotAnException", []() -> HRESULT { throw 42; }, E_UNEXPECTED},
};

class ExceptionBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(ExceptionBoundaryTest, AnswersTheBodysResultOrTheExceptionsHResult)
{
    EXPECT_EQ(ExceptionBoundary(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Bodies, ExceptionBoundaryTest, ::testing::ValuesIn(kBoundaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExceptionBoundary, CaughtExceptionInsideAHandler)
{
    HRESULT hr = S_OK;
    try {
        throw std::bad_alloc();
    } catch (...) {
        hr = kvx::HResultFromCaughtException();
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
}

}  // namespace
