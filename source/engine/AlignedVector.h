#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vmcwm
{

// Storage that starts on a cache line, for arrays read 32 bytes at a time: from the heap's usual
// 16-byte alignment every other such load straddles two lines, and how often depends on where the
// allocator happened to put the array, so the same code's speed moved with unrelated allocations.
template <typename T>
struct CacheLineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    CacheLineAllocator() noexcept = default;
    template <typename U>
    CacheLineAllocator (const CacheLineAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }

    template <typename U>
    bool operator== (const CacheLineAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using AlignedVector = std::vector<T, CacheLineAllocator<T>>;

} // namespace vmcwm
