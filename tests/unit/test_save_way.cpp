// How a configuration file is written: the file systems that are rewritten
// in place, the export table of the kernel's NFS server, and the rewrite in
// place under the lock on the file itself.  No file system here says it is
// NFS, so the directory is taken for one through
// update_hooks::taken_for_network; what the NFS and CIFS clients then do
// with the rewrite (the server's current file read under the lock, no silly
// rename) shows only on the real kernels' clients, in the virtual
// machines' stage.
#include "config_update.h"
#include "file_lock.h"
#include "save_way.h"

#include "files.h"
#include "held_name.h"
#include "lock_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(SaveWay, NetworkFileSystemsByMagicNumber)
{
    const struct {
        long f_type;
        const char* kind;
    } cases[] = {
        {0x6969, "NFS"},
        {0x517B, "SMB"},
        {static_cast<long>(0xFE534D42UL), "SMB"},
        {static_cast<long>(0xFF534D42UL), "CIFS"},
        {static_cast<long>(static_cast<int>(0xFF534D42UL)), "CIFS"}, // sign-extended
        {0xEF53, nullptr},                                           // ext4
        {0x01021994, nullptr},                                       // tmpfs
        {0x65735546, nullptr},                                       // FUSE, sshfs among them
    };
    for (const auto& c : cases) {
        const char* got = network_file_system(c.f_type);
        if (c.kind == nullptr)
            EXPECT_EQ(got, nullptr) << std::hex << c.f_type;
        else
            EXPECT_STREQ(got, c.kind) << std::hex << c.f_type;
    }
}

// An exported directory, and any below it on its file system; not another
// directory of the same file system beside it.
TEST(SaveWay, ExportTableMatchesByDirectory)
{
    scratch_dir scratch("save_way");
    const std::string spaced = scratch.path + "/bbs files";
    for (const std::string& dir : {spaced, spaced + "/node1", scratch.path + "/other"})
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    const std::string escaped = scratch.path + "/bbs\\040files";
    const struct {
        std::string table;
        std::string dir;
        bool exported;
    } cases[] = {
        {"# Version 1.1\n# Path Client(Flags) # IPs\n" + escaped + "\t*(rw,root_squash)\n", spaced,
         true},
        {escaped + "\t192.168.1.0/24(rw,sync,wdelay,hide,no_subtree_check)\n", spaced + "/node1",
         true},
        {escaped + "\t*(rw)\n", scratch.path + "/other", false},
        {escaped + "\t*(rw)\n", scratch.path, false},
        {"/no/such/export\t*(rw)\n", spaced, false},
        {"# " + escaped + "\t*(rw)\n", spaced, false}, // a comment
        {"", spaced, false},
    };
    for (const auto& c : cases) {
        const int dir_fd = open(c.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0) << c.dir;
        EXPECT_EQ(exported_by_nfsd(c.table, dir_fd), c.exported) << c.table << "for " << c.dir;
        close(dir_fd);
    }
}

