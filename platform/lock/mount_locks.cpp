#include "mount_locks.h"

#include "host_path.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

bool has_option(const std::string& options, const std::string& option)
{
    std::istringstream in(options);
    std::string one;
    while (std::getline(in, one, ','))
        if (one == option) return true;
    return false;
}

} // namespace

bool parse_mountinfo_line(const std::string& line, mount_entry& out)
{
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string field;
    while (in >> field) fields.push_back(field);
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 7 || dash + 1 >= fields.size()) return false;
    unsigned long id = 0;
    unsigned int major = 0, minor = 0;
    char colon = 0;
    std::istringstream numbers(fields[0] + " " + fields[2]);
    if (!(numbers >> id >> major >> colon >> minor) || colon != ':') return false;
    out.id = id;
    out.major = major;
    out.minor = minor;
    out.mount_point = unescaped_octal(fields[4]);
    out.type = fields[dash + 1];
    out.options = fields[5] + (dash + 3 < fields.size() ? "," + fields[dash + 3] : "");
    return true;
}

std::string local_locks_reason(const mount_entry& mount)
{
    const std::string& t = mount.type;
    if (t == "nfs" || t == "nfs4") {
        // nolock shows as local_lock=all as well: the older name first.
        if (has_option(mount.options, "nolock")) return "NFS mounted nolock";
        for (const char* kind : {"all", "posix"})
            if (has_option(mount.options, std::string("local_lock=") + kind))
                return std::string("NFS mounted local_lock=") + kind;
        return "";
    }
    if (t == "cifs" || t == "smb3")
        return has_option(mount.options, "nobrl") ? "cifs mounted nobrl" : "";
    if (t == "fuse.sshfs") return "an sshfs mount";
    return "";
}

std::string local_locks_reason_of(int dir_fd)
{
    struct statx sx {};
    const bool by_id =
        statx(dir_fd, "", AT_EMPTY_PATH, STATX_MNT_ID | STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID) != 0;
    struct stat st {};
    if (!by_id && fstat(dir_fd, &st) != 0) return "";
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        mount_entry m;
        if (!parse_mountinfo_line(line, m)) continue;
        const bool it = by_id ? m.id == sx.stx_mnt_id
                              : m.major == major(st.st_dev) && m.minor == minor(st.st_dev);
        if (it) return local_locks_reason(m);
    }
    return "";
}

std::string local_lock_fact(const std::string& shown_dir, const std::string& why)
{
    return "the lock on " + shown_dir + " does not reach other machines (" + why + ")";
}

std::string local_lock_sentence(const std::string& shown_dir, const std::string& why)
{
    return local_lock_fact(shown_dir, why) + "; going on with a lock on this machine only";
}
