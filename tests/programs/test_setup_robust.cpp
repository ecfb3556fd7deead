// setup as callers really start it: descriptors closed, signals ignored,
// a reader that goes away, options where a name was expected, a name that
// cannot be used, answers a script cannot see refused, a file that fails
// while it is read.  Each run is checked for its status, the file's bytes
// and what standard error says; nothing may hang or be written unasked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "child_run.h"
#include "live_child.h"
#include "screen_pictures.h"

namespace {

child_run::options setup_options(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& input)
{
    child_run::options o;
    o.argv = {SETUP_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = child_run::base_env();
    o.cwd = dir;
    o.input = input;
    o.timeout_ms = 15000;
    return o;
}

std::size_t lines_in(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

const char input_ended[] = "input ended before the configuration was saved";

// The caller closed some of 0-2: the run reads a closed input as ended
// input and never waits on a descriptor of its own, and a closed output
// takes nothing from the save.
TEST(SetupCaller, ClosedStandardDescriptors)
{
    struct closed_case {
        const char* what;
        std::vector<int> closed;
        int status;
        bool saved;
        const char* error; // in standard error, "" for none
    };
    const closed_case cases[] = {
        {"input closed", {0}, 1, false, input_ended},
        {"input and output closed", {0, 1}, 1, false, input_ended},
        {"output closed", {1}, 0, true, ""},
        {"error closed", {2}, 0, true, ""},
        {"output and error closed", {1, 2}, 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("setup_fds");
        write_file(d.file("alias.cfg"), child_run::old_config());
        live::start_options o = live_setup(d.path, {"alias.cfg"});
        o.closed = c.closed;
        live::child p;
        ASSERT_TRUE(p.start(o)) << p.error;
        p.send("Q\n");
        ASSERT_TRUE(p.finish(10000)) << "setup hung";
        EXPECT_EQ(p.exit_code(), c.status) << p.err_text;
        EXPECT_EQ(read_file(d.file("alias.cfg")),
                  c.saved ? crlf(child_run::old_config()) : child_run::old_config());
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
        if (*c.error) {
            EXPECT_NE(p.err_text.find(c.error), std::string::npos) << p.err_text;
        }
    }
}

// nohup and background jobs start setup with signals ignored, and so may
// any caller: they must not end the run, which then saves as usual.
TEST(SetupCaller, SignalsIgnoredAtStartStayIgnored)
{
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir d("setup_ignored");
        write_file(d.file("alias.cfg"), child_run::old_config());
        live::start_options o = live_setup(d.path, {"alias.cfg"});
        o.ignored = {sig};
        live::child p;
        ASSERT_TRUE(p.start(o)) << p.error;
        ASSERT_TRUE(p.read_until(pictures::menu::prompt_text)) << p.out_text;
        ASSERT_EQ(kill(p.pid, sig), 0);
        usleep(200 * 1000);
        p.send("Q\n");
        ASSERT_TRUE(p.finish()) << "setup hung";
        EXPECT_EQ(p.exit_code(), 0) << p.err_text;
        EXPECT_EQ(read_file(d.file("alias.cfg")), crlf(child_run::old_config()));
    }
}

// `... | setup | head -c1`: the reader is gone before the first text.  The
// run goes on and its status says whether the file was saved.
TEST(SetupCaller, ReaderOfTheOutputGone)
{
    struct gone_case {
        const char* what;
        std::string input;
        int status;
        bool saved;
    };
    const gone_case cases[] = {
        {"saved, then the last key", "Q\n", 0, true},
        {"input ends in the menu", "", 1, false},
        {"left with ESC", "\x1b", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("setup_pipe");
        write_file(d.file("alias.cfg"), child_run::old_config());
        live::start_options o = live_setup(d.path, {"alias.cfg"});
        o.output_reader_gone = true;
        live::child p;
        ASSERT_TRUE(p.start(o)) << p.error;
        p.send(c.input);
        ASSERT_TRUE(p.finish()) << "setup hung";
        EXPECT_EQ(p.exit_code(), c.status) << p.err_text;
        EXPECT_EQ(read_file(d.file("alias.cfg")),
                  c.saved ? crlf(child_run::old_config()) : child_run::old_config());
    }
}

// A caller that ends setup with a signal and closes its input at once:
// the signal ends the run, not the end of the input, however the two
// come together.
TEST(SetupCaller, SignalWithTheEndOfInput)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        int by_signal = 0;
        const int runs = 20;
        for (int i = 0; i < runs; ++i) {
            scratch_dir d("setup_signal_end");
            live::child p;
            ASSERT_TRUE(p.start(live_setup(d.path, {}))) << p.error;
            ASSERT_TRUE(p.read_until(pictures::name_screen::prompt_line)) << p.out_text;
            ASSERT_EQ(kill(p.pid, sig), 0);
            p.end_input();
            ASSERT_TRUE(p.finish()) << "setup hung";
            if (p.exit_code() == 128 + sig) ++by_signal;
            EXPECT_TRUE(entries(d.path).empty());
        }
        EXPECT_EQ(by_signal, runs);
    }
}

// Some callers hand over a non-blocking pipe as standard output: a
// transcript far longer than the pipe holds, read only once the pipe has
// long been full, must come out whole, as it does on a blocking pipe.
TEST(SetupCaller, NonBlockingOutputLosesNothing)
{
    std::string input;
    for (int i = 0; i < 200; ++i) input += "AGAP\n";
    input += "\x1b";
    std::string transcript[2];
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        scratch_dir d("setup_nonblock");
        write_file(d.file("alias.cfg"), child_run::old_config());
        live::start_options o = live_setup(d.path, {"alias.cfg"});
        o.output_nonblocking = nonblocking;
        live::child p;
        ASSERT_TRUE(p.start(o)) << p.error;
        ASSERT_TRUE(p.send(input));
        usleep(300 * 1000); // the pipe fills up and stays full meanwhile
        ASSERT_TRUE(p.finish()) << "setup hung";
        EXPECT_EQ(p.exit_code(), 0) << p.err_text;
        EXPECT_EQ(p.err_text, "");
        transcript[nonblocking] = p.out_text;
    }
    EXPECT_GT(transcript[0].size(), std::size_t{2} * 65536);
    EXPECT_EQ(transcript[1].size(), transcript[0].size());
    EXPECT_TRUE(transcript[1] == transcript[0]);
}

// Options are never taken for file names; `--` lets a name begin with -.
TEST(SetupCommandLine, OptionsAndNames)
{
    struct option_case {
        std::vector<std::string> args;
        int status;
        const char* out;            // in standard output, "" for nothing at all
        const char* err;            // in standard error, "" for nothing at all
        const char* made;           // the file a first run makes, "" for none
        const char* out_start = ""; // what standard output begins with
        int err_lines = -1;         // lines on standard error, -1 for any number
    };
    const option_case cases[] = {
        {{"-h"}, 0, "--version", "", "", "Usage: setup"},
        {{"--help"}, 0, "--version", "", "", "Usage: setup"},
        {{"-V"}, 0, "setup ", "", "", "setup "},
        {{"--version"}, 0, "setup ", "", "", "setup "},
        {{std::string(113, 'a')}, 1, "", "112", "", "", 1},
        {{"--hlep"}, 2, "", "setup: unknown option --hlep\nUsage: setup", ""},
        {{"-x"}, 2, "", "setup: unknown option -x\n", ""},
        {{"-"}, 2, "", "setup: unknown option -\n", ""},
        {{"alias.cfg", "-q"}, 2, "", "setup: unknown option -q\n", ""},
        {{"--", "-X.CFG"}, 0, "Creating -X.CFG ... SUCCESS!", "", "-X.CFG"},
        // The escape code is shown, not sent to the terminal.
        {{"A\x1b[31mB\xff.CFG"},
         1,
         "",
         "setup: the name A?[31mB\xff.CFG has characters a DOS name cannot hold\n",
         ""},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        scratch_dir d("setup_options");
        child_run::plant_alias_files(d.path);
        auto before = entries(d.path);
        // With a terminal type set, as from a sysop's session: the output
        // still holds no escape code.
        child_run::options o = setup_options(d.path, c.args, child_run::first_run_keys());
        o.env.push_back("TERM=xterm-256color");
        child_run::result r = child_run::run(o);
        EXPECT_TRUE(r.exited(c.status)) << r.describe();
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.compare(0, std::strlen(c.out_start), c.out_start), 0) << r.out;
        if (c.err_lines >= 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err_lines) << r.err;
        }
        if (*c.out)
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, "");
        if (*c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
        auto after = before;
        if (*c.made) {
            after.push_back(c.made);
            std::sort(after.begin(), after.end());
            EXPECT_EQ(read_file(d.file(c.made)), child_run::first_run_file());
        }
        EXPECT_EQ(entries(d.path), after);
    }
}

