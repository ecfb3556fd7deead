// The pen: each DOS attribute to what the terminal turns on, for every way
// a terminal shows colours, and the codes that turn it on at a few terminals.
#include "pen.h"

#include <gtest/gtest.h>

#include <string>

#include "charset.h"
#include "painter.h"
#include "screen.h"
#include "terminal_caps.h"

namespace {

struct pen_case {
    unsigned char attr;
    colour_kind kind;
    pen_look look; // fg, bg, bold, blink, reverse
};

const pen_case pen_cases[] = {
    // No colours: bright is bold, a coloured background reverse video.
    {0x07, colour_kind::none, {-1, -1, false, false, false}},
    {0x0F, colour_kind::none, {-1, -1, true, false, false}},
    {0x1F, colour_kind::none, {-1, -1, true, false, true}},
    {0x70, colour_kind::none, {-1, -1, false, false, true}},
    {0x87, colour_kind::none, {-1, -1, false, true, false}},
    // Eight colours: the colour without its bright bit, and bold.
    {0x07, colour_kind::eight, {7, 0, false, false, false}},
    {0x1F, colour_kind::eight, {7, 1, true, false, false}},
    {0x0C, colour_kind::eight, {4, 0, true, false, false}},
    {0x47, colour_kind::eight, {7, 4, false, false, false}},
    {0x8E, colour_kind::eight, {6, 0, true, true, false}},
    // 16 to 256 colours and direct colour: bright is a colour of its own.
    {0x07, colour_kind::palette, {7, 0, false, false, false}},
    {0x1F, colour_kind::palette, {15, 1, false, false, false}},
    {0x0C, colour_kind::palette, {12, 0, false, false, false}},
    {0xF0, colour_kind::palette, {0, 7, false, true, false}},
    {0x1F, colour_kind::direct, {15, 1, false, false, false}},
    {0x0A, colour_kind::direct, {10, 0, false, false, false}},
};

TEST(Pen, AttributesToWhatTheTerminalTurnsOn)
{
    for (const auto& c : pen_cases) {
        SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << int(c.attr) << ", kind "
                                        << static_cast<int>(c.kind));
        const pen_look got = pen_of(c.attr, c.kind);
        EXPECT_EQ(got.fg, c.look.fg);
        EXPECT_EQ(got.bg, c.look.bg);
        EXPECT_EQ(got.bold, c.look.bold);
        EXPECT_EQ(got.blink, c.look.blink);
        EXPECT_EQ(got.reverse, c.look.reverse);
    }
}

// A few terminals' capabilities, as their terminfo entries give them.
terminal_caps caps_of(colour_kind kind, const char* setaf, const char* setab, const char* setf = "",
                      const char* setb = "")
{
    terminal_caps c;
    c.cup = "\033[%i%p1%d;%p2%dH";
    c.sgr0 = "\033[m";
    c.bold = "\033[1m";
    c.blink = "\033[5m";
    c.rev = "\033[7m";
    c.setaf = setaf;
    c.setab = setab;
    c.setf = setf;
    c.setb = setb;
    c.colour = kind;
    return c;
}

terminal_caps vt100()
{
    return caps_of(colour_kind::none, "", "");
}
terminal_caps linux_console()
{
    return caps_of(colour_kind::eight, "\033[3%p1%dm", "\033[4%p1%dm");
}
// setf and setb count in PC order; the entry turns them into ANSI's.
terminal_caps setf_only()
{
    return caps_of(colour_kind::eight, "", "",
                   "\033[3%?%p1%{1}%=%t4%e%p1%{3}%=%t6%e%p1%{4}%=%t1%e%p1%{6}%=%t3%e%p1%d%;m",
                   "\033[4%?%p1%{1}%=%t4%e%p1%{3}%=%t6%e%p1%{4}%=%t1%e%p1%{6}%=%t3%e%p1%d%;m");
}
terminal_caps xterm_256()
{
    return caps_of(colour_kind::palette,
                   "\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
                   "\033[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m");
}
// setaf above 7 is an RGB value here.
terminal_caps xterm_direct()
{
    return caps_of(colour_kind::direct,
                   "\033[%?%p1%{8}%<%t3%p1%d%e38:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%"
                   "{255}%&%d%;m",
                   "\033[%?%p1%{8}%<%t4%p1%d%e48:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%"
                   "{255}%&%d%;m");
}

