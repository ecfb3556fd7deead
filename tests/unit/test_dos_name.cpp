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
    void check(const held_case& c, const std::string& dos, bool as_the_door = false)
    {
        held_name place;
        std::string reason;
        const bool ok =
            as_the_door ? hold_door_name(dos, place, reason) : hold_dos_name(dos, place, reason);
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

// What DOS makes of one part of a name, as DOSBox showed it: the name cut
// to 8 characters and the extension to 3, a dot at the end dropped; what
// a DOS name cannot hold names nothing.
TEST(DosTake, EachPartAsDosTakesIt)
{
    struct taken {
        std::string part;
        dos_take take;
        std::string as; // same, changed: what DOS takes; nothing: why
    };
    const taken cases[] = {
        {"UUCP", dos_take::same, "UUCP"},
        {"ALIAS.CFG", dos_take::same, "ALIAS.CFG"},
        {"UUCP.D", dos_take::same, "UUCP.D"},
        {"ABCDEFGH.TXT", dos_take::same, "ABCDEFGH.TXT"},
        {".", dos_take::same, "."},
        {"..", dos_take::same, ".."},
        {"X'Y~1!#$%&()-@^_`{}", dos_take::changed, "X'Y~1!#$"}, // allowed, but long
        {"CAF\x82", dos_take::same, "CAF\x82"},                 // code page 437 letters
        {"ALIASFILESDIR", dos_take::changed, "ALIASFIL"},
        {"UUCP.DIRS", dos_take::changed, "UUCP.DIR"},
        {"ABCDEFGHI.TEXT", dos_take::changed, "ABCDEFGH.TEX"},
        {"UUCP.", dos_take::changed, "UUCP"},
        {"ALIASFILESDIR.", dos_take::changed, "ALIASFIL"},
        {"MY DIR", dos_take::nothing, "it holds a space"},
        {"UUCP ", dos_take::nothing, "it holds a space"},
        {"A.B.C", dos_take::nothing, "it holds a second dot"},
        {"UUCP..", dos_take::nothing, "it holds a second dot"},
        {"...", dos_take::nothing, "it holds a second dot"},
        {".PROFILE", dos_take::nothing, "it has nothing before its dot"},
        {"A+B", dos_take::nothing, "it holds the character +"},
        {"A,B", dos_take::nothing, "it holds the character ,"},
        {"A;B", dos_take::nothing, "it holds the character ;"},
        {"A=B", dos_take::nothing, "it holds the character ="},
        {"A[B]", dos_take::nothing, "it holds the character ["},
        {"A*", dos_take::nothing, "it holds the character *"},
        {"A?", dos_take::nothing, "it holds the character ?"},
        {"A|B", dos_take::nothing, "it holds the character |"},
        {"A<B>", dos_take::nothing, "it holds the character <"},
        {"A\"B", dos_take::nothing, "it holds the character \""},
        {"C:D", dos_take::nothing, "it holds the character :"},
        {"A\tB", dos_take::nothing, "it holds a control character"},
        {"A\x7F", dos_take::nothing, "it holds a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        const dos_part p = dos_take_part(c.part);
        EXPECT_EQ(p.take, c.take);
        EXPECT_EQ(c.take == dos_take::nothing ? p.why : p.taken, c.as);
    }
    EXPECT_EQ(dos_take_part("ALIASFILESDIR").why, "is longer than a DOS name");
    EXPECT_EQ(dos_take_part("UUCP.").why, "ends in a dot");

    // The parts of a whole name, after its drive letter.
    const auto parts = dos_parts_taken("c:\\PCB/ALIASFILESDIR\\\\MY DIR\\");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].first, "PCB");
    EXPECT_EQ(parts[1].second.taken, "ALIASFIL");
    EXPECT_EQ(parts[2].second.take, dos_take::nothing);
    EXPECT_EQ(dos_parts_taken("C:").size(), 0u);
    EXPECT_TRUE(dos_name_from_host_root("\\PCB"));
    EXPECT_TRUE(dos_name_from_host_root("/srv"));
    EXPECT_FALSE(dos_name_from_host_root("C:\\PCB"));
    EXPECT_FALSE(dos_name_from_host_root("UUCP"));
    for (const char* device : {"NUL", "con", "PRN.CFG", "Aux.x", "COM1", "LPT3", "CLOCK$"})
        EXPECT_TRUE(dos_device_name(device)) << device;
    for (const char* file : {"NULL", "CON1", "COM5", "LPT4", "ALIAS.CFG", "X.NUL"})
        EXPECT_FALSE(dos_device_name(file)) << file;
}

