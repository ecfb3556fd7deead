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

// A DOS name looked up once: the held file's path (links resolved, "."
// and ".." taken as they come), whether it was there, or the reason it
// fails with the path the look-up reached.
struct held_case {
    std::string dos;    // after the scratch root (absolute) or as typed (relative)
    std::string path;   // the held path after the scratch root, or the path reached
    bool found;         // there when looked up
    std::string reason; // where it fails (a part of the reason)
};

class HeldLookUp : public DosName {
protected:
    void check(const held_case& c, const std::string& dos)
    {
        held_name place;
        std::string reason;
        const bool ok = hold_dos_name(dos, place, reason);
        EXPECT_EQ(ok, c.reason.empty()) << c.dos << ": " << reason;
        EXPECT_EQ(held_path(place), root_ + c.path) << c.dos;
        if (!ok) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.dos << ": " << reason;
            return;
        }
        EXPECT_EQ(place.found, c.found) << c.dos;
        EXPECT_TRUE(place.dir.valid()) << c.dos;
    }
};

const char* const twins_reason = "matches more than one entry of";

TEST_F(HeldLookUp, AbsoluteNames)
{
    const held_case cases[] = {
        {"\\DATA\\SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg", true, ""},
        {"/data/sub/alias.cfg", "/Data/Sub/Alias.Cfg", true, ""},
        {"\\data/SUB\\alias.in", "/Data/Sub/ALIAS.IN", true, ""},
        {"\\dAtA\\sUb", "/Data/Sub", true, ""},
        {"\\\\DATA\\\\\\SUB\\\\ALIAS.CFG", "/Data/Sub/Alias.Cfg", true, ""}, // runs collapse
        {"\\FILE", "/file", true, ""},
        {"\\UPPER\\NEW.CFG", "/upper/NEW.CFG", false, ""}, // missing last part as given
        {"\\New.Cfg", "/New.Cfg", false, ""},
        {"\\DATA\\.\\SUB\\..\\SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg", true, ""},
        {"\\LINKDIR\\sub\\alias.cfg", "/Data/Sub/Alias.Cfg", true, ""}, // the link resolved
        {"\\LINKDIR\\..\\FILE", "/file", true, ""}, // ".." of Data, where the link led
        {"\\CAF\x82", "/Caf\xC3\xA9", true, ""},    // code page 437 0x82 is e acute
        {"\\caf\x90", "/caf\xC3\x89", false, ""},   // E acute: not folded, kept as given
        // Failures: the path as far as it was found, the rest as given.
        {"\\NoDir\\DATA\\Sub", "/NoDir/DATA/Sub", false, "No such file or directory"},
        {"\\FILE\\X", "/file/X", false, "Not a directory"},
        {"\\DATA\\SUB\\", "/Data/Sub", false, "it is a directory"},
        {"\\DATA\\..", "", false, "it is a directory"},
        // Twins, an exact spelling among them or not, are refused by name.
        {"\\Exact.Txt", "/Exact.Txt", false,
         "Exact.Txt matches more than one entry of ROOT without regard to case (EXACT.TXT and "
         "exact.txt), so it is not used; rename or remove all but one"},
        {"\\exact.txt", "/exact.txt", false, "(EXACT.TXT and exact.txt)"},
        {"\\FOO\\X", "/FOO/X", false,
         "FOO matches more than one entry of ROOT without regard to case (Foo and fOO)"},
    };
    for (held_case c : cases) {
        const std::size_t at = c.reason.find("ROOT");
        if (at != std::string::npos) c.reason.replace(at, 4, root_);
        check(c, root_ + c.dos);
    }
    held_name place;
    std::string reason;
    EXPECT_FALSE(hold_dos_name(root_ + "\\exact.txt", place, reason));
    EXPECT_TRUE(place.several);
    EXPECT_FALSE(hold_dos_name(root_ + "\\NoDir\\X", place, reason));
    EXPECT_FALSE(place.several);
}

TEST_F(HeldLookUp, RelativeNames)
{
    enter_root();
    const held_case cases[] = {
        {"ALIAS.CFG", "/ALIAS.CFG", false, ""},
        {"file", "/file", true, ""},
        {"data\\sub\\alias.cfg", "/Data/Sub/Alias.Cfg", true, ""},
        {".\\DATA\\SUB\\ALIAS.IN", "/Data/Sub/ALIAS.IN", true, ""},
        {"DATA\\SUB\\..\\..\\FILE", "/file", true, ""},
        {"FOO", "/FOO", false, twins_reason},
        {"UPPER\\", "/upper", false, "it is a directory"},
        {"1:X", "/1:X", false, ""}, // no drive letter: a name like any other
        {"AB:", "/AB:", false, ""},
    };
    for (const auto& c : cases) check(c, c.dos);
}

TEST_F(HeldLookUp, RootAlone)
{
    held_name place;
    std::string reason;
    EXPECT_FALSE(hold_dos_name("\\", place, reason));
    EXPECT_EQ(reason, "it is a directory");
    EXPECT_EQ(held_path(place), "/");
}

TEST_F(HeldLookUp, DriveLetter)
{
    ASSERT_EQ(setenv("DOS_DRIVE_C", (root_ + "/Data").c_str(), 1), 0);
    const held_case cases[] = {
        {"C:\\SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg", true, ""},
        {"c:\\sub\\alias.in", "/Data/Sub/ALIAS.IN", true, ""},
        {"C:SUB\\ALIAS.CFG", "/Data/Sub/Alias.Cfg", true, ""}, // relative to the drive
        {"c:/Sub/NEW.CFG", "/Data/Sub/NEW.CFG", false, ""},
        {"C:", "/Data", false, "it is a directory"},
        {"C:\\", "/Data", false, "it is a directory"},
    };
    for (const auto& c : cases) check(c, c.dos);
    // A value with a trailing slash gives the same file; the value is a
    // host path, matched as it stands.
    ASSERT_EQ(setenv("DOS_DRIVE_C", (root_ + "/Data/").c_str(), 1), 0);
    check(cases[0], cases[0].dos);
    ASSERT_EQ(setenv("DOS_DRIVE_C", (root_ + "/DATA").c_str(), 1), 0);
    check({"C:\\SUB\\ALIAS.CFG", "/DATA/SUB/ALIAS.CFG", false, "No such file or directory"},
          "C:\\SUB\\ALIAS.CFG");
    unsetenv("DOS_DRIVE_C");
}

TEST_F(HeldLookUp, Refused)
{
    unsetenv("DOS_DRIVE_Q");
    ASSERT_EQ(setenv("DOS_DRIVE_R", "", 1), 0);
    for (const std::string dos : {"", "Q:\\ALIAS.CFG", "q:ALIAS.CFG", "Q:", "R:\\X"}) {
        held_name place;
        std::string reason;
        EXPECT_FALSE(hold_dos_name(dos, place, reason)) << dos;
        EXPECT_EQ(reason, "No such file or directory") << dos;
        EXPECT_EQ(held_path(place), "") << dos; // it began nowhere
    }
    unsetenv("DOS_DRIVE_R");
    held_name place;
    std::string reason;
    EXPECT_FALSE(hold_dos_name(std::string("A\0B", 3), place, reason));
    EXPECT_EQ(reason, "Invalid argument");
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
