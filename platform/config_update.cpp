#include "config_update.h"

#include "atomic_file.h"
#include "file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name still gives the file that was opened (or still none): nothing
// was renamed over it between the opening and the lock.
bool still_the_target(const held_name& place, const replace_target& target)
{
    struct stat now;
    if (fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !target.file.valid();
    return target.file.valid() && now.st_dev == target.st.st_dev && now.st_ino == target.st.st_ino;
}

// A file that keeps changing under the lock is written by a program that
// takes no lock; it is given up on after this many tries.
constexpr int max_openings = 5;

} // namespace

update_result update_config_file(held_name& place, const config_merge& merge, bool (*stop)())
{
    update_result result;
    replace_target target;
    config_lock lock;
    for (int opening = 1;; ++opening) {
        if (!open_target(place, target, result.reason)) {
            result.end = update_end::cannot_open;
            return result;
        }
        std::string why;
        const int writable =
            target.file.valid() && target.write_error == 0 ? target.file.get() : -1;
        const lock_outcome outcome =
            lock_config_file(place.dir.get(), place.name, writable, stop, lock, why);
        if (outcome == lock_outcome::stopped) {
            result.end = update_end::stopped;
            return result;
        }
        if (outcome == lock_outcome::no_locking)
            result.note = lock_sentence(outcome, place.dir_path, why);
        else if (outcome != lock_outcome::held) {
            result.end = update_end::cannot_lock;
            result.reason = lock_sentence(outcome, place.dir_path, why);
            return result;
        }
        const std::string opened = place.name;
        if (!look_up_again(place, result.reason)) {
            result.end = update_end::cannot_open;
            return result;
        }
        if (place.name == opened && still_the_target(place, target)) break;
        // Without a lock nothing keeps the file as it is: it is taken as
        // the last opening found it.
        if (place.name == opened && !lock.held()) break;
        // Replaced while the lock was awaited (by its holder, most often):
        // opened again under the lock, which keeps it as it is now.
        if (!open_target(place, target, result.reason)) {
            result.end = update_end::cannot_open;
            return result;
        }
        if (still_the_target(place, target)) break;
        lock.release();
        if (opening == max_openings) {
            result.end = update_end::cannot_open;
            result.reason = "it was replaced again each time it was opened";
            return result;
        }
    }
    std::string bytes;
    if (target.file.valid() && lseek(target.file.get(), 0, SEEK_SET) != 0) {
        result.reason = std::strerror(errno);
        return result;
    }
    if (!merge(target.file.valid() ? target.file.get() : -1, bytes, result.reason)) {
        result.end = update_end::refused;
        return result;
    }
    switch (replace_file(place, target, bytes, stop, result.reason, result.signal)) {
    case replace_end::done:
        result.end = update_end::written;
        break;
    case replace_end::stopped:
        result.end = update_end::stopped;
        break;
    case replace_end::failed:
        result.end = update_end::cannot_write;
        break;
    }
    return result;
}
