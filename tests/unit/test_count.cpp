// The alias count: the number read from the typed text, and which answers
// ask_alias_count takes.
#include <gtest/gtest.h>

#include <string>

#include "door_config.h"
#include "routines.h"
#include "scripted_presentation.h"
#include "screen_pictures.h"

namespace {

struct count_case {
    const char* typed;
    int number;
    bool accepted; // from 1 to 10
};

const count_case count_cases[] = {
    {"5", 5, true},
    {"10", 10, true},
    {"1", 1, true},
    {"  7", 7, true},
    {"\t7", 7, true},
    {"\x0B\x0C"
     "7",
     7, true},
    {"+7", 7, true},
    {"7a", 7, true},
    {"3.9", 3, true},
    {"005", 5, true},
    {"11", 11, false},
    {"0", 0, false},
    {"", 0, false},
    {"abc", 0, false},
    {"-3", -3, false},
    {"+-5", 0, false},
    {"- 5", 0, false},
    {"a5", 0, false},
    {"9999", 9999, false},
};

TEST(AliasCountNumber, Conversion)
{
    for (const count_case& c : count_cases)
        EXPECT_EQ(alias_count_number(c.typed), c.number) << '"' << c.typed << '"';
}

std::string refusal(int number)
{
    return "\n" + pictures::questions::alias_count_refusal(std::to_string(number));
}

// Answered line by line, as from a script: an answer in range ends the
// question with the text as typed; any other is refused with its number
// and asked again.
TEST(AskAliasCount, AcceptsOneToTen)
{
    for (const count_case& c : count_cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\"");
        scripted_presentation& p = open_scripted_console();
        if (c.accepted)
            p.use_lines({c.typed});
        else
            p.use_lines({c.typed, "5"});
        ask_alias_count();
        EXPECT_EQ(p.lines_left(), 0u);
        EXPECT_EQ(std::string(door_config.alias_count), c.accepted ? c.typed : "5");
        int refusals = 0;
        bool with_number = false;
        for (const std::string& t : p.texts) {
            if (t.find("is not between") == std::string::npos) continue;
            ++refusals;
            with_number = with_number || t == refusal(c.number);
        }
        if (c.accepted) {
            EXPECT_EQ(refusals, 0);
        } else {
            EXPECT_GT(refusals, 0);
            EXPECT_TRUE(with_number) << "the refusal shows another number";
        }
    }
}

} // namespace
