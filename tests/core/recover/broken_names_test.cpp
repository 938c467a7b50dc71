#include <gtest/gtest.h>

#include <deque>

#include "recover/broken_names.h"

using namespace quendel;

namespace {

class ScriptedQuestion final : public BrokenNameQuestion {
public:
    explicit ScriptedQuestion(std::deque<BrokenNameAnswer> answers) : answers_(std::move(answers)) {}
    BrokenNameAnswer Ask(const std::string& oldName) override
    {
        asked.push_back(oldName);
        BrokenNameAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    std::vector<std::string> asked;

private:
    std::deque<BrokenNameAnswer> answers_;
};

BrokenNameAnswer Rename(std::string name, std::string replacement = "")
{
    return {BrokenNameAnswer::Kind::Rename, std::move(name), std::move(replacement)};
}

} // namespace

TEST(IsValidFileName, RefusesControlAndReservedCharacters)
{
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"REPORT.DOC", true}, {"", true},         {"back\\slash", true}, {"a:b", false}, {"a*b", false},
        {"a<b", false},       {"a>b", false},     {"a?b", false},        {"a|b", false}, {"a/b", false},
        {"tab\there", false}, {"Grüße.txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFileName(c.name), c.valid) << c.name;
}

TEST(AskBrokenName, RenameTakesTheNewName)
{
    ScriptedQuestion question({Rename("REPORT.DOC")});
    BrokenNameState state;
    std::string name = "?EPORT.DOC";
    AskBrokenName(state, name, question);
    EXPECT_FALSE(state.SkipCurrent);
    EXPECT_EQ(name, "REPORT.DOC");
    EXPECT_EQ(state.Replacement, "");
}

TEST(AskBrokenName, AReplacementCharacterAnswersEveryLaterNameWithoutAsking)
{
    // A letter of any script: it takes the place of the one unknown byte as UTF-8.
    const char* const replacements[] = {"X", "\u00e9", "\u0436"};
    for (const std::string replacement : replacements) {
        ScriptedQuestion question({Rename("FIRST.TXT", replacement)});
        BrokenNameState state;
        std::string first = "?IRST.TXT";
        AskBrokenName(state, first, question);
        std::string second = "??COND.TXT";
        AskBrokenName(state, second, question);
        EXPECT_EQ(first, "FIRST.TXT");
        EXPECT_EQ(second, replacement + "?COND.TXT") << replacement; // only the first character is replaced
        EXPECT_EQ(question.asked.size(), 1u);
    }
}

TEST(AskBrokenName, SkipAllSkipsEveryLaterNameWithoutAsking)
{
    ScriptedQuestion question({{BrokenNameAnswer::Kind::SkipAll, "", ""}});
    BrokenNameState state;
    std::string name = "?A";
    AskBrokenName(state, name, question);
    EXPECT_TRUE(state.SkipCurrent);
    std::string next = "?B";
    AskBrokenName(state, next, question);
    EXPECT_TRUE(state.SkipCurrent);
    EXPECT_EQ(question.asked.size(), 1u);
}

TEST(AskBrokenName, SkipSkipsOnlyTheCurrentName)
{
    ScriptedQuestion question({{BrokenNameAnswer::Kind::Skip, "", ""}, Rename("B")});
    BrokenNameState state;
    std::string name = "?A";
    AskBrokenName(state, name, question);
    EXPECT_TRUE(state.SkipCurrent);
    std::string next = "?B";
    AskBrokenName(state, next, question);
    EXPECT_FALSE(state.SkipCurrent);
    EXPECT_EQ(next, "B");
}

TEST(BrokenNames, OneLetterOrDigitOfAnyScriptReplacesTheLostLetter)
{
    for (const char* text : {"R", "7", "é", "ж", "字", "ß"})
        EXPECT_TRUE(IsOneLetterOrDigit(text)) << text;
    // Nothing, two characters, punctuation, a blank, a control character, a lone byte that is
    // no UTF-8 character, and characters no file name may hold.
    for (const char* text : {"", "ab", "жж", "!", " ", "\t", "\xE9", "?", "*", "/", ":", "\xC2\xA0"})
        EXPECT_FALSE(IsOneLetterOrDigit(text)) << text;
}
