// A temporary file in a held directory, removed again unless the rename
// took it.
#pragma once
#include <string>

#include "unique_fd.h"

class temp_file {
public:
    // `lock_holder`: made by a run that holds a lock reaching every
    // machine, which takes lock_holders_temp_name first (temp_name.h).
    explicit temp_file(int dir, bool lock_holder = false) : dir_(dir), lock_holder_(lock_holder) {}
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
    bool lock_holder_;
    unique_fd fd_;
    std::string name_;
};

// The temporary file of `target` that a run killed outright (SIGKILL, a
// crash, a lost power) left in the held directory under the lock holder's
// name: removed, where it is a regular file of this user.  Only by a run
// that holds a lock reaching every machine, which no run that is still
// writing one can be without.  One look at one name, whatever the
// directory holds.
void remove_left_temp_file(int dir, const std::string& target);
