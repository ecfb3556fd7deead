// nodefix as a node script runs it: the built binary in a scratch
// directory, with only the environment a case sets, its standard output
// compared byte for byte and the file compared byte for byte afterwards.
// Every failure must leave the file as it was and no temporary file behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "child_run.h"
#include "screen_pictures.h"

namespace fs = std::filesystem;

namespace {

using pictures::nodefix::banner;
using pictures::nodefix::open_error;
using pictures::nodefix::progress;

// nodefix in `dir` with exactly `env` (NAME=value entries), nothing on
// standard input; a case adds its faults to these before the run.
child_run::options nodefix_options(const std::string& dir, const std::vector<std::string>& env,
                                   const std::vector<std::string>& args = {})
{
    child_run::options o;
    o.argv = {NODEFIX_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env;
    o.cwd = dir;
    o.timeout_ms = 10000;
    return o;
}

child_run::result run_nodefix(const child_run::options& o)
{
    child_run::result r = child_run::run(o);
    if (!r.run_error.empty()) ADD_FAILURE() << r.run_error;
    return r;
}

child_run::result run_nodefix(const std::string& dir, const std::vector<std::string>& env,
                              const std::vector<std::string>& args = {})
{
    return run_nodefix(nodefix_options(dir, env, args));
}

std::string lf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string without_last_line_end(std::string text)
{
    text.resize(text.size() - 2);
    return text;
}

const std::vector<std::string> node_lines = {
    "GAP",         "C:\\OLD",         "Corvane BBS", "Jane Sysop",      "38400",
    "RESERVED 48", "bbs.example.org", "3",           "C:\\PCB\\UUCP\\",
};

std::vector<std::string> with_line(std::vector<std::string> lines, std::size_t number,
                                   std::string text)
{
    lines[number - 1] = std::move(text);
    return lines;
}

const std::vector<std::string> node_env = {"PCBDRIVE=C:", "PCBDIR=\\PCB"};

class NodefixTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty()) << "no scratch directory";
        dir = tmp.path;
        config = dir / "alias.cfg";
    }

    void chown_to_other_user(const fs::path& path)
    {
        ASSERT_EQ(chown(path.c_str(), another_user::uid, another_user::gid), 0)
            << std::strerror(errno);
    }

    scratch_dir tmp{"nodefix_test"};
    fs::path dir;
    fs::path config;
};

struct update_case {
    const char* name;
    std::string file;
    std::vector<std::string> env;
    std::string expected_file;
    std::string expected_out;
    int expected_status;
};

const std::string long_line(120, 'x');
const std::string mib_line(1024 * 1024, 'm');

