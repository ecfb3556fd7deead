#include "temp_file.h"

#include "held_open.h"
#include "temp_name.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool temp_file::make(const std::string& target)
{
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = lock_file_ != nullptr && tries == 0
                               ? lock_holders_temp_name(target, *lock_file_)
                               : temp_name(target);
        unique_fd made = open_in_held(dir_, name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (made.valid()) {
            fd_ = std::move(made);
            name_ = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void temp_file::remove()
{
    if (!name_.empty()) {
        const int saved = errno;
        struct stat mine {
        }, named{};
        const bool other = fd_.valid() && fstat(fd_.get(), &mine) == 0 &&
                           (fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                            named.st_dev != mine.st_dev || named.st_ino != mine.st_ino);
        if (!other) unlinkat(dir_, name_.c_str(), 0);
        errno = saved;
        name_.clear();
    }
    fd_.reset();
}

void remove_left_temp_file(int dir, const std::string& target, const struct stat& lock_file)
{
    const std::string name = lock_holders_temp_name(target, lock_file);
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
        unlinkat(dir, name.c_str(), 0);
}
