// The DOS stream modes: what opens, what is refused, and that nothing
// existing is ever touched.
#include "dos_file.h"

#include "another_user.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using another_user::run_in_child;

// "r+" on a held name, as the programs open the configuration file: the
// descriptor, or -1 with `missing` set where nothing is there.
int open_rw(const std::string& path, bool& missing)
{
    held_name place;
    std::string reason;
    unique_fd fd;
    missing = false;
    if (!hold_host_path(path, place, reason)) return -1;
    if (!open_held(place, O_RDWR, fd, reason)) {
        missing = open_missing();
        return -1;
    }
    return fd.release();
}

bool can_create(const std::string& path)
{
    held_name place;
    std::string reason;
    return hold_host_path(path, place, reason) && !place.found && can_create_held(place, reason);
}

class DosFile : public testing::Test {
protected:
    void SetUp() override
    {
        write_file(at("FILE"), "GAP\r\n");
        write_file(at("READONLY"), "GAP\r\n", 0444);
        ASSERT_EQ(chmod(at("READONLY").c_str(), 0444), 0);
        ASSERT_EQ(mkdir(at("DIR").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(at("FIFO").c_str(), 0666), 0);
        ASSERT_EQ(symlink("FILE", at("LINK").c_str()), 0);
        ASSERT_EQ(symlink("MISSING", at("DANGLING").c_str()), 0);
        ASSERT_TRUE(another_user::hand_to(dir_)) << dir_;
        ASSERT_TRUE(another_user::hand_to(at("READONLY"))) << at("READONLY");
    }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    scratch_dir scratch_{"dos_file"};
    std::string dir_ = scratch_.path;
};

struct open_case {
    const char* name;
    bool opens;
};

TEST_F(DosFile, OpenHeldRw)
{
    const open_case cases[] = {
        {"FILE", true},      {"LINK", true},  {"MISSING", false},
        {"DIR", false},      {"FIFO", false}, // and does not block
        {"DANGLING", false},
    };
    for (const auto& c : cases) {
        bool missing = false;
        int fd = open_rw(at(c.name), missing);
        EXPECT_EQ(fd >= 0, c.opens) << c.name;
        if (fd >= 0) {
            EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR) << c.name;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
            close(fd);
        }
    }
    EXPECT_EQ(access(at("MISSING").c_str(), F_OK), -1); // never creates
}

TEST_F(DosFile, OpenHeldRwRefusesReadOnly)
{
    SKIP_WITHOUT_OTHER_USER();
    const std::string path = at("READONLY");
    int status = run_in_child(
        [&path] {
            bool missing = true;
            int fd = open_rw(path, missing);
            return fd < 0 && !missing ? 0 : 1;
        },
        true);
    EXPECT_EQ(status, 0);
}

TEST_F(DosFile, OpenHeldRead)
{
    const open_case cases[] = {
        {"FILE", true}, {"READONLY", true}, {"LINK", true},      {"MISSING", false},
        {"DIR", false}, {"FIFO", false},    {"DANGLING", false},
    };
    for (const auto& c : cases) {
        held_name place;
        std::string reason;
        unique_fd fd;
        EXPECT_EQ(hold_host_path(at(c.name), place, reason) &&
                      open_held(place, O_RDONLY, fd, reason),
                  c.opens)
            << c.name;
    }
}

// A dangling link of one's own names the file that the save would make
// where it points, so that is where the test makes and removes one.
TEST_F(DosFile, CanCreateHeld)
{
    const open_case cases[] = {
        {"NEW.CFG", true}, {"FILE", false}, {"READONLY", false}, {"DIR", false},
        {"FIFO", false},   {"LINK", false}, {"DANGLING", true},  {"NODIR/NEW.CFG", false},
    };
    for (const auto& c : cases) EXPECT_EQ(can_create(at(c.name)), c.opens) << c.name;
    EXPECT_EQ(access(at("NEW.CFG").c_str(), F_OK), -1); // made and removed
    EXPECT_EQ(access(at("MISSING").c_str(), F_OK), -1);
    std::string bytes = read_file(at("FILE"));
    EXPECT_EQ(bytes, "GAP\r\n");
}

bool create(const std::string& path, std::string& reason)
{
    held_name place;
    return hold_host_path(path, place, reason) && create_held(place, reason);
}

// "a+" on a missing file: made empty, never over an existing one; a
// dangling link of one's own is followed, as "a+" follows it.
TEST_F(DosFile, CreateHeld)
{
    std::string reason;
    ASSERT_TRUE(create(at("ALIAS.IN"), reason)) << reason;
    struct stat st;
    ASSERT_EQ(stat(at("ALIAS.IN").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);

    EXPECT_FALSE(create(at("FILE"), reason));
    EXPECT_EQ(reason, "File exists");
    EXPECT_EQ(read_file(at("FILE")), "GAP\r\n"); // never emptied
    EXPECT_TRUE(create(at("DANGLING"), reason)) << reason;
    EXPECT_EQ(read_file(at("MISSING")), "");
    EXPECT_FALSE(create(at("NODIR/ALIAS.IN"), reason));
    EXPECT_EQ(reason, "No such file or directory");
}

} // namespace
