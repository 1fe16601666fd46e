// A value that may be absent; emplace() destroys a held value and constructs
// a new one in place.
#pragma once

#include <optional>

namespace tavro {
namespace commons {

template <class T>
using Optional = std::optional<T>;

}  // namespace commons
}  // namespace tavro
