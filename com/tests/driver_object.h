// A driver object of the tests, made through the COM object wrapper.
#pragma once

#include <gtest/gtest.h>

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "platform/owners.h"

namespace kvx::test {

// Holds one reference to a new driver object.
class DriverObject {
public:
    DriverObject()
    {
        CComObject<Korvanix>* created = nullptr;
        EXPECT_EQ(CComObject<Korvanix>::CreateInstance(&created), S_OK);
        object_ = created;
    }
    CComObject<Korvanix>* operator->() const { return object_.get(); }
    Korvanix& operator*() const { return *object_.get(); }

private:
    ComPtr<CComObject<Korvanix>> object_;
};

}  // namespace kvx::test
