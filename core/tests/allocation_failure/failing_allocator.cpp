/*
 * Replaces every form of global operator new and delete. Each new goes through allocate, which
 * counts down this thread's arming and returns null on the chosen allocation; the throwing forms
 * turn that null into std::bad_alloc. Each delete hands memory to free, matching the malloc in
 * allocate.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t allocations_until_failure = 0;  // 0: not armed
thread_local bool failure_happened = false;

void* allocate(std::size_t size) noexcept {
    // Reaching 0 records the failure and also leaves the counter disarmed, so later allocations
    // succeed.
    if (allocations_until_failure > 0 && --allocations_until_failure == 0) {
        failure_happened = true;
        return nullptr;
    }
    // A zero-size request still gets its own one-byte block, so new never returns null for it.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
    void* memory = allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void arm_allocation_failure(std::size_t allocation_number) {
    failure_happened = false;
    allocations_until_failure = allocation_number;
}

void disarm_allocation_failure() {
    allocations_until_failure = 0;
}

bool allocation_failure_happened() {
    return failure_happened;
}

void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}

void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
