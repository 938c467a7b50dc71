#pragma once

#include <string>
#include <string_view>

namespace quendel {

// False as soon as a character is a control character or one of * : < > ? | (and "/",
// which no file name on Linux can hold). The empty name passes.
bool IsValidFileName(std::string_view name);

// Whether the UTF-8 text is one letter or digit, of any script ("R", "7", "é", "ж", "字").
bool IsOneLetterOrDigit(std::string_view utf8);

// How the user answers for one name that begins with "?".
struct BrokenNameAnswer {
    enum class Kind { Rename, Skip, SkipAll } kind = Kind::Skip;
    std::string newName; // for Rename
    // For Rename: the letter or digit (UTF-8, any script) that takes the place of the unknown
    // first character of all later names; empty, "?" or "_" for none.
    std::string replacement;
};

// Asks the user about one broken name. The GUI answers with its dialog; the command line
// from its options or a terminal prompt.
class BrokenNameQuestion {
public:
    virtual ~BrokenNameQuestion() = default;
    virtual BrokenNameAnswer Ask(const std::string& oldName) = 0;
};

// The broken-name state of one recovery run.
struct BrokenNameState {
    std::string Replacement; // UTF-8; empty when none was chosen
    bool SkipAll = false;
    bool SkipCurrent = false;
};

// Decides what becomes of currentName, which begins with "?": sets SkipCurrent, or changes
// currentName (its first character replaced by the chosen character, or the new name typed).
void AskBrokenName(BrokenNameState& state, std::string& currentName, BrokenNameQuestion& question);

} // namespace quendel
