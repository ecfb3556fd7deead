// The name of a temporary file beside a file being replaced.
#pragma once
#include <string>
#include <sys/stat.h>

// ".NAME.XXXXXX" (six letters or digits at random), NAME being `target`
// cut at a UTF-8 character boundary so that the whole fits NAME_MAX.
// Not mkostemp nor gnulib's try_tempname: neither makes a name relative
// to a held directory descriptor, and the file must be made with openat
// in the directory that was looked up, never by a path again.
std::string temp_name(const std::string& target);

// The one name that a run holding the lock on the lock file `lock_file`
// takes first: ".NAME." and six letters or digits made from that lock
// file's device and inode.  Only the holder of a lock that reaches every
// machine writes a temporary file there at a time, so a run killed
// outright leaves this name, and the next holder finds it by the name
// alone, whatever the directory holds.  Another lock file (one that
// replaced this one while its lock was held) gives another name: its
// holder never takes the live file of this one's holder for a dead run's.
std::string lock_holders_temp_name(const std::string& target, const struct stat& lock_file);

// Whether `entry` is a name that temp_name(target) can give: exactly
// ".NAME." and six letters or digits, NAME cut as above.
bool is_temp_name_of(const std::string& entry, const std::string& target);
