// The save's write: whole replacement, kept mode and links, refusals, the
// rewrite in place where no new file can stand for the old one, and
// failures that must leave the old file and no temporary file behind.
#include "config_update.h"

#include "another_user.h"
#include "files.h"
#include "held_name.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using another_user::run_in_child;

// The save as the programs take it (config_update.h): the name held once,
// then the pipeline with `bytes` as the merge's, `meanwhile` run under the
// lock as the merge reads.  False with `reason`.
bool replace_file(const std::string& path, const std::string& bytes, std::string& reason,
                  const std::function<void()>& meanwhile = nullptr)
{
    held_name place;
    if (!hold_host_path(path, place, reason)) return false;
    const update_result result = update_config_file(
        place,
        [&](int, std::string& out, std::string&) {
            if (meanwhile) meanwhile();
            out = bytes;
            return merge_end::merged;
        },
        update_hooks());
    reason = result.reason;
    return result.end == update_end::written;
}

// The lock file that the save takes its lock on, ".NAME.lock", beside the file.
bool is_lock_file(const std::string& name)
{
    return name.size() > 6 && name[0] == '.' && name.compare(name.size() - 5, 5, ".lock") == 0;
}

// 59 bytes here and 68 in new_bytes: both are longer than the 16-byte file size limit set further
// down, so neither can be written whole under it.
const std::string old_bytes =
    "GAP\r\nC:\\PCB\r\nOld BBS\r\nSysop\r\n0\r\n\r\nold.example\r\n3\r\nC:\\OLD\\\r\n";
const std::string new_bytes =
    "PCB\r\nD:\\NODE1\r\nNew BBS\r\nSysop\r\n38400\r\n\r\nnew.example\r\n10\r\nD:\\ALIAS\\\r\n";

