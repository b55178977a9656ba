#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix::runner {

using Variables = std::map<std::string, std::string>;

// What substitution may insert into one request, over all its texts: far beyond any real
// request, and small enough that values which expand into each other cannot fill the memory.
inline constexpr size_t kMaxSubstitutedBytes = size_t(64) << 20;

// The substitution of one request: {{name}} from the posted variables, then {{$name}} from the
// generators, with one budget of inserted bytes for all its texts. A text that would go past
// the budget comes back as written, and the request is not to be sent (Failure says why).
class Substitution {
 public:
  explicit Substitution(const Variables& vars, size_t maxInserted = kMaxSubstitutedBytes)
      : vars_(vars), left_(maxInserted), max_(maxInserted) {}
  // It keeps a reference to the variables: a temporary map would be gone before the first text.
  Substitution(Variables&&, size_t = kMaxSubstitutedBytes) = delete;
  std::string operator()(std::string_view text);
  const std::optional<std::string>& Failure() const { return failure_; }

 private:
  bool take(std::string_view reference, size_t bytes);
  const Variables& vars_;
  size_t left_, max_;
  std::optional<std::string> failure_;
};

// One text with a budget of its own.
std::string Interpolate(std::string_view text, const Variables& vars);

// One generated value for a name with its leading "$"; false for an unknown name.
std::pair<std::string, bool> ResolveDynamicVariable(std::string_view name);

}  // namespace ombrix::runner
