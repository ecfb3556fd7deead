// Hostile files and names: a configuration name that is a directory, a
// FIFO, a loop of symbolic links or a dangling one; a 2 GiB sparse file;
// binary bytes; names with "..", spaces and bytes above 127, given as the
// argument and typed at the prompt.  Nothing may hang, crash, read a huge
// file into memory, or damage or lose a file.
#include <gtest/gtest.h>

#include <functional>

#include "files.h"
#include "child_run.h"
#include "screen_pictures.h"

namespace {

using namespace child_run;

int hostile_inputs = 0;

std::string file_type(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISDIR(st.st_mode)) return "directory";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISREG(st.st_mode)) return "file";
    return "other";
}

std::string link_target(const std::string& path)
{
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

options setup_run(const std::string& dir, std::vector<std::string> args, const std::string& input)
{
    options o;
    o.argv = {SETUP_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = base_env();
    o.cwd = dir;
    o.input = input;
    o.timeout_ms = 10000;
    return o;
}

options nodefix_run(const std::string& dir)
{
    options o;
    o.argv = {NODEFIX_BIN};
    o.env = base_env();
    o.env.push_back("PCBDRIVE=C:");
    o.env.push_back("PCBDIR=\\PCB");
    o.cwd = dir;
    o.timeout_ms = 10000;
    return o;
}

struct special_case {
    const char* name;
    std::function<void(const std::string& dir)> make; // makes "alias.cfg"
    bool saved;                        // through a dangling link: the target is created
    const char* shown = "./alias.cfg"; // the path that a refusal names
};

const special_case special_cases[] = {
    {"directory", [](const std::string& d) { mkdir((d + "/alias.cfg").c_str(), 0755); }, false},
    {"FIFO", [](const std::string& d) { mkfifo((d + "/alias.cfg").c_str(), 0644); }, false},
    {"link to itself",
     [](const std::string& d) { symlink("alias.cfg", (d + "/alias.cfg").c_str()); }, false},
    {"loop of two links",
     [](const std::string& d) {
         symlink("other.cfg", (d + "/alias.cfg").c_str());
         symlink("alias.cfg", (d + "/other.cfg").c_str());
     },
     false},
    {"link into a missing directory",
     [](const std::string& d) { symlink("gone/alias.cfg", (d + "/alias.cfg").c_str()); }, false,
     "./gone/alias.cfg"}, // where the link leads
    {"dangling link beside its target's place",
     [](const std::string& d) { symlink("node1.cfg", (d + "/alias.cfg").c_str()); }, true},
};

// setup refuses such a name at once, leaving the thing as it was, or asks
// everything and writes through the dangling link.
TEST(HostileFiles, SetupOnANameThatIsNoRegularFile)
{
    for (const auto& c : special_cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir("hostile_setup");
        plant_alias_files(dir.path);
        c.make(dir.path);
        const std::string config = dir.file("alias.cfg");
        const std::string type = file_type(config), target = link_target(config);
        const auto before = entries(dir.path);
        result r = run(setup_run(dir.path, {"ALIAS.CFG"}, first_run_keys()));
        ++hostile_inputs;
        ASSERT_FALSE(r.timed_out) << "setup hung";
        EXPECT_EQ(file_type(config), type);
        EXPECT_EQ(link_target(config), target);
        if (c.saved) {
            EXPECT_TRUE(r.exited(0)) << r.describe();
            EXPECT_EQ(read_file(dir.file("node1.cfg")), first_run_file());
            auto with_target = before;
            with_target.push_back("node1.cfg");
            std::sort(with_target.begin(), with_target.end());
            EXPECT_EQ(entries(dir.path), with_target);
        } else {
            // Refused by the name test before anything is asked.
            EXPECT_TRUE(r.exited(1)) << r.describe();
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(std::string("setup: cannot use ALIAS.CFG (") + c.shown +
                                 ") as the configuration file: "),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(entries(dir.path), before);
            if (type == "directory") {
                EXPECT_TRUE(entries(config).empty());
            }
        }
    }
}

// nodefix's own tests hold the directory and the FIFO; links that lead
// nowhere give the same open error and make nothing.
TEST(HostileFiles, NodefixOnLinksThatLeadNowhere)
{
    for (const auto& c : special_cases) {
        const std::string name = c.name;
        if (name.find("link") == std::string::npos) continue;
        SCOPED_TRACE(c.name);
        scratch_dir dir("hostile_nodefix");
        c.make(dir.path);
        const auto before = entries(dir.path);
        const std::string target = link_target(dir.file("alias.cfg"));
        result r = run(nodefix_run(dir.path));
        ++hostile_inputs;
        ASSERT_FALSE(r.timed_out);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.out.find(pictures::nodefix::open_error_line), std::string::npos) << r.out;
        EXPECT_EQ(entries(dir.path), before);
        EXPECT_EQ(link_target(dir.file("alias.cfg")), target);
    }
}

const off_t two_gib_and_a_byte = (off_t(2) << 30) + 1;

// Nine lines (or none) and then a hole to just past 2 GiB, so that every
// size and offset needs more than 31 bits.
void make_sparse(const std::string& path, const std::string& head)
{
    write_file(path, head);
    ASSERT_EQ(truncate(path.c_str(), two_gib_and_a_byte), 0);
}

constexpr long small_memory_kib = 128 * 1024;

TEST(HostileFiles, TwoGibSparseFileIsNeverReadIntoMemory)
{
    struct sparse_case {
        const char* name;
        bool setup;
        std::string head;
        int status;
        bool rewritten; // nodefix drops what follows line 9
    };
    const sparse_case cases[] = {
        {"setup: nine lines, then zeros", true, crlf(old_config()), 0, false},
        {"setup: zeros without a line end", true, "", 1, false}, // line 1 over 1 MiB
        {"nodefix: nine lines, then zeros", false, crlf(old_config()), 0, true},
        {"nodefix: zeros without a line end", false, "", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir("hostile_sparse");
        const std::string config = dir.file("alias.cfg");
        make_sparse(config, c.head);
        // setup: loaded, then ESC in the menu leaves without writing.
        options o = c.setup ? setup_run(dir.path, {"ALIAS.CFG"}, "\x1b") : nodefix_run(dir.path);
        o.timeout_ms = 120000;
        result r = run(o);
        ++hostile_inputs;
        ASSERT_FALSE(r.timed_out);
        EXPECT_TRUE(r.exited(c.status)) << r.describe();
        EXPECT_LT(r.max_rss_kib, small_memory_kib);
        if (c.setup && !c.head.empty()) {
            EXPECT_NE(r.out.find("Corvane BBS"), std::string::npos)
                << "the nine lines were not loaded";
        }
        struct stat st;
        ASSERT_EQ(stat(config.c_str(), &st), 0);
        if (c.rewritten) {
            std::string expected = c.head;
            expected.replace(expected.find("C:\\OLD"), 6, "C:\\PCB");
            EXPECT_EQ(read_file(config), expected);
        } else {
            EXPECT_EQ(st.st_size, two_gib_and_a_byte);
        }
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"alias.cfg"});
    }
}

