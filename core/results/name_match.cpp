#include "results/name_match.h"

#include <algorithm>

#include "util/text.h"

namespace quendel {

namespace {

char32_t FoldAscii(char32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Whether c is in the set that starts after the "[" at mask[at]; `end` receives the index
// of its "]".
bool InSet(const std::u32string& mask, std::size_t at, char32_t c, std::size_t& end)
{
    std::size_t i = at + 1;
    bool negated = false;
    if (i < mask.size() && mask[i] == U'!') {
        negated = true;
        ++i;
    }
    bool found = false;
    while (mask[i] != U']') {
        if (i + 2 < mask.size() && mask[i + 1] == U'-' && mask[i + 2] != U']') {
            found = found || (c >= mask[i] && c <= mask[i + 2]);
            i += 3;
        } else {
            found = found || c == mask[i];
            ++i;
        }
    }
    end = i;
    return found != negated;
}

} // namespace

std::optional<NamePattern> NamePattern::Make(std::string_view pattern, std::string& error)
{
    NamePattern prepared;
    if (pattern.find_first_of("*?") == std::string_view::npos) {
        prepared.upperText_ = UpperKey(pattern);
        return prepared;
    }
    prepared.mask_ = true;
    prepared.maskText_ = CodePoints(pattern);
    for (char32_t& c : prepared.maskText_)
        c = FoldAscii(c);
    // Every set must be closed; what lies between "[" and "]" is taken literally.
    const std::u32string& mask = prepared.maskText_;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != U'[')
            continue;
        std::size_t close = i + 1;
        if (close < mask.size() && mask[close] == U'!')
            ++close;
        while (close < mask.size() && mask[close] != U']')
            ++close;
        if (close == mask.size()) {
            error = "'" + std::string(pattern) + "' is an invalid mask at (" + std::to_string(i + 1) + ")";
            return std::nullopt;
        }
        i = close;
    }
    return prepared;
}

namespace {

// Greedy matching with a return to the last "*": each "*" is given one more character
// whenever what follows it fails, so the work stays within the product of the lengths.
// at(i) gives the name's i-th character, folded.
template <typename CharAt>
bool MatchMask(const std::u32string& mask, std::size_t size, CharAt at)
{
    std::size_t t = 0, m = 0;
    std::size_t starMask = std::u32string::npos, starText = 0;
    while (t < size) {
        if (m < mask.size() && mask[m] == U'*') {
            starMask = m++;
            starText = t;
            continue;
        }
        if (m < mask.size()) {
            std::size_t next = m + 1;
            bool one = false;
            const char32_t c = at(t);
            if (mask[m] == U'?')
                one = true;
            else if (mask[m] == U'[') {
                std::size_t close = m;
                one = InSet(mask, m, c, close);
                next = close + 1;
            } else
                one = mask[m] == c;
            if (one) {
                m = next;
                ++t;
                continue;
            }
        }
        if (starMask == std::u32string::npos)
            return false;
        m = starMask + 1;
        t = ++starText;
    }
    while (m < mask.size() && mask[m] == U'*')
        ++m;
    return m == mask.size();
}

} // namespace

bool NamePattern::Matches(std::string_view name) const
{
    if (!mask_)
        return upperText_.empty() || UpperKey(name).find(upperText_) != std::string::npos;

    // A search tests every name of a volume: plain ASCII names (most of them) are matched
    // byte by byte, the others once decoded.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return MatchMask(maskText_, name.size(), [name](std::size_t i) { return FoldAscii(static_cast<unsigned char>(name[i])); });
    std::u32string text = CodePoints(name);
    return MatchMask(maskText_, text.size(), [&text](std::size_t i) { return FoldAscii(text[i]); });
}

bool NameMatches(std::string_view name, std::string_view pattern)
{
    std::string error;
    const std::optional<NamePattern> prepared = NamePattern::Make(pattern, error);
    return prepared && prepared->Matches(name);
}

} // namespace quendel
