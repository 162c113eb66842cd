// A driver object of the tests, made through the COM object wrapper.
#pragma once

#include <gtest/gtest.h>

#include "com/com_object.h"
#include "generator/korvanix.h"

namespace kvx::test {

// Holds one reference to a new driver object.
class DriverObject {
public:
    DriverObject()
    {
        EXPECT_EQ(CComObject<Korvanix>::CreateInstance(&object_), S_OK);
        object_->AddRef();
    }
    ~DriverObject() { object_->Release(); }
    DriverObject(const DriverObject&) = delete;
    DriverObject& operator=(const DriverObject&) = delete;
    CComObject<Korvanix>* operator->() const { return object_; }
    Korvanix& operator*() const { return *object_; }

private:
    CComObject<Korvanix>* object_ = nullptr;
};

}  // namespace kvx::test
