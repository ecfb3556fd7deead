// A temporary file in a held directory, removed again unless the rename
// took it.
#pragma once
#include <string>
#include <sys/stat.h>

#include "unique_fd.h"

class temp_file {
public:
    // `lock_file`: made by a run that holds the lock on that lock file,
    // which reaches every machine: it takes lock_holders_temp_name first
    // (temp_name.h).
    explicit temp_file(int dir, const struct stat* lock_file = nullptr)
        : dir_(dir), lock_file_(lock_file)
    {
    }
    ~temp_file() { remove(); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // Made exclusively under a temp_name of `target` (the lock holder's
    // name first, where it is free), mode 0600 until the old mode is set;
    // false with errno set.
    bool make(const std::string& target);
    int fd() const { return fd_.get(); }
    unique_fd& file() { return fd_; }
    const std::string& name() const { return name_; }
    // The rename took it: nothing left to remove.
    void taken() { name_.clear(); }
    // Closed and removed (errno kept); while it is open, only where its
    // name still gives it.
    void remove();

private:
    int dir_;
    const struct stat* lock_file_;
    unique_fd fd_;
    std::string name_;
};

// The temporary file of `target` that a run killed outright (SIGKILL, a
// crash, a lost power) left in the held directory under the name of the
// holder of the lock on `lock_file`: removed, where it is a regular file of
// this user.  Only by a run that holds that lock, which reaches every
// machine and which no run that is still writing that file can be
// without.  One look at one name, whatever the directory holds.
void remove_left_temp_file(int dir, const std::string& target, const struct stat& lock_file);
