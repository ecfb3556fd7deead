// lock_config_file: where the lock is taken (the lock file, or the file
// itself where the directory takes no new file), how often the wait asks
// whether to stop, and that no descriptor is left behind.
#include "file_lock.h"

#include "another_user.h"
#include "files.h"
#include "lock_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using another_user::run_in_child;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class FileLock : public testing::Test {
protected:
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    scratch_dir scratch_{"file_lock"};
    std::string dir_ = scratch_.path;
};

TEST_F(FileLock, LockFileBesideTheFileItsNameCutToFit)
{
    const std::string long_name(250, 'N');
    for (const std::string& name : {std::string("Alias.Cfg"), long_name}) {
        SCOPED_TRACE(name.size());
        write_file(at(name), "x\r\n");
        const int before = open_descriptors();
        int dir_fd = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        config_lock lock;
        std::string reason;
        run_waits waits;
        EXPECT_EQ(lock_config_file(dir_fd, name, -1, waits, lock, reason), lock_outcome::held)
            << reason;
        EXPECT_TRUE(lock.held());
        close(dir_fd);
        std::string lock_name = lock_file::name_for(name);
        if (lock_name.size() > 255) lock_name = lock_name.substr(0, 250) + ".lock";
        EXPECT_EQ(lock_file::seen_on(at(lock_name)), F_WRLCK) << lock_name;
        EXPECT_EQ(lock_file::seen_on(at(name)), F_UNLCK) << "the file itself is locked";
        lock.release();
        EXPECT_EQ(lock_file::seen_on(at(lock_name)), F_UNLCK);
        EXPECT_EQ(open_descriptors(), before);
    }
}

