// setup on the terminals sysops have, in the locales they run: each
// terminfo entry of the table in a UTF-8, the C, an ISO-8859-1 and a code
// page 437 locale.  The output never holds padding text; where the emulator
// understands the entry's codes, the screen is read back: frame lines,
// texts, colours as that kind of terminal shows them, cursor visibility,
// and a typed character stored as its code page 437 byte.
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "child_run.h"
#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "screen_pictures.h"

namespace {

using namespace setup_run;

// How the entry shows the PC colours.
enum class colours { none, eight, sixteen };
// How it draws a frame line where the locale's set has none.
enum class lines { dec, cp437_bytes, ascii };

struct terminal {
    const char* name;
    colours colour;
    lines line;
    bool hides_cursor; // has civis and cnorm
    bool read_back;    // the emulator understands its codes
};

const terminal terminals[] = {
    {"vt100", colours::none, lines::dec, false, true},
    {"vt102", colours::none, lines::dec, false, true},
    {"vt220", colours::none, lines::dec, true, true},
    {"vt52", colours::none, lines::ascii, false, false}, // corners in ASCII
    {"linux", colours::eight, lines::dec, true, true},
    {"screen", colours::eight, lines::dec, true, true},
    {"screen-256color", colours::sixteen, lines::dec, true, true},
    {"tmux-256color", colours::sixteen, lines::dec, true, true},
    {"xterm", colours::eight, lines::dec, true, true},
    {"xterm-256color", colours::sixteen, lines::dec, true, true},
    {"xterm-direct", colours::sixteen, lines::dec, true, true}, // bright: SGR 90-97
    {"rxvt-unicode-256color", colours::sixteen, lines::dec, true, true},
    {"putty-256color", colours::sixteen, lines::dec, true, true},
    {"ansi", colours::eight, lines::cp437_bytes, false, true},
};

enum class charset { utf8, ascii, latin1, cp437 };

struct locale_case {
    const char* lang;
    charset set;
    const char* charmap; // made with localedef where not empty
    const char* sharp_s; // how the terminal sends "ß" (code page 437 0xE1)
};

const locale_case locales[] = {
    {"C.UTF-8", charset::utf8, "", "\xc3\x9f"},
    {"C", charset::ascii, "", "\xdf"}, // no such character: refused
    {"en_US.ISO-8859-1", charset::latin1, "ISO-8859-1", "\xdf"},
    {"en_US.IBM437", charset::cp437, "IBM437", "\xe1"},
};

// Whether the terminfo database here has the entry (CI installs
// ncurses-base and ncurses-term; a machine without them skips).
bool terminfo_has(const std::string& name)
{
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::string path = std::string(dir) + "/" + name.substr(0, 1) + "/" + name;
        if (access(path.c_str(), R_OK) == 0) return true;
    }
    return false;
}

// Makes the locale under `dir` (for LOCPATH); "" where localedef cannot.
std::string make_locale(const std::string& dir, const locale_case& l)
{
    std::string out = dir + "/" + l.lang;
    int rc = child_run::run_tool({"localedef", "-f", l.charmap, "-i", "en_US", out}).exit_code();
    // localedef warns with status 1 and still writes the locale.
    return rc == 0 || rc == 1 ? out : "";
}

// The frame's top left corner as the emulator shows it.
// The locale's set has the double line, except in the C and the ISO 8859-1
// locales, where the terminal's own line drawing stands in: single lines.
std::string corner(const terminal& t, const locale_case& l)
{
    if (l.set == charset::utf8 || l.set == charset::cp437) return "\u2554";
    // This entry's alternate set is the PC font (SGR 11), which the
    // emulator does not know: its bytes show as ISO 8859-1.
    if (t.line == lines::cp437_bytes && l.set == charset::latin1) return "";
    if (t.line == lines::ascii) return "+";
    return "\u250c";
}

// The cell shows `attr` as this kind of terminal can.
::testing::AssertionResult looks_like(const pty_screen& s, int row, int col, unsigned char attr,
                                      colours kind)
{
    pty_screen::cell_info c = s.cell(row, col);
    const bool bright = attr & 0x08;
    int fg = -1, bg = -1;
    bool bold = false, reverse = false;
    switch (kind) {
    case colours::sixteen:
        fg = fg_index(attr);
        bg = bg_index(attr);
        break;
    case colours::eight:
        fg = fg_index(attr) & 7;
        bg = bg_index(attr);
        bold = bright;
        break;
    case colours::none:
        bold = bright;
        reverse = (attr & 0x70) != 0;
        break;
    }
    if (c.fg == fg && c.bg == bg && c.bold == bold && c.reverse == reverse &&
        c.blink == blinks(attr))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "cell (" << row << ", " << col << ") has fg " << c.fg << " bg " << c.bg
           << (c.bold ? " bold" : "") << (c.reverse ? " reverse" : "") << (c.blink ? " blink" : "")
           << "; " << hex_attr(attr) << " wants fg " << fg << " bg " << bg << (bold ? " bold" : "")
           << (reverse ? " reverse" : "") << "\n"
           << s.screen_dump();
}