const update_case update_cases[] = {
    {"nine CR LF lines", crlf(node_lines), node_env, crlf(with_line(node_lines, 2, "C:\\PCB")),
     banner + progress("C:\\PCB"), 0},
    {"bare LF line ends become CR LF", lf(node_lines), node_env,
     crlf(with_line(node_lines, 2, "C:\\PCB")), banner + progress("C:\\PCB"), 0},
    {"one line gains line 2", "GAP\r\n", node_env, "GAP\r\nC:\\PCB\r\n",
     banner + progress("C:\\PCB"), 0},
    {"empty file holds line 2 alone", "", node_env, "C:\\PCB\r\n", banner + progress("C:\\PCB"), 0},
    {"one line without line end is closed before line 2", "GAP", node_env, "GAP\r\nC:\\PCB\r\n",
     banner + progress("C:\\PCB"), 0},
    {"old line 2 without line end gets one", "GAP\r\nC:\\OLD", node_env, "GAP\r\nC:\\PCB\r\n",
     banner + progress("C:\\PCB"), 0},
    {"lines after the ninth are dropped", crlf(node_lines) + "extra\r\nmore\r\n", node_env,
     crlf(with_line(node_lines, 2, "C:\\PCB")), banner + progress("C:\\PCB"), 0},
    {"ninth line without line end stays without", without_last_line_end(crlf(node_lines)), node_env,
     without_last_line_end(crlf(with_line(node_lines, 2, "C:\\PCB"))), banner + progress("C:\\PCB"),
     0},
    {"120-character line 5 comes back whole", crlf(with_line(node_lines, 5, long_line)), node_env,
     crlf(with_line(with_line(node_lines, 5, long_line), 2, "C:\\PCB")),
     banner + progress("C:\\PCB"), 0},
    {"line of 1 MiB is kept", crlf(with_line(node_lines, 3, mib_line)), node_env,
     crlf(with_line(with_line(node_lines, 3, mib_line), 2, "C:\\PCB")),
     banner + progress("C:\\PCB"), 0},
    {"old line 2 is replaced whatever it holds, up to 1 MiB",
     crlf(with_line(node_lines, 2, mib_line)), node_env, crlf(with_line(node_lines, 2, "C:\\PCB")),
     banner + progress("C:\\PCB"), 0},
    {"an old line 2 longer than 1 MiB is no configuration's: refused",
     crlf(with_line(node_lines, 2, mib_line + "m")), node_env,
     crlf(with_line(node_lines, 2, mib_line + "m")), banner + progress("C:\\PCB"), 1},
    {"empty old line 2 is replaced", crlf(with_line(node_lines, 2, "")), node_env,
     crlf(with_line(node_lines, 2, "C:\\PCB")), banner + progress("C:\\PCB"), 0},
    {"Ctrl-Z ends the data", "GAP\r\nC:\\OLD\r\nCorvane\x1a BBS\r\nJane Sysop\r\n", node_env,
     "GAP\r\nC:\\PCB\r\nCorvane", banner + progress("C:\\PCB"), 0},
    {"empty PCBDIR leaves the drive alone",
     crlf(node_lines),
     {"PCBDRIVE=C:", "PCBDIR="},
     crlf(with_line(node_lines, 2, "C:")),
     banner + progress("C:"),
     0},
    {"trailing backslash of PCBDIR stays",
     crlf(node_lines),
     {"PCBDRIVE=C:", "PCBDIR=\\PCB\\NODE1\\"},
     crlf(with_line(node_lines, 2, "C:\\PCB\\NODE1\\")),
     banner + progress("C:\\PCB\\NODE1\\"),
     0},
    {"values are joined as they stand",
     crlf(node_lines),
     {"PCBDRIVE=d:", "PCBDIR= pcb "},
     crlf(with_line(node_lines, 2, "d: pcb ")),
     banner + progress("d: pcb "),
     0},
    {"78 characters together fit",
     crlf(node_lines),
     {"PCBDRIVE=C:", "PCBDIR=\\" + std::string(75, 'p')},
     crlf(with_line(node_lines, 2, "C:\\" + std::string(75, 'p'))),
     banner + progress("C:\\" + std::string(75, 'p')),
     0},

    {"PCBDRIVE unset", crlf(node_lines), {"PCBDIR=\\PCB"}, crlf(node_lines), banner, 1},
    {"PCBDIR unset", crlf(node_lines), {"PCBDRIVE=C:"}, crlf(node_lines), banner, 1},
    {"both unset", crlf(node_lines), {}, crlf(node_lines), banner, 1},
    {"79 characters together are too long",
     crlf(node_lines),
     {"PCBDRIVE=C:", "PCBDIR=\\" + std::string(76, 'p')},
     crlf(node_lines),
     banner,
     1},
    {"a line end in PCBDIR would split line 2",
     crlf(node_lines),
     {"PCBDRIVE=C:", "PCBDIR=\\PCB\nGAP"},
     crlf(node_lines),
     banner,
     1},
    {"a CR in PCBDRIVE",
     crlf(node_lines),
     {"PCBDRIVE=C:\r", "PCBDIR=\\PCB"},
     crlf(node_lines),
     banner,
     1},
    {"a Ctrl-Z in PCBDIR",
     crlf(node_lines),
     {"PCBDRIVE=C:", "PCBDIR=\\PCB\x1a"},
     crlf(node_lines),
     banner,
     1},
    {"line longer than 1 MiB is not cut", crlf(with_line(node_lines, 4, mib_line + "m")), node_env,
     crlf(with_line(node_lines, 4, mib_line + "m")), banner + progress("C:\\PCB"), 1},
};

TEST_F(NodefixTest, UpdatesLineTwoOrLeavesTheFile)
{
    for (const auto& c : update_cases) {
        SCOPED_TRACE(c.name);
        write_file(config, c.file);
        child_run::result r = run_nodefix(dir, c.env);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code(), c.expected_status);
        EXPECT_EQ(r.out, c.expected_out);
        EXPECT_EQ(r.err.empty(), c.expected_status == 0) << r.err;
        EXPECT_TRUE(read_file(config) == c.expected_file) << "file differs";
        EXPECT_EQ(entries(dir), std::vector<std::string>{"alias.cfg"});
    }
}

