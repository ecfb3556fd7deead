// A share's server that goes away in the middle of a save (a restart, a
// network gone): the client then fails the run's calls with its own
// errors (a handle lost to it, EBADF; a reconnect under way, EAGAIN; EIO).
// strace makes the model share's calls fail so, one step of the save at a
// time, and the run must say in words that the server went away, and what
// the file holds now: as it was, or as the save left it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "files.h"
#include "share_mount.h"
#include "share_runs.h"

namespace {

using namespace share_runs;

std::string strace_missing()
{
    if (UNDER_EMULATION) return "strace would trace the emulator";
    if (!child_run::run_tool({"strace", "-qq", "-o", "/dev/null", "true"}).exited(0))
        return "no strace that can trace here (scripts/install-deps installs it)";
    return "";
}

struct gone_case {
    const char* what;
    const char* path;   // the file whose calls fail, in the share (null: any)
    const char* trace;  // strace's -e trace=
    const char* inject; // strace's -e inject=
    const char* raw;    // the system's words for the error
    const char* said;   // after "the server went away or did not answer during the save ("
};

std::size_t times_in(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The model share is a FUSE file system, whose saves write a new file
// and rename it over the old one: its steps fail here, and the old file
// stays as it was.
const gone_case cases[] = {
    {"the lock file's handle lost", ".alias.cfg.lock", "fcntl", "fcntl:error=EBADF",
     "Bad file descriptor", "Bad file descriptor); the file is as it was"},
    {"the new file's sync failing", nullptr, "fsync", "fsync:error=EIO", "Input/output error",
     "Input/output error); the file is as it was"},
    {"the rename refused while the client reconnects", nullptr, "rename,renameat,renameat2",
     "rename,renameat,renameat2:error=EAGAIN", "Resource temporarily unavailable",
     "Resource temporarily unavailable); the file is as it was"},
};

TEST(ServerGone, ASaveWhoseServerWentAwayIsToldInWords)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string why_not = shares::fuse_unavailable();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    for (bool setup : {false, true})
        for (const gone_case& c : cases) {
            SCOPED_TRACE(std::string(setup ? "setup, " : "nodefix, ") + c.what);
            scratch_dir top("shares_gone");
            const std::string backing = top.file("backing");
            ASSERT_EQ(mkdir(backing.c_str(), 0755), 0);
            write_file(backing + "/alias.cfg", crlf(base_lines));
            write_file(backing + "/.alias.cfg.lock", "");
            shares::mount node;
            ASSERT_TRUE(shares::mount_share(node, "nfs", backing, top.file("node")))
                << node.why_not;
            const std::string trace = top.file("trace");
            child_run::options o = save_run(setup, node.point, "alias.cfg");
            child_run::without_leak_check(o.env);
            std::vector<std::string> strace = {"/usr/bin/strace", "-f", "-qq", "-o", trace};
            if (c.path != nullptr) strace.insert(strace.end(), {"-P", node.point + "/" + c.path});
            strace.insert(strace.end(), {"-e", std::string("trace=") + c.trace, "-e",
                                         std::string("inject=") + c.inject});
            o.argv.insert(o.argv.begin(), strace.begin(), strace.end());
            const child_run::result r = child_run::run(o);
            const std::string traced = read_file(trace);
            EXPECT_TRUE(r.exited(1)) << r.describe() << "\n" << traced;
            EXPECT_NE(traced.find("INJECTED"), std::string::npos) << traced;
            EXPECT_NE(r.err.find(std::string("the server went away or did not answer during the "
                                             "save (") +
                                 c.said),
                      std::string::npos)
                << r.err;
            // The system's words alone, as the reason, are what a sysop
            // could not read.
            EXPECT_EQ(times_in(r.err, c.raw), times_in(r.err, std::string("(") + c.raw)) << r.err;
            EXPECT_EQ(read_file(backing + "/alias.cfg"), crlf(base_lines));
            expect_only_the_file_and_empty_files(backing);
        }
}

// Gone before the save: the first open of the file, in setup's name test
// and in nodefix's look before the lock, fails as a client fails it while
// its server is down; the run says so in words, and nothing is written.
TEST(ServerGone, AServerGoneAtTheStartIsToldInWords)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string why_not = shares::fuse_unavailable();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir top("shares_gone_start");
        const std::string backing = top.file("backing");
        ASSERT_EQ(mkdir(backing.c_str(), 0755), 0);
        write_file(backing + "/alias.cfg", crlf(base_lines));
        shares::mount node;
        ASSERT_TRUE(shares::mount_share(node, "nfs", backing, top.file("node"))) << node.why_not;
        const std::string trace = top.file("trace");
        child_run::options o = save_run(setup, node.point, "alias.cfg");
        child_run::without_leak_check(o.env);
        // Every open and access check in the share's directory, from the
        // look-up's on.
        const std::vector<std::string> strace = {
            "/usr/bin/strace",
            "-f",
            "-qq",
            "-o",
            trace,
            "-P",
            node.point,
            "-e",
            "trace=openat,faccessat,faccessat2",
            "-e",
            "inject=openat,faccessat,faccessat2:error=EHOSTDOWN"};
        o.argv.insert(o.argv.begin(), strace.begin(), strace.end());
        const child_run::result r = child_run::run(o);
        const std::string traced = read_file(trace);
        EXPECT_TRUE(r.exited(1)) << r.describe() << "\n" << traced;
        EXPECT_NE(traced.find("INJECTED"), std::string::npos) << traced;
        EXPECT_NE(r.err.find("the server went away or did not answer (Host is down)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(times_in(r.err, "Host is down"), times_in(r.err, "(Host is down)")) << r.err;
        EXPECT_EQ(read_file(backing + "/alias.cfg"), crlf(base_lines));
        expect_only_the_file_and_empty_files(backing);
    }
}

} // namespace
