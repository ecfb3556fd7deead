// What a save (setup's Q, or a nodefix run) does to the file beyond its
// bytes: the rewrite in place where no temporary file can be made, and only
// with the old contents held and never through a file with other names; a
// file that is a mount point; the ACLs and
// user attributes of the file; and symbolic links that another user
// planted.  Both programs are run for real and the file, its attributes and
// the directory are compared afterwards.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include "another_user.h"

#include <cstring>
#include <map>

#include "files.h"
#include "child_run.h"
#include "private_tmpfs.h"

namespace {

using namespace child_run;

enum class program { setup, nodefix };

const char* name_of(program p)
{
    return p == program::setup ? "setup" : "nodefix";
}

// A program about to save: the file it names in `dir`, the bytes it finds
// there and the bytes it writes.
struct subject {
    program p;
    std::string dir, file_name, old_bytes, new_bytes;
    options run;

    std::string file() const { return dir + "/" + file_name; }
};

const std::string nodefix_old = crlf(old_config());

subject make_subject(program p, const std::string& dir)
{
    subject s;
    s.p = p;
    s.dir = dir;
    s.run.cwd = dir;
    s.run.env = base_env();
    s.run.timeout_ms = 30000;
    if (p == program::setup) {
        s.file_name = "ALIAS.CFG";
        s.old_bytes = old_config();
        s.new_bytes = crlf(old_config());
        s.run.argv = {SETUP_BIN, "ALIAS.CFG"};
        s.run.input = save_keys();
    } else {
        s.file_name = "alias.cfg";
        s.old_bytes = nodefix_old;
        s.new_bytes = nodefix_old;
        s.new_bytes.replace(s.new_bytes.find("C:\\OLD"), 6, "C:\\PCB\\NODE2");
        s.run.argv = {NODEFIX_BIN};
        s.run.env.push_back("PCBDRIVE=C:");
        s.run.env.push_back("PCBDIR=\\PCB\\NODE2");
    }
    return s;
}

// setup cannot load a file it may not read: it asks everything instead.
void ask_everything(subject& s)
{
    if (s.p != program::setup) return;
    plant_alias_files(s.dir);
    s.run.input = first_run_keys();
}

ino_t inode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every extended attribute of the file itself, name to value.
std::map<std::string, std::string> attributes(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::vector<char> names(65536);
    ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < n;) {
        const std::string name(&names[static_cast<std::size_t>(at)]);
        at += static_cast<ssize_t>(name.size()) + 1;
        std::vector<char> value(65536);
        ssize_t v = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (v >= 0) out[name] = std::string(value.data(), static_cast<std::size_t>(v));
    }
    return out;
}

bool setfacl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"setfacl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return child_run::run_tool(argv).exited(0);
}

// Nine lines, then a hole up to past the 16 MiB that an in-place rewrite
// holds of the old file to put back.
constexpr off_t over_16_mib = (off_t(17) << 20);

void make_large(const std::string& path, const std::string& head)
{
    write_file(path, head);
    ASSERT_EQ(truncate(path.c_str(), over_16_mib), 0);
}

// The file is still what make_large made.  Read in small chunks: the
// programs run as children of this process, and a child's peak memory
// counts this process's at the fork, which other tests measure.
bool still_large(const std::string& path, const std::string& head)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> chunk(65536);
    off_t at = 0;
    bool same = true;
    for (ssize_t n; same && (n = read(fd, chunk.data(), chunk.size())) > 0; at += n)
        for (ssize_t i = 0; same && i < n; ++i) {
            const off_t k = at + i;
            same = chunk[static_cast<std::size_t>(i)] ==
                   (k < off_t(head.size()) ? head[static_cast<std::size_t>(k)] : '\0');
        }
    close(fd);
    return same && at == over_16_mib;
}