// The node script's author is told which variable to set, not sent after
// the other one.
TEST_F(NodefixTest, NamesTheVariableThatIsUnset)
{
    const struct {
        std::vector<std::string> env;
        const char* told;
    } cases[] = {
        {{"PCBDIR=\\PCB"}, "PCBDRIVE is not set"},
        {{"PCBDRIVE=C:"}, "PCBDIR is not set"},
        {{}, "PCBDRIVE and PCBDIR are not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        write_file(config, crlf(node_lines));
        child_run::result r = run_nodefix(dir, c.env);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    }
}

struct open_failure_case {
    const char* name;
    void (*make)(const fs::path& config);
    std::vector<std::string> env;
};

const open_failure_case open_failure_cases[] = {
    {"missing file", [](const fs::path&) {}, node_env},
    {"missing file with variables unset", [](const fs::path&) {}, {}},
    {"directory of that name", [](const fs::path& config) { fs::create_directory(config); },
     node_env},
    {"FIFO of that name", [](const fs::path& config) { mkfifo(config.c_str(), 0644); }, node_env},
};

TEST_F(NodefixTest, FileThatCannotBeOpenedGivesTheErrorText)
{
    for (const auto& c : open_failure_cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config);
        c.make(config);
        auto before = entries(dir);
        auto type_before = fs::symlink_status(config).type();
        child_run::result r = run_nodefix(dir, c.env);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.out, banner + open_error);
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(fs::symlink_status(config).type(), type_before);
        if (fs::is_directory(config)) {
            EXPECT_TRUE(fs::is_empty(config));
        }
    }
}

TEST_F(NodefixTest, FindsUpperCaseNameAndKeepsModeAndLink)
{
    fs::path upper = dir / "ALIAS.CFG";
    write_file(upper, crlf(node_lines));
    ASSERT_EQ(chmod(upper.c_str(), 0640), 0);
    child_run::result r = run_nodefix(dir, node_env);
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, banner + progress("C:\\PCB"));
    EXPECT_EQ(read_file(upper), crlf(with_line(node_lines, 2, "C:\\PCB")));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"ALIAS.CFG"});
    EXPECT_EQ(fs::status(upper).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A node directory whose alias.cfg links to a shared file.
    fs::remove(upper);
    fs::create_directory(dir / "shared");
    write_file(dir / "shared" / "node.cfg", crlf(node_lines));
    fs::create_symlink("shared/node.cfg", config);
    r = run_nodefix(dir, {"PCBDRIVE=E:", "PCBDIR=\\NODE2"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(read_file(dir / "shared" / "node.cfg"), crlf(with_line(node_lines, 2, "E:\\NODE2")));
    EXPECT_EQ(entries(dir / "shared"), std::vector<std::string>{"node.cfg"});
}

// A file that is no configuration at all must not be read into memory.
TEST_F(NodefixTest, HugeFileWithoutLineEndsIsRefused)
{
    const off_t size = off_t(512) << 20;
    int fd = open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0); // sparse: no disk used
    close(fd);
    child_run::options options = nodefix_options(dir, node_env);
    options.timeout_ms = 120000;
    child_run::result r = run_nodefix(options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.out, banner + progress("C:\\PCB"));
    EXPECT_FALSE(r.err.empty());
    EXPECT_LT(r.max_rss_kib, 128 * 1024);
    EXPECT_EQ(fs::file_size(config), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"alias.cfg"});
}

TEST_F(NodefixTest, WriteFailuresLeaveTheFileAsItWas)
{
    struct fault {
        const char* name;
        void (*set_up)(child_run::options&);
        std::string expected_out;
    };
    const fault faults[] = {
        {"file size limit",
         [](child_run::options& o) {
             o.limit_file_size = true;
             o.file_size = 0;
         },
         banner + progress("C:\\PCB")},
        {"standard output cannot be written",
         [](child_run::options& o) { o.output_to_full = true; }, ""},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        write_file(config, crlf(node_lines));
        child_run::options options = nodefix_options(dir, node_env);
        f.set_up(options);
        child_run::result r = run_nodefix(options);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.out, f.expected_out);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(read_file(config), crlf(node_lines));
        EXPECT_EQ(entries(dir), std::vector<std::string>{"alias.cfg"});
    }
}