// A script cannot hear the beep the terminal gives: an answer the terminal
// would refuse ends the run, names its question and writes nothing.
TEST(SetupPlainAnswers, RefusedAnswerEndsTheRun)
{
    const std::string to_count = "gap\nc:\\pcb\nMy BBS\nJane\n0\nbbs.example\n";
    struct refused_case {
        const char* what;
        bool loaded;
        std::string input;
        const char* question;
        const char* reason;
    };
    const refused_case cases[] = {
        {"name longer than 112", false, std::string(113, 'n') + "\n", "<ENTER> = ALIAS.CFG  =>",
         "is longer than the 112 characters it can hold"},
        {"type one longer than its field", false, "\n" + std::string(20, 't') + "\n",
         "Door data file type ->", "is longer than the 19 characters it can hold"},
        {"tab in the BBS name", false, "\ngap\nc:\\pcb\nMy\tBBS\n", "Enter the name of your BBS ->",
         "holds a tab"},
        {"characters code page 437 lacks", false,
         "\ngap\nc:\\pcb\nCaf\xc3\xa9 \xe2\x84\x96"
         "5\n",
         "Enter the name of your BBS ->",
         "holds \"\xe2\x84\x96\", a character code page 437 lacks"},
        {"control character in the domain", false, "\ngap\n\nB\nS\n0\nbbs\x01.example\n",
         "BBSes Domain Name (ie- mybbs.com) ->", "holds the control character 0x01"},
        {"a C1 control, never shown raw", false,
         "\ngap\nc:\\pcb\nMy\xc2\x9b"
         "BBS\n",
         "Enter the name of your BBS ->", "holds the control character U+009B"},
        {"bytes that are no UTF-8", false,
         "\n" + to_count +
             "5\nuu\xff"
             "cp\n",
         "path of ALIAS.??? files (ie- C:\\PCB\\UUCP\\) ->",
         "holds the bytes 0xFF, which are no UTF-8 character"},
        {"alias path one longer than fits with its backslash", false,
         "\n" + to_count + "5\n" + std::string(80, 'p') + "\n",
         "path of ALIAS.??? files (ie- C:\\PCB\\UUCP\\) ->",
         "is longer than the 79 characters it can hold"},
        {"count asked again", false, "\n" + to_count + "11\n12345\n",
         "number of in-coming aliases per user ->", "is longer than the 4 characters"},
        {"menu item of a loaded file", true, "\nc" + std::string(81, 'b') + "\n",
         "Enter the name of your BBS ->", "is longer than the 80 characters it can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("setup_refused");
        child_run::plant_alias_files(d.path);
        if (c.loaded) {
            write_file(d.file("ALIAS.CFG"), child_run::old_config());
        }
        auto before = listing(d.path);
        child_run::result r = child_run::run(setup_options(d.path, {}, c.input + "Q\nQ\n"));
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_EQ(lines_in(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(std::string("the answer to \"") + c.question + "\""),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_EQ(listing(d.path), before);
        if (c.loaded) {
            EXPECT_EQ(read_file(d.file("ALIAS.CFG")), child_run::old_config());
        }
    }
}

// A transcript reads as a dialogue: each answer stands after its prompt,
// a key read with echo where the terminal echoes it; keys read without
// echo (the menu's letter, the last key) show nothing.
TEST(SetupPlainAnswers, TranscriptEchoesEachAnswer)
{
    scratch_dir d("setup_echo");
    make_files(d.path, {"uucp/alias.out"});
    const std::string input =
        "\ngap\nc:\\pcb\nMy BBS\nJane Sysop\n0\nbbs.example\n11\n7\nuucp\nxC\nq\nz";
    child_run::result r = child_run::run(setup_options(d.path, {}, input));
    ASSERT_TRUE(r.exited(0)) << r.describe();
    using namespace pictures;
    const std::string shown[] = {
        std::string(name_screen::enter) + name_screen::prompt + "\n",
        std::string(questions::bbs_type) + "gap\n",
        std::string("\n") + questions::drop_path + "c:\\pcb\n",
        std::string(questions::bbs_name) + "My BBS\n",
        std::string(questions::sysop_name) + "Jane Sysop\n",
        std::string("\n") + questions::baud + "0\n",
        std::string(questions::domain) + "mybbs.com) -> bbs.example\n",
        // The refusal under the count, then the prompt with the next answer.
        std::string(questions::alias_count) + "11\n" + questions::alias_count_refusal("11"),
        std::string("Try again!\n") + questions::alias_count + "7\n",
        std::string(questions::alias_path) + "uucp\n",
        // x is no choice but the terminal echoes it too; C follows it.
        std::string(alias_files::create_or_reenter) + "xC\n",
        std::string(alias_files::press_enter) + "\n",
        std::string(menu::prompt_text) + "\nCreating ALIAS.CFG ... SUCCESS!",
    };
    for (const std::string& text : shown)
        EXPECT_NE(r.out.find(text), std::string::npos) << "\"" << text << "\" not in\n" << r.out;
    EXPECT_EQ(r.out.find(std::string(success::exit_prompt) + "z"), std::string::npos) << r.out;
}

struct name_case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
};

// Every name passes the name test before anything is asked: one that can
// be neither opened nor made would lose every answer at the save.  Names
// that are no regular file are the hostile names' tests.
TEST(SetupNames, ArgumentThatFailsTheNameTest)
{
    const name_case cases[] = {
        {"empty", {""}, "cannot use \"\" as the configuration file: the name is empty"},
        {"in a directory that does not exist", {"nodir/alias.cfg"}, "No such file or directory"},
        {"in a file taken for a directory", {"alias.in/alias.cfg"}, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("setup_names");
        child_run::plant_alias_files(d.path);
        auto before = listing(d.path);
        child_run::result r =
            child_run::run(setup_options(d.path, c.args, child_run::first_run_keys()));
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_EQ(r.out, "") << "something was asked";
        EXPECT_NE(r.err.find("as the configuration file: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("  "), std::string::npos) << "a name left out: " << r.err;
        EXPECT_EQ(listing(d.path), before);
    }
}

// Permissions do not stop root: under root these run as another user.
TEST(SetupNames, ArgumentWithoutWriteAccess)
{
    const bool as_nobody = geteuid() == 0;
    if (as_nobody && !another_user::root_can_become()) GTEST_SKIP() << another_user::no_user_reason;
    const name_case cases[] = {
        {"a read-only file", {"ro.cfg"}, "Permission denied"},
        {"a new file in a directory it cannot write", {"locked/new.cfg"}, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("setup_perm");
        ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
        write_file(d.file("ro.cfg"), child_run::old_config());
        ASSERT_EQ(chmod(d.file("ro.cfg").c_str(), 0444), 0);
        ASSERT_EQ(mkdir(d.file("locked").c_str(), 0555), 0);
        child_run::plant_alias_files(d.path);
        auto before = listing(d.path);
        child_run::options o = setup_options(d.path, c.args, child_run::first_run_keys());
        o.as_other_user = as_nobody;
        child_run::result r = child_run::run(o);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(listing(d.path), before);
        EXPECT_EQ(read_file(d.file("ro.cfg")), child_run::old_config());
    }
}

// Enter alone is ALIAS.CFG, tested like a typed name: a read-only one is
// refused with the prompt's own text, and the next name is asked.
TEST(SetupNames, EnterAloneIsTestedLikeATypedName)
{
    const bool as_nobody = geteuid() == 0;
    if (as_nobody && !another_user::root_can_become()) GTEST_SKIP() << another_user::no_user_reason;
    scratch_dir d("setup_enter");
    ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
    write_file(d.file("ALIAS.CFG"), child_run::old_config());
    ASSERT_EQ(chmod(d.file("ALIAS.CFG").c_str(), 0444), 0);
    child_run::plant_alias_files(d.path);
    child_run::options o =
        setup_options(d.path, {}, std::string("\ngood.cfg\n") + child_run::first_run_keys());
    o.as_other_user = as_nobody;
    child_run::result r = child_run::run(o);
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_NE(r.out.find(std::string("=> \n") + pictures::name_screen::refusal("ALIAS.CFG") +
                         "\n\n\n" + pictures::name_screen::question),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(d.file("ALIAS.CFG")), child_run::old_config());
    EXPECT_EQ(read_file(d.file("GOOD.CFG")), child_run::first_run_file());
}

// A save that fails all the same leaves the nine lines on standard error,
// after the screen, so that nothing typed is lost.
TEST(SetupSave, FailedSaveGivesTheNineLines)
{
    scratch_dir d("setup_lost");
    child_run::plant_alias_files(d.path);
    child_run::options o = setup_options(d.path, {"alias.cfg"}, child_run::first_run_keys());
    o.limit_file_size = true;
    o.file_size = 0;
    child_run::result r = child_run::run(o);
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_NE(r.out.find(pictures::failure::error), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("setup: cannot write ALIAS.CFG: File too large\n"
                         "setup: the file would have held these nine lines:\n"
                         "GAP\nC:\\PCB\nMy BBS\nJane Sysop\n38400\n\nbbs.example.org\n5\n.\\\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(entries(d.path), (std::vector<std::string>{"ALIAS.IN", "ALIAS.OUT"}));
}

// A file that fails while it is loaded must not be saved with the lines
// not read left empty.  /proc/self/mem is a regular file that opens for
// reading and writing and fails to read at offset 0 with EIO.
TEST(SetupLoad, ReadErrorEndsTheRun)
{
    int fd = open("/proc/self/mem", O_RDWR);
    char byte;
    const bool eio = fd >= 0 && read(fd, &byte, 1) < 0 && errno == EIO;
    if (fd >= 0) close(fd);
    if (!eio) GTEST_SKIP() << "/proc/self/mem does not fail with EIO here";
    scratch_dir d("setup_eio");
    child_run::result r = child_run::run(setup_options(d.path, {"/proc/self/mem"}, "Q\nQ\n"));
    EXPECT_TRUE(r.exited(1)) << r.describe();
    // The message names the file reached: /proc/self is a link to the
    // process's own directory.
    EXPECT_EQ(r.err.find("setup: cannot read /PROC/SELF/MEM (/proc/"), 0u) << r.err;
    EXPECT_NE(r.err.find("/mem): Input/output error; nothing was written"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Double checking"), std::string::npos) << "the menu was shown";
    EXPECT_EQ(r.out.find("Creating"), std::string::npos);
}

// Standard input that gives `bytes` and then fails with EIO: this
// process's own memory through /proc/self/mem, read up to a page that is
// not mapped.
class failing_input {
public:
    explicit failing_input(const std::string& bytes)
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* area =
            mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED || bytes.size() > page_) return;
        area_ = static_cast<char*>(area);
        munmap(area_ + page_, page_);
        char* start = area_ + page_ - bytes.size();
        bytes.copy(start, bytes.size());
        fd_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0 &&
            lseek(fd_, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~failing_input()
    {
        if (fd_ >= 0) close(fd_);
        if (area_) {
            munmap(area_, page_);
            munmap(area_ + 2 * page_, page_);
        }
    }
    failing_input(const failing_input&) = delete;
    failing_input& operator=(const failing_input&) = delete;
    int fd() const { return fd_; }

private:
    std::size_t page_ = 0;
    char* area_ = nullptr;
    int fd_ = -1;
};

// A read of the answers that fails ends the run with its reason, status
// 1, and nothing written, wherever it comes: it is neither an Enter nor
// the end of the input.
TEST(SetupPlainAnswers, ReadErrorEndsTheRun)
{
    if (UNDER_EMULATION) GTEST_SKIP() << "the emulator's memory is not the test's";
    struct failure_case {
        const char* what;
        std::string before; // what is read before the failure
    };
    const failure_case cases[] = {
        {"in the middle of an answer", "CNew na"},
        {"after a whole answer", "CNew name\n"},
        {"at the menu", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        failing_input input(c.before);
        ASSERT_GE(input.fd(), 0) << "cannot read this process's memory";
        scratch_dir d("setup_read_error");
        write_file(d.file("alias.cfg"), child_run::old_config());
        live::start_options o = live_setup(d.path, {"alias.cfg"});
        o.input_fd = input.fd();
        live::child p;
        ASSERT_TRUE(p.start(o)) << p.error;
        ASSERT_TRUE(p.finish()) << "setup hung";
        EXPECT_EQ(p.exit_code(), 1) << p.err_text;
        EXPECT_NE(p.err_text.find("setup: cannot read the input (Input/output error); "
                                  "nothing was written"),
                  std::string::npos)
            << p.err_text;
        if (c.before == "CNew na") {
            EXPECT_EQ(p.out_text.find("New na"), std::string::npos) << "the cut answer was taken";
        }
        EXPECT_EQ(read_file(d.file("alias.cfg")), child_run::old_config());
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

} // namespace
