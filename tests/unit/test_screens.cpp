// The screens of setup driven in-process: where each question puts its
// prompt and cursor, the count's refusal, the review menu's layout and
// keys, its abort, and the save.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "door_config.h"
#include "dos_text.h"
#include "routines.h"
#include "files.h"
#include "screen_pictures.h"
#include "scripted_presentation.h"

namespace {

using ::testing::ExitedWithCode;

// A screen as the review menu leaves it for the next step: the title frame
// at the top, the work area cleared in light red, the cursor at row 3.
class Screens : public ::testing::Test {
protected:
    void start(const std::vector<int>& keys)
    {
        p = &open_scripted_console(keys);
        draw_title_frame();
        con_set_attr(0x0C);
        clear_work_area();
    }
    void start(const std::string& typed) { start(scripted_presentation::keys_of(typed)); }

    const screen_model& s() const { return con_screen(); }

    void expect_title_frame_intact(const screen_model& m) const
    {
        EXPECT_EQ(m.at(0, 0).ch, 0xC9);
        EXPECT_EQ(m.at(2, 79).ch, 0xBC);
        EXPECT_EQ(row_text(m, 1, 27, 21), pictures::title);
    }

    scripted_presentation* p = nullptr;
};

int first_char_col(const screen_model& m, int row)
{
    std::string text = screen_row_text(m, row);
    std::size_t at = text.find_first_not_of(' ');
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

struct question_case {
    const char* name;
    void (*ask)();
    char* field;
    const char* typed;
    const char* stored;
    int first_row; // the question's first text
    std::string first_text;
    unsigned char first_attr;
    int prompt_row;
    const char* prompt; // the prompt row up to the cursor
    int col;            // hardware cursor; -1: right after the prompt
    unsigned char attr; // the prompt's, left in force
};

const question_case question_cases[] = {
    {"ask_bbs_type", ask_bbs_type, door_config.bbs_type, "gap", "GAP", 5,
     pictures::questions::bbs_type_heading, 0x0C, 16, pictures::questions::bbs_type, 23, 0x09},
    // Its first texts come in the attribute left in force, light red here.
    {"ask_drop_path", ask_drop_path, door_config.drop_path, "c:\\pcb\\node1", "C:\\PCB\\NODE1", 4,
     pictures::questions::drop_path_heading, 0x0C, 7, pictures::questions::drop_path, 8, 0x0B},
    {"ask_bbs_name", ask_bbs_name, door_config.bbs_name, "My Mixed BBS", "My Mixed BBS", 5,
     pictures::questions::bbs_name, 0x05, 5, pictures::questions::bbs_name, 31, 0x05},
    {"ask_sysop_name", ask_sysop_name, door_config.sysop_name, "John Doe", "John Doe", 5,
     pictures::questions::sysop_name_heading(""), 0x09, 6, pictures::questions::sysop_name, 26,
     0x09},
    // The cursor goes after the third text, not after the first "-> ".
    {"ask_locked_baud", ask_locked_baud, door_config.locked_baud, "57600", "57600", 5,
     pictures::questions::baud_heading, 0x0F, 7, pictures::questions::baud, 15, 0x0F},
    {"ask_domain_name", ask_domain_name, door_config.domain_name, "Example.ORG", "Example.ORG", 5,
     pictures::questions::domain_heading, 0x09, 7, pictures::questions::domain, -1, 0x09},
    {"ask_alias_count", ask_alias_count, door_config.alias_count, "005", "005", 5,
     pictures::questions::alias_count_heading, 0x0B, 9, pictures::questions::alias_count, 40, 0x0B},
};

TEST_F(Screens, QuestionsOnEmptyWorkArea)
{
    for (const question_case& c : question_cases) {
        SCOPED_TRACE(c.name);
        start(std::string(c.typed) + "\r");
        c.ask();
        ASSERT_FALSE(p->pictures.empty());
        const screen_model& asked = p->pictures[0]; // waiting for the first key

        EXPECT_EQ(row_text(asked, c.first_row, 0, static_cast<int>(c.first_text.size())),
                  c.first_text);
        EXPECT_EQ(asked.at(c.first_row, first_char_col(asked, c.first_row)).attr, c.first_attr);

        int col = c.col;
        if (col < 0) {
            std::string row = screen_row_text(asked, c.prompt_row);
            col = static_cast<int>(row.rfind("-> ")) + 3;
        }
        EXPECT_EQ(row_text(asked, c.prompt_row, 0, static_cast<int>(std::strlen(c.prompt))),
                  c.prompt);
        EXPECT_EQ(row_text(asked, c.prompt_row, col - 3, 3), "-> ");
        EXPECT_EQ(asked.at(c.prompt_row, col - 2).attr, c.attr);
        EXPECT_EQ(asked.hw_row, c.prompt_row);
        EXPECT_EQ(asked.hw_col, col);
        // Nothing below the prompt, nothing scrolled.
        for (int r = c.prompt_row + 1; r < asked.rows; ++r) EXPECT_TRUE(row_blank(asked, r)) << r;
        expect_title_frame_intact(asked);

        // The answer: echoed as typed after the prompt in the prompt's
        // attribute, stored, and the logical cursor still after the prompt.
        EXPECT_EQ(std::string(c.field), c.stored);
        int len = static_cast<int>(std::strlen(c.typed));
        EXPECT_EQ(row_text(s(), c.prompt_row, col, len), c.typed);
        EXPECT_EQ(s().at(c.prompt_row, col).attr, c.attr);
        EXPECT_EQ(s().attr, c.attr);
        EXPECT_EQ(s().row, c.prompt_row);
        EXPECT_EQ(s().col, col);
        EXPECT_EQ(p->keys_left(), 0u);
    }
}

// The BBS name inside the sysop prompt: up to 51 characters the prompt's
// first row ends before the last column; one more and it fills the row,
// pushing the prompt down a row.
TEST_F(Screens, SysopPromptShowsBbsNameAsStored)
{
    struct name_case {
        std::string name;
        int prompt_row;
    };
    const name_case cases[] = {
        {"", 6},
        {"\x8E"
         "rger's  BBS ",
         6},
        {std::string(51, 'n'), 6},
        {std::string(52, 'n'), 7},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        start("x\r");
        std::strcpy(door_config.bbs_name, c.name.c_str());
        ask_sysop_name();
        const screen_model& asked = p->pictures[0];
        std::string first = pictures::questions::sysop_name_heading(c.name);
        EXPECT_EQ(row_text(asked, 5, 0, 80).substr(0, first.size()), first.substr(0, 80));
        EXPECT_EQ(asked.hw_row, c.prompt_row);
        EXPECT_EQ(asked.hw_col, 26);
        EXPECT_EQ(row_text(asked, c.prompt_row, 0, 26), pictures::questions::sysop_name);
    }
}

struct refusal_case {
    const char* first;
    std::string refusal;
};

const refusal_case refusal_cases[] = {
    {"11", pictures::questions::alias_count_refusal("11")},
    {"-3", pictures::questions::alias_count_refusal("-3")},
    {"", pictures::questions::alias_count_refusal("0")},
    {"+-5", pictures::questions::alias_count_refusal("0")},
};

// A refused count stays readable below the prompt while the next answer
// is typed, and goes once an answer is taken.
TEST_F(Screens, AliasCountRefusalThenAcceptance)
{
    for (const refusal_case& c : refusal_cases) {
        SCOPED_TRACE(c.first);
        start(std::string(c.first) + "\r5\r");
        ask_alias_count();
        const std::size_t retyped = std::strlen(c.first) + 1; // waiting for "5"
        ASSERT_EQ(p->pictures.size(), retyped + 2);
        for (std::size_t i : {retyped, retyped + 1}) {
            SCOPED_TRACE(i);
            const screen_model& m = p->pictures[i];
            int len = static_cast<int>(c.refusal.size());
            EXPECT_EQ(row_text(m, 10, 0, len), c.refusal);
            for (int col = 0; col < len; ++col) EXPECT_EQ(m.at(10, col).attr, 0x0C) << col;
            EXPECT_EQ(row_text(m, 9, 0, 40), pictures::questions::alias_count);
            EXPECT_EQ(m.hw_row, 9);
            EXPECT_EQ(m.hw_col, 40 + static_cast<int>(i - retyped));
            for (int r = 11; r < m.rows; ++r) EXPECT_TRUE(row_blank(m, r)) << r;
        }
        // The first answer went with the redraw.
        EXPECT_EQ(row_text(p->pictures[retyped], 9, 40, 5), "     ");

        EXPECT_EQ(std::string(door_config.alias_count), "5");
        EXPECT_EQ(row_text(s(), 9, 40, 4), "5   ");
        EXPECT_TRUE(row_blank(s(), 10));
        EXPECT_EQ(s().attr, 0x0B);
        EXPECT_EQ(s().row, 9);
        EXPECT_EQ(s().col, 40);
    }
}

TEST_F(Screens, AliasCountAskedUntilInRange)
{
    start("0\rabc\r11\r10\r");
    ask_alias_count();
    EXPECT_EQ(std::string(door_config.alias_count), "10");
    EXPECT_EQ(p->keys_left(), 0u);
    EXPECT_TRUE(row_blank(s(), 10));
}

struct menu_item_case {
    char letter;
    char* field;
    const char* value;
};

// The items in menu order; their rows are pictures::menu's.
const menu_item_case menu_item_cases[] = {
    {'A', door_config.bbs_type, "GAP"},
    {'B', door_config.drop_path, "C:\\PCB"},
    {'C', door_config.bbs_name, "My BBS"},
    {'D', door_config.sysop_name, "John Doe"},
    {'E', door_config.locked_baud, "57600"},
    {'G', door_config.alias_count, "5"},
    {'H', door_config.alias_path, "C:\\PCB\\UUCP\\"},
    {'I', door_config.domain_name, "mybbs.com"},
};

std::vector<std::string> menu_values()
{
    std::vector<std::string> values;
    for (const menu_item_case& item : menu_item_cases) values.push_back(item.value);
    return values;
}

void fill_record()
{
    for (const menu_item_case& item : menu_item_cases) std::strcpy(item.field, item.value);
    std::strcpy(door_config.reserved_line, "RESERVED");
}

void expect_record_unchanged()
{
    for (const menu_item_case& item : menu_item_cases)
        EXPECT_EQ(std::string(item.field), item.value) << item.letter;
    EXPECT_EQ(std::string(door_config.reserved_line), "RESERVED");
}

void expect_text(const screen_model& m, int row, int col, const std::string& text,
                 unsigned char attr)
{
    EXPECT_EQ(row_text(m, row, col, static_cast<int>(text.size())), text) << "row " << row;
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(m.at(row, col + static_cast<int>(i)).attr, attr)
            << "row " << row << " col " << col + i;
}

TEST_F(Screens, ReviewMenuLayout)
{
    start("Q");
    fill_record();
    review_menu();
    ASSERT_EQ(p->pictures.size(), 1u);
    const screen_model& m = p->pictures[0];

    const std::vector<std::string> want = pictures::menu::rows(menu_values());
    for (int r = pictures::first_row; r <= pictures::last_row; ++r) {
        std::string row = want[static_cast<std::size_t>(r - pictures::first_row)];
        row.resize(screen_cols, ' ');
        EXPECT_EQ(screen_row_text(m, r), row) << "row " << r;
    }
    for (const pictures::run& run : pictures::menu::runs(menu_values()))
        for (int c = run.col; c < run.col + run.len; ++c)
            EXPECT_EQ(m.at(run.row, c).attr, run.attr) << "row " << run.row << " col " << c;
    EXPECT_EQ(m.rows, pictures::last_row + 1);
    EXPECT_EQ(m.row, pictures::menu::prompt_row);
    EXPECT_EQ(m.col, pictures::menu::cursor_col);
    expect_title_frame_intact(m);

    // The reserved line is never shown.
    for (int r = 0; r < m.rows; ++r)
        EXPECT_EQ(screen_row_text(m, r).find("RESERVED"), std::string::npos) << r;
}

struct long_value_case {
    int item; // index in the menu
    std::size_t length;
    int shift; // rows every later line moves down
};

const long_value_case long_value_cases[] = {
    {2, 33, 0}, // ends in column 78
    {2, 34, 1}, // ends in the last column: the next item two rows below
    {2, 80, 1}, {0, 19, 0},
    {1, 80, 1}, {7, 34, 1}, // the last item pushes the ESC and Q lines and the prompt
};

TEST_F(Screens, ReviewMenuLongValuePushesLaterLinesDown)
{
    for (const long_value_case& c : long_value_cases) {
        SCOPED_TRACE("item " + std::to_string(c.item) + " length " + std::to_string(c.length));
        start("Q");
        fill_record();
        const menu_item_case& item = menu_item_cases[c.item];
        std::string value;
        for (std::size_t i = 0; i < c.length; ++i) value += static_cast<char>('a' + i % 26);
        std::strcpy(item.field, value.c_str());
        review_menu();
        const screen_model& m = p->pictures[0];

        int row = 6 + c.item;
        std::size_t on_row = std::min<std::size_t>(c.length, 34);
        EXPECT_EQ(row_text(m, row, 46, static_cast<int>(on_row)), value.substr(0, on_row));
        if (c.shift > 0) {
            int rest = static_cast<int>(c.length - on_row);
            EXPECT_EQ(row_text(m, row + 1, 0, rest), value.substr(on_row));
            EXPECT_EQ(first_char_col(m, row + 1), rest > 0 ? 0 : -1);
            EXPECT_EQ(m.at(row + 1, rest).ch, ' ');
        }
        for (int later = c.item + 1; later < 8; ++later)
            EXPECT_EQ(m.at(6 + later + c.shift, 17).ch,
                      static_cast<unsigned char>(menu_item_cases[later].letter))
                << later;
        EXPECT_EQ(row_text(m, 15 + c.shift, 15, 4), "ESC)");
        EXPECT_EQ(row_text(m, 16 + c.shift, 17, 2), "Q)");
        EXPECT_EQ(row_text(m, 18 + c.shift, 6, 5), "Press");
        EXPECT_EQ(m.row, 18 + c.shift);
    }
}

TEST_F(Screens, ReviewMenuQuitKeys)
{
    for (int key : {'Q', 'q'}) {
        SCOPED_TRACE(key);
        start(std::vector<int>{key});
        fill_record();
        review_menu();
        EXPECT_EQ(p->keys_left(), 0u);
        expect_record_unchanged();
        // The save starts on a cleared work area.
        for (int r = 3; r < s().rows; ++r) EXPECT_TRUE(row_blank(s(), r)) << r;
        EXPECT_EQ(s().row, 3);
        EXPECT_EQ(s().col, 0);
        EXPECT_EQ(s().attr, 0x0C);
        expect_title_frame_intact(s());
    }
}

// A key outside the ten: the record stays and the menu comes back with the
// refusal below the prompt until the next key.
TEST_F(Screens, ReviewMenuInvalidKey)
{
    for (int key : std::vector<int>{'X', 'F', 'z', '1', ' ', 0x0D, key_erase, 0x82}) {
        SCOPED_TRACE(key);
        start(std::vector<int>{key, 'Q'});
        fill_record();
        review_menu();
        ASSERT_EQ(p->pictures.size(), 2u);
        const screen_model& m = p->pictures[1];
        expect_text(m, 19, 0, pictures::menu::not_valid, 0x0C);
        for (int r = 20; r < m.rows; ++r) EXPECT_TRUE(row_blank(m, r)) << r;
        expect_text(m, 18, 6, pictures::menu::prompt_text, 0x0C);
        int row = 6;
        for (const menu_item_case& item : menu_item_cases)
            EXPECT_EQ(row_text(m, row++, 46, static_cast<int>(std::strlen(item.value))),
                      item.value);
        expect_record_unchanged();
    }
}

struct choice_case {
    int key;
    const char* typed;
    char* field;
    const char* stored;
    int prompt_row, col;
};

// Each letter asks its own field on an empty work area, and the next
// drawing shows the new value.  H, the alias path, needs the alias files
// and is left to the tests that run the program.
const choice_case choice_cases[] = {
    {'a', "pcb", door_config.bbs_type, "PCB", 16, 23},
    {'B', "d:\\drop", door_config.drop_path, "D:\\DROP", 7, 8},
    {'c', "", door_config.bbs_name, "", 5, 31},
    {'D', "Jane Roe", door_config.sysop_name, "Jane Roe", 6, 26},
    {'e', "0", door_config.locked_baud, "0", 7, 15},
    {'G', "10", door_config.alias_count, "10", 9, 40},
    {'i', "bbs.example.net", door_config.domain_name, "bbs.example.net", 7, -1},
};

TEST_F(Screens, ReviewMenuChoiceAsksItsFieldAndShowsNewValue)
{
    for (const choice_case& c : choice_cases) {
        SCOPED_TRACE(static_cast<char>(c.key));
        std::vector<int> keys{c.key};
        for (int k : scripted_presentation::keys_of(std::string(c.typed) + "\r")) keys.push_back(k);
        keys.push_back('Q');
        start(keys);
        fill_record();
        review_menu();
        EXPECT_EQ(p->keys_left(), 0u);
        EXPECT_EQ(std::string(c.field), c.stored);

        const screen_model& asked = p->pictures[1];
        EXPECT_EQ(asked.hw_row, c.prompt_row);
        if (c.col >= 0) {
            EXPECT_EQ(asked.hw_col, c.col);
        }
        EXPECT_TRUE(row_blank(asked, 3));
        // The menu is gone.
        EXPECT_NE(row_text(asked, 15, 15, 4), "ESC)");
        EXPECT_NE(row_text(asked, 18, 6, 5), "Press");

        const screen_model& again = p->pictures.back();
        int row = 6;
        for (const menu_item_case& item : menu_item_cases) {
            std::string shown = item.field == c.field ? c.stored : item.value;
            EXPECT_EQ(row_text(again, row, 46, static_cast<int>(shown.size()) + 1), shown + " ")
                << item.letter;
            ++row;
        }
    }
}

std::string regex_escape(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (std::strchr(".[]{}()\\*+?^$|", ch)) out += '\\';
        out += ch;
    }
    return out;
}

// The picture a presentation's close() dumps, rows given, the rest blank.
std::string dump_pattern(const std::vector<std::pair<int, std::string>>& rows, int from, int to)
{
    std::string dump;
    for (int r = from; r <= to; ++r) {
        std::string text;
        for (const auto& row : rows)
            if (row.first == r) text = row.second;
        char head[16];
        std::snprintf(head, sizeof head, "row %02d: ", r);
        dump += regex_escape(head + text) + "\n";
    }
    return dump;
}

// The rows of the success screen for a dump pattern.
std::vector<std::pair<int, std::string>> success_rows(const std::string& name)
{
    std::vector<std::pair<int, std::string>> rows;
    const std::vector<std::string> want = pictures::success::rows(name);
    for (int r = pictures::first_row; r <= pictures::last_row; ++r)
        rows.push_back({r, want[static_cast<std::size_t>(r - pictures::first_row)]});
    return rows;
}

TEST_F(Screens, ReviewMenuEscAbortsWithStatusZero)
{
    start(std::vector<int>{0x1B});
    fill_record();
    p->dump_on_close = true;
    EXPECT_EXIT(
        review_menu(), ExitedWithCode(0),
        dump_pattern({{1, pictures::abort_screen::line1}, {2, pictures::abort_screen::line2}}, 0,
                     24));
}

// A directory of its own for each save, gone afterwards.  What the load
// found belongs to the process, so a load in an earlier test would make
// the save keep that test's lines: each save starts from a first run's
// empty load.
class SaveScreens : public Screens {
protected:
    void SetUp() override
    {
        int fd = unnamed_file_with("");
        ASSERT_GE(fd, 0) << "cannot make the file";
        std::string reason;
        ASSERT_TRUE(load_config(fd, reason)) << reason;
    }
    scratch_dir scratch{"unit_save"};
    std::string dir = scratch.path;
};

// The file is replaced whole by the nine lines; the sysop reads the batch
// file example; the key after it ends the save, which returns.
TEST_F(SaveScreens, WritesNineLinesAndShowsBatchFile)
{
    const std::string name = dir + "/ALIAS.CFG";
    write_file(name, "OLD\r\nLINES\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    start("q");
    fill_record();
    std::strcpy(config_name, name.c_str());
    p->dump_on_close = true;
    // 7: save_config came back after its key.
    EXPECT_EXIT(
        {
            save_config();
            con_shutdown();
            std::exit(7);
        },
        ExitedWithCode(7),
        dump_pattern(success_rows(name), pictures::first_row, pictures::last_row));
    std::string bytes;
    bytes = read_file(name);
    EXPECT_EQ(bytes, "GAP\r\nC:\\PCB\r\nMy BBS\r\nJohn Doe\r\n57600\r\nRESERVED\r\n"
                     "mybbs.com\r\n5\r\nC:\\PCB\\UUCP\\\r\n");
}

// Once the file is on disk, input that ends at the last key is no failure.
TEST_F(SaveScreens, EndOfInputAfterSaveIsNormalEnd)
{
    const std::string name = dir + "/NEW.CFG";
    start(std::vector<int>{});
    std::strcpy(config_name, name.c_str());
    EXPECT_EXIT(save_config(), ExitedWithCode(0), "");
    std::string bytes;
    bytes = read_file(name);
    EXPECT_EQ(bytes, dos_text_bytes(std::string(9, '\n')));
}

TEST_F(SaveScreens, FileThatCannotBeWrittenFailsWithStatusOne)
{
    const std::string name = dir + "/MISSING/ALIAS.CFG";
    start("q");
    fill_record();
    std::strcpy(config_name, name.c_str());
    p->dump_on_close = true;
    EXPECT_EXIT(save_config(), ExitedWithCode(1),
                dump_pattern({{4, pictures::creating(name) + pictures::failure::error},
                              {5, pictures::failure::line2},
                              {6, pictures::failure::line3},
                              {7, pictures::failure::line4}},
                             3, 8) +
                    ".*setup: .*ALIAS\\.CFG");
    EXPECT_NE(access(name.c_str(), F_OK), 0);
}

} // namespace
