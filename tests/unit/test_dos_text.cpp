// DOS text files: read_dos_lines on files and pipes, dos_text_bytes.
#include "dos_text.h"

#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string b(const char* s, std::size_t n)
{
    return std::string(s, n);
}

const std::size_t all = SIZE_MAX;

struct read_case {
    const char* what;
    std::string bytes;
    std::vector<std::size_t> keep;
    std::vector<dos_line> expected;
};

// dos_line as {text, ended, cut}.
const read_case read_cases[] = {
    {"CR LF ends",
     "GAP\r\nC:\\PCB\r\n",
     {80, 80},
     {{"GAP", true, false}, {"C:\\PCB", true, false}}},
    {"LF ends", "GAP\nC:\\PCB\n", {80, 80}, {{"GAP", true, false}, {"C:\\PCB", true, false}}},
    {"fewer lines than asked",
     "A\r\nB\r\n",
     {9, 9, 9, 9},
     {{"A", true, false}, {"B", true, false}}},
    {"more lines than asked", "1\n2\n3\n", {5}, {{"1", true, false}}},
    {"empty file", "", {9, 9}, {}},
    {"empty lines",
     "\r\n\n\r\n",
     {9, 9, 9, 9},
     {{"", true, false}, {"", true, false}, {"", true, false}}},
    {"Ctrl-Z ends the data",
     "A\r\nB\x1A"
     "C\r\nD\r\n",
     {9, 9, 9},
     {{"A", true, false}, {"B", false, false}}},
    {"Ctrl-Z first",
     "\x1A"
     "ABC\n",
     {9},
     {}},
    {"Ctrl-Z after a line end",
     "A\n\x1A"
     "B\n",
     {9, 9},
     {{"A", true, false}}},
    {"last line without LF", "A\nB", {9, 9, 9}, {{"A", true, false}, {"B", false, false}}},
    {"only CRs after the last LF", "A\n\r\r", {9, 9}, {{"A", true, false}}},
    {"CR anywhere dropped", "A\rB\r\r\nC\r", {9, 9}, {{"AB", true, false}, {"C", false, false}}},
    {"NUL is a byte",
     b("A\0B\n\0\n", 6),
     {9, 9},
     {{b("A\0B", 3), true, false}, {b("\0", 1), true, false}}},
    {"long line cut, rest skipped",
     "ABCDEFGH\r\nNEXT\r\n",
     {3, 9},
     {{"ABC", true, true}, {"NEXT", true, false}}},
    {"exactly keep bytes", "ABC\nDEF\n", {3, 3}, {{"ABC", true, false}, {"DEF", true, false}}},
    {"CRs do not count", "AB\r\r\r\n", {2}, {{"AB", true, false}}},
    {"keep 0", "ABC\nD\n", {0, 9}, {{"", true, true}, {"D", true, false}}},
    {"cut line without LF", "ABCDEF", {2, 9}, {{"AB", false, true}}},
    {"Ctrl-Z in the skipped rest",
     "ABCD\x1A"
     "EF\nX\n",
     {2, 9},
     {{"AB", false, true}}},
    {"whole lines",
     "first line\nsecond\n",
     {all, all},
     {{"first line", true, false}, {"second", true, false}}},
    {"line across chunks",
     std::string(10000, 'x') + "\nEND\n",
     {5, 5},
     {{"xxxxx", true, true}, {"END", true, false}}},
    {"line across large chunks",
     std::string(200000, 'x') + "\r\nEND\n",
     {5, 5},
     {{"xxxxx", true, true}, {"END", true, false}}},
    {"Ctrl-Z deep in a skipped line",
     std::string(100000, 'x') + "\x1A" + std::string(10, 'y') + "\nEND\n",
     {5, 5},
     {{"xxxxx", false, true}}},
    {"whole line across chunks",
     std::string(10000, 'y') + "\r\nZ",
     {all, all},
     {{std::string(10000, 'y'), true, false}, {"Z", false, false}}},
};

TEST(DosText, ReadLines)
{
    for (const auto& c : read_cases) {
        int fd = unnamed_file_with(c.bytes);
        ASSERT_GE(fd, 0);
        std::vector<dos_line> out = {{"stale", true, true}};
        ASSERT_TRUE(read_dos_lines(fd, c.keep, out)) << c.what;
        close(fd);
        ASSERT_EQ(out.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].text, c.expected[i].text) << c.what << ", line " << i;
            EXPECT_EQ(out[i].ended, c.expected[i].ended) << c.what << ", line " << i;
            EXPECT_EQ(out[i].cut, c.expected[i].cut) << c.what << ", line " << i;
        }
    }
}

TEST(DosText, ReadLinesFromPipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string bytes = "GAP" + std::string(20000, '-') + "\r\nC:\\PCB\r\nrest\r\n";
    ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(p[1]);
    std::vector<dos_line> out;
    ASSERT_TRUE(read_dos_lines(p[0], {6, 80}, out));
    close(p[0]);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "GAP---");
    EXPECT_TRUE(out[0].cut);
    EXPECT_EQ(out[1].text, "C:\\PCB");
}