TEST_F(NodefixTest, PermissionsOfAnotherUser)
{
    if (!another_user::why_not().empty()) GTEST_SKIP() << another_user::why_not();
    struct permission_case {
        const char* name;
        bool directory_theirs;
        bool file_theirs;
        mode_t file_mode;
        std::string expected_out;
        int expected_status;
    };
    const std::string updated = banner + progress("C:\\PCB");
    const permission_case cases[] = {
        {"their file in their directory is updated", true, true, 0644, updated, 0},
        {"directory not writable: their file is rewritten in place", false, true, 0644, updated, 0},
        {"read-only file", true, false, 0644, updated, 1},
        {"file without read permission", false, false, 0600, banner + open_error, 1},
    };
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chown(dir.c_str(), c.directory_theirs ? another_user::uid : 0,
                        c.directory_theirs ? another_user::gid : 0),
                  0);
        fs::remove(config);
        write_file(config, crlf(node_lines));
        ASSERT_EQ(chmod(config.c_str(), c.file_mode), 0);
        if (c.file_theirs) chown_to_other_user(config);
        child_run::options options = nodefix_options(dir, node_env);
        options.as_other_user = true;
        child_run::result r = run_nodefix(options);
        ASSERT_NE(r.exit_code(), 126) << "could not become the other user";
        EXPECT_EQ(r.exit_code(), c.expected_status);
        EXPECT_EQ(r.out, c.expected_out);
        EXPECT_EQ(r.err.empty(), c.expected_status == 0) << r.err;
        EXPECT_EQ(read_file(config), c.expected_status == 0
                                         ? crlf(with_line(node_lines, 2, "C:\\PCB"))
                                         : crlf(node_lines));
        EXPECT_EQ(entries(dir), std::vector<std::string>{"alias.cfg"});
    }
}

// Options are answered, or refused, before alias.cfg is looked at; any
// other argument is not used.
TEST_F(NodefixTest, OptionsAndArguments)
{
    enum class outcome { help, version, usage_error, updated };
    struct argument_case {
        std::vector<std::string> args;
        outcome expected;
    };
    const argument_case cases[] = {
        {{"-h"}, outcome::help},
        {{"--help"}, outcome::help},
        {{"-V"}, outcome::version},
        {{"--version"}, outcome::version},
        {{"NODE2", "--help"}, outcome::help},
        {{"-x"}, outcome::usage_error},
        {{"--hlep"}, outcome::usage_error},
        {{"-"}, outcome::usage_error},
        {{"-hV"}, outcome::usage_error},
        {{"-x", "--help"}, outcome::usage_error},
        {{"NODE2", "-x"}, outcome::usage_error},
        {{"NODE2"}, outcome::updated},
        {{"--"}, outcome::updated},
        {{"--", "-h"}, outcome::updated},
        {{"--", "-x", "--version"}, outcome::updated},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE("nodefix" + shown);
        write_file(config, crlf(node_lines));
        child_run::result r = run_nodefix(dir, node_env, c.args);
        ASSERT_FALSE(r.timed_out);
        const bool updated = c.expected == outcome::updated;
        switch (c.expected) {
        case outcome::help:
            EXPECT_EQ(r.exit_code(), 0);
            EXPECT_EQ(r.out.rfind("Usage: nodefix", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("PCBDRIVE"), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
            break;
        case outcome::version:
            EXPECT_EQ(r.exit_code(), 0);
            EXPECT_EQ(r.out, std::string("nodefix ") + PROGRAM_VERSION + "\n");
            EXPECT_EQ(r.err, "");
            break;
        case outcome::usage_error:
            EXPECT_EQ(r.exit_code(), 2);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("nodefix: unknown option"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Usage: nodefix"), std::string::npos) << r.err;
            break;
        case outcome::updated:
            EXPECT_EQ(r.exit_code(), 0) << r.err;
            EXPECT_EQ(r.out, banner + progress("C:\\PCB"));
            break;
        }
        EXPECT_TRUE(read_file(config) ==
                    (updated ? crlf(with_line(node_lines, 2, "C:\\PCB")) : crlf(node_lines)))
            << "file differs";
        EXPECT_EQ(entries(dir), std::vector<std::string>{"alias.cfg"});
    }
}

} // namespace