// No temporary file can be made beside the file: its directory is not the
// runner's to write.  Root runs the program as another user (chmod does not
// stop root); anyone else is stopped by the mode.  An in-place rewrite is
// then the only way, and it is taken only with the whole old file read.
TEST(FileSafety, InPlaceRewriteOnlyWithTheOldContentsHeld)
{
    if (another_user::root_without_it()) GTEST_SKIP() << another_user::no_user_reason;
    enum class fixture { small, write_only, large };
    struct in_place_case {
        const char* name;
        fixture kind;
        bool saved;
    };
    const in_place_case cases[] = {
        {"a file they may write is rewritten in place", fixture::small, true},
        {"a write-only file cannot be read to put back", fixture::write_only, false},
        {"a file over 16 MiB cannot be held to put back", fixture::large, false},
    };
    const bool root = geteuid() == 0;
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(p)) + ": " + c.name);
            scratch_dir dir("safety_in_place");
            subject s = make_subject(p, dir.path);
            if (c.kind == fixture::large)
                make_large(s.file(), s.old_bytes);
            else
                write_file(s.file(), s.old_bytes);
            if (c.kind == fixture::write_only) {
                ASSERT_EQ(chmod(s.file().c_str(), 0200), 0);
                ask_everything(s);
            }
            if (root) {
                ASSERT_EQ(chown(s.file().c_str(), another_user::uid, another_user::gid), 0);
                s.run.as_other_user = true;
            } else {
                ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
            }
            const bool large = c.kind == fixture::large;
            const ino_t inode = inode_of(s.file());
            const auto before = entries(dir.path);
            result r = run(s.run);
            ASSERT_FALSE(r.exited(126)) << "could not become the other user";
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(entries(dir.path), before) << "a file was left beside it";
            EXPECT_EQ(inode_of(s.file()), inode);
            ASSERT_EQ(chmod(s.file().c_str(), 0600), 0); // for reading it back
            if (c.saved) {
                EXPECT_TRUE(r.exited(0)) << r.describe();
                EXPECT_EQ(read_file(s.file()), s.new_bytes);
            } else {
                EXPECT_TRUE(r.exited(1)) << r.describe();
                EXPECT_TRUE(large ? still_large(s.file(), s.old_bytes)
                                  : read_file(s.file()) == s.old_bytes)
                    << "the old file changed";
                if (c.kind == fixture::large) {
                    EXPECT_NE(r.err.find("not rewritten in place"), std::string::npos) << r.err;
                }
            }
        }
}

// `program` run in a mount namespace of its own, after the shell commands
// `setting_up` (given `args` as $1...) have made its mounts there: status
// 125 where they fail.
std::vector<std::string> in_own_mounts(const std::string& setting_up,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& program)
{
    std::vector<std::string> argv = {"/usr/bin/unshare",
                                     "-m",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "{ " + setting_up + "; } || exit 125; shift " +
                                         std::to_string(args.size()) + "; exec \"$@\"",
                                     "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// A configuration given to a container as a single file bound over another
// cannot be renamed over; the bound file itself takes the new bytes.
TEST(FileSafety, MountPointIsRewrittenInPlace)
{
    options probe;
    probe.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"};
    probe.env = base_env();
    const result probed = run(probe);
    if (!probed.exited(0))
        GTEST_SKIP() << "no private mount namespace here ("
                     << (probed.err.empty() ? probed.describe()
                                            : probed.err.substr(0, probed.err.find('\n')))
                     << ")";
    struct mount_case {
        const char* name;
        bool large;
        bool saved;
    };
    const mount_case cases[] = {
        {"bound file is saved in place", false, true},
        {"bound file over 16 MiB is refused", true, false},
    };
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(p)) + ": " + c.name);
            scratch_dir dir("safety_mount"), outside("safety_source");
            subject s = make_subject(p, dir.path);
            const std::string source = outside.file("bound.cfg");
            const std::string underneath = "not the bound file\r\n";
            write_file(s.file(), underneath);
            if (c.large)
                make_large(source, s.old_bytes);
            else
                write_file(source, s.old_bytes);
            const auto before = entries(dir.path);
            s.run.argv =
                in_own_mounts("mount --bind \"$1\" \"$2\"", {source, s.file()}, s.run.argv);
            result r = run(s.run);
            ASSERT_FALSE(r.exited(125)) << "mount --bind failed: " << r.err;
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(read_file(s.file()), underneath) << "the file under the mount changed";
            EXPECT_EQ(entries(dir.path), before) << "a file was left beside it";
            if (c.saved) {
                EXPECT_TRUE(r.exited(0)) << r.describe();
                EXPECT_EQ(read_file(source), s.new_bytes);
            } else {
                EXPECT_TRUE(r.exited(1)) << r.describe();
                EXPECT_NE(r.err.find("mount point"), std::string::npos) << r.err;
                EXPECT_TRUE(still_large(source, s.old_bytes)) << "the bound file changed";
            }
        }
}

