// DOS names on the host: separators, case-blind lookup in a scratch
// directory, drive letters from DOS_DRIVE_X.
#include "dos_name.h"

#include "held_name.h"

#include "another_user.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DosName : public testing::Test {
protected:
    void SetUp() override
    {
        // A scratch tree:
        //   Data/Sub/Alias.Cfg   Data/Sub/ALIAS.IN
        //   exact.txt  EXACT.TXT          (twins: neither is taken)
        //   Foo  fOO
        //   upper/  file
        make_dir("Data");
        make_dir("Data/Sub");
        make_file("Data/Sub/Alias.Cfg");
        make_file("Data/Sub/ALIAS.IN");
        make_file("exact.txt");
        make_file("EXACT.TXT");
        make_file("fOO");
        make_file("Foo");
        make_dir("upper");
        make_file("file");
        make_file("Caf\xC3\xA9"); // "Café" in UTF-8
        ASSERT_EQ(symlink("Data", (root_ + "/LinkDir").c_str()), 0);
    }
    void TearDown() override
    {
        if (!old_cwd_.empty()) {
            EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        }
    }
    void make_dir(const std::string& rel)
    {
        ASSERT_EQ(mkdir((root_ + "/" + rel).c_str(), 0755), 0) << rel;
    }
    void make_file(const std::string& rel)
    {
        int fd = open((root_ + "/" + rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << rel;
        close(fd);
    }
    void enter_root()
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd_ = buf;
        ASSERT_EQ(chdir(root_.c_str()), 0);
    }
    scratch_dir scratch_{"dos_name"};
    std::string root_ = scratch_.path;
    std::string old_cwd_;
};

struct name_case {
    std::string dos;      // relative to the scratch root, DOS separators
    std::string expected; // host path relative to the scratch root
};

// Looked up with the scratch root prefixed as an absolute DOS path.
const name_case absolute_cases[] = {
    {"\\DATA\\SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg"},
    {"/data/sub/alias.cfg", "/Data/Sub/Alias.Cfg"},
    {"\\data/SUB\\alias.in", "/Data/Sub/ALIAS.IN"},
    {"\\dAtA\\sUb", "/Data/Sub"},
    {"\\DATA\\SUB\\", "/Data/Sub/"},
    {"\\\\DATA\\\\\\SUB\\\\ALIAS.CFG", "/Data/Sub/Alias.Cfg"}, // runs collapse
    {"\\exact.txt", "/exact.txt"},                             // twins: kept as given
    {"\\Exact.Txt", "/Exact.Txt"},
    {"\\foo", "/foo"},
    {"\\FILE", "/file"},
    {"\\UPPER\\NEW.CFG", "/upper/NEW.CFG"}, // missing last component as given
    {"\\New.Cfg", "/New.Cfg"},
    {"\\NoDir\\DATA\\Sub", "/NoDir/DATA/Sub"}, // after a missing one, as given
    {"\\FILE\\X", "/file/X"},                  // under a file: nothing to find
    {"\\DATA\\.\\SUB\\..\\SUB\\ALIAS.CFG", "/Data/./Sub/../Sub/Alias.Cfg"},
    {"\\LINKDIR\\sub\\alias.cfg", "/LinkDir/Sub/Alias.Cfg"}, // through a link
    {"\\CAF\x82", "/Caf\xC3\xA9"},                           // code page 437 0x82 is e acute
    {"\\caf\x90", "/caf\xC3\x89"},                           // E acute: not folded, kept as given
};

TEST_F(DosName, AbsoluteNames)
{
    for (const auto& c : absolute_cases) {
        std::string host;
        ASSERT_TRUE(dos_host_path(root_ + c.dos, host)) << c.dos;
        EXPECT_EQ(host, root_ + c.expected) << c.dos;
    }
}

const name_case relative_cases[] = {
    {"ALIAS.CFG", "ALIAS.CFG"},
    {"exact.txt", "exact.txt"},
    {"FOO", "FOO"},
    {"data\\sub\\alias.cfg", "Data/Sub/Alias.Cfg"},
    {".\\DATA", "./Data"},
    {"DATA\\SUB\\..\\..\\FILE", "Data/Sub/../../file"},
    {"UPPER\\", "upper/"},
};

TEST_F(DosName, RelativeNames)
{
    enter_root();
    for (const auto& c : relative_cases) {
        std::string host;
        ASSERT_TRUE(dos_host_path(c.dos, host)) << c.dos;
        EXPECT_EQ(host, c.expected) << c.dos;
    }
}

TEST_F(DosName, RootAlone)
{
    std::string host;
    ASSERT_TRUE(dos_host_path("\\", host));
    EXPECT_EQ(host, "/");
}

TEST_F(DosName, DriveLetter)
{
    ASSERT_EQ(setenv("DOS_DRIVE_C", (root_ + "/Data").c_str(), 1), 0);
    const name_case cases[] = {
        {"C:\\SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg"},
        {"c:\\sub\\alias.in", "/Data/Sub/ALIAS.IN"},
        {"C:SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg"}, // relative to the drive
        {"c:/Sub/NEW.CFG", "/Data/Sub/NEW.CFG"},
        {"C:", "/Data"},
        {"C:\\", "/Data/"},
    };
    for (const auto& c : cases) {
        std::string host;
        ASSERT_TRUE(dos_host_path(c.dos, host)) << c.dos;
        EXPECT_EQ(host, root_ + c.expected) << c.dos;
    }
    // A value with a trailing slash gives the same paths.
    ASSERT_EQ(setenv("DOS_DRIVE_C", (root_ + "/Data/").c_str(), 1), 0);
    std::string host;
    ASSERT_TRUE(dos_host_path("C:\\SUB\\ALIAS.CFG", host));
    EXPECT_EQ(host, root_ + "/Data/Sub/Alias.Cfg");
    unsetenv("DOS_DRIVE_C");
}

