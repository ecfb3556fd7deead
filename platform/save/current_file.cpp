#include "current_file.h"

#include "dos_file.h"

#include <cerrno>
#include <fcntl.h>

bool open_current_file(const held_name& place, current_file& current, run_waits& waits,
                       std::string& reason, const char*& opening)
{
    current = current_file();
    opening = "for reading and writing";
    if (open_held(place, O_RDWR, current.file, reason, &waits, &current.st, &current.mount))
        return true;
    if (open_missing()) return true;
    const int err = errno;
    if (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY) return false;
    opening = "for reading";
    if (!open_held(place, O_RDONLY, current.file, reason, &waits, &current.st, &current.mount))
        return open_missing();
    current.write_error = err;
    return true;
}