// A file that has other names (a group member linked the alias list in as
// the configuration file: ln uucp/ALIAS.IN .l && mv -f .l ALIAS.CFG) is
// never rewritten in place, which would write through every name: where
// only the rewrite in place could save it (a directory that takes no new
// file from the runner; a directory that this machine's NFS server
// exports, its export table given in a private mount namespace), the save
// is refused with the reason and both names keep their bytes.  The same
// file with one name is rewritten in place, the control.
TEST(FileSafety, FileWithOtherNamesIsNeverRewrittenInPlace)
{
    if (another_user::root_without_it()) GTEST_SKIP() << another_user::no_user_reason;
    options probe;
    probe.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"};
    probe.env = base_env();
    const bool namespaces = run(probe).exited(0);
    enum class way { no_new_file, exported };
    const bool root = geteuid() == 0;
    for (program p : {program::setup, program::nodefix})
        for (way w : {way::no_new_file, way::exported})
            for (bool linked : {true, false}) {
                SCOPED_TRACE(std::string(name_of(p)) +
                             (w == way::exported ? ", exported" : ", no new file") +
                             (linked ? ", with another name" : ", one name"));
                if (w == way::exported && !namespaces) continue;
                scratch_dir dir("safety_linked");
                subject s = make_subject(p, dir.path);
                write_file(s.file(), s.old_bytes, 0666);
                ASSERT_EQ(chmod(s.file().c_str(), 0666), 0);
                const std::string other = dir.file("uucp/ALIAS.IN");
                ASSERT_EQ(mkdir(dir.file("uucp").c_str(), 0755), 0);
                if (linked) {
                    ASSERT_EQ(link(s.file().c_str(), other.c_str()), 0);
                }
                if (w == way::no_new_file) {
                    if (root)
                        s.run.as_other_user = true;
                    else
                        ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
                } else {
                    s.run.argv =
                        in_own_mounts("mount -t tmpfs tmpfs /var/lib && mkdir /var/lib/nfs &&"
                                      " printf '%s\t*(rw,sync)\n' \"$1\" >/var/lib/nfs/etab",
                                      {dir.path}, s.run.argv);
                }
                const ino_t inode = inode_of(s.file());
                const auto before = listing(dir.path);
                const result r = run(s.run);
                if (!root) chmod(dir.path.c_str(), 0755);
                ASSERT_FALSE(r.exited(125)) << "no export table could be given: " << r.err;
                ASSERT_FALSE(r.exited(126)) << "could not become the other user";
                EXPECT_EQ(listing(dir.path), before) << "a file was left beside it";
                EXPECT_EQ(inode_of(s.file()), inode);
                if (linked) {
                    EXPECT_TRUE(r.exited(1)) << r.describe();
                    EXPECT_NE(r.err.find("and it has 2 names (hard links), which a rewrite in "
                                         "place would all change"),
                              std::string::npos)
                        << r.err;
                    EXPECT_EQ(read_file(s.file()), s.old_bytes);
                    EXPECT_EQ(read_file(other), s.old_bytes) << "written through its other name";
                } else {
                    EXPECT_TRUE(r.exited(0)) << r.describe();
                    EXPECT_EQ(read_file(s.file()), s.new_bytes);
                }
            }
}

