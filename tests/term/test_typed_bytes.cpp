// Bytes a terminal should never send, typed into a question: each invalid
// UTF-8 sequence is refused with one beep and never stored; the characters
// around it, and a code page 437 character above 127, are kept.
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "screen_pictures.h"

namespace {

TEST(TypedBytes, InvalidUtf8IsRefusedWithABeepAndNeverStored)
{
    scratch_dir d;
    write_file(d.file("alias.cfg"),
               "GAP\r\nC:\\PCB\r\nOld Name\r\nJane\r\n0\r\n\r\nbbs.example\r\n5\r\nC:\\UUCP\\\r\n");
    pty_options o;
    o.argv = {SETUP_BIN, "ALIAS.CFG"};
    o.cwd = d.path;
    pty_screen s(o);
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, 10000)) << s.screen_dump();
    s.send("c");
    ASSERT_TRUE(s.wait_for_text_anywhere("Enter the name of your BBS -> ", 10000))
        << s.screen_dump();
    s.settle();
    const std::size_t mark = s.output_bytes().size();
    // A lone lead byte above 0xF7, a stray continuation byte, an overlong
    // "/", a surrogate and a value above U+10FFFF; then "é" (0x82).
    s.send(std::string("A\xff") + "B\x80" + "C\xc0\xaf" + "D\xed\xa0\x80" + "E\xf4\x90\x80\x80" +
           "F\xc3\xa9");
    ASSERT_TRUE(s.wait_for_text_anywhere("Enter the name of your BBS -> ABCDEF\xc3\xa9", 10000))
        << s.screen_dump();
    s.settle();
    std::size_t beeps = 0;
    for (std::size_t i = mark; i < s.output_bytes().size(); ++i)
        beeps += s.output_bytes()[i] == '\a';
    EXPECT_EQ(beeps, 5u);
    s.send("\r");
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, 10000)) << s.screen_dump();
    s.send("Q");
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::success::exit_prompt, 10000)) << s.screen_dump();
    s.send("x");
    const int st = s.wait_exit(10000);
    EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(
        read_file(d.file("alias.cfg")),
        "GAP\r\nC:\\PCB\r\nABCDEF\x82\r\nJane\r\n0\r\n\r\nbbs.example\r\n5\r\nC:\\UUCP\\\r\n");
}

} // namespace
