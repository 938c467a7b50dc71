#include <gtest/gtest.h>

#include "results/name_match.h"

using namespace quendel;

TEST(NameMatches, MasksAndPlainTexts)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        // Plain text: anywhere in the name, either case, letters beyond ASCII too.
        {"MyDocument.txt", "doc", true},
        {"DOC", "doc", true},
        {"report.txt", "doc", false},
        {"Übersicht.odt", "übersicht", true},
        {"anything", "", true},
        // Masks: the whole name.
        {"a.DOC", "*.doc", true},
        {"a.docx", "*.doc", false},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {"ä.txt", "?.txt", true}, // one character, two bytes
        {".txt", "*.txt", true},
        {"abcabcabd", "*abd", true},
        {"a*b", "a*b", true},
        {"photo-2019.jpg", "photo-20[0-1][0-9].jp?", true},
        {"photo-2029.jpg", "photo-20[0-1][0-9].jp?", false},
        {"b.txt", "[!a]*", true},
        {"a.txt", "[!a]*", false},
        {"A.txt", "[a-c].T?T", true},
        {"[a-c].TXT", "[a-c].TXT", true}, // no "*" or "?": plain text
        {"x", "[abc]*", false},
        {"", "*", true},
        {"", "?", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameMatches(c.name, c.pattern), c.matches) << c.name << " against " << c.pattern;
}

TEST(NameMatches, ASetNeverClosedIsAnInvalidMask)
{
    std::string error;
    EXPECT_FALSE(NamePattern::Make("*.[ab", error));
    EXPECT_EQ(error, "'*.[ab' is an invalid mask at (3)");
    EXPECT_FALSE(NameMatches("x.a", "*.[ab"));
    // Without "*" or "?" the same text is a plain one.
    EXPECT_TRUE(NameMatches("x.[ab", ".[ab"));
}

TEST(NameMatches, ManyStarsCostNoMoreThanTheLengths)
{
    // A mask of 30 stars against a long name that does not match would take exponential time
    // with plain backtracking.
    const std::string name(5000, 'a');
    std::string mask;
    for (int i = 0; i < 30; ++i)
        mask += "*a";
    mask += "b";
    EXPECT_FALSE(NameMatches(name, mask));
    EXPECT_TRUE(NameMatches(name + "b", mask));
}
