// quendel-cli's numeric options: a value out of range is refused with what the option wants,
// in words, before anything is opened.

#include <gtest/gtest.h>

#include "cli/support.h"

using quendel::test::CliRun;
using quendel::test::RunCli;

TEST(CliOptions, AValueOutOfRangeSaysWhatTheOptionWants)
{
    struct Case {
        std::vector<std::string> arguments;
        // For --partition this holds only the start of the message, up to and including the space
        // before the shared ending; for the other options it is the full line.
        const char* message;
    };
    const char* const partition = "is not a partition number; partitions are numbered from 1, as 'partitions' lists them";
    const Case cases[] = {
        {{"scan", "disk.img", "--partition", "0"}, "--partition: 0 "},
        {{"recover", "disk.img", "-o", "out", "--partition", "-1"}, "--partition: -1 "},
        {{"info", "disk.img", "a.txt", "--partition", "abc"}, "--partition: abc "},
        {{"scan", "disk.img", "--partition", "1.5"}, "--partition: 1.5 "},
        {{"scan", "disk.img", "--offset", "-5"}, "--offset: -5 is not a byte offset; give 0 or more"},
        {{"recover", "disk.img", "-o", "out", "--offset", "-1"}, "--offset: -1 is not a byte offset; give 0 or more"},
        {{"info", "disk.img", "a.txt", "--offset", "-1"}, "--offset: -1 is not a byte offset; give 0 or more"},
        {{"image", "disk.img", "copy.img", "--offset", "-512"}, "--offset: -512 is not a byte offset; give 0 or more"},
        {{"image", "disk.img", "copy.img", "--length", "-1"}, "--length: -1 is not a number of bytes; give 0 or more"},
        {{"find-partitions", "disk.img", "--from", "-1"}, "--from: -1 is not a place on the disk; give 0 or more GB"},
        {{"find-partitions", "disk.img", "--to", "-0.5"}, "--to: -0.5 is not a place on the disk; give 0 or more GB"},
        {{"wipe-free", ".", "--passes", "0"}, "--passes: 0 is not a number of passes; give 1 or more"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments);
        SCOPED_TRACE(c.arguments.front() + " " + c.message);
        // Code 2 stands for a refused command line. The test creates none of the images it names,
        // so the refusal can't depend on reading them.
        EXPECT_EQ(run.code, 2) << run.messages;
        std::string expected = c.message;
        // "--partition: 0 " becomes "--partition: 0 is not a partition number; ..." here, so the
        // long ending is written once for the four partition cases.
        if (expected.starts_with("--partition"))
            expected += partition;
        // The line break makes sure that the message ends where expected, with nothing added after
        // it.
        EXPECT_NE(run.messages.find(expected + "\n"), std::string::npos) << run.messages;
        // The words "not in range" must not appear beside the message, or the user would get two
        // explanations of one mistake.
        EXPECT_EQ(run.messages.find("not in range"), std::string::npos) << run.messages;
    }
}