const std::string config =
    crlf({"GAP", "C:\\PCB", "Harbour", "Jane", "0", "", "bbs.example", "5", "C:\\UUCP\\"});

void PrintTo(const terminal& t, std::ostream* os)
{
    *os << t.name;
}
void PrintTo(const locale_case& l, std::ostream* os)
{
    *os << l.lang;
}

class EveryTerminal : public ::testing::TestWithParam<std::tuple<terminal, locale_case>> {};

TEST_P(EveryTerminal, MenuQuestionAndSave)
{
    const terminal& t = std::get<0>(GetParam());
    const locale_case& l = std::get<1>(GetParam());
    if (!terminfo_has(t.name)) GTEST_SKIP() << "no terminfo entry " << t.name << " here";
    scratch_dir d;
    write_file(d.file("ALIAS.CFG"), config);

    pty_options o = setup_options(d.path, {"ALIAS.CFG"});
    o.env = {{"TERM", t.name}, {"LANG", l.lang}};
    // The C locale's terminal: a PC one for the entry that draws with code
    // page 437 bytes, else any 8-bit one (only ASCII goes out).
    o.charset = l.set == charset::utf8    ? ""
                : l.set == charset::ascii ? (t.line == lines::cp437_bytes ? "IBM437" : "ISO-8859-1")
                                          : l.charmap;
    if (*l.charmap) {
        std::string made = make_locale(d.path, l);
        if (made.empty()) GTEST_SKIP() << "localedef cannot make " << l.lang << " here";
        o.env.push_back({"LOCPATH", d.path});
    }
    pty_screen s(o);
    auto wait_text = [&](const std::string& text) {
        if (t.read_back) return s.wait_for_text_anywhere(text, wait_ms);
        s.settle(300); // only changed cells go out: the text may be in pieces
        return true;
    };

    ASSERT_TRUE(wait_text(pictures::menu::prompt_text)) << s.screen_dump();
    s.settle();
    if (t.read_back) {
        if (!corner(t, l).empty()) {
            EXPECT_EQ(s.text(0, 0, 1), corner(t, l)) << s.screen_dump();
        }
        EXPECT_NE(s.row_text(1).find(pictures::title), std::string::npos);
        EXPECT_EQ(s.text(4, 28, 16), pictures::menu::heading);
        EXPECT_TRUE(looks_like(s, 0, 5, 0x1F, t.colour));  // frame
        EXPECT_TRUE(looks_like(s, 1, 30, 0x1B, t.colour)); // title
        EXPECT_TRUE(looks_like(s, 4, 28, 0x0C, t.colour)); // heading
        EXPECT_TRUE(looks_like(s, 6, 17, 0x09, t.colour)); // letter
        EXPECT_TRUE(looks_like(s, 6, 22, 0x0A, t.colour)); // label
        EXPECT_TRUE(looks_like(s, 6, 46, 0x0B, t.colour)); // value
        // No echo in the menu: the cursor hides where the terminal can.
        EXPECT_EQ(s.cursor_visible(), !t.hides_cursor);
    }

    s.send("c");
    ASSERT_TRUE(wait_text("Enter the name of your BBS -> ")) << s.screen_dump();
    s.settle();
    if (t.read_back) {
        EXPECT_TRUE(s.cursor_visible());
    }
    s.send(std::string("Stra") + l.sharp_s + "e\r");
    ASSERT_TRUE(wait_text(pictures::menu::prompt_text)) << s.screen_dump();
    s.settle();
    const bool has_sharp_s = l.set != charset::ascii;
    if (t.read_back) {
        EXPECT_EQ(s.text(8, 46, has_sharp_s ? 6 : 5), has_sharp_s ? "Stra\u00dfe" : "Strae")
            << s.screen_dump();
    }

    s.send("q");
    ASSERT_TRUE(wait_text(pictures::success::exit_prompt)) << s.screen_dump();
    s.settle();
    if (t.read_back) {
        EXPECT_EQ(s.cursor_visible(), !t.hides_cursor);
    }
    s.send("x");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    if (t.read_back) {
        EXPECT_TRUE(s.cursor_visible());
    }
    // A padding mark of terminfo, such as "$<5>" or "$<2*/>".
    EXPECT_FALSE(std::regex_search(s.output_bytes(), std::regex(R"(\$<[0-9.]+[*/]*>)")))
        << "padding shown as text";
    EXPECT_EQ(read_file(d.file("ALIAS.CFG")),
              crlf({"GAP", "C:\\PCB",
                    has_sharp_s ? "Stra\xe1"
                                  "e"
                                : "Strae",
                    "Jane", "0", "", "bbs.example", "5", "C:\\UUCP\\"}));
}

// A case's name in the test list, kept short: the terminal ("256" for
// "-256color", without "-unicode") and the locale's character set.
std::string case_name(const ::testing::TestParamInfo<EveryTerminal::ParamType>& info)
{
    std::string term = std::get<0>(info.param).name;
    auto shorten = [&term](const std::string& part, const std::string& by) {
        std::size_t at = term.find(part);
        if (at != std::string::npos) term.replace(at, part.size(), by);
    };
    shorten("-unicode", "");
    shorten("-256color", "256");
    for (char& c : term)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const char* const set_names[] = {"utf8", "ascii", "latin1", "cp437"};
    return term + "_" + set_names[static_cast<int>(std::get<1>(info.param).set)];
}

