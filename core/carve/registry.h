#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carve/validator.h"

namespace quendel {

// Every validator the carver has, in the order the engine asks them at a block (the types
// with the most telling headers first, plain text last).
std::span<const Validator* const> AllValidators();

// The validator that answers to an extension ("jpg", "JPEG", "docx"), or null.
const Validator* ValidatorFor(std::string_view extension);

struct ValidatorSelection {
    std::vector<const Validator*> validators; // each once, in the order of AllValidators
    std::vector<std::string> unknown;         // names in the list that no validator answers to
};

// The validators a comma-separated list of extensions names ("jpg,png,docx"); "all" or an
// empty list selects every one.
ValidatorSelection SelectValidators(std::string_view list);

// What a carver does with a header's find: validates it whole and, for the types that can tell
// a wrong joint from a right one, looks for it in two pieces when it does not validate whole.
struct CarveOutcome {
    CarveFind find;          // of the whole file, or of both pieces joined
    CarvePiece first;        // the file, or its first piece
    CarvePiece second;       // empty unless the file was found in two pieces
    unsigned attempts = 0;   // joints tried
};

CarveOutcome CarveAt(const Validator& validator, CarveBytes& bytes, std::uint64_t start, std::uint64_t limit,
                     const TwoPieceLimits* twoPieces);

} // namespace quendel
