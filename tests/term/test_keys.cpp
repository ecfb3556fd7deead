// Keys as terminals send them, read by setup on a pseudo-terminal: every
// key string of the terminfo entry in use, sent at the review menu and
// at a question, has no effect but its own (Backspace, Enter and the line
// editor's keys act, the rest types nothing); a sequence whose tail comes
// late but within ESCDELAY is still one key; CR LF and CR NUL are one
// Enter.  The key strings come from infocmp, not from setup's own reading
// of the entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_run.h"
#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "screen_pictures.h"

namespace {

using setup_run::exited_with;
using setup_run::status_text;
using setup_run::wait_ms;

using env_list = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// Key strings of a terminfo entry

// One capability value as infocmp prints it, decoded to its bytes.
std::string decode_capability(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '^' && i + 1 < text.size()) {
            char n = text[++i];
            out += n == '?' ? '\x7f' : static_cast<char>(n & 0x1F);
        } else if (c == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            switch (n) {
            case 'E':
            case 'e':
                out += '\x1b';
                break;
            case 'n':
            case 'l':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 's':
                out += ' ';
                break;
            case '0':
            case '1':
            case '2':
            case '3': {
                int v = n - '0';
                while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7')
                    v = v * 8 + (text[++i] - '0');
                out += v == 0 ? '\x80' : static_cast<char>(v); // \0 stands for NUL as \200
                break;
            }
            default:
                out += n; // \^ \\ \, \:
            }
        } else {
            out += c;
        }
    }
    return out;
}

struct entry_key {
    std::string name;
    std::string bytes;
};

// Every string capability of `term` whose name begins with k, extended
// ones included; empty when infocmp does not know the entry.
std::vector<entry_key> keys_of_entry(const std::string& term)
{
    std::vector<entry_key> keys;
    const child_run::result r = child_run::run_tool({"infocmp", "-1", "-x", term});
    if (!r.exited(0)) return keys;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        size_t start = l.find_first_not_of(" \t");
        if (start == std::string::npos || l[start] != 'k') continue;
        size_t eq = l.find('=', start);
        size_t end = l.find_last_of(',');
        if (eq == std::string::npos || end == std::string::npos || end < eq) continue;
        keys.push_back(
            {l.substr(start, eq - start), decode_capability(l.substr(eq + 1, end - eq - 1))});
    }
    return keys;
}

const entry_key* find_key(const std::vector<entry_key>& keys, const char* name)
{
    for (const auto& k : keys)
        if (k.name == name) return &k;
    return nullptr;
}

// Keys that act in the line editor or end it.
bool acts_in_a_line(const std::string& name)
{
    for (const char* n :
         {"kbs", "kent", "kcub1", "kcuf1", "khome", "kend", "kdch1", "kfnd", "kslt"})
        if (name == n) return true;
    return false;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b)
            out += "\\E";
        else if (c < 0x20 || c == 0x7f)
            out += "^" + std::string(1, static_cast<char>(c ^ 0x40));
        else
            out += static_cast<char>(c);
    }
    return out;
}

// ---------------------------------------------------------------------------
// setup at its review menu

const std::vector<std::string> loaded_lines = {
    "GAP", "C:\\PCB", "Harbour Light BBS", "Ann Smith", "38400", "", "harbour.example",
    "5",   "UUCP\\",
};

const std::string menu_last_line = pictures::menu::prompt;
constexpr const char* not_valid = pictures::menu::not_valid;
constexpr int not_valid_row = 19;
constexpr const char* bbs_name_prompt = pictures::questions::bbs_name;
constexpr int bbs_name_row = 5;
constexpr int item_c_row = 8;

struct menu_run {
    scratch_dir dir;
    std::unique_ptr<pty_screen> s;
    std::string file() const { return dir.file("alias.cfg"); }
};

std::unique_ptr<menu_run> start_at_menu(const env_list& env)
{
    auto r = std::make_unique<menu_run>();
    write_file(r->file(), crlf(loaded_lines));
    pty_options o = setup_run::setup_options(r->dir.path, {"alias.cfg"});
    o.env = env;
    r->s = std::make_unique<pty_screen>(o);
    return r;
}

std::string item_c(const std::string& value)
{
    return std::string(17, ' ') + "C)   BBS Name          :=    " + value;
}

