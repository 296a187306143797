#pragma once

#include <cstddef>

// A global operator new that can be told to fail once. Only allocations of
// the thread that armed it count.

// The allocation_number-th allocation from now on fails (1 is the next one);
// later ones succeed again.
void arm_allocation_failure(std::size_t allocation_number);
// Cancels a failure that has not happened yet.
void disarm_allocation_failure();
// Whether the armed failure happened since the last arming.
bool allocation_failure_happened();