INSTANTIATE_TEST_SUITE_P(Terminals, EveryTerminal,
                         ::testing::Combine(::testing::ValuesIn(terminals),
                                            ::testing::ValuesIn(locales)),
                         case_name);

} // namespace

namespace {

using namespace setup_run;

// Blinking red, the one attribute with bit 7, on each kind of terminal: the
// failure to create an alias file.
TEST(Blink, FailureToCreateAnAliasFileOnEveryKindOfTerminal)
{
    const struct {
        const char* term;
        colours kind;
    } cases[] = {
        {"xterm-256color", colours::sixteen},
        {"linux", colours::eight},
        {"vt220", colours::none},
    };
    const std::string message = pictures::alias_files::cannot_create;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        scratch_dir d;
        write_file(d.file("ALIAS.CFG"), config);
        pty_options o = setup_options(d.path, {"ALIAS.CFG"});
        o.env = {{"TERM", c.term}};
        pty_screen s(o);
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms))
            << s.screen_dump();
        s.send("h");
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::questions::alias_path, wait_ms))
            << s.screen_dump();
        type_line(s, "NODIR");
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::alias_files::create_or_reenter, wait_ms))
            << s.screen_dump();
        s.send("c");
        ASSERT_TRUE(s.wait_for_text_anywhere(message, wait_ms)) << s.screen_dump();
        s.settle();
        int row = 0;
        while (row < s.rows() && s.row_text(row).find(message) != 0) ++row;
        ASSERT_LT(row, s.rows()) << s.screen_dump();
        for (int col : {0, 7}) EXPECT_TRUE(looks_like(s, row, col, 0x84, c.kind));
    }
}

// A window made smaller than the screen shows a notice with the size
// needed, the key typed meanwhile waits, and the screen comes back whole.
TEST(SmallWindow, NoticeUntilTheScreenFitsAgain)
{
    scratch_dir d;
    write_file(d.file("ALIAS.CFG"), config);
    pty_screen s(setup_options(d.path, {"ALIAS.CFG"}));
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms)) << s.screen_dump();

    const struct {
        int rows, cols;
        const char* notice;
    } small[] = {
        {20, 60, "The window is 60x20; setup needs 80x25."},
        {30, 79, "The window is 79x30; setup needs 80x25."},
        {24, 100, "The window is 100x24; setup needs 80x25."},
    };
    for (const auto& z : small) {
        s.resize(z.rows, z.cols);
        ASSERT_TRUE(s.wait_for_text(0, 0, z.notice, wait_ms)) << s.screen_dump();
    }
    s.send("c"); // no key is read while the notice stands
    s.settle(300);
    EXPECT_EQ(s.text(0, 0, 8), "The wind") << s.screen_dump();

    s.resize(25, 80);
    ASSERT_TRUE(s.wait_for_text_anywhere("Enter the name of your BBS -> ", wait_ms))
        << s.screen_dump();
    s.settle();
    EXPECT_EQ(
        s.row_text(0), "\u2554" + [] {
            std::string line;
            for (int i = 0; i < 78; ++i) line += "\u2550";
            return line;
        }() + "\u2557");
    EXPECT_NE(s.row_text(1).find(pictures::title), std::string::npos);
    EXPECT_TRUE(s.cursor_visible());
}

// On a 24-row terminal with long values the menu's prompt ends on the last
// row: a refused key scrolls the screen once, as its text is written there,
// and the redrawn menu ends on the last row again; the text is not written
// once more, which would scroll a second time.
TEST(ShortTerminal, RefusedKeyInTheMenuScrollsOnce)
{
    scratch_dir d;
    const std::string long_value(40, 'L');
    write_file(d.file("ALIAS.CFG"), crlf({"GAP", long_value, long_value, long_value, "0", "",
                                          long_value, "5", long_value}));
    pty_screen s(setup_options(d.path, {"ALIAS.CFG"}, 24));
    const std::string prompt = pictures::menu::prompt_text;
    ASSERT_TRUE(s.wait_for_text(23, 6, prompt, wait_ms)) << s.screen_dump();

    // Each refused key moves the title frame up one row.
    const char* const top_rows[] = {"\u2551", "\u255a"};
    for (const char* top : top_rows) {
        s.send("x");
        ASSERT_TRUE(s.wait_for([&] { return s.text(0, 0, 1) == top; }, wait_ms)) << s.screen_dump();
        s.settle();
        EXPECT_EQ(s.text(0, 0, 1), top) << s.screen_dump();
        EXPECT_EQ(s.text(23, 6, static_cast<int>(prompt.size())), prompt) << s.screen_dump();
        EXPECT_EQ(s.text(4, 28, 16), pictures::menu::heading);
    }
}

} // namespace
