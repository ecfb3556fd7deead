#include "temp_file.h"

#include "held_open.h"
#include "temp_name.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

bool temp_file::make(const std::string& target)
{
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = temp_name(target);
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
    fd_.reset();
    if (!name_.empty()) {
        const int saved = errno;
        unlinkat(dir_, name_.c_str(), 0);
        errno = saved;
        name_.clear();
    }
}

void remove_left_temp_files(int dir, const std::string& target)
{
    unique_fd listing = open_in_held(dir, ".", O_RDONLY | O_DIRECTORY);
    if (!listing.valid()) return;
    DIR* d = fdopendir(listing.get());
    if (d == nullptr) return;
    listing.release(); // closedir closes it
    std::vector<std::string> left;
    // cppcheck-suppress readdirCalled ; one stream, one thread: readdir is the safe call,
    // readdir_r is deprecated
    while (const struct dirent* e = readdir(d))
        if (is_temp_name_of(e->d_name, target)) left.push_back(e->d_name);
    closedir(d);
    for (const std::string& name : left) {
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(dir, name.c_str(), 0);
    }
}
