#include "recover/broken_names.h"

namespace quendel {

bool IsValidFileName(std::string_view name)
{
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32)
            return false;
        switch (c) {
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '|':
        case '/':
            return false;
        default:
            break;
        }
    }
    return true;
}

void AskBrokenName(BrokenNameState& state, std::string& currentName, BrokenNameQuestion& question)
{
    state.SkipCurrent = false;
    if (state.SkipAll) {
        state.SkipCurrent = true;
        return;
    }
    if (!state.Replacement.empty()) {
        // The unknown character is the name's first byte, "?".
        if (!currentName.empty())
            currentName.replace(0, 1, state.Replacement);
        return;
    }
    const BrokenNameAnswer answer = question.Ask(currentName);
    switch (answer.kind) {
    case BrokenNameAnswer::Kind::Rename:
        currentName = answer.newName;
        if (answer.replacement != "?" && answer.replacement != "_")
            state.Replacement = answer.replacement;
        break;
    case BrokenNameAnswer::Kind::SkipAll:
        state.SkipAll = true;
        state.SkipCurrent = true;
        break;
    case BrokenNameAnswer::Kind::Skip:
        state.SkipCurrent = true;
        break;
    }
}

} // namespace quendel
