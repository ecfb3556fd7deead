// Writes that fail during setup's save and during nodefix: a file size
// limit, a full file system, a directory that does not let the user make a
// file.  Each must leave the old file byte for byte as it was and no
// temporary file behind, say so (standard error; setup's failure screen on
// standard output) and end with status 1.
#include <gtest/gtest.h>

#include <cstdio>

#include "files.h"
#include "child_run.h"
#include "screen_pictures.h"
#include "private_tmpfs.h"

namespace {

using namespace child_run;

const std::string nodefix_old =
    "GAP\r\nC:\\OLD\r\nCorvane BBS\r\nJane Sysop\r\n38400\r\n\r\nbbs.example.org\r\n5\r\n"
    "C:\\PCB\\UUCP\\\r\n";

enum class program { setup, nodefix };

struct prepared {
    std::string dir, file_name, old_bytes;
    options run;
};

prepared prepare(program p, const std::string& dir)
{
    prepared w;
    w.dir = dir;
    w.run.cwd = dir;
    w.run.env = base_env();
    if (p == program::setup) {
        w.file_name = "ALIAS.CFG";
        w.old_bytes = old_config();
        w.run.argv = {SETUP_BIN, "ALIAS.CFG"};
        w.run.input = save_keys();
    } else {
        w.file_name = "alias.cfg";
        w.old_bytes = nodefix_old;
        w.run.argv = {NODEFIX_BIN};
        w.run.env.push_back("PCBDRIVE=C:");
        w.run.env.push_back("PCBDIR=\\PCB\\NODE2");
    }
    return w;
}

const char* name_of(program p)
{
    return p == program::setup ? "setup" : "nodefix";
}

// What every failed write must show.
void expect_failure_left_nothing(program p, const result& r, const std::string& dir,
                                 const std::string& file, const std::string& old,
                                 const std::vector<std::string>& before)
{
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_FALSE(r.err.empty());
    EXPECT_NE(r.err.find(std::string(name_of(p)) + ":"), std::string::npos) << r.err;
    if (p == program::setup) {
        EXPECT_NE(r.out.find(pictures::failure::error), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("SUCCESS!"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(read_file(dir + "/" + file) == old) << "the old file changed";
    EXPECT_EQ(entries(dir), before) << "a temporary file was left";
}

int fault_runs = 0;

TEST(WriteFaults, FileSizeLimitDuringTheWrite)
{
    // 0: the first byte fails; 40: the temporary file is cut part way.
    // nodefix's own tests hold the limit of 0 for it.
    struct limit_case {
        program p;
        rlim_t limit;
    };
    const limit_case cases[] = {{program::setup, 0}, {program::setup, 40}, {program::nodefix, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.p)) + ", limit " + std::to_string(c.limit));
        scratch_dir dir("faults_fsize");
        prepared w = prepare(c.p, dir.path);
        write_file(dir.file(w.file_name), w.old_bytes);
        const auto before = entries(dir.path);
        w.run.limit_file_size = true;
        w.run.file_size = c.limit;
        result r = run(w.run);
        ++fault_runs;
        expect_failure_left_nothing(c.p, r, dir.path, w.file_name, w.old_bytes, before);
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    }
}

// Runs in a child of its own: a private mount namespace with a small tmpfs
// on `dir`, filled up but for the old file (its space, or its inodes so
// that not even the temporary file can be made); then the program runs
// there and what it left is copied out beside `dir` for the test to read.
// Exit 77: no mount namespace can be had here, with the step that failed
// and its error in `report`/why.
int run_on_full_tmpfs(program p, bool inodes, const std::string& dir, const std::string& report)
{
    if (const int status = private_tmpfs::mount_on(dir, "size=64k,nr_inodes=32,mode=0755", report))
        return status;
    prepared w = prepare(p, dir);
    try {
        write_file(dir + "/" + w.file_name, w.old_bytes);
    } catch (const std::exception&) {
        return 10;
    }
    if (mkdir((dir + "/fill").c_str(), 0755) != 0) return 11;
    if (inodes) {
        for (int i = 0; open((dir + "/fill/" + std::to_string(i)).c_str(),
                             O_WRONLY | O_CREAT | O_CLOEXEC, 0644) >= 0;
             ++i) {
        }
    } else {
        int fd = open((dir + "/fill/space").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) return 12;
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    if (errno != ENOSPC) return 13;
    std::string before;
    for (const auto& e : entries(dir)) before += e + "\n";
    result r = run(w.run);
    std::string after;
    for (const auto& e : entries(dir)) after += e + "\n";
    try {
        write_file(report + "/status", std::to_string(r.status));
        write_file(report + "/out", r.out);
        write_file(report + "/err", r.err);
        write_file(report + "/file", read_file(dir + "/" + w.file_name));
        write_file(report + "/before", before);
        write_file(report + "/after", after);
    } catch (const std::exception&) {
        return 14;
    }
    return 0;
}

TEST(WriteFaults, FullFileSystem)
{
    for (bool inodes : {false, true})
        for (program p : {program::setup, program::nodefix}) {
            SCOPED_TRACE(std::string(name_of(p)) +
                         (inodes ? ", no inode left" : ", no space left"));
            scratch_dir outer("faults_full");
            const std::string dir = outer.file("mnt"), report = outer.file("report");
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            ASSERT_EQ(mkdir(report.c_str(), 0755), 0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) _exit(run_on_full_tmpfs(p, inodes, dir, report));
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == private_tmpfs::unavailable)
                GTEST_SKIP() << "no private mount namespace here (" << read_file(report + "/why")
                             << ")";
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the full file system could not be set up";
            ++fault_runs;
            result r;
            r.status = std::stoi(read_file(report + "/status"));
            r.out = read_file(report + "/out");
            r.err = read_file(report + "/err");
            EXPECT_TRUE(r.exited(1)) << r.describe();
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
            if (p == program::setup) {
                EXPECT_NE(r.out.find(pictures::failure::error), std::string::npos) << r.out;
            }
            prepared w = prepare(p, dir);
            EXPECT_TRUE(read_file(report + "/file") == w.old_bytes) << "the old file changed";
            EXPECT_EQ(read_file(report + "/after"), read_file(report + "/before"))
                << "a temporary file was left";
        }
}

// A directory in which the user cannot make a file.  setup may rewrite a
// file it can write in place, and must put the old bytes back if that
// fails; nodefix does the same (test_file_safety and its own tests).
TEST(WriteFaults, DirectoryWithoutWritePermission)
{
    if (!another_user::why_not().empty()) GTEST_SKIP() << another_user::why_not();
    struct dir_case {
        const char* name;
        bool file_theirs;     // the file belongs to the other user
        bool limit_file_size; // and a file size limit below its size
        bool saved;
    };
    const dir_case cases[] = {
        {"neither directory nor file writable", false, false, false},
        {"file writable: rewritten in place", true, false, true},
        {"file writable, in-place rewrite hits the size limit", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir("faults_dir");
        prepared w = prepare(program::setup, dir.path);
        const std::string file = dir.file(w.file_name);
        write_file(file, w.old_bytes);
        if (c.file_theirs) {
            ASSERT_EQ(chown(file.c_str(), another_user::uid, another_user::gid), 0);
        } else {
            // Not "r+" for them, and it cannot be made either.
            plant_alias_files(dir.path);
            w.run.input = first_run_keys();
        }
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0); // root's, not theirs
        const auto before = entries(dir.path);
        w.run.as_other_user = true;
        w.run.limit_file_size = c.limit_file_size;
        w.run.file_size = 20; // below the old file's 86 bytes
        result r = run(w.run);
        ++fault_runs;
        ASSERT_FALSE(r.exited(126)) << "could not become the other user";
        if (c.saved) {
            EXPECT_TRUE(r.exited(0)) << r.describe();
            EXPECT_EQ(read_file(file), crlf(w.old_bytes));
            EXPECT_EQ(entries(dir.path), before);
        } else if (!c.file_theirs) {
            // Neither opened nor made: the name test refuses it at once.
            EXPECT_TRUE(r.exited(1)) << r.describe();
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("as the configuration file: Permission denied"), std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(file), w.old_bytes);
            EXPECT_EQ(entries(dir.path), before);
        } else {
            EXPECT_NE(r.err.find(c.file_theirs ? "File too large" : "Permission denied"),
                      std::string::npos)
                << r.err;
            expect_failure_left_nothing(program::setup, r, dir.path, w.file_name, w.old_bytes,
                                        before);
        }
    }
}

struct report_fault_runs : testing::Environment {
    void TearDown() override
    {
        if (fault_runs > 0) std::printf("[ faults ] %d fault runs\n", fault_runs);
    }
};
const auto* const reporter = testing::AddGlobalTestEnvironment(new report_fault_runs);

} // namespace
