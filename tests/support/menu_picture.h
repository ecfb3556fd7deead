// The review menu as the sysop sees it, written once: the unit tests hold
// the screen model against it, the terminal tests the terminal.  Rows 3 to
// 24 (the title frame above is the title's own), each row's whole text,
// and the attribute of each run of cells that has one; for values of at
// most 33 characters, which leave every row where it is.
#pragma once

#include <string>
#include <vector>

namespace menu_picture {

constexpr int first_row = 3;
constexpr int last_row = 24;
constexpr int first_item_row = 6;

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
const std::string prompt = "      Press the Letter of the Item to change or Q to quit and save.";
constexpr int prompt_row = 18;
constexpr int cursor_col = 67;

// Rows first_row to last_row for the eight values in menu order.
inline std::vector<std::string> rows(const std::vector<std::string>& values)
{
    std::vector<std::string> r(last_row - first_row + 1);
    auto at = [&r](int row) -> std::string& {
        return r[static_cast<std::size_t>(row - first_row)];
    };
    at(4) = std::string(28, ' ') + "Double checking.";
    for (int i = 0; i < items; ++i)
        at(first_item_row + i) = item_row(i, values[static_cast<std::size_t>(i)]);
    at(15) = std::string(15, ' ') + "ESC)   Abort.  Quit without saving";
    at(16) = std::string(17, ' ') + "Q)   Quit Modifying";
    at(prompt_row) = prompt;
    return r;
}

struct run {
    int row, col, len;
    unsigned char attr;
};

// Cells a UTF-8 text covers (the menu shows no wide characters).
inline int cells(const std::string& utf8)
{
    int n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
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

} // namespace menu_picture