// Who may read the file (its ACL) and what users attached to it stay as
// they were, on a new file; an ACL the directory would pass on by default
// is not added to a file that had none.
TEST(FileSafety, AclsAndUserAttributesAreKept)
{
    if (child_run::find_tool("setfacl").empty())
        GTEST_SKIP() << "setfacl not installed (package acl)";
    {
        scratch_dir probe("safety_probe");
        write_file(probe.file("f"), "");
        if (setxattr(probe.file("f").c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "no user attributes on " << probe.path << ": " << std::strerror(errno);
        if (!setfacl({"-m", "u:65534:r", probe.file("f")}))
            GTEST_SKIP() << "no ACLs on " << probe.path;
    }
    struct attribute_case {
        const char* name;
        bool acl, user_attribute, default_acl_on_directory;
    };
    const attribute_case cases[] = {
        {"access ACL", true, false, false},
        {"user attribute", false, true, false},
        {"both, under a directory default ACL", true, true, true},
        {"no ACL stays none under a directory default ACL", false, false, true},
    };
    const std::string value("node 2\0\xff binary", 15);
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(p)) + ": " + c.name);
            scratch_dir dir("safety_attrs");
            subject s = make_subject(p, dir.path);
            write_file(s.file(), s.old_bytes);
            ASSERT_EQ(chmod(s.file().c_str(), 0640), 0);
            if (c.acl) {
                ASSERT_TRUE(setfacl({"-m", "u:65534:rw,g:65534:r", s.file()}));
            }
            if (c.user_attribute) {
                ASSERT_EQ(setxattr(s.file().c_str(), "user.door", value.data(), value.size(), 0), 0)
                    << std::strerror(errno);
            }
            if (c.default_acl_on_directory) {
                ASSERT_TRUE(setfacl({"-d", "-m", "u:65534:rwx", dir.path}));
            }
            const auto kept = attributes(s.file());
            EXPECT_EQ(kept.count("system.posix_acl_access"), c.acl ? 1u : 0u);
            struct stat old_st;
            ASSERT_EQ(stat(s.file().c_str(), &old_st), 0);
            result r = run(s.run);
            EXPECT_TRUE(r.exited(0)) << r.describe();
            EXPECT_EQ(read_file(s.file()), s.new_bytes);
            struct stat st;
            ASSERT_EQ(stat(s.file().c_str(), &st), 0);
            EXPECT_NE(st.st_ino, old_st.st_ino) << "not replaced: the test shows nothing";
            EXPECT_EQ(st.st_mode & 07777, old_st.st_mode & 07777);
            EXPECT_EQ(attributes(s.file()), kept);
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{s.file_name});
        }
}

// Runs in a child of its own: a private mount namespace with a tmpfs on
// `dir` that has room for one more file but not for one more copy of the
// file's large user attribute (tmpfs counts attributes against its inode
// space).  The program's save then cannot keep the attribute.  What it
// left is copied to `report`.  Exit 77: no such file system here, with the
// step that failed and its error in `report`/why.
int run_where_the_attribute_cannot_be_copied(program p, const std::string& dir,
                                             const std::string& report)
{
    if (const int status = private_tmpfs::mount_on(dir, "size=1m,nr_inodes=6,mode=0755", report))
        return status;
    subject s = make_subject(p, dir);
    try {
        write_file(s.file(), s.old_bytes);
        // The lock file as an earlier run left it: it takes no room of this run's.
        write_file(dir + "/" + lock_file::name_for(s.file_name), "");
    } catch (const std::exception&) {
        return 10;
    }
    const std::string big(1500, 'a');
    if (setxattr(s.file().c_str(), "user.door", big.data(), big.size(), 0) != 0)
        return private_tmpfs::cannot(report, "a user attribute on the tmpfs");
    // The fault must be the one meant: a new file can be made, and it
    // cannot take the attribute.
    const std::string probe = dir + "/probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 78;
    const bool refused =
        fsetxattr(fd, "user.door", big.data(), big.size(), 0) != 0 && errno == ENOSPC;
    close(fd);
    unlink(probe.c_str());
    if (!refused) return 78;
    struct stat st;
    if (stat(s.file().c_str(), &st) != 0) return 10;
    const ino_t inode = st.st_ino;
    std::string before;
    for (const auto& e : entries(dir)) before += e + "\n";
    result r = run(s.run);
    std::string after;
    for (const auto& e : entries(dir)) after += e + "\n";
    const auto attrs = attributes(s.file());
    const bool still_there = attrs.count("user.door") && attrs.at("user.door") == big;
    struct stat now;
    const bool same_file = stat(s.file().c_str(), &now) == 0 && now.st_ino == inode;
    try {
        write_file(report + "/status", std::to_string(r.status));
        write_file(report + "/err", r.err);
        write_file(report + "/file", read_file(s.file()));
        write_file(report + "/attribute", still_there ? "kept" : "lost");
        write_file(report + "/inode", same_file ? "same" : "new");
        write_file(report + "/before", before);
        write_file(report + "/after", after);
    } catch (const std::exception&) {
        return 14;
    }
    return 0;
}

