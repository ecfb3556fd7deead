// The door configuration file: what load_config makes of a file, the text
// the save writes, and upper-casing.
#include "door_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos_text.h"
#include "files.h"

namespace {

using fields = std::array<std::string, config_lines>;

// The record as another value left it, so that a field the load does not
// set shows.
void spoil_record()
{
    std::memset(&door_config, 'Z', sizeof door_config);
    for (int i = 0; i < config_lines; ++i) {
        config_field f = config_field_at(i);
        f.value[f.capacity - 1] = '\0';
    }
}

fields loaded()
{
    fields got;
    for (int i = 0; i < config_lines; ++i) got[i] = config_field_at(i).value;
    return got;
}

// Loads `bytes`; a failure names the test's own trouble, not the load's.
void load_bytes(const std::string& bytes)
{
    int fd = unnamed_file_with(bytes);
    ASSERT_GE(fd, 0) << "cannot make the file";
    std::string reason;
    load_config(fd, reason);
    // The load closes the file.
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

const fields usual = {"GAP", "C:\\PCB",   "My BBS", "John Doe",       "57600",
                      "",    "mybbs.com", "5",      "C:\\PCB\\UUCP\\"};

std::string lines_of(const fields& f, const char* end)
{
    std::string text;
    for (const std::string& v : f) text += v + end;
    return text;
}

struct load_case {
    const char* what;
    std::string bytes;
    fields expected;
};

std::string repeat(char ch, std::size_t n)
{
    return std::string(n, ch);
}

const std::vector<load_case>& load_cases()
{
    static const std::vector<load_case> cases = {
        {"CR LF lines", lines_of(usual, "\r\n"), usual},
        {"bare LF lines read the same", lines_of(usual, "\n"), usual},
        {"five lines only, the rest empty",
         "GAP\r\nC:\\PCB\r\nMy BBS\r\nJohn Doe\r\n57600\r\n",
         {"GAP", "C:\\PCB", "My BBS", "John Doe", "57600", "", "", "", ""}},
        {"empty file", "", {}},
        {"more than nine lines, the first nine", lines_of(usual, "\r\n") + "EXTRA\r\nMORE\r\n",
         usual},
        {"ninth line without line end loads whole",
         "GAP\r\nC:\\PCB\r\nMy BBS\r\nJohn Doe\r\n57600\r\n\r\nmybbs.com\r\n5\r\nC:\\PCB\\UUCP\\",
         usual},
        {"Ctrl-Z ends the data",
         "GAP\r\nC:\\PCB\r\nMy\x1A"
         "BBS\r\nJohn Doe\r\n57600\r\n",
         {"GAP", "C:\\PCB", "My", "", "", "", "", "", ""}},
        {"leading and trailing blanks kept",
         "  GAP \r\n C:\\PCB\r\nMy BBS  \r\n\r\n\r\n   \r\n\r\n 5\r\n\r\n",
         {"  GAP ", " C:\\PCB", "My BBS  ", "", "", "   ", "", " 5", ""}},
        {"CR inside a line dropped", "G\rAP\r\r\n", {"GAP"}},
        {"alias count of 10", "\n\n\n\n\n\n\n10\n\n", {"", "", "", "", "", "", "", "10", ""}},
        {"reserved line of 48 kept",
         "\n\n\n\n\n" + repeat('r', 48) + "\n",
         {"", "", "", "", "", repeat('r', 48)}},
        {"bbs_type of 18 whole", repeat('T', 18) + "\r\nC:\\PCB\r\n", {repeat('T', 18), "C:\\PCB"}},
        {"bbs_type of 19 whole", repeat('T', 19) + "\r\nC:\\PCB\r\n", {repeat('T', 19), "C:\\PCB"}},
        // Kept to the field; the rest of the line does not spill into the
        // next field.
        {"bbs_type of 20 cut to 19",
         repeat('T', 20) + "\r\nC:\\PCB\r\n",
         {repeat('T', 19), "C:\\PCB"}},
        {"alias count of 7 cut to 4",
         "\n\n\n\n\n\n\n1234567\nC:\\X\\\n",
         {"", "", "", "", "", "", "", "1234", "C:\\X\\"}},
        {"line of 5000 cut, next field the next line",
         "GAP\r\nC:\\PCB\r\n" + repeat('n', 5000) + "\r\nJohn Doe\r\n",
         {"GAP", "C:\\PCB", repeat('n', 80), "John Doe"}},
        {"over-long last line",
         repeat('\n', 8) + repeat('p', 5000),
         {"", "", "", "", "", "", "", "", repeat('p', 80)}},
        {"NUL ends the value, the line still ends at its LF",
         std::string("GA\0P\r\nC:\\PCB\r\n", 13),
         {"GA", "C:\\PCB"}},
    };
    return cases;
}

TEST(LoadConfig, Files)
{
    for (const load_case& c : load_cases()) {
        SCOPED_TRACE(c.what);
        spoil_record();
        load_bytes(c.bytes);
        fields got = loaded();
        for (int i = 0; i < config_lines; ++i) EXPECT_EQ(got[i], c.expected[i]) << "line " << i + 1;
    }
}

// Whatever the bytes, every field ends within its capacity and holds no
// line end and no Ctrl-Z.
TEST(LoadConfig, BinaryGarbage)
{
    std::mt19937 random(20240601);
    for (int round = 0; round < 200; ++round) {
        std::size_t length = random() % 3000;
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) {
            // Line ends often enough that several fields get bytes.
            unsigned r = random() % 256;
            bytes += static_cast<char>(random() % 40 == 0 ? '\n' : r);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        std::memset(&door_config, 0xFF, sizeof door_config);
        load_bytes(bytes);
        for (int i = 0; i < config_lines; ++i) {
            config_field f = config_field_at(i);
            const void* end = std::memchr(f.value, '\0', f.capacity);
            ASSERT_NE(end, nullptr) << "line " << i + 1 << " not terminated";
            std::string value(f.value);
            EXPECT_EQ(value.find_first_of("\r\n\x1A"), std::string::npos) << "line " << i + 1;
        }
    }
}

TEST(ConfigText, NineValuesInFileOrder)
{
    door_config = door_config_record{};
    std::strcpy(door_config.bbs_type, "GAP");
    std::strcpy(door_config.drop_path, "C:\\PCB");
    std::strcpy(door_config.bbs_name, "My BBS");
    std::strcpy(door_config.sysop_name, "John Doe");
    std::strcpy(door_config.locked_baud, "57600");
    std::strcpy(door_config.reserved_line, "kept");
    std::strcpy(door_config.domain_name, "mybbs.com");
    std::strcpy(door_config.alias_count, "5");
    std::strcpy(door_config.alias_path, "C:\\PCB\\UUCP\\");
    EXPECT_EQ(config_text(),
              "GAP\nC:\\PCB\nMy BBS\nJohn Doe\n57600\nkept\nmybbs.com\n5\nC:\\PCB\\UUCP\\\n");
}

TEST(ConfigText, EmptyRecordIsNineEmptyLines)
{
    door_config = door_config_record{};
    EXPECT_EQ(config_text(), std::string(9, '\n'));
    EXPECT_EQ(dos_text_bytes(config_text()), lines_of({}, "\r\n"));
}

TEST(ConfigText, LoadedFileWrittenBackByteForByte)
{
    const std::string files[] = {
        lines_of(usual, "\r\n"),
        lines_of({"  GAP ", "C:\\PCB\\NODE1",
                  "\x8E"
                  "rger BBS",
                  "", "0", repeat('r', 48), "mail.example.org", "10", "C:\\PCB\\UUCP\\"},
                 "\r\n"),
    };
    for (const std::string& file : files) {
        spoil_record();
        load_bytes(file);
        EXPECT_EQ(dos_text_bytes(config_text()), file);
    }
}

// Every value a field can hold is saved and loaded back unchanged, the
// longest included.
TEST(ConfigText, LongestValuesRoundTrip)
{
    door_config = door_config_record{};
    fields longest;
    for (int i = 0; i < config_lines; ++i) {
        config_field f = config_field_at(i);
        longest[i] = repeat(static_cast<char>('a' + i), f.capacity - 1);
        std::memcpy(f.value, longest[i].c_str(), longest[i].size() + 1);
    }
    std::string file = dos_text_bytes(config_text());
    spoil_record();
    load_bytes(file);
    EXPECT_EQ(loaded(), longest);
}

TEST(ConfigText, BareLineEndsBecomeCrLf)
{
    spoil_record();
    load_bytes(lines_of(usual, "\n"));
    EXPECT_EQ(dos_text_bytes(config_text()), lines_of(usual, "\r\n"));
}

struct upper_case_case {
    std::string text, expected;
};

const upper_case_case upper_case_cases[] = {
    {"gap", "GAP"},
    {"c:\\pcb\\node1", "C:\\PCB\\NODE1"},
    {"alias.cfg", "ALIAS.CFG"},
    {"MiXeD 123", "MIXED 123"},
    // The bytes next to the letters stay: @ [ ` {
    {"@az[`{", "@AZ[`{"},
    // Code page letters above 127 stay as they are.
    {"\x82\x84\x87\x94\xA4", "\x82\x84\x87\x94\xA4"},
    {"", ""},
};

TEST(UpperCase, OnlyAToZChange)
{
    for (const upper_case_case& c : upper_case_cases) {
        std::string s = c.text;
        upper_case(s);
        EXPECT_EQ(s, c.expected) << c.text;

        std::vector<char> buffer(c.text.begin(), c.text.end());
        buffer.push_back('\0');
        upper_case(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.text;
    }
}

} // namespace
