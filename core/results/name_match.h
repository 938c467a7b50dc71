#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendel {

// What a search for a name looks for, prepared once for many names.
//
// A pattern holding "*" or "?" is a mask over the whole name: "*" matches any run of
// characters (none included), "?" exactly one character, "[...]" one character of a set that
// may hold ranges ("[a-f0-9]") and is negated by a leading "!"; ASCII letters match either
// case. Any other pattern matches a name that holds it anywhere, both upper-cased; the empty
// pattern matches every name.
class NamePattern {
public:
    // Null with "'PATTERN' is an invalid mask at (N)" when a set is never closed (N counts
    // characters from 1: where the set begins).
    static std::optional<NamePattern> Make(std::string_view pattern, std::string& error);

    bool Matches(std::string_view name) const;

private:
    NamePattern() = default;

    bool mask_ = false;
    std::u32string maskText_; // the mask's characters, ASCII letters folded to upper case
    std::string upperText_;  // the plain pattern, upper-cased
};

// One name against one pattern; an invalid mask matches nothing.
bool NameMatches(std::string_view name, std::string_view pattern);

} // namespace quendel
