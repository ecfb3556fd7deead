// Loading a configuration file of any bytes: every field ends up
// zero-terminated within its capacity and holds no line end; what
// config_text writes loads back to the very same record.
#include <cstring>
#include <string>

#include "door_config.h"
#include "dos_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Old contents must not show through whatever the file holds.
    std::memset(&door_config, 'x', sizeof door_config);
    std::string reason;
    load_config(memory_file(bytes), reason);

    std::vector<std::size_t> keep;
    for (int i = 0; i < config_lines; ++i) keep.push_back(config_field_at(i).capacity - 1);
    const reference_read expected = reference_lines(bytes, keep);

    for (int i = 0; i < config_lines; ++i) {
        const config_field f = config_field_at(i);
        const void* end = std::memchr(f.value, '\0', f.capacity);
        FUZZ_CHECK(end != nullptr);
        const std::string value(f.value);
        FUZZ_CHECK(value.find_first_of("\n\r\x1a") == std::string::npos);
        std::string want =
            i < static_cast<int>(expected.lines.size()) ? expected.lines[i].text : std::string();
        want = want.substr(0, std::strlen(want.c_str())); // a NUL ends the value
        FUZZ_CHECK(value == want);
    }

    const std::string text = config_text();
    std::size_t newlines = 0;
    for (char c : text) newlines += c == '\n';
    FUZZ_CHECK(newlines == static_cast<std::size_t>(config_lines));

    // Saved and loaded again, the record is the same.
    const door_config_record before = door_config;
    std::memset(&door_config, 'y', sizeof door_config);
    load_config(memory_file(dos_text_bytes(text)), reason);
    for (int i = 0; i < config_lines; ++i) {
        const config_field now = config_field_at(i);
        const char* was = reinterpret_cast<const char*>(&before) +
                          (now.value - reinterpret_cast<const char*>(&door_config));
        FUZZ_CHECK(std::strcmp(now.value, was) == 0);
    }
    FUZZ_CHECK(config_text() == text);
    return 0;
}
