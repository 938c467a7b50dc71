/*
 * Keeps a single shared set of validators in a fixed order and builds the other services on it. An
 * extension lookup walks that set and takes the first match, and a selection parses a
 * comma-separated list through the same lookup. CarveAt then runs one chosen validator at one
 * offset, first on the whole file and, if that fails and limits were given, on two pieces. The
 * pointers handed out belong to the set, so callers must not delete them.
 */
#include "carve/registry.h"

#include <algorithm>
#include <memory>

#include "carve/format_support.h"
#include "util/text.h"

namespace quendel {

namespace {

// Built once; validators hold no state, so sharing them between threads is safe.
class Registry {
public:
    Registry()
    {
        for (auto make : {MakeJpegValidator, MakePngValidator, MakeGifValidator, MakeBmpValidator, MakeTiffValidator,
                          MakeIsoMediaValidator, MakeRiffValidator, MakePdfValidator, MakeZipValidator,
                          MakeOle2Validator, MakeRtfValidator, MakeSqliteValidator, MakeGzipValidator,
                          MakeSevenZipValidator, MakeRarValidator, MakePeValidator, MakeMp3Validator,
                          MakeHtmlValidator, MakeXmlValidator, MakeTextValidator}) {
            owned_.push_back(make());
            // The pointer stays good when owned_ grows, because moving a unique_ptr does not move
            // the object it owns.
            list_.push_back(owned_.back().get());
        }
    }
    std::span<const Validator* const> List() const { return list_; }

private:
    std::vector<std::unique_ptr<Validator>> owned_;
    std::vector<const Validator*> list_;
};

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::span<const Validator* const> AllValidators()
{
    static const Registry registry;
    return registry.List();
}

const Validator* ValidatorFor(std::string_view extension)
{
    // Only the wanted name is lowered, so the validators must list their extensions in lower case.
    const std::string wanted = Lower(TrimControlAndBlanks(extension));
    for (const Validator* validator : AllValidators())
        for (std::string_view name : validator->Extensions())
            if (name == wanted)
                return validator;
    return nullptr;
}

ValidatorSelection SelectValidators(std::string_view list)
{
    ValidatorSelection selection;
    std::vector<const Validator*> chosen;
    bool all = TrimControlAndBlanks(list).empty();
    std::size_t from = 0;
    // For "jpg,png" from goes 0, 4, 8 and stops, since 8 is past the size of 7.
    while (from <= list.size() && !all) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string_view name = TrimControlAndBlanks(list.substr(from, comma - from));
        from = comma + 1;
        if (name.empty())
            continue;
        if (Lower(name) == "all") {
            all = true;
            break;
        }
        if (const Validator* validator = ValidatorFor(name))
            chosen.push_back(validator);
        else
            selection.unknown.emplace_back(name);
    }
    // Walking the registry instead of chosen keeps its order and drops duplicates: "png,jpg,jpeg"
    // gives JPEG, then PNG.
    for (const Validator* validator : AllValidators())
        if (all || std::find(chosen.begin(), chosen.end(), validator) != chosen.end())
            selection.validators.push_back(validator);
    return selection;
}

CarveOutcome CarveAt(const Validator& validator, CarveBytes& bytes, std::uint64_t start, std::uint64_t limit,
                     const TwoPieceLimits* twoPieces)
{
    CarveOutcome outcome;
    limit = std::min(limit, bytes.Size());
    outcome.find = validator.Validate(bytes, start, limit);
    outcome.first = {start, outcome.find.length};
    if (outcome.find.valid || twoPieces == nullptr)
        return outcome;
    const TwoPieceFind split = validator.FindTwoPieces(bytes, start, limit, outcome.find, *twoPieces);
    outcome.attempts = split.attempts;
    // A failed search keeps the whole-file find and adds just the attempts.
    if (!split.found)
        return outcome;
    outcome.find = split.find;
    outcome.first = split.first;
    outcome.second = split.second;
    return outcome;
}

} // namespace quendel