TEST_F(DosName, Refused)
{
    unsetenv("DOS_DRIVE_Q");
    ASSERT_EQ(setenv("DOS_DRIVE_R", "", 1), 0);
    const std::string refused[] = {"", "Q:\\ALIAS.CFG", "q:ALIAS.CFG", "Q:", "R:\\X"};
    for (const auto& dos : refused) {
        std::string host = "unchanged";
        errno = 0;
        EXPECT_FALSE(dos_host_path(dos, host)) << dos;
        EXPECT_EQ(errno, ENOENT) << dos;
        EXPECT_EQ(host, "unchanged") << dos;
    }
    unsetenv("DOS_DRIVE_R");

    std::string host;
    errno = 0;
    EXPECT_FALSE(dos_host_path(std::string("A\0B", 3), host));
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(DosName, NotADriveLetter)
{
    enter_root();
    const name_case cases[] = {
        {"1:X", "1:X"},
        {"AB:", "AB:"},
        {":", ":"},
    };
    for (const auto& c : cases) {
        std::string host;
        ASSERT_TRUE(dos_host_path(c.dos, host)) << c.dos;
        EXPECT_EQ(host, c.expected) << c.dos;
    }
}

TEST_F(DosName, UnreadableDirectoryKeepsName)
{
    SKIP_WITHOUT_OTHER_USER();
    // The child cannot look into "upper": the name under it stays as given.
    ASSERT_EQ(chmod((root_ + "/upper").c_str(), 0), 0);
    const std::string root = root_;
    int status = another_user::run_in_child(
        [&root] {
            std::string host;
            if (!dos_host_path(root + "/UPPER/ANY.CFG", host)) return 1;
            return host == root + "/upper/ANY.CFG" ? 0 : 2;
        },
        true);
    EXPECT_EQ(status, 0);
}

// The name held once: the directory found and the name in it, links
// resolved, "." and ".." taken as they come.
struct held_case {
    std::string dos;    // after the scratch root
    std::string path;   // the held file's path after the scratch root, or ""
    bool found;         // there when looked up
    std::string reason; // where it fails
};

TEST_F(DosName, HeldOnce)
{
    const held_case cases[] = {
        {"\\DATA\\SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg", true, ""},
        {"\\FILE", "/file", true, ""},
        {"\\UPPER\\NEW.CFG", "/upper/NEW.CFG", false, ""},
        {"\\LINKDIR\\sub\\alias.cfg", "/Data/Sub/Alias.Cfg", true, ""}, // the link resolved
        {"\\DATA\\.\\SUB\\..\\SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg", true, ""},
        {"\\LINKDIR\\..\\FILE", "/file", true, ""}, // ".." of Data, where the link led
        {"\\NoDir\\X", "", false, "No such file or directory"},
        {"\\FILE\\X", "", false, "Not a directory"},
        {"\\DATA\\SUB\\", "", false, "it is a directory"},
        {"\\DATA\\..", "", false, "it is a directory"},
    };
    // Twins, an exact spelling among them or not, are refused by name.
    const std::pair<const char*, const char*> twins[] = {
        {"\\Exact.Txt", "Exact.Txt matches more than one entry of ROOT without regard to case "
                        "(EXACT.TXT and exact.txt), so it is not used; rename or remove all but "
                        "one"},
        {"\\exact.txt", "(EXACT.TXT and exact.txt)"},
        {"\\FOO\\X", "FOO matches more than one entry of ROOT without regard to case (Foo and "
                     "fOO)"},
    };
    for (const auto& t : twins) {
        held_name place;
        std::string reason;
        EXPECT_FALSE(hold_dos_name(root_ + t.first, place, reason)) << t.first;
        std::string want = t.second;
        if (want.find("ROOT") != std::string::npos) want.replace(want.find("ROOT"), 4, root_);
        EXPECT_NE(reason.find(want), std::string::npos) << t.first << ": " << reason;
        EXPECT_TRUE(place.several) << t.first;
    }
    for (const auto& c : cases) {
        held_name place;
        std::string reason;
        const bool ok = hold_dos_name(root_ + c.dos, place, reason);
        EXPECT_EQ(ok, c.reason.empty()) << c.dos << ": " << reason;
        if (!ok) {
            EXPECT_EQ(reason, c.reason) << c.dos;
            continue;
        }
        EXPECT_EQ(held_path(place), root_ + c.path) << c.dos;
        EXPECT_EQ(place.found, c.found) << c.dos;
        EXPECT_TRUE(place.dir.valid()) << c.dos;
    }
}

// A directory that cannot be listed: a name there exactly is found
// without a listing, any other spelling fails with the reason instead of
// passing for a missing file.
TEST_F(DosName, HeldInADirectoryThatCannotBeListed)
{
    SKIP_WITHOUT_OTHER_USER();
    ASSERT_EQ(chmod((root_ + "/Data/Sub").c_str(), 0311), 0);
    const std::string root = root_;
    int status = another_user::run_in_child(
        [&root] {
            held_name place;
            std::string reason;
            if (!hold_dos_name(root + "\\DATA\\SUB\\Alias.Cfg", place, reason) || !place.found)
                return 1;
            if (hold_dos_name(root + "\\DATA\\SUB\\ALIAS.CFG", place, reason)) return 2;
            return reason == "the directory " + root +
                                 "/Data/Sub cannot be listed to look ALIAS.CFG up without "
                                 "regard to case: Permission denied"
                       ? 0
                       : 3;
        },
        true);
    EXPECT_EQ(status, 0);
}

} // namespace
