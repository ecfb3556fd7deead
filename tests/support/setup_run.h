// Helpers for the terminal tests of setup: start it in a scratch directory
// on a terminal of a given size, wait for its prompts, and check cells
// against the PC text attributes (low nibble foreground, bits 4-6
// background, bit 7 blink) that the program writes in.
#ifndef TESTS_TERM_SETUP_RUN_H
#define TESTS_TERM_SETUP_RUN_H

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "screen_pictures.h"

namespace setup_run {

// Every wait is bounded, and generous: the tests share a small, busy
// machine, and a wait that holds returns as soon as it does.
constexpr int wait_ms = 10000;

// The texts of the name prompt and where they stand on the first pass.
constexpr const char* name_prompt_line = pictures::name_screen::question;
constexpr const char* name_prompt_enter = pictures::name_screen::enter;
constexpr const char* name_prompt_default = pictures::name_screen::prompt;
constexpr int name_prompt_row = 5;  // its first line; "<ENTER>" is one below
constexpr int name_prompt_col = 24; // where the typed name starts

// setup in `cwd` with `args` on a rows x cols terminal.
inline pty_options setup_options(const std::string& cwd, const std::vector<std::string>& args = {},
                                 int rows = 25, int cols = 80)
{
    pty_options o;
    o.argv.push_back(SETUP_BIN);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = cwd;
    o.rows = rows;
    o.cols = cols;
    return o;
}

// A PC colour (0-15) as the terminal's palette index: DOS order has blue in
// bit 0 and red in bit 2, ANSI the other way round; bright colours are the
// upper eight of a 16-colour terminal.
inline int palette_index(int dos_colour)
{
    int c = dos_colour & 7;
    int ansi = ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2);
    return ansi + ((dos_colour & 8) ? 8 : 0);
}
inline int fg_index(unsigned char attr)
{
    return palette_index(attr & 0x0F);
}
inline int bg_index(unsigned char attr)
{
    return palette_index((attr >> 4) & 7);
}
inline bool blinks(unsigned char attr)
{
    return (attr & 0x80) != 0;
}

inline std::string hex_attr(unsigned char attr)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", attr);
    return buf;
}

// Every one of `len` cells from (row, col) looks as `attr` makes it look:
// its colours and blink, neither bold nor reverse (bright is a colour of
// its own on a 16-colour terminal, not bold).  A blank shows only its
// background, so only that is compared there.
inline ::testing::AssertionResult attr_is(const pty_screen& s, int row, int col, int len,
                                          unsigned char attr)
{
    for (int c = col; c < col + len; ++c) {
        pty_screen::cell_info got = s.cell(row, c);
        bool looks_right = got.ch == U' '
                               ? got.bg == bg_index(attr) && !got.reverse
                               : got.fg == fg_index(attr) && got.bg == bg_index(attr) &&
                                     got.blink == blinks(attr) && !got.bold && !got.reverse;
        if (!looks_right) {
            return ::testing::AssertionFailure()
                   << "cell (" << row << ", " << c << ") \"" << s.text(row, c, 1) << "\" has fg "
                   << got.fg << " bg " << got.bg << (got.blink ? " blink" : "")
                   << (got.bold ? " bold" : "") << (got.reverse ? " reverse" : "") << "; attribute "
                   << hex_attr(attr) << " wants fg " << fg_index(attr) << " bg " << bg_index(attr)
                   << (blinks(attr) ? " blink" : "") << "\n"
                   << s.screen_dump();
        }
    }
    return ::testing::AssertionSuccess();
}

inline void expect_attr(const pty_screen& s, int row, int col, int len, unsigned char attr)
{
    EXPECT_TRUE(attr_is(s, row, col, len, attr));
}

// Cells a UTF-8 text covers on the screen (setup shows no wide characters).
inline int cells_of(const std::string& utf8)
{
    int n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// `len` cells from (row, col) are blank.
inline bool blank(const pty_screen& s, int row, int col, int len)
{
    return s.text(row, col, len) == std::string(static_cast<size_t>(len), ' ');
}

inline bool cursor_at(const pty_screen& s, int row, int col)
{
    return s.cursor_row() == row && s.cursor_col() == col;
}

inline bool wait_for_cursor(pty_screen& s, int row, int col, int timeout_ms = wait_ms)
{
    return s.wait_for([&] { return cursor_at(s, row, col); }, timeout_ms);
}

// Until `prompt` (ASCII) stands just left of the hardware cursor: setup
// shows its screen only when it waits for a key, so it is then ready to
// read the answer.
inline bool wait_for_prompt(pty_screen& s, const std::string& prompt, int timeout_ms = wait_ms)
{
    return s.wait_for(
        [&] {
            int len = static_cast<int>(prompt.size());
            int col = s.cursor_col() - len;
            return col >= 0 && s.text(s.cursor_row(), col, len) == prompt;
        },
        timeout_ms);
}

// Until the name prompt whose first line is on `row` is drawn, with the
// cursor where the name is typed.
inline bool wait_for_name_prompt(pty_screen& s, int row = name_prompt_row, int timeout_ms = wait_ms)
{
    const std::string first = name_prompt_line;
    const std::string second = std::string(name_prompt_enter) + name_prompt_default;
    return s.wait_for(
        [&] {
            return s.text(row, 0, static_cast<int>(first.size())) == first &&
                   s.text(row + 1, 0, static_cast<int>(second.size())) == second &&
                   cursor_at(s, row + 1, name_prompt_col);
        },
        timeout_ms);
}

// A line as the sysop types it: the characters, then Enter.
inline void type_line(pty_screen& s, const std::string& utf8)
{
    s.send(utf8 + "\r");
}

inline bool exited_with(int status, int code)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Killed by `sig`, or exited with 128 + sig after putting the terminal
// back: both are an end by that signal.
inline bool ended_by_signal(int status, int sig)
{
    return status != -1 && ((WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                            (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig));
}

inline std::string status_text(int status)
{
    if (status == -1) return "still running";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace setup_run

#endif
