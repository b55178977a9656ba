#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix::runner {

using Variables = std::map<std::string, std::string>;

// Replaces {{name}} from the posted variables, then {{$name}} from the generators.
std::string Interpolate(std::string_view text, const Variables& vars);

// One generated value for a name with its leading "$"; false for an unknown name.
std::pair<std::string, bool> ResolveDynamicVariable(std::string_view name);

}  // namespace ombrix::runner