// A new file that cannot take the old one's attributes would change who
// may read it, or what users attached to it, without a word: the file is
// rewritten in place instead, which keeps them all.
TEST(FileSafety, SaveThatCannotCarryAUserAttributeRewritesInPlace)
{
    for (program p : {program::setup, program::nodefix}) {
        SCOPED_TRACE(name_of(p));
        scratch_dir outer("safety_attr_fail");
        const std::string dir = outer.file("mnt"), report = outer.file("report");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(report.c_str(), 0755), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(run_where_the_attribute_cannot_be_copied(p, dir, report));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == private_tmpfs::unavailable)
            GTEST_SKIP() << "no tmpfs with user attributes in a private mount namespace here ("
                         << private_tmpfs::why_unavailable(report) << ")";
        if (WEXITSTATUS(status) == 78)
            GTEST_SKIP() << "this kernel's tmpfs does not run out of room for attributes";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the file system could not be set up";
        result r;
        r.status = std::stoi(read_file(report + "/status"));
        r.err = read_file(report + "/err");
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_TRUE(read_file(report + "/file") == make_subject(p, dir).new_bytes)
            << "not the new bytes";
        EXPECT_EQ(read_file(report + "/attribute"), "kept");
        EXPECT_EQ(read_file(report + "/inode"), "same");
        EXPECT_EQ(read_file(report + "/after"), read_file(report + "/before"))
            << "a temporary file was left";
    }
}

// A link is followed only if it belongs to the runner, to root, or to the
// owner of the file it leads to; so a BBS user cannot make root's run write
// root's files.  Needs root, to own files as another user and to run as one.
TEST(FileSafety, SymbolicLinksOfAnotherUser)
{
    if (!another_user::why_not().empty()) GTEST_SKIP() << another_user::why_not();
    struct link_case {
        const char* name;
        uid_t link_owner, target_owner;
        bool as_other_user;
        bool followed;
        bool directory_link; // setup: the link is a directory on the way
    };
    const uid_t them = another_user::uid;
    const link_case cases[] = {
        {"their link to root's file, run by root", them, 0, false, false, false},
        {"their link to their own file, run by root", them, them, false, true, false},
        {"root's link to their file, run by them", 0, them, true, true, false},
        {"their own link to root's file they may write, run by them", them, 0, true, true, false},
        {"their link to root's directory on the way, run by root", them, 0, false, false, true},
        {"their link to their own directory on the way, run by root", them, them, false, true,
         true},
    };
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            if (c.directory_link && p != program::setup) continue; // nodefix names no path
            SCOPED_TRACE(std::string(name_of(p)) + ": " + c.name);
            scratch_dir dir("safety_links");
            subject s = make_subject(p, dir.path);
            // The file lives in a directory of the target's owner; the node
            // directory holds only the link.
            const std::string home = dir.file("home");
            const std::string target = home + (c.directory_link ? "/" + s.file_name : "/door.cfg");
            const std::string link = c.directory_link ? dir.file("NODE") : s.file();
            ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
            ASSERT_EQ(chown(home.c_str(), c.target_owner, c.target_owner), 0);
            write_file(target, s.old_bytes);
            ASSERT_EQ(chmod(target.c_str(), 0666), 0);
            ASSERT_EQ(chown(target.c_str(), c.target_owner, c.target_owner), 0);
            ASSERT_EQ(symlink(c.directory_link ? home.c_str() : target.c_str(), link.c_str()), 0);
            ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
            if (c.directory_link) s.run.argv.back() = "NODE/" + s.file_name;
            s.run.as_other_user = c.as_other_user;
            const auto before = entries(dir.path), home_before = entries(home);
            result r = run(s.run);
            ASSERT_FALSE(r.exited(126)) << "could not become the other user";
            ASSERT_FALSE(r.timed_out);
            struct stat link_st;
            ASSERT_EQ(lstat(link.c_str(), &link_st), 0);
            EXPECT_TRUE(S_ISLNK(link_st.st_mode)) << "the link was replaced";
            EXPECT_EQ(entries(dir.path), before);
            EXPECT_EQ(entries(home), home_before) << "a file was left beside the target";
            if (c.followed) {
                EXPECT_TRUE(r.exited(0)) << r.describe();
                EXPECT_EQ(read_file(target), s.new_bytes);
            } else {
                EXPECT_TRUE(r.exited(1)) << r.describe();
                EXPECT_NE(r.err.find("is not followed"), std::string::npos) << r.err;
                EXPECT_TRUE(read_file(target) == s.old_bytes) << "written through the link";
            }
        }
}

} // namespace