// A directory that takes no new file, no lock file yet: with the file
// open for writing, the lock is on it, through the caller's open file;
// without one, nothing can be written and there is nothing to lock.
TEST_F(FileLock, DirectoryThatTakesNoNewFile)
{
    SKIP_WITHOUT_OTHER_USER();
    ASSERT_TRUE(another_user::hand_to(dir_));
    write_file(at("alias.cfg"), "x\r\n");
    ASSERT_EQ(chmod(at("alias.cfg").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    const std::string dir = dir_, file = at("alias.cfg");
    int status = run_in_child(
        [&] {
            int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            int file_fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
            if (dir_fd < 0 || file_fd < 0) return 10;
            config_lock lock;
            std::string reason;
            run_waits waits;
            if (lock_config_file(dir_fd, "alias.cfg", file_fd, waits, lock, reason) !=
                    lock_outcome::held ||
                !lock.held() || !lock.on_the_file())
                return 11;
            // Held by the caller's open file, so the rewrite through it is
            // no other descriptor's I/O on a locked file.
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            if (fcntl(file_fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK) return 12;
            if (lock_file::seen_on(file) != F_WRLCK) return 13;
            lock.release();
            if (lock_file::seen_on(file) != F_UNLCK) return 14;
            if (lock_config_file(dir_fd, "new.cfg", -1, waits, lock, reason) !=
                    lock_outcome::nothing_to_lock ||
                lock.held())
                return 15;
            return access((dir + "/.alias.cfg.lock").c_str(), F_OK) == 0 ? 16 : 0;
        },
        true);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
}

// A run that finds no lock file and may make none locks the file itself;
// one that may make it meanwhile does so.  Neither may hold its lock while
// the other does: the maker waits for the file's lock to go, and the one
// on the file, once it has its lock, goes over to the lock file it finds.
TEST_F(FileLock, LockOnTheFileAndANewLockFileNeverOverlap)
{
    SKIP_WITHOUT_OTHER_USER();
    ASSERT_TRUE(another_user::hand_to(dir_));
    const std::string dir = dir_, file = at("alias.cfg"), lock_path = at(".alias.cfg.lock");
    write_file(file, "x\r\n");
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int file_fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    ASSERT_GE(file_fd, 0);

    // The maker, while another run holds the file itself: with the file
    // open already, or not yet (a save opens it only under the lock).
    for (const int maker_fd : {file_fd, -1}) {
        SCOPED_TRACE(maker_fd < 0 ? "the file not open yet" : "the file open");
        {
            lock_file::held on_file(dir, "alias.cfg", true);
            ASSERT_GE(on_file.fd, 0);
            static steady_clock::time_point give_up;
            give_up = steady_clock::now() + milliseconds(300);
            config_lock lock;
            std::string reason;
            run_waits waits([] { return steady_clock::now() >= give_up; });
            EXPECT_EQ(lock_config_file(dir_fd, "alias.cfg", maker_fd, waits, lock, reason),
                      lock_outcome::stopped);
            EXPECT_FALSE(lock.held());
        }
        ASSERT_EQ(unlink(lock_path.c_str()), 0);
    }

    // The run on the file itself, in a directory that takes no new file of
    // its user's; another run makes the lock file and holds it a while.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    auto on_file = std::make_unique<lock_file::held>(dir, "alias.cfg", true);
    ASSERT_GE(on_file->fd, 0);
    std::unique_ptr<lock_file::held> maker;
    std::thread other([&] {
        std::this_thread::sleep_for(milliseconds(300));
        chmod(dir.c_str(), 0755);
        maker = std::make_unique<lock_file::held>(dir, "alias.cfg");
        chmod(lock_path.c_str(), 0666);
        chmod(dir.c_str(), 0555);
        on_file.reset();
        std::this_thread::sleep_for(milliseconds(300));
        maker.reset();
    });
    int status = run_in_child(
        [&] {
            int child_file_fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
            if (child_file_fd < 0) return 10;
            const auto began = steady_clock::now();
            config_lock lock;
            std::string reason;
            run_waits waits;
            if (lock_config_file(dir_fd, "alias.cfg", child_file_fd, waits, lock, reason) !=
                lock_outcome::held)
                return 11;
            if (steady_clock::now() - began < milliseconds(550)) return 12; // the maker's turn
            if (lock_file::seen_on(lock_path) != F_WRLCK) return 13;
            return lock_file::seen_on(file) == F_UNLCK ? 0 : 14;
        },
        true);
    other.join();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    close(file_fd);
    close(dir_fd);
}

// While another program holds the lock, `stop` is asked at least every
// 50 ms, and true ends the wait at once; it is asked before the first try
// too, so that an end asked for just before the wait is not missed.
TEST_F(FileLock, StopIsAskedThroughoutTheWait)
{
    write_file(at("alias.cfg"), "x\r\n");
    int dir_fd = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    static std::vector<steady_clock::time_point> asked;
    static steady_clock::time_point stop_at;
    auto stop = [] {
        asked.push_back(steady_clock::now());
        return asked.back() >= stop_at;
    };
    {
        lock_file::held other(dir_, "alias.cfg");
        ASSERT_GE(other.fd, 0);
        asked.clear();
        const auto began = steady_clock::now();
        stop_at = began + milliseconds(300);
        config_lock lock;
        std::string reason;
        run_waits waits(stop);
        EXPECT_EQ(lock_config_file(dir_fd, "alias.cfg", -1, waits, lock, reason),
                  lock_outcome::stopped);
        EXPECT_FALSE(lock.held());
        EXPECT_LT(steady_clock::now() - began, milliseconds(400));
        ASSERT_GE(asked.size(), 6u);
        for (std::size_t i = 1; i < asked.size(); ++i)
            EXPECT_LE(asked[i] - asked[i - 1], milliseconds(50)) << "between asks " << i;
    }
    asked.clear();
    stop_at = steady_clock::now();
    config_lock lock;
    std::string reason;
    run_waits waits(stop);
    EXPECT_EQ(lock_config_file(dir_fd, "alias.cfg", -1, waits, lock, reason),
              lock_outcome::stopped);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock_file::seen_on(at(".alias.cfg.lock")), F_UNLCK);
    close(dir_fd);
}

// Whether another user than this one and root could replace the lock file
// held, by its directory's owner and mode: the look before the new file
// goes in place is made there alone, and costs nothing elsewhere.
TEST_F(FileLock, LockFileReplaceableWhereAnotherUserMayWriteTheDirectory)
{
    write_file(at("alias.cfg"), "x\r\n");
    int dir_fd = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    config_lock lock;
    std::string reason;
    run_waits waits;
    ASSERT_EQ(lock_config_file(dir_fd, "alias.cfg", -1, waits, lock, reason), lock_outcome::held)
        << reason;
    const uid_t me = geteuid(), other = me == 0 ? another_user::uid : 0;
    struct dir_case {
        const char* what;
        uid_t owner;
        mode_t mode;
        bool replaceable;
    };
    const dir_case cases[] = {
        {"this user's, closed to others", me, 0755, false},
        {"root's, closed to others", 0, 0755, false},
        {"this user's, open to the group", me, 0775, true},
        {"this user's, open to all", me, 0777, true},
        {"sticky, open to all, the lock file this user's", me, 01777, false},
        {"root's, sticky, open to all", 0, 01777, false},
        {"another user's", other == 0 ? 4242 : other, 0755, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat dir {};
        dir.st_uid = c.owner;
        dir.st_mode = S_IFDIR | c.mode;
        EXPECT_EQ(lock.replaceable_in(dir), c.replaceable);
    }
    close(dir_fd);
}

} // namespace