// Whether another process finds the byte of the file itself locked that the
// rewrite in place locks (far past the end).
bool far_byte_locked_elsewhere(const std::string& path)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000000;
        probe.l_len = 1;
        _exit(fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `path` updated through `merge`, its directory taken for one on NFS.
update_result update_in_place(const std::string& path, const config_merge& merge)
{
    held_name place;
    std::string reason;
    if (!hold_host_path(path, place, reason)) {
        ADD_FAILURE() << reason;
        return {};
    }
    update_hooks hooks;
    hooks.taken_for_network = "NFS";
    return update_config_file(place, merge, hooks);
}

TEST(SaveWay, InPlaceKeepsTheFileAndLocksItWhileItIsRead)
{
    scratch_dir scratch("save_way");
    const std::string path = scratch.path + "/alias.cfg";
    write_file(path, "old line 1\r\nold line 2 that is longer than the new one\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    bool locked_while_read = false;
    const update_result result =
        update_in_place(path, [&](int current, std::string& bytes, std::string&) {
            locked_while_read = current >= 0 && far_byte_locked_elsewhere(path);
            bytes = "new\r\n";
            return merge_end::merged;
        });
    ASSERT_EQ(result.end, update_end::written) << result.reason;
    EXPECT_TRUE(locked_while_read);
    EXPECT_FALSE(far_byte_locked_elsewhere(path)) << "given up on return";
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten, not renamed over";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(path), "new\r\n");
    EXPECT_EQ(entries(scratch.path), std::vector<std::string>{"alias.cfg"});
}

// The caller hears that the lock is granted before the file's own lock is
// awaited under it, which another run may hold a while (setup sends
// nothing to the terminal from then on).
TEST(SaveWay, InPlaceTellsTheLockGrantedBeforeTheFileItselfIsAwaited)
{
    scratch_dir scratch("save_way");
    static std::string path;
    path = scratch.path + "/alias.cfg";
    write_file(path, "old\r\n");
    write_file(scratch.path + "/.alias.cfg.lock", ""); // not this run's: no wait for its maker
    auto on_file = std::make_unique<lock_file::held>(scratch.path, "alias.cfg", true);
    ASSERT_GE(on_file->fd, 0);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        on_file.reset();
    });
    static int granted; // 1: told while the file was still held, 2: after
    granted = 0;
    held_name place;
    std::string reason;
    ASSERT_TRUE(hold_host_path(path, place, reason)) << reason;
    update_hooks hooks;
    hooks.taken_for_network = "NFS";
    hooks.granted = [] { granted = far_byte_locked_elsewhere(path) ? 1 : 2; };
    const update_result result = update_config_file(
        place,
        [](int, std::string& bytes, std::string&) {
            bytes = "new\r\n";
            return merge_end::merged;
        },
        hooks);
    other.join();
    ASSERT_EQ(result.end, update_end::written) << result.reason;
    EXPECT_EQ(granted, 1);
}

// The lock on the file itself is one of the run's waits: after the lock
// file's lock, held elsewhere 9.5 s, it has what is left of the 10 s, not
// a wait of its own.
TEST(SaveWay, InPlaceTheFileItselfWithinTheRunsTenSeconds)
{
    scratch_dir scratch("save_way");
    const std::string path = scratch.path + "/alias.cfg";
    write_file(path, "old\r\n");
    auto lock = std::make_unique<lock_file::held>(scratch.path, "alias.cfg");
    lock_file::held on_file(scratch.path, "alias.cfg", true);
    ASSERT_GE(lock->fd, 0);
    ASSERT_GE(on_file.fd, 0);
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(9500));
        lock.reset();
    });
    const update_result result = update_in_place(path, [](int, std::string& bytes, std::string&) {
        bytes = "new\r\n";
        return merge_end::merged;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    other.join();
    EXPECT_EQ(result.end, update_end::cannot_lock) << result.reason;
    EXPECT_NE(result.reason.find("another program holds the lock"), std::string::npos)
        << result.reason;
    EXPECT_LT(took, std::chrono::milliseconds(11500)) << "the file's own lock waited 10 s more";
    EXPECT_EQ(read_file(path), "old\r\n");
}

// A lock held past the wait on a share may be a machine's that stopped:
// the refusal's note says what keeps such a lock and what frees it.
TEST(SaveWay, LockHeldPastTheWaitOnAShareNamesAMachineThatStopped)
{
    scratch_dir scratch("save_way");
    const std::string path = scratch.path + "/alias.cfg";
    write_file(path, "old\r\n");
    lock_file::held other(scratch.path, "alias.cfg");
    ASSERT_GE(other.fd, 0);
    const update_result result = update_in_place(path, [](int, std::string& bytes, std::string&) {
        bytes = "new\r\n";
        return merge_end::merged;
    });
    EXPECT_EQ(result.end, update_end::cannot_lock) << result.reason;
    // A lock held elsewhere is no server gone away, though both answer EAGAIN.
    EXPECT_FALSE(result.server_gone) << result.reason;
    EXPECT_NE(result.reason.find("another program holds the lock"), std::string::npos)
        << result.reason;
    EXPECT_EQ(result.note, stopped_holder_fact("NFS"));
    EXPECT_NE(result.note.find("a machine that stopped"), std::string::npos) << result.note;
    EXPECT_NE(result.note.find("comes back or the server's lock manager drops it"),
              std::string::npos)
        << result.note;
    EXPECT_EQ(read_file(path), "old\r\n");
}

// One save of `bytes` over `path`, rewritten in place.
void save_in_place(const std::string& path, const std::string& bytes)
{
    const update_result result = update_in_place(path, [&](int, std::string& out, std::string&) {
        out = bytes;
        return merge_end::merged;
    });
    ASSERT_EQ(result.end, update_end::written) << result.reason;
    EXPECT_EQ(read_file(path), bytes);
}

// What another client may read while a save rewrites in place: it takes
// the size at its open and the bytes later, so a file that grows is made
// that long first (the old lines, then zeros, which nothing reads) and is
// given its new bytes only after a pause; one that shrinks is cut last.
// Each state a reader sees here is one of those, and the grown one is
// seen.
TEST(SaveWay, InPlaceGrowsTheFileBeforeItsNewBytes)
{
    const std::string old_bytes = "GAP\r\nC:\\OLD\r\n";
    const std::string longer = "GAP\r\nD:\\LONGER\r\n";
    const struct {
        std::string bytes;
        std::vector<std::string> states; // besides the old and the new
        bool grown_seen;
    } cases[] = {
        {longer, {old_bytes + std::string(longer.size() - old_bytes.size(), '\0')}, true},
        {"PCB\r\nD:\r\n", {"PCB\r\nD:\r\nLD\r\n"}, false},
    };
    for (const auto& c : cases) {
        std::set<std::string> seen;
        // A reader kept off the processor for the whole pause (a loaded
        // machine) sees only the old file and the new: tried again then.
        const int tries_allowed = c.grown_seen ? 5 : 1;
        for (int tries = 0; tries < tries_allowed && seen.count(c.states[0]) == 0; ++tries) {
            scratch_dir scratch("save_way");
            const std::string path = scratch.path + "/alias.cfg";
            write_file(path, old_bytes);
            std::atomic<bool> done{false};
            std::thread reader([&] {
                while (!done) seen.insert(read_file(path));
            });
            save_in_place(path, c.bytes);
            done = true;
            reader.join();
            seen.erase(old_bytes);
            seen.erase(c.bytes);
        }
        for (const auto& state : seen)
            EXPECT_NE(std::find(c.states.begin(), c.states.end(), state), c.states.end())
                << "a state between the old file and the new: " << testing::PrintToString(state);
        if (c.grown_seen) {
            EXPECT_EQ(seen.count(c.states[0]), 1u) << "not grown first";
        }
    }
}

long long nanoseconds(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) ADD_FAILURE() << "stat " << path;
    return st;
}

