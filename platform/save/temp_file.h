// A temporary file in a held directory, removed again unless the rename
// took it.
#pragma once
#include <string>

#include "unique_fd.h"

class temp_file {
public:
    explicit temp_file(int dir) : dir_(dir) {}
    ~temp_file() { remove(); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // Made exclusively under a temp_name of `target`, mode 0600 until the
    // old mode is set; false with errno set.
    bool make(const std::string& target);
    int fd() const { return fd_.get(); }
    unique_fd& file() { return fd_; }
    const std::string& name() const { return name_; }
    // The rename took it: nothing left to remove.
    void taken() { name_.clear(); }
    // Closed and removed (errno kept).
    void remove();

private:
    int dir_;
    unique_fd fd_;
    std::string name_;
};

// Temporary files of `target` that a run killed outright (SIGKILL, a
// crash, a lost power) left in the held directory: removed, where their
// name is exactly one that temp_name gives for `target` and they are
// regular files of this user.  Only under the lock, which no run that is
// still writing one can be without.  A directory that cannot be read is
// left as it is.
void remove_left_temp_files(int dir, const std::string& target);