bool valid_utf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80             ? 1
                              : (b & 0xE0) == 0xC0 ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Loaded and saved again: a NUL ends its field's value, Ctrl-Z ends the
// data, every other byte stays as it was, and the texts on standard output
// are UTF-8.  nodefix keeps every byte of lines 1 and 3 to 9.
TEST(HostileFiles, BinaryBytesInTheFile)
{
    const std::string binary = std::string("GAP\x01\x07\r\n") + "C:\\P" + std::string(1, '\0') +
                               "CB\r\n" + "\x82t\xe9 \xff\xfe BBS\r\n" + "Jane\x1b[2J\r\n" +
                               "384\x1a"
                               "00\r\nlost\r\n";
    {
        SCOPED_TRACE("setup");
        scratch_dir dir("hostile_binary");
        write_file(dir.file("ALIAS.CFG"), binary);
        result r = run(setup_run(dir.path, {"ALIAS.CFG"}, save_keys()));
        ++hostile_inputs;
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(read_file(dir.file("ALIAS.CFG")),
                  "GAP\x01\x07\r\nC:\\P\r\n\x82t\xe9 \xff\xfe BBS\r\nJane\x1b[2J\r\n384\r\n"
                  "\r\n\r\n\r\n\r\n");
        EXPECT_TRUE(valid_utf8(r.out));
        // The loaded ESC and BEL are not passed on to whatever shows the output.
        EXPECT_EQ(r.out.find_first_of("\x01\x07\x1b\x7f"), std::string::npos);
        EXPECT_NE(r.out.find("\xc3\xa9t\xce\x98 \xc2\xa0\xe2\x96\xa0 BBS"), std::string::npos)
            << r.out;
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"ALIAS.CFG"});
    }
    {
        SCOPED_TRACE("nodefix");
        scratch_dir dir("hostile_binary");
        const std::string lines = std::string("\x01\x02\r\nold\r\n") + "a" + std::string(1, '\0') +
                                  "b\xff\r\n" + "\x1b[0m\x80\r\n";
        write_file(dir.file("alias.cfg"), lines);
        result r = run(nodefix_run(dir.path));
        ++hostile_inputs;
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(read_file(dir.file("alias.cfg")), std::string("\x01\x02\r\nC:\\PCB\r\n") + "a" +
                                                        std::string(1, '\0') + "b\xff\r\n" +
                                                        "\x1b[0m\x80\r\n");
    }
}

