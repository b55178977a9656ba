#pragma once

#include <string_view>

#include "product/product.hpp"

namespace ombrix::shell {

// The page's URL scheme; the engine's origin rule admits "ombrix://localhost".
inline constexpr std::string_view kScheme = product::kPageScheme;
inline constexpr std::string_view kPageHost = "localhost";

}  // namespace ombrix::shell
