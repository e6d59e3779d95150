#pragma once

#include <memory>

namespace Brivane
{
/// Frees an object of a C library with that library's own release function.
template <typename T, void (*Release)(T*)>
struct ReleasedBy
{
    void operator()(T* pointer) const { Release(pointer); }
};

/// Sole owner of an object of a C library that `Release` frees.
template <typename T, void (*Release)(T*)>
using ReleasingPointer = std::unique_ptr<T, ReleasedBy<T, Release>>;
} // namespace Brivane