::testing::AssertionResult at_menu(pty_screen& s)
{
    const std::string last = menu_last_line;
    if (s.wait_for([&] { return s.text(18, 0, static_cast<int>(last.size())) == last; }, wait_ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no review menu\n" << s.screen_dump();
}

// The refusal of a key, which only a key read at the menu can give.
::testing::AssertionResult refused_at_menu(pty_screen& s)
{
    if (s.wait_for([&] { return s.text(not_valid_row, 0, 19) == not_valid; }, wait_ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no refusal at the menu\n" << s.screen_dump();
}

::testing::AssertionResult at_bbs_name_question(pty_screen& s)
{
    const std::string prompt = bbs_name_prompt;
    const int col = static_cast<int>(prompt.size());
    if (s.wait_for(
            [&] {
                return s.text(bbs_name_row, 0, col) == prompt &&
                       setup_run::cursor_at(s, bbs_name_row, col);
            },
            wait_ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no BBS name question\n" << s.screen_dump();
}

// Item C on the menu reads `value`.
::testing::AssertionResult menu_shows(pty_screen& s, const std::string& value,
                                      int timeout_ms = wait_ms)
{
    std::string want = item_c(value);
    want += std::string(80 - want.size(), ' ');
    if (s.wait_for([&] { return s.row_text(item_c_row) == want; }, timeout_ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "item C is not \"" << value << "\"\n"
                                         << s.screen_dump();
}

// ESC leaves the menu, and the file, as they were.
void abort_run(menu_run& r)
{
    r.s->send("\x1b");
    int st = r.s->wait_exit(wait_ms);
    EXPECT_TRUE(exited_with(st, 0)) << status_text(st);
    EXPECT_EQ(read_file(r.file()), crlf(loaded_lines));
}

// Ctrl-C ends the run at once, writing nothing: the quick way out where an
// ESC would wait out a long escape delay.
void interrupt_run(menu_run& r)
{
    r.s->send("\x03");
    int st = r.s->wait_exit(wait_ms);
    EXPECT_TRUE(setup_run::ended_by_signal(st, SIGINT)) << status_text(st);
    EXPECT_EQ(read_file(r.file()), crlf(loaded_lines));
}

// ---------------------------------------------------------------------------

const char* const terminals[] = {
    "linux",           "rxvt-unicode-256color",
    "xterm-256color",  "vt220",
    "screen",          "vt100",
    "vt102",           "ansi",
    "xterm",           "xterm-direct",
    "putty-256color",  "tmux-256color",
    "screen-256color",
};

// The key strings are ASCII; in a locale that is not UTF-8 they take the
// path of single-byte character sets, so the C locale stands for those.
const char* const locales[] = {"C.UTF-8", "C"};

TEST(TerminalKeys, EveryKeyOfTheEntryHasNoEffectButItsOwn)
{
    std::vector<std::pair<const char*, const char*>> runs;
    for (const char* lang : locales)
        for (const char* term : terminals) runs.emplace_back(term, lang);
    for (const auto& [term, lang] : runs) {
        SCOPED_TRACE(std::string(term) + " in " + lang);
        const std::vector<entry_key> keys = keys_of_entry(term);
        if (keys.empty()) {
            ADD_FAILURE() << "infocmp knows no entry " << term << " (ncurses-term installed?)";
            continue;
        }
        std::string all;
        std::vector<const entry_key*> typing_nothing;
        for (const auto& k : keys) {
            all += k.bytes;
            // A mouse report is never asked for, and its prefix alone is no key.
            if (!acts_in_a_line(k.name) && k.name != "kmous") typing_nothing.push_back(&k);
        }
        auto r = start_at_menu({{"TERM", term}, {"LANG", lang}});
        pty_screen& s = *r->s;
        ASSERT_TRUE(at_menu(s));

        // At the menu: no key of the entry asks an item, saves or aborts; the
        // letter after them is the one refused.
        s.send(all + "x");
        ASSERT_TRUE(refused_at_menu(s)) << "keys sent: " << printable(all);
        ASSERT_TRUE(at_menu(s));

        // At a question: each key that types nothing, with a letter right
        // after it, leaves just the letter; the key is taken whole and no more.
        for (size_t first = 0; first < typing_nothing.size(); first += 26) {
            std::string sent, letters;
            for (size_t i = first; i < typing_nothing.size() && i < first + 26; ++i) {
                letters += static_cast<char>('a' + (i - first));
                sent += typing_nothing[i]->bytes + letters.back();
            }
            s.send("c");
            ASSERT_TRUE(at_bbs_name_question(s));
            s.send(sent + "\r");
            ASSERT_TRUE(menu_shows(s, letters)) << "keys sent: " << printable(sent);
        }

        // The keys that act do what they say, each in a line of its own.
        struct acting {
            const char* name;
            std::string before, after; // typed around the key
            std::string stored;
        };
        const acting actions[] = {
            {"kcub1", "abc", "X", "abXc"},
            {"kcuf1", "abc\x01", "X", "aXbc"},
            {"khome", "abc", "X", "Xabc"},
            {"kend", "abc\x01", "X", "abcX"},
            {"kdch1", "abc\x01", "", "bc"},
            {"kbs", "abc", "", "ab"},
            {"kent", "abc", "", "abc"},
            // The VT keypad's Find and Select send what Home and End send on
            // a PC keyboard elsewhere, and act so, as in a shell.
            {"kfnd", "abc", "X", "Xabc"},
            {"kslt", "abc\x01", "X", "abcX"},
        };
        for (const auto& a : actions) {
            const entry_key* k = find_key(keys, a.name);
            if (!k) continue;
            SCOPED_TRACE(std::string(a.name) + "=" + printable(k->bytes));
            s.send("c");
            ASSERT_TRUE(at_bbs_name_question(s));
            s.send(a.before + k->bytes + a.after + (std::string(a.name) == "kent" ? "" : "\r"));
            ASSERT_TRUE(menu_shows(s, a.stored));
        }
        abort_run(*r);
    }
}

// Sequences that terminals send beyond their entries, whatever TERM names:
// the Linux console's F1-F5 (whose letters are menu items), Alt as an ESC
// prefix (rxvt's Alt+arrow), SS3 with parameters, CSI with intermediates,
// and the markers of a bracketed paste.
TEST(TerminalKeys, SequencesBeyondTheEntry)
{
    const char* const sequences[] = {
        "\x1b[[A",    "\x1b[[B",    "\x1b[[C",   "\x1b[[D",   "\x1b[[E",
        "\x1b\x1b[A", "\x1b\x1bOB", "\x1bq",     "\x1bO1;5P", "\x1bO2P",
        "\x1b[1 q",   "\x1b[200~",  "\x1b[201~", "\x1b[3$",   "\x1b[<0;3;4M",
    };
    for (const char* term : {"xterm-256color", "linux", "rxvt-unicode-256color"}) {
        SCOPED_TRACE(term);
        std::string all;
        for (const char* seq : sequences) all += seq;
        auto r = start_at_menu({{"TERM", term}});
        pty_screen& s = *r->s;
        ASSERT_TRUE(at_menu(s));
        s.send(all + "x");
        ASSERT_TRUE(refused_at_menu(s)) << printable(all);
        s.send("c");
        ASSERT_TRUE(at_bbs_name_question(s));
        s.send("a" + all + "b\r");
        ASSERT_TRUE(menu_shows(s, "ab"));
        // A paste between its markers is typed.
        s.send("c");
        ASSERT_TRUE(at_bbs_name_question(s));
        s.send("\x1b[200~Owl Roost\x1b[201~\r");
        ASSERT_TRUE(menu_shows(s, "Owl Roost"));
        abort_run(*r);
    }
}

// The tail of a sequence that comes later than a tenth of a second, but
// within ESCDELAY, still belongs to it: a Left arrow stays one key, and
// the Linux console's F1 does not ask item A.  ESC alone is ESC once the
// delay has passed.
TEST(TerminalKeys, SplitSequenceWithinTheEscapeDelay)
{
    auto r = start_at_menu({{"ESCDELAY", "1500"}});
    pty_screen& s = *r->s;
    ASSERT_TRUE(at_menu(s));
    s.send("\x1b[[");
    usleep(300 * 1000);
    s.send("A");
    usleep(300 * 1000);
    s.send("x");
    ASSERT_TRUE(refused_at_menu(s));
    s.send("c");
    ASSERT_TRUE(at_bbs_name_question(s));
    s.send("ab\x1b[");
    usleep(300 * 1000);
    s.send("DX\r");
    ASSERT_TRUE(menu_shows(s, "aXb"));
    abort_run(*r);
}

// Enter as telnet and serial clients send it: one Enter, so neither the
// menu after the answer refuses a stray key nor does the answer lose a
// character.  The CR acts at once: with an escape delay of seconds the
// answer is taken before the rest of Enter is sent, and that rest, sent
// 10 ms later, is still dropped.
TEST(TerminalKeys, CrLfAndCrNulAreOneEnter)
{
    const std::pair<const char*, std::string> rests[] = {
        {"CR LF", "\n"},
        {"CR NUL", std::string("\0", 1)},
        {"CR alone", ""},
    };
    for (const auto& e : rests) {
        SCOPED_TRACE(e.first);
        auto r = start_at_menu({{"ESCDELAY", "3000"}});
        pty_screen& s = *r->s;
        ASSERT_TRUE(at_menu(s));
        s.send("c");
        ASSERT_TRUE(at_bbs_name_question(s));
        s.send("Owl\r");
        ASSERT_TRUE(menu_shows(s, "Owl", 2000)) << "Enter waited for what might follow it";
        usleep(10 * 1000);
        s.send(e.second);
        s.settle(300);
        EXPECT_TRUE(setup_run::blank(s, not_valid_row, 0, 80)) << s.screen_dump();
        // Sent together, and the next key is read as itself.
        s.send("c");
        ASSERT_TRUE(at_bbs_name_question(s));
        s.send("Hawk\r" + e.second);
        ASSERT_TRUE(menu_shows(s, "Hawk"));
        s.settle(300);
        EXPECT_TRUE(setup_run::blank(s, not_valid_row, 0, 80)) << s.screen_dump();
        interrupt_run(*r);
    }
}

} // namespace