class ReplaceFile : public testing::Test {
protected:
    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    std::set<std::string> entries(const std::string& sub = "") const
    {
        std::set<std::string> names;
        DIR* d = opendir(sub.empty() ? dir_.c_str() : at(sub).c_str());
        if (d == nullptr) return names;
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && !is_lock_file(n)) names.insert(n);
        }
        closedir(d);
        return names;
    }

    std::string contents(const std::string& name) const { return read_file(at(name)); }

    // stat follows links, so for a link this is the mode of the file behind it. The mask drops the
    // file type and keeps the permission, set-id and sticky bits.
    mode_t mode_of(const std::string& name) const
    {
        struct stat st;
        EXPECT_EQ(stat(at(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }

    // Tells the two ways of replacing apart: a rename over the old name brings a new inode, a
    // rewrite in place keeps the old one.
    ino_t inode_of(const std::string& name) const
    {
        struct stat st;
        EXPECT_EQ(stat(at(name).c_str(), &st), 0) << name;
        return st.st_ino;
    }

    // Must stay declared before dir_: members are initialised in the order of declaration, and
    // dir_ copies its path.
    scratch_dir scratch_{"atomic_file"};
    std::string dir_ = scratch_.path;
};

TEST_F(ReplaceFile, ReplacesWhole)
{
    // 81 bytes, longer than the 68 that replace them, so an old tail left standing would show in
    // the comparison.
    write_file(at("ALIAS.CFG"), old_bytes + "extra line\r\nand more\r\n");
    const ino_t before = inode_of("ALIAS.CFG");
    const int fds = open_descriptors();
    std::string error;
    ASSERT_TRUE(replace_file(at("ALIAS.CFG"), new_bytes, error)) << error;
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(contents("ALIAS.CFG"), new_bytes);
    EXPECT_NE(inode_of("ALIAS.CFG"), before); // a new file renamed over it
    EXPECT_EQ(entries(), std::set<std::string>{"ALIAS.CFG"});
}

TEST_F(ReplaceFile, EmptyBytesEmptyTheFile)
{
    write_file(at("ALIAS.CFG"), old_bytes);
    std::string error;
    // No bytes is a valid content, not a refusal: the file stays and has length zero.
    ASSERT_TRUE(replace_file(at("ALIAS.CFG"), "", error)) << error;
    EXPECT_EQ(contents("ALIAS.CFG"), "");
}

TEST_F(ReplaceFile, NewFileTakesUmask)
{
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // would leave the test early. A file made with 0666 under 027 ends up as 0640.
    const mode_t old_mask = umask(027);
    std::string error;
    const bool ok = replace_file(at("NEW.CFG"), new_bytes, error);
    umask(old_mask);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(contents("NEW.CFG"), new_bytes);
    EXPECT_EQ(mode_of("NEW.CFG"), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"NEW.CFG"});
}

// A file that was not there is made exclusively: one that another
// program made after the file was opened under the lock (a program that
// takes no lock) is never written over.
TEST_F(ReplaceFile, NewFileNeverReplacesOneMadeMeanwhile)
{
    std::string reason;
    EXPECT_FALSE(replace_file(at("NEW.CFG"), new_bytes, reason,
                              [&] { write_file(at("NEW.CFG"), "theirs\n"); }));
    EXPECT_NE(reason.find("made meanwhile"), std::string::npos) << reason;
    EXPECT_EQ(contents("NEW.CFG"), "theirs\n");
    EXPECT_EQ(entries(), std::set<std::string>{"NEW.CFG"});
}

TEST_F(ReplaceFile, ModeKept)
{
    // Each mode has the owner's write bit, since a file that cannot be opened for writing is
    // refused; the last one is 0644. With a common umask of 022, 0664 would come out as 0644 if
    // the mode were passed through the umask instead of kept.
    const mode_t modes[] = {0600, 0604, 0640, 0664, 0755, 0444 | 0200};
    for (mode_t m : modes) {
        write_file(at("ALIAS.CFG"), old_bytes);
        ASSERT_EQ(chmod(at("ALIAS.CFG").c_str(), m), 0);
        std::string error;
        ASSERT_TRUE(replace_file(at("ALIAS.CFG"), new_bytes, error)) << error;
        EXPECT_EQ(mode_of("ALIAS.CFG"), m) << std::oct << m;
        EXPECT_EQ(contents("ALIAS.CFG"), new_bytes);
        ASSERT_EQ(unlink(at("ALIAS.CFG").c_str()), 0);
    }
}

TEST_F(ReplaceFile, OwnerKeptWhereAllowed)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    SKIP_WITHOUT_OTHER_USER();
    write_file(at("ALIAS.CFG"), old_bytes);
    ASSERT_EQ(chown(at("ALIAS.CFG").c_str(), another_user::uid, another_user::gid), 0);
    std::string error;
    ASSERT_TRUE(replace_file(at("ALIAS.CFG"), new_bytes, error)) << error;
    // The new file is made by root and would belong to root, so the other user's ids here show
    // that ownership was carried over.
    struct stat st;
    ASSERT_EQ(stat(at("ALIAS.CFG").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, another_user::uid);
    EXPECT_EQ(st.st_gid, another_user::gid);
}

struct link_case {
    const char* what;
    std::string link_target; // what "LINK.CFG" points at
    std::string file;        // the file that must get the bytes
};

TEST_F(ReplaceFile, SymlinkStaysALink)
{
    ASSERT_EQ(mkdir(at("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("other").c_str(), 0755), 0);
    const link_case cases[] = {
        {"relative", "real/ALIAS.CFG", "real/ALIAS.CFG"},
        {"absolute", dir_ + "/real/ALIAS.CFG", "real/ALIAS.CFG"},
        // other/HOP.CFG -> ../real/ALIAS.CFG: resolved against other/.
        {"chain", "other/HOP.CFG", "real/ALIAS.CFG"},
        {"dangling", "real/MISSING.CFG", "real/MISSING.CFG"},
    };
    // Resolved against the scratch directory instead of other/, this target would lead outside it,
    // so a wrong base cannot give the right file by chance.
    ASSERT_EQ(symlink("../real/ALIAS.CFG", at("other/HOP.CFG").c_str()), 0);
    for (const auto& c : cases) {
        // The old bytes are put back for every case; otherwise the result of the case before would
        // pass for this one's.
        write_file(at("real/ALIAS.CFG"), old_bytes, 0640);
        // The result is not checked because the first round has no link to remove.
        unlink(at("LINK.CFG").c_str());
        ASSERT_EQ(symlink(c.link_target.c_str(), at("LINK.CFG").c_str()), 0);
        std::string error;
        ASSERT_TRUE(replace_file(at("LINK.CFG"), new_bytes, error)) << c.what << ": " << error;

        struct stat st;
        // lstat looks at the link itself; stat would follow it and report the regular file even
        // where the link was intact.
        ASSERT_EQ(lstat(at("LINK.CFG").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
        char buf[4096];
        ssize_t n = readlink(at("LINK.CFG").c_str(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        // readlink writes no terminating null, so the string is built from the returned length.
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.link_target) << c.what;
        EXPECT_EQ(contents("LINK.CFG"), new_bytes) << c.what;
        EXPECT_EQ(contents(c.file), new_bytes) << c.what;
        // In the dangling case the file is new and has no earlier mode to keep, so its mode is not
        // compared.
        if (c.file == "real/ALIAS.CFG") {
            EXPECT_EQ(mode_of("real/ALIAS.CFG"), 0640u) << c.what;
        }
        // The comma makes lstat fill `st` before its mode is read. The middle link of the chain
        // must survive as well as the first.
        EXPECT_TRUE(S_ISLNK((lstat(at("other/HOP.CFG").c_str(), &st), st.st_mode)));
    }
    // MISSING.CFG was created through the dangling link. Both directories are listed because a
    // temporary file could be left beside the link's target rather than beside the link.
    EXPECT_EQ(entries("real"), (std::set<std::string>{"ALIAS.CFG", "MISSING.CFG"}));
    EXPECT_EQ(entries("other"), std::set<std::string>{"HOP.CFG"});
}

struct refusal_case {
    const char* what;
    std::string name;
    std::string error;
};

TEST_F(ReplaceFile, Refusals)
{
    ASSERT_EQ(mkdir(at("SUB").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(at("FIFO").c_str(), 0644), 0);
    // The two links point at each other, so following either never reaches a file and the system
    // reports ELOOP.
    ASSERT_EQ(symlink("LOOP.B", at("LOOP.A").c_str()), 0);
    ASSERT_EQ(symlink("LOOP.A", at("LOOP.B").c_str()), 0);
    write_file(at("FILE"), old_bytes);
    const refusal_case cases[] = {
        {"directory", "SUB", "it is a directory"},
        {"FIFO", "FIFO", "it is not a regular file"},
        {"link loop", "LOOP.A", "Too many levels of symbolic links"},
        {"missing directory", "NODIR/ALIAS.CFG", "No such file or directory"},
        {"under a file", "FILE/ALIAS.CFG", "Not a directory"},
        {"trailing slash", "ALIAS.CFG/", "it is a directory"},
    };
    // Taken after the setup, so each comparison below shows only what a refused call left behind,
    // in files or in descriptors.
    const std::set<std::string> before = entries();
    const int fds = open_descriptors();
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(replace_file(at(c.name), new_bytes, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(entries(), before) << c.what;
        EXPECT_EQ(open_descriptors(), fds) << c.what;
    }
    EXPECT_EQ(contents("FILE"), old_bytes);

    std::string error;
    EXPECT_FALSE(replace_file("", new_bytes, error));
    EXPECT_EQ(error, "No such file or directory");
}

// A file that cannot be opened for writing is not replaced, though the
// directory would take a new one.
TEST_F(ReplaceFile, ReadOnlyFileRefusedAndUnchanged)
{
    SKIP_WITHOUT_OTHER_USER();
    write_file(at("ALIAS.CFG"), old_bytes, 0444);
    ASSERT_EQ(chmod(at("ALIAS.CFG").c_str(), 0444), 0);
    // The directory is handed over too, so its new owner could create a file there; the refusal
    // then comes from the mode of the file alone.
    ASSERT_TRUE(another_user::hand_to(dir_)) << dir_;
    ASSERT_TRUE(another_user::hand_to(at("ALIAS.CFG"))) << at("ALIAS.CFG");
    const std::string path = at("ALIAS.CFG");
    // The child reports by number: 0 for the expected refusal, 1 if the file was replaced, 2 for
    // another reason.
    int status = run_in_child(
        [&path] {
            std::string error;
            if (replace_file(path, new_bytes, error)) return 1;
            return error == "Permission denied" ? 0 : 2;
        },
        true);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents("ALIAS.CFG"), old_bytes);
    EXPECT_EQ(mode_of("ALIAS.CFG"), 0444u);
    EXPECT_EQ(entries(), std::set<std::string>{"ALIAS.CFG"});
}

// Writes beyond RLIMIT_FSIZE fail with EFBIG: the old file stays byte for
// byte and no temporary file is left, whether SIGXFSZ is ignored or not.
TEST_F(ReplaceFile, FileSizeLimit)
{
    for (bool ignore_xfsz : {true, false}) {
        write_file(at("ALIAS.CFG"), old_bytes);
        const std::string path = at("ALIAS.CFG");
        int status = run_in_child(
            [&path, ignore_xfsz] {
                // When it is not ignored, the default action of SIGXFSZ ends the process, so a
                // status of 0 in that round needs replace_file itself to outlive the signal.
                if (ignore_xfsz) signal(SIGXFSZ, SIG_IGN);
                // The limit holds for the whole process, and an ordinary process cannot raise a
                // lowered hard limit again, so this is done in the child. Status 3 means it could
                // not be set, 4 that a descriptor stayed open.
                struct rlimit lim = {16, 16};
                if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
                const int fds = open_descriptors();
                std::string error;
                if (replace_file(path, new_bytes, error)) return 1;
                if (open_descriptors() != fds) return 4;
                return error == "File too large" ? 0 : 2;
            },
            false);
        EXPECT_EQ(status, 0) << "SIGXFSZ ignored: " << ignore_xfsz;
        EXPECT_EQ(contents("ALIAS.CFG"), old_bytes);
        EXPECT_EQ(entries(), std::set<std::string>{"ALIAS.CFG"});
    }
}

// A directory that takes no new file: the existing file is rewritten in
// place (same inode, same mode), and no temporary file appears.
TEST_F(ReplaceFile, InPlaceWhereNoTempCanBeMade)
{
    SKIP_WITHOUT_OTHER_USER();
    write_file(at("ALIAS.CFG"), old_bytes + "more\r\n", 0646);
    // chmod ignores the umask; creating the file under 022 would turn 0646 into 0644.
    ASSERT_EQ(chmod(at("ALIAS.CFG").c_str(), 0646), 0);
    // Only the file changes hands. The directory does not, so the child can write the one but add
    // nothing to the other.
    ASSERT_TRUE(another_user::hand_to(at("ALIAS.CFG"))) << at("ALIAS.CFG");
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0); // as root: not the child's anyway
    const ino_t before = inode_of("ALIAS.CFG");
    const std::string path = at("ALIAS.CFG");
    int status = run_in_child(
        [&path] {
            std::string error;
            return replace_file(path, new_bytes, error) ? 0 : 1;
        },
        true);
    // Restored before the checks, because removing entries needs write permission on the
    // directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents("ALIAS.CFG"), new_bytes);
    EXPECT_EQ(inode_of("ALIAS.CFG"), before);
    EXPECT_EQ(mode_of("ALIAS.CFG"), 0646u);
    EXPECT_EQ(entries(), std::set<std::string>{"ALIAS.CFG"});
}

// In place, a failed write puts the old bytes back.
TEST_F(ReplaceFile, InPlaceFailureRestoresOld)
{
    SKIP_WITHOUT_OTHER_USER();
    // Five bytes fit under the 16-byte limit, so they can be written back after the failure; the
    // 59 of old_bytes could not.
    const std::string small_old = "GAP\r\n";
    write_file(at("ALIAS.CFG"), small_old, 0644);
    ASSERT_TRUE(another_user::hand_to(at("ALIAS.CFG"))) << at("ALIAS.CFG");
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    const std::string path = at("ALIAS.CFG");
    int status = run_in_child(
        [&path] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {16, 16};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
            std::string error;
            // Up to 16 of the 68 new bytes may reach the file before a write fails, so putting the
            // old content back also means cutting the file to five bytes again.
            if (replace_file(path, new_bytes, error)) return 1;
            return error == "File too large" ? 0 : 2;
        },
        true);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents("ALIAS.CFG"), small_old);
    EXPECT_EQ(entries(), std::set<std::string>{"ALIAS.CFG"});
}

// A name as long as a host name may be: the temporary name is shortened to
// fit.
TEST_F(ReplaceFile, LongestName)
{
    // 255 bytes is the usual limit for one name, so a temporary name made by adding even one
    // character to it would be rejected.
    const std::string name(255, 'N');
    write_file(at(name), old_bytes);
    std::string error;
    ASSERT_TRUE(replace_file(at(name), new_bytes, error)) << error;
    EXPECT_EQ(contents(name), new_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{name});
}

// A relative name: the temporary file goes to the current directory.
TEST_F(ReplaceFile, RelativeName)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    write_file("ALIAS.CFG", old_bytes);
    std::string error;
    const bool ok = replace_file("ALIAS.CFG", new_bytes, error);
    // The current directory is shared by the whole process, so it is put back before the result is
    // checked and a failure cannot leave later tests elsewhere.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(contents("ALIAS.CFG"), new_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"ALIAS.CFG"});
}

} // namespace