// The longest line, kept or skipped: CRs do not count, a line of exactly
// `longest` bytes is whole, one byte more ends the read in it (across
// chunks too).
TEST(DosText, LongestLine)
{
    struct longest_case {
        const char* what;
        std::string bytes;
        std::size_t keep;
        bool too_long;
        std::size_t lines; // in `out`
    };
    const std::string at_limit(70000, 'x'), over = at_limit + "x";
    const longest_case cases[] = {
        {"kept, at the limit", at_limit + "\r\r\nnext\r\n", all, false, 2},
        {"kept, one over", over + "\r\nnext\r\n", all, true, 1},
        {"skipped, at the limit", at_limit + "\r\r\nnext\r\n", 5, false, 2},
        {"skipped, one over", over + "\r\nnext\r\n", 5, true, 1},
        {"skipped, one over, no line end", over, 0, true, 1},
        {"a Ctrl-Z ends it within the limit", at_limit + "\x1a" + over, 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = unnamed_file_with(c.bytes);
        ASSERT_GE(fd, 0);
        std::vector<dos_line> out;
        ASSERT_TRUE(read_dos_lines(fd, {c.keep, all}, out, at_limit.size()));
        close(fd);
        ASSERT_EQ(out.size(), c.lines);
        EXPECT_EQ(out[0].too_long, c.too_long);
        EXPECT_EQ(out[0].text.size(), std::min(c.keep, at_limit.size()));
        if (c.lines == 2) {
            EXPECT_EQ(out[1].text, "next");
        }
    }
}

// The file offset ends just after the last line taken, so a second call
// goes on with the next line.
TEST(DosText, StopsAfterLastLine)
{
    int fd = unnamed_file_with("one\r\ntwo\r\nthree\r\n");
    ASSERT_GE(fd, 0);
    std::vector<dos_line> out;
    ASSERT_TRUE(read_dos_lines(fd, {9}, out));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
    ASSERT_TRUE(read_dos_lines(fd, {9}, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "two");
    close(fd);
}

// Nine short lines at the start of a 2 GiB sparse file: only the start is
// read.
TEST(DosText, HugeFileReadOnlyAsFarAsNeeded)
{
    int fd = unnamed_file_with("");
    ASSERT_GE(fd, 0);
    std::string head;
    for (int i = 1; i <= 9; ++i) head += "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, off_t(2) * 1024 * 1024 * 1024), 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    std::vector<dos_line> out;
    ASSERT_TRUE(read_dos_lines(fd, std::vector<std::size_t>(9, 80), out));
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[8].text, "line 9");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(head.size()));
    close(fd);
}

TEST(DosText, ReadError)
{
    std::vector<dos_line> out;
    errno = 0;
    EXPECT_FALSE(read_dos_lines(-1, {9}, out));
    EXPECT_EQ(errno, EBADF);

    int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    errno = 0;
    EXPECT_FALSE(read_dos_lines(dir, {9}, out));
    EXPECT_EQ(errno, EISDIR);
    close(dir);
}

TEST(DosText, NoLinesAsked)
{
    int fd = unnamed_file_with("A\n");
    ASSERT_GE(fd, 0);
    std::vector<dos_line> out;
    ASSERT_TRUE(read_dos_lines(fd, {}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
}

struct bytes_case {
    std::string text;
    std::string bytes;
};

const bytes_case bytes_cases[] = {
    {"", ""},
    {"GAP\n", "GAP\r\n"},
    {"GAP\nC:\\PCB\n", "GAP\r\nC:\\PCB\r\n"},
    {"\n", "\r\n"},
    {"\n\n", "\r\n\r\n"},
    {"no end", "no end"},
    {"A\r\n", "A\r\r\n"}, // a CR of the text is a byte like any other
    {b("\0\n", 2), b("\0\r\n", 3)},
};

TEST(DosText, TextBytes)
{
    for (const auto& c : bytes_cases)
        EXPECT_EQ(dos_text_bytes(c.text), c.bytes) << testing::PrintToString(c.text);
}

// What is written reads back the same.
TEST(DosText, WrittenReadsBack)
{
    const std::vector<std::string> lines = {"GAP", "C:\\PCB",     "",   "Sysop Name",     "0",
                                            "",    "bbs.example", "10", "C:\\PCB\\UUCP\\"};
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    int fd = unnamed_file_with(dos_text_bytes(text));
    ASSERT_GE(fd, 0);
    std::vector<dos_line> out;
    ASSERT_TRUE(read_dos_lines(fd, std::vector<std::size_t>(9, 80), out));
    close(fd);
    ASSERT_EQ(out.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(out[i].text, lines[i]);
        EXPECT_TRUE(out[i].ended);
        EXPECT_FALSE(out[i].cut);
    }
}

} // namespace
