#pragma once

#include <memory>

namespace quorvel {

template<auto Free>
struct CDeleter { // Stateless, so the unique_ptr stays one word.
    template<typename T>
    void operator()(T* ptr) const noexcept
    {
        Free(ptr);
    }
};

// One owner for a resource of a C library, freed by `Free`.
template<typename T, auto Free>
using CPtr = std::unique_ptr<T, CDeleter<Free>>;

}
