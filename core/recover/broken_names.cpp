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
    if (state.ReplaceChar != '?') {
        if (!currentName.empty())
            currentName[0] = state.ReplaceChar;
        return;
    }
    const BrokenNameAnswer answer = question.Ask(currentName);
    switch (answer.kind) {
    case BrokenNameAnswer::Kind::Rename:
        currentName = answer.newName;
        if (answer.replaceChar != '?' && answer.replaceChar != '_' && answer.replaceChar != '\0')
            state.ReplaceChar = answer.replaceChar;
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
