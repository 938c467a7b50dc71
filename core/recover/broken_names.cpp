#include "recover/broken_names.h"

#include <locale>

#include "util/text.h"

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

bool IsOneLetterOrDigit(std::string_view utf8)
{
    const std::u32string points = CodePoints(utf8);
    if (points.size() != 1)
        return false;
    // A byte that is no UTF-8 character reads as a code point of its own value: not a letter.
    std::string encoded;
    AppendUtf8(encoded, points.front());
    if (encoded != utf8)
        return false;
    // The classes of every script, whatever locale the program itself runs in.
    static const std::locale unicode = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return std::locale::classic();
        }
    }();
    const char32_t point = points.front();
    if (point < 0x80)
        return std::isalnum(static_cast<char>(point), std::locale::classic());
    return point <= 0x10FFFF && std::isalnum(static_cast<wchar_t>(point), unicode);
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