// Another NFS client drops its cached pages only when the modification
// time moves: each rewrite in place stamps it from the fine clock, past
// the old one even where that is ahead of this clock, so that two saves
// within one tick of the kernel's coarse clock still differ.
TEST(SaveWay, InPlaceMovesTheModificationTimeOnEverySave)
{
    scratch_dir scratch("save_way");
    const std::string path = scratch.path + "/alias.cfg";
    write_file(path, "old\r\n");

    // By the fine clock, in quick succession.
    timespec start{};
    clock_gettime(CLOCK_REALTIME, &start);
    const long long first_before = nanoseconds(stat_of(path).st_mtim);
    save_in_place(path, "new one\r\n");
    const long long first = nanoseconds(stat_of(path).st_mtim);
    save_in_place(path, "new two!\r\n");
    const long long second = nanoseconds(stat_of(path).st_mtim);
    timespec end{};
    clock_gettime(CLOCK_REALTIME, &end);
    EXPECT_GT(first, first_before);
    EXPECT_GE(first, nanoseconds(start)) << "stamped by the coarse clock, behind the fine one";
    EXPECT_GT(second, first);
    EXPECT_LE(second, nanoseconds(end));

    // The old time ahead of this clock (a server's clock, a time set by
    // hand): one nanosecond past it each time; the access time stays.
    const long long hour = 3600LL * 1000000000LL;
    const timespec ahead[2] = {{end.tv_sec + 7200, 5}, {end.tv_sec + 3600, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ahead, 0), 0);
    read_file(path);
    const bool read_keeps_atime = nanoseconds(stat_of(path).st_atim) == nanoseconds(ahead[0]);
    save_in_place(path, "new three\r\n");
    EXPECT_EQ(nanoseconds(stat_of(path).st_mtim), nanoseconds(ahead[1]) + 1);
    save_in_place(path, "new\r\n");
    const struct stat last = stat_of(path);
    EXPECT_EQ(nanoseconds(last.st_mtim), nanoseconds(ahead[1]) + 2);
    EXPECT_GT(nanoseconds(last.st_mtim), nanoseconds(end) + hour);
    if (read_keeps_atime) {
        EXPECT_EQ(nanoseconds(last.st_atim), nanoseconds(ahead[0]));
    }
}

} // namespace