struct name_case {
    const char* what;
    std::vector<std::string> args; // the name as the argument, or
    std::string typed;             // typed at the prompt (with its Enter)
    std::vector<std::string> dirs; // made first, in order
    std::string existing;          // holds old_config() beforehand ("" none)
    std::string written;           // the file that must hold the result
    int status;
};

// "work" is the working directory; "keep" sits beside it.
const name_case name_cases[] = {
    {"argument through .. to the file",
     {"sub/../alias.cfg"},
     "",
     {"work", "work/sub"},
     "work/alias.cfg",
     "work/alias.cfg",
     0},
    {"argument into a sibling directory",
     {"..\\KEEP\\ALIAS.CFG"},
     "",
     {"work", "keep"},
     "keep/alias.cfg",
     "keep/alias.cfg",
     0},
    {"argument with a space",
     {"MY FILE.CFG"},
     "",
     {"work"},
     "work/my file.cfg",
     "work/my file.cfg",
     0},
    {"argument with bytes above 127, existing",
     {"\xc3\xa9t\xc3\xa9.cfg"},
     "",
     {"work"},
     "work/\xc3\xa9t\xc3\xa9.cfg",
     "work/\xc3\xa9t\xc3\xa9.cfg",
     0},
    {"argument with bytes above 127, new",
     {"\xc3\x89T\xc3\x89 \xe2\x95\x90.CFG"},
     "",
     {"work"},
     "",
     "work/\xc3\x89T\xc3\x89 \xe2\x95\x90.CFG",
     0},
    {"argument of invalid UTF-8", {"\xff\xfe.cfg"}, "", {"work"}, "", "", 1},
    {"argument with a character code page 437 lacks",
     {"\xe2\x82\xac.cfg"},
     "",
     {"work"},
     "",
     "",
     1},
    {"argument naming the parent directory", {".."}, "", {"work"}, "", "", 1},
    {"typed through ..",
     {},
     "sub/../alias.cfg\n",
     {"work", "work/sub"},
     "work/alias.cfg",
     "work/alias.cfg",
     0},
    {"typed into a sibling directory",
     {},
     "..\\keep\\alias.cfg\n",
     {"work", "keep"},
     "keep/alias.cfg",
     "keep/alias.cfg",
     0},
    {"typed with spaces", {}, "my file.cfg\n", {"work"}, "work/my file.cfg", "work/my file.cfg", 0},
    {"typed with bytes above 127",
     {},
     "\xc3\xa9t\xc3\xa9.cfg\n",
     {"work"},
     "work/\xc3\xa9t\xc3\xa9.cfg",
     "work/\xc3\xa9t\xc3\xa9.cfg",
     0},
    // A script cannot hear the terminal's beep: such a name ends the run.
    {"typed invalid UTF-8 is refused",
     {},
     "ab\xff\xfe\xc0\xaf\xed\xa0\x80"
     "c.cfg\n",
     {"work"},
     "",
     "",
     1},
    {"typed character code page 437 lacks is refused",
     {},
     "a\xe2\x82\xac"
     "b.cfg\n",
     {"work"},
     "",
     "",
     1},
    {"typed broken sequence is refused", {}, "a\xc3(b.cfg\n", {"work"}, "", "", 1},
};

TEST(HostileNames, ArgumentsAndTypedNames)
{
    for (const auto& c : name_cases) {
        SCOPED_TRACE(c.what);
        scratch_dir top("hostile_names");
        for (const auto& d : c.dirs) ASSERT_EQ(mkdir(top.file(d).c_str(), 0755), 0);
        const std::string work = top.file("work");
        if (!c.existing.empty()) {
            write_file(top.file(c.existing), old_config());
        }
        const bool new_file = c.existing.empty();
        if (new_file) {
            plant_alias_files(work);
        }
        const auto work_before = entries(work);
        const std::string keys = new_file ? first_run_keys() : save_keys();
        result r = run(setup_run(work, c.args, c.typed + keys));
        ++hostile_inputs;
        ASSERT_FALSE(r.timed_out);
        EXPECT_TRUE(r.exited(c.status)) << r.describe();
        if (c.status != 0) {
            EXPECT_FALSE(r.err.empty());
            EXPECT_EQ(entries(work), work_before);
            continue;
        }
        EXPECT_EQ(read_file(top.file(c.written)), new_file ? first_run_file() : crlf(old_config()));
        // Nothing else appeared: the name found the file it meant.
        auto expected = work_before;
        const std::string in_work = c.written.substr(0, 5) == "work/" ? c.written.substr(5) : "";
        if (new_file && !in_work.empty()) {
            expected.push_back(in_work);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(entries(work), expected);
    }
}

struct report_hostile_inputs : testing::Environment {
    void TearDown() override
    {
        if (hostile_inputs > 0)
            std::printf("[ hostile ] %d hostile inputs tried\n", hostile_inputs);
    }
};
const auto* const reporter = testing::AddGlobalTestEnvironment(new report_hostile_inputs);

} // namespace
