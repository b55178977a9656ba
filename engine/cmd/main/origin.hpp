#pragma once
#include <string_view>

#include "product/product.hpp"

namespace ombrix::engine {

// The shell's custom URL scheme; the page is served as ombrix://localhost/.
inline constexpr std::string_view kAppScheme = product::kPageScheme;

// True when a page with this Origin may use the engine: empty, one of the shell's three page
// origins, or a URL whose host (without port or brackets) is exactly localhost or 127.0.0.1.
bool AllowedLocalOrigin(std::string_view origin);

}  // namespace ombrix::engine
