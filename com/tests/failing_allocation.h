// Makes an allocation through operator new fail on request (the test
// executable replaces the global operator new).
#pragma once

namespace kvx::testing {

// The allocation after `count` more ones on this thread throws
// std::bad_alloc; a negative count: none does.
void FailAllocationAfter(int count);

}  // namespace kvx::testing
