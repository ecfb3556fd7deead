// Read with plain calls and parsed by hand: the C++ streams would bring
// their locale machinery into both programs, and its start-up with it.
#include "mount_locks.h"

#include "host_path.h"
#include "unique_fd.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

bool has_option(const std::string& options, const std::string& option)
{
    for (std::size_t at = 0; at <= options.size();) {
        std::size_t end = options.find(',', at);
        if (end == std::string::npos) end = options.size();
        if (options.compare(at, end - at, option) == 0) return true;
        at = end + 1;
    }
    return false;
}

// The fields of a line, split at runs of blanks.
std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) return fields;
        const std::size_t end = line.find_first_of(" \t", at);
        fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return fields;
        at = end;
    }
}

// A decimal number that is the whole of `text`.
bool number_of(const std::string& text, unsigned long& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

bool parse_mountinfo_line(const std::string& line, mount_entry& out)
{
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string> fields = fields_of(line);
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 7 || dash + 1 >= fields.size()) return false;
    const std::size_t colon = fields[2].find(':');
    unsigned long id = 0, major = 0, minor = 0;
    if (colon == std::string::npos || !number_of(fields[0], id) ||
        !number_of(fields[2].substr(0, colon), major) ||
        !number_of(fields[2].substr(colon + 1), minor))
        return false;
    out.id = id;
    out.major = static_cast<unsigned int>(major);
    out.minor = static_cast<unsigned int>(minor);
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

bool mount_of(unsigned long long id, unsigned int dev_major, unsigned int dev_minor,
              mount_entry& out)
{
    unique_fd in(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return false;
    std::string table;
    char buffer[8192];
    for (ssize_t n; (n = read(in.get(), buffer, sizeof buffer)) > 0;)
        table.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < table.size();) {
        std::size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        mount_entry m;
        const bool parsed = parse_mountinfo_line(table.substr(at, end - at), m);
        at = end + 1;
        if (!parsed) continue;
        if (id != 0 ? m.id == id : m.major == dev_major && m.minor == dev_minor) {
            out = m;
            return true;
        }
    }
    return false;
}

bool mount_waits_on_server(const mount_entry& mount)
{
    const std::string& t = mount.type;
    return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "fuse" ||
           t == "fuseblk" || t.compare(0, 5, "fuse.") == 0;
}

std::string local_locks_reason_of(int dir_fd)
{
    struct statx sx {};
    const bool by_id =
        statx(dir_fd, "", AT_EMPTY_PATH, STATX_MNT_ID | STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID) != 0;
    struct stat st {};
    if (!by_id && fstat(dir_fd, &st) != 0) return "";
    mount_entry m;
    const bool found = by_id ? mount_of(sx.stx_mnt_id, 0, 0, m)
                             : mount_of(0, major(st.st_dev), minor(st.st_dev), m);
    return found ? local_locks_reason(m) : "";
}

std::string local_lock_fact(const std::string& shown_dir, const std::string& why)
{
    return "the lock on " + shown_dir + " does not reach other machines (" + why + ")";
}

std::string local_lock_sentence(const std::string& shown_dir, const std::string& why)
{
    return local_lock_fact(shown_dir, why) + "; going on with a lock on this machine only";
}