// Looked up as the door takes the name: each typed part as DOS takes it,
// then matched without regard to case; the drive's directory and links
// are host paths, as they stand.  So the long directory alone is not
// found, beside its short twin the twin is, and a file to be made is made
// under DOS's name.
TEST_F(HeldLookUp, AsTheDoorTakesIt)
{
    make_dir("pcb");
    make_dir("pcb/aliasfilesdir");
    make_file("pcb/aliasfilesdir/ALIAS.IN");
    make_dir("pcb/uucp.dirs");
    make_dir("pcb/Uucp.Dir");
    make_file("pcb/Uucp.Dir/alias.in");
    make_dir("pcb/my dir");
    make_file("pcb/my dir/ALIAS.IN");
    make_dir("Long Host Name");
    ASSERT_EQ(symlink("uucp.dirs", (root_ + "/pcb/link").c_str()), 0);
    ASSERT_EQ(setenv("DOS_DRIVE_C", (root_ + "/Long Host Name/../pcb").c_str(), 1), 0);
    const held_case cases[] = {
        {"C:\\ALIASFILESDIR\\ALIAS.IN", "/pcb/ALIASFIL/ALIAS.IN", false,
         "No such file or directory"},
        {"C:\\uucp.dirs\\alias.in", "/pcb/Uucp.Dir/alias.in", true, ""},
        {"C:\\UUCP.DIRS\\ALIAS.OUT", "/pcb/Uucp.Dir/ALIAS.OUT", false, ""},
        {"C:\\LONGFILENAME.TEXT", "/pcb/LONGFILE.TEX", false, ""}, // made as DOS makes it
        {"C:\\UUCP.\\ALIAS.IN", "/pcb/UUCP/ALIAS.IN", false, "No such file or directory"},
        {"C:\\MY DIR\\ALIAS.IN", "/pcb/MY DIR/ALIAS.IN", false,
         "MY DIR cannot be a DOS name (it holds a space)"},
        {"C:\\A.B.C", "/pcb/A.B.C", false, "A.B.C cannot be a DOS name (it holds a second dot)"},
        {"C:\\LINK\\ALIAS.IN", "/pcb/uucp.dirs/ALIAS.IN", false, ""}, // its target as it stands
        {"C:\\LINK\\..\\UUCP.DIRS\\ALIAS.IN", "/pcb/Uucp.Dir/alias.in", true, ""},
    };
    for (const auto& c : cases) check(c, c.dos, true);
    unsetenv("DOS_DRIVE_C");
    enter_root();
    check({"pcb\\aliasfilesdir\\alias.in", "/pcb/aliasfil/alias.in", false,
           "No such file or directory"},
          "pcb\\aliasfilesdir\\alias.in", true);
    check({"PCB\\UUCP.DIRS\\ALIAS.IN", "/pcb/Uucp.Dir/alias.in", true, ""},
          "PCB\\UUCP.DIRS\\ALIAS.IN", true);
    // From the host's root: a host path, each part matched as typed.
    check({"", "/pcb/aliasfilesdir/ALIAS.IN", true, ""}, root_ + "/PCB/ALIASFILESDIR/ALIAS.IN",
          true);
    check({"", "/pcb/my dir/ALIAS.IN", true, ""}, root_ + "\\PCB\\MY DIR\\ALIAS.IN", true);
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
