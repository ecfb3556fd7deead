// setup and nodefix on a network share, from two machines at once: two
// mounts of one tree, each standing for a node.  Where the share locks,
// every result is a merge of whole saves and no change is lost; on every
// share the door's read is never refused and only ever sees a whole save.
// Where the share cannot lock, the runs go on and say so.  What this model
// cannot show: its f_type is FUSE's, so the programs take the rename here,
// not the rewrite in place under a lock on the file that a real NFS or SMB
// mount gets (tests/unit/test_save_way.cpp chooses that way by hand), and it
// has no client caches or stale handles; the real clients are the virtual
// machines' stage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "files.h"
#include "share_mount.h"
#include "share_runs.h"

namespace {

using namespace share_runs;

struct share_case {
    const char* mode;
    bool locking;
    const char* file; // the file's name on the server: any case of alias.cfg
    // Saves rewrite the file in place (its attribute cannot be carried to a
    // new file), so the door may read one half written: not counted.
    bool in_place = false;
};

void PrintTo(const share_case& c, std::ostream* os)
{
    *os << c.mode;
}

class OnShare : public ::testing::TestWithParam<share_case> {};

TEST_P(OnShare, RunsFromTwoNodesAtOnce)
{
    const share_case c = GetParam();
    const std::string why_not = shares::fuse_unavailable();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    scratch_dir top("shares");
    const std::string backing = top.file("backing");
    ASSERT_EQ(mkdir(backing.c_str(), 0755), 0);
    const std::string file = backing + "/" + c.file;
    write_file(file, crlf(base_lines));
    shares::mount a, b;
    if (!shares::mount_share(a, c.mode, backing, top.file("node1"))) GTEST_SKIP() << a.why_not;
    if (!shares::mount_share(b, c.mode, backing, top.file("node2"))) GTEST_SKIP() << b.why_not;

    const int rounds = 20;
    figures f;
    rules how;
    how.locking = c.locking;
    run_rounds({a.point, b.point}, file, rounds, how, f);
    print_figures((std::string("share ") + c.mode).c_str(), rounds, 2, f);
    EXPECT_EQ(f.failed_runs, 0);
    EXPECT_EQ(f.refused, 0) << "first: " << f.first_refusal;
    if (!c.in_place) {
        EXPECT_EQ(f.torn, 0);
    }
    if (c.locking)
        EXPECT_EQ(f.lost, 0);
    else
        EXPECT_EQ(f.runs_that_said_no_lock, f.runs);
    expect_only_the_file_and_empty_files(backing, c.file);
}

INSTANTIATE_TEST_SUITE_P(Modes, OnShare,
                         ::testing::Values(share_case{"nfs", true, "Alias.Cfg"},
                                           share_case{"smb", true, "ALIAS.CFG"},
                                           share_case{"nolock", false, "alias.cfg"},
                                           share_case{"nfs4", true, "alias.cfg", true}),
                         [](const ::testing::TestParamInfo<share_case>& info) {
                             return std::string(info.param.mode);
                         });

} // namespace

namespace {

// Where the directory takes no new file for the user who runs the programs
// and no lock file is there, the file is rewritten in place and locked
// itself; the lock still reaches the other node, and on SMB, whose locks
// are mandatory, it keeps neither the door nor the programs' own reads
// and writes of the file out.  A door may read a file half rewritten in
// place: not counted.
TEST(InPlaceOnShare, FromTwoNodesAtOnce)
{
    const std::string why_not = shares::fuse_unavailable();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    for (const char* mode : {"nfs", "smb"}) {
        SCOPED_TRACE(mode);
        scratch_dir top("shares_in_place");
        const std::string backing = top.file("backing");
        ASSERT_EQ(mkdir(backing.c_str(), 0755), 0);
        write_file(backing + "/alias.cfg", crlf(base_lines));
        ASSERT_EQ(chmod((backing + "/alias.cfg").c_str(), 0666), 0);
        ASSERT_EQ(chmod(backing.c_str(), 0555), 0);
        shares::mount a, b;
        if (!shares::mount_share(a, mode, backing, top.file("node1"))) GTEST_SKIP() << a.why_not;
        if (!shares::mount_share(b, mode, backing, top.file("node2"))) GTEST_SKIP() << b.why_not;

        const int rounds = 10;
        figures f;
        rules how;
        how.as_other_user = true;
        run_rounds({a.point, b.point}, backing + "/alias.cfg", rounds, how, f);
        print_figures((std::string("share ") + mode + " in place").c_str(), rounds, 2, f);
        EXPECT_EQ(f.failed_runs, 0);
        EXPECT_EQ(f.refused, 0) << "first: " << f.first_refusal;
        EXPECT_EQ(f.lost, 0);
        EXPECT_EQ(entries(backing), std::vector<std::string>{"alias.cfg"});
    }
}

} // namespace
