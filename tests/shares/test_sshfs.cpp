// setup and nodefix on sshfs, a network file system that runs here: a
// local sshd on the loopback address serves the tree.  sshfs keeps locks on
// the machine that takes them, so several programs share the lock only on
// one node; there every result is a merge of whole saves and no change of
// a run that succeeded is lost.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_run.h"
#include "files.h"
#include "share_mount.h"
#include "share_runs.h"

namespace {

using namespace share_runs;

// Why sshfs cannot be tried here, or null.
const char* no_sshfs_here()
{
    if (UNDER_EMULATION) return "the tests run under emulation";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "there is no usable /dev/fuse";
    return nullptr;
}

// One node: a backing directory holding the base file, mounted over a
// local sshd; `why_not` says why not, where it could not be.
struct sshfs_node {
    scratch_dir top;
    std::string backing = top.file("backing");
    shares::local_sshd sshd;
    shares::mount node; // unmounted first, before the sshd stops
    std::string why_not;

    explicit sshfs_node(const char* name) : top(name)
    {
        if (mkdir(backing.c_str(), 0755) != 0) {
            ADD_FAILURE() << "mkdir " << backing;
            why_not = "no backing directory";
            return;
        }
        write_file(backing + "/alias.cfg", crlf(base_lines));
        if (!sshd.start(top.path))
            why_not = sshd.why_not;
        else if (!sshd.mount_sshfs(node, backing, top.file("node1")))
            why_not = node.why_not;
    }
};

TEST(OnSshfs, RunsAtOnceOnOneNode)
{
    if (const char* why = no_sshfs_here()) GTEST_SKIP() << why;
    sshfs_node n("sshfs");
    if (!n.why_not.empty()) GTEST_SKIP() << n.why_not;
    const std::string& backing = n.backing;
    const shares::mount& node = n.node;
    const int rounds = 20;
    figures f;
    // Counted, not failed: a save moves the file aside first, as sshfs
    // renames over a file that is open on its machine in two steps on the
    // server, so for a moment there is none.  A door may then find no file,
    // and a setup starting then none to load (it asks for a new one, and
    // its answers run out).
    rules how;
    how.runs_may_fail = true;
    run_rounds({node.point}, backing + "/alias.cfg", rounds, how, f);
    print_figures("share sshfs", rounds, 1, f);
    if (f.refused) std::printf("first refused: %s\n", f.first_refusal.c_str());
    EXPECT_EQ(f.torn, 0);
    EXPECT_EQ(f.lost, 0);
    // sshfs removes the old file it moved aside once the last program that
    // had it open has closed it, which it hears of a moment later.
    auto moved_aside = [&] {
        for (const auto& name : entries(backing))
            if (name.rfind(".fuse_hidden", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 100 && moved_aside(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    expect_only_the_file_and_empty_files(backing);
}

// The kernel grants sshfs's locks on this machine alone and says nothing:
// both programs read that from the mount's options and say so in one
// line on standard error, then save as ever.
TEST(OnSshfs, BothProgramsSayTheLockStaysOnThisMachine)
{
    if (const char* why = no_sshfs_here()) GTEST_SKIP() << why;
    sshfs_node n("sshfs_note");
    if (!n.why_not.empty()) GTEST_SKIP() << n.why_not;
    const std::string& backing = n.backing;
    const shares::mount& node = n.node;
    for (const char* program : {"nodefix", "setup"}) {
        SCOPED_TRACE(program);
        child_run::options o;
        o.argv = std::string(program) == "setup" ? std::vector<std::string>{SETUP_BIN, "ALIAS.CFG"}
                                                 : std::vector<std::string>{NODEFIX_BIN};
        o.env = child_run::base_env();
        o.env.push_back("PCBDRIVE=D:");
        o.env.push_back("PCBDIR=\\NODE7");
        o.cwd = node.point;
        o.input = "Q\n";
        const child_run::result r = child_run::run(o);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        const std::string line = std::string(program) + ": the lock on " + node.point +
                                 " does not reach other machines (an sshfs mount); going on "
                                 "with a lock on this machine only";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    EXPECT_NE(read_file(backing + "/alias.cfg").find("D:\\NODE7"), std::string::npos);
}

} // namespace