// The codes a cell's attribute sends at the terminal, the pen in force
// before being `from`'s: the cell at the top left is painted in `from`,
// then again in `to`.
std::string codes_for(const terminal_caps& caps, unsigned char from, unsigned char to)
{
    screen_model s;
    screen_init(s, 25);
    s.hw_col = 1;
    painter p(caps);
    p.paint(s, true);
    screen_move(s, 0, 0);
    s.attr = from;
    screen_write(s, "x");
    p.paint(s, true);
    p.out.clear();
    screen_move(s, 0, 0);
    s.attr = to;
    screen_write(s, "y");
    s.hw_col = 1;
    p.paint(s, true);
    const std::string start = "\033[1;1H";
    if (p.out.compare(0, start.size(), start) != 0 || p.out.back() != 'y')
        return "not the cell alone: " + p.out;
    return p.out.substr(start.size(), p.out.size() - start.size() - 1);
}

struct codes_case {
    const char* terminal;
    terminal_caps (*caps)();
    unsigned char from, to;
    const char* codes;
};

const codes_case codes_cases[] = {
    // No colours: bright is bold, a coloured background reverse video.
    {"vt100", vt100, 0x07, 0x07, ""},
    {"vt100", vt100, 0x07, 0x0F, "\033[1m"},
    {"vt100", vt100, 0x07, 0x1F, "\033[1m\033[7m"},
    {"vt100", vt100, 0x07, 0x70, "\033[7m"},
    {"vt100", vt100, 0x07, 0x87, "\033[5m"},
    {"vt100", vt100, 0x0F, 0x07, "\033[m"},
    {"vt100", vt100, 0x0F, 0x0C, ""},
    // Eight colours: the colour without its bright bit, and bold; a mode
    // that goes off costs a reset and both colours again.
    {"linux", linux_console, 0x07, 0x0C, "\033[1m\033[31m"},
    {"linux", linux_console, 0x07, 0x1F, "\033[1m\033[44m"},
    {"linux", linux_console, 0x07, 0x47, "\033[41m"},
    {"linux", linux_console, 0x07, 0x8E, "\033[1m\033[5m\033[33m"},
    {"linux", linux_console, 0x0C, 0x07, "\033[m\033[37m\033[40m"},
    {"linux", linux_console, 0x0C, 0x0A, "\033[32m"},
    {"setf only", setf_only, 0x07, 0x0C, "\033[1m\033[31m"},
    {"setf only", setf_only, 0x07, 0x19, "\033[1m\033[34m\033[44m"},
    {"setf only", setf_only, 0x07, 0x63, "\033[36m\033[43m"},
    // 16 and more colours: bright is a colour of its own, never bold.
    {"xterm-256color", xterm_256, 0x07, 0x0C, "\033[91m"},
    {"xterm-256color", xterm_256, 0x07, 0x1F, "\033[97m\033[44m"},
    {"xterm-256color", xterm_256, 0x07, 0x01, "\033[34m"},
    {"xterm-256color", xterm_256, 0x07, 0xF0, "\033[5m\033[30m\033[47m"},
    {"xterm-256color", xterm_256, 0xF0, 0x70, "\033[m\033[30m\033[47m"},
    // Direct colour: the bright colours as SGR 90-97, not an RGB value.
    {"xterm-direct", xterm_direct, 0x07, 0x0A, "\033[92m"},
    {"xterm-direct", xterm_direct, 0x07, 0x1F, "\033[97m\033[44m"},
    {"xterm-direct", xterm_direct, 0x07, 0x04, "\033[31m"},
};

std::string visible(const std::string& bytes)
{
    std::string v;
    for (char c : bytes) v += c == '\033' ? std::string("\\e") : std::string(1, c);
    return v;
}

TEST(Pen, AttributesToTheTerminalsCodes)
{
    ASSERT_TRUE(charset_open_codeset("UTF-8"));
    for (const auto& c : codes_cases) {
        SCOPED_TRACE(testing::Message() << c.terminal << ", attribute 0x" << std::hex << int(c.from)
                                        << " then 0x" << int(c.to));
        EXPECT_EQ(visible(codes_for(c.caps(), c.from, c.to)), visible(c.codes));
    }
}

TEST(Pen, DosColoursInAnsiOrder)
{
    // black, blue, green, cyan, red, magenta, brown, light grey
    const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int dos = 0; dos < 8; ++dos) EXPECT_EQ(ansi_colour(dos), ansi[dos]) << dos;
}

} // namespace
