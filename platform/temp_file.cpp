#include "temp_file.h"

#include "held_open.h"
#include "temp_name.h"

#include <cerrno>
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
