// The texts of the SDK's error and warning numbers.
#pragma once

namespace tavro {
namespace commons {

// The text of the first entry with that code; "" for any other (never null).
const char* sdk_error_description(int code);

}  // namespace commons
}  // namespace tavro
