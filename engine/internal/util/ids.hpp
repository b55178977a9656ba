#pragma once
#include <cstdint>
#include <string>

namespace ombrix::util {

// A random (version 4) UUID in its 36-character lower-case form.
std::string NewUUID();

// Wall-clock Unix milliseconds.
int64_t NowMillis();

}  // namespace ombrix::util
