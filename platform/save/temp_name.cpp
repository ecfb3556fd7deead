#include "temp_name.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {

const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t random_letters = 6;

// ".NAME.", NAME cut so that the whole name fits NAME_MAX.
std::string temp_prefix(const std::string& target)
{
    std::string name = target;
    const std::size_t room = NAME_MAX - 8;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + ".";
}

} // namespace

std::string lock_holders_temp_name(const std::string& target, const struct stat& lock_file)
{
    std::uint64_t key = static_cast<std::uint64_t>(lock_file.st_ino) ^
                        (static_cast<std::uint64_t>(lock_file.st_dev) * 0x9E3779B97F4A7C15ULL);
    std::string out = temp_prefix(target);
    for (std::size_t i = 0; i < random_letters; ++i) {
        out += letters[key % (sizeof letters - 1)];
        key /= sizeof letters - 1;
    }
    return out;
}

bool is_temp_name_of(const std::string& entry, const std::string& target)
{
    const std::string prefix = temp_prefix(target);
    if (entry.size() != prefix.size() + random_letters ||
        entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i)
        if (entry[i] == '\0' || std::strchr(letters, entry[i]) == nullptr) return false;
    return true;
}

std::string temp_name(const std::string& target)
{
    unsigned char random[random_letters];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        struct timespec now = {0, 0};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix =
            static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
        for (unsigned char& r : random) {
            r = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    std::string out = temp_prefix(target);
    for (unsigned char r : random) out += letters[r % (sizeof letters - 1)];
    return out;
}
