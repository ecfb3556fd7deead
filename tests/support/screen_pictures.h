// Screens of setup as the sysop sees them, written once: the unit tests
// hold the screen model against them, the terminal tests the terminal, the
// program tests setup's plain output.  Each screen's texts; and for the
// menu and the success screen, rows 3 to 24 (the title frame above is the
// title's own), each row's whole text, and the attribute of each run of
// cells that has one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pictures {

struct run {
    int row, col, len;
    unsigned char attr;
};

// Cells a UTF-8 text covers (the screens show no wide characters).
inline int cells(const std::string& utf8)
{
    int n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

constexpr int first_row = 3;
constexpr int last_row = 24;

// In the title frame, on row 1.
constexpr const char* title = "Corvane Setup Utility";

// A save's first line, before its outcome (" SUCCESS!" or "ERROR!!").
inline std::string creating(const std::string& name)
{
    return "Creating " + name + " ...";
}

// The question for the file's name, and what follows it.
namespace name_screen {

constexpr const char* question = "Enter the configuration file name you want to edit/create below.";
constexpr const char* enter = "<ENTER>";
constexpr const char* prompt = " = ALIAS.CFG  => ";
// The prompt's row, "<ENTER>" and the prompt.
const std::string prompt_line = std::string(enter) + prompt;
inline std::string refusal(const std::string& name)
{
    return "Cannot created a file named " + name + ", please try again!";
}
// Then the name and " in the current directory".
constexpr const char* intro = "This utility will create a filenamed ";
constexpr const char* intro_line2 =
    "You will use this file in your batch file to call up the door.";
constexpr const char* intro_line3 =
    "You can rename this file to anything you want, just be sure to";
constexpr const char* intro_line4 =
    "specify the correct filename on the command line to load the door";

} // namespace name_screen

// The questions of a first run, each its first line and its prompt.
namespace questions {

constexpr const char* bbs_type_heading = "Enter your BBSes door data file type";
constexpr const char* bbs_type_gap = "GAP  for GAP or any other DOOR.SYS compatable BBS";
constexpr const char* bbs_type_suggestion =
    "         I suggest using GAP with PCB creating DOOR.SYS.";
constexpr const char* bbs_type = "Door data file type -> ";
constexpr const char* drop_path_heading = "Enter the path to the location of where your BBS places";
constexpr const char* drop_path_line2 = "its door data files when created.  No trailing \\";
constexpr const char* drop_path_example = "ie.  C:\\PCB";
constexpr const char* drop_path = "Path -> ";
constexpr const char* bbs_name = " Enter the name of your BBS -> ";
inline std::string sysop_name_heading(const std::string& bbs_name)
{
    return " Enter the SYSOP's name of " + bbs_name + ".";
}
constexpr const char* sysop_name = "  First and Last names -> ";
constexpr const char* baud_heading = " Enter the LOCKED Baud rate of the BBS. -> ";
constexpr const char* baud_line2 = "enter 0 if you do not lock your baud rate.";
constexpr const char* baud = "ie.  57600  -> ";
constexpr const char* alias_count_heading =
    "Enter the number of aliases you want user to be alowed";
constexpr const char* alias_count_line4 = "I suggest 5.  Valid ranges are 1 - 10";
constexpr const char* alias_count = "number of in-coming aliases per user -> ";
// Below the prompt, for an answer outside 1 to 10 (as the number it read).
inline std::string alias_count_refusal(const std::string& number)
{
    return number + " is not between 1 and 10!!  Try again!";
}
constexpr const char* domain_heading =
    "Enter the Domain name of your domain. This is the part after";
constexpr const char* domain_line2 = "The @.  Be sure to include the .com or whatever yours is";
// Then the example and ") -> ".
constexpr const char* domain = "BBSes Domain Name (ie- ";
constexpr const char* alias_path_heading =
    "Enter the PATH Where the software can find the alias files it needs";
constexpr const char* alias_path = "path of ALIAS.??? files (ie- C:\\PCB\\UUCP\\) -> ";

} // namespace questions

// The alias files' question where one cannot be opened, and the warning
// where they are there.
namespace alias_files {

inline std::string cannot_open(const std::string& name)
{
    return "Cannot open file " + name + " to see if it is valid";
}
constexpr const char* cannot_open_line2 = "The Corvane program will not work without this";
constexpr const char* cannot_open_line3 = "file being there.  Would you like to create it now, or";
constexpr const char* cannot_open_line4 = "re-enter path";
constexpr const char* create_or_reenter = "C)reate it now, R)enter path -> ";
constexpr const char* cannot_create = "Cannot create file, enter a good path, if invalid.";
constexpr const char* warning = "It is important that if those files have already had names";
constexpr const char* press_enter = "Press <ENTER> to continue";

} // namespace alias_files

// The menu left with ESC.
namespace abort_screen {

constexpr const char* line1 = "Aborting without saving any changes to the file.";
constexpr const char* line2 = "You need to run the program again if you wanted to save it.";

} // namespace abort_screen

// A save that failed: "ERROR!!" after "Creating NAME ...", then three
// lines.
namespace failure {

constexpr const char* error = "ERROR!!";
constexpr const char* line2 = "An error has occured creating the data file";
constexpr const char* line3 =
    "Re-run Setup program to try again.  If fails again,look in file named SYSOP.DOC";
constexpr const char* line4 = "and create the file manually";

} // namespace failure

// The review menu, for values of at most 33 characters, which leave every
// row where it is.
namespace menu {

constexpr int first_item_row = 6;
constexpr const char* heading = "Double checking.";

// The items' letters and labels, in menu order.
const char* const labels[] = {
    "A)   BBS Type          :=", "B)   Path to Drop File :=", "C)   BBS Name          :=",
    "D)   SysOps Name       :=", "E)   Locked Baud Rate  :=", "G)   # of in Aliases   :=",
    "H)   ALIAS.??? Path    :=", "I)   Domain Name       :=",
};
constexpr int items = 8;

inline std::string item_row(int item, const std::string& value)
{
    return std::string(17, ' ') + labels[item] + "    " + value;
}

// The prompt, and where the cursor waits after it.
constexpr const char* prompt_text = "Press the Letter of the Item to change or Q to quit and save.";
const std::string prompt = std::string(6, ' ') + prompt_text;
constexpr int prompt_row = 18;
constexpr int cursor_col = 67;
// Below the prompt, after a key that is no item's.
constexpr const char* not_valid = "Not a Vaild Letter.";

// Rows first_row to last_row for the eight values in menu order.
inline std::vector<std::string> rows(const std::vector<std::string>& values)
{
    std::vector<std::string> r(last_row - first_row + 1);
    auto at = [&r](int row) -> std::string& {
        return r[static_cast<std::size_t>(row - first_row)];
    };
    at(4) = std::string(28, ' ') + heading;
    for (int i = 0; i < items; ++i)
        at(first_item_row + i) = item_row(i, values[static_cast<std::size_t>(i)]);
    at(15) = std::string(15, ' ') + "ESC)   Abort.  Quit without saving";
    at(16) = std::string(17, ' ') + "Q)   Quit Modifying";
    at(prompt_row) = prompt;
    return r;
}

// Each item's letter in light blue, its label in light green, its value in
// light cyan; the ESC line's "ESC)" in the cyan the last value left.
inline std::vector<run> runs(const std::vector<std::string>& values)
{
    std::vector<run> r = {{4, 28, 16, 0x0C}};
    for (int i = 0; i < items; ++i) {
        const int row = first_item_row + i;
        r.push_back({row, 17, 5, 0x09});
        r.push_back({row, 22, 20, 0x0A});
        r.push_back({row, 42, 4 + cells(values[static_cast<std::size_t>(i)]), 0x0B});
    }
    r.push_back({15, 15, 4, 0x0B});
    r.push_back({15, 22, 27, 0x0A});
    r.push_back({16, 17, 2, 0x09});
    r.push_back({16, 22, 14, 0x0A});
    r.push_back({prompt_row, 6, 61, 0x0C});
    return r;
}

} // namespace menu

// The screen after a save of `name` (as shown, at most 35 characters): the
// batch file it calls for, and the key that ends the run.
namespace success {

constexpr const char* exit_prompt = "Press any key to exit";
inline std::string first_line(const std::string& name)
{
    return creating(name) + " SUCCESS!";
}

inline std::vector<std::string> rows(const std::string& name)
{
    std::vector<std::string> r(last_row - first_row + 1);
    auto at = [&r](int row) -> std::string& {
        return r[static_cast<std::size_t>(row - first_row)];
    };
    at(4) = first_line(name);
    at(5) = "OK, now you need to create your batch file";
    at(6) = "to load the door.  Because of so much variation";
    at(7) = "you will need to create this in a text editor.";
    at(8) = "This is the kind of file you must create for all doors";
    at(9) = " An example file would go like this:";
    at(11) = "CD \\PCB\\DOORS\\ALIAS";
    at(12) = "ALIAS " + name;
    at(13) = "CD \\PCB";
    at(14) = "BOARD";
    at(16) = "If you use a non-standard IRQ you may specify it on the command line";
    at(17) = "  like this:  ALIAS " + name + " 5";
    at(18) = "You may play locally like this: ALIAS " + name + " LOCAL";
    at(20) = "           Hope you and your users enjoy CORVANE!";
    at(21) = std::string(24, ' ') + exit_prompt;
    return r;
}

// The name in light red, the rest of the texts in light cyan, the batch
// file and the last two lines in light blue.
inline std::vector<run> runs(const std::string& name)
{
    const std::vector<std::string> text = rows(name);
    const int creating_cells = cells(creating(name));
    std::vector<run> r = {{4, 0, creating_cells, 0x0C}, {4, creating_cells, 9, 0x0B}};
    const unsigned char cyan = 0x0B, blue = 0x09;
    const std::pair<int, unsigned char> whole_rows[] = {
        {5, cyan},  {6, cyan},  {7, cyan},  {8, cyan},  {9, cyan},  {11, blue}, {12, blue},
        {13, blue}, {14, blue}, {16, cyan}, {17, cyan}, {18, cyan}, {20, blue}, {21, blue},
    };
    for (const auto& w : whole_rows)
        r.push_back(
            {w.first, 0, cells(text[static_cast<std::size_t>(w.first - first_row)]), w.second});
    return r;
}

} // namespace success

// nodefix's output, as a node's log shows it: the banner, then either
// the line it changes or the file it cannot open.
namespace nodefix {

const std::string banner = "\nNODEFIX - Environment Change, Utility for Brackwater doors to"
                           "\nChange line 2 of the alias.cfg file to the environment variables"
                           "\nPCBDRIVE & PCBDIR    Used for multi-node setups.";
constexpr const char* open_error_line = "ERROR opening file ALIAS.CFG!";
const std::string open_error =
    std::string("\n") + open_error_line + " Make sure it is in this dir!!\a\a\a\a\a";
inline std::string progress(const std::string& drop_path)
{
    return "\n\nChanging line 2 of alias.cfg to " + drop_path;
}

} // namespace nodefix

} // namespace pictures
