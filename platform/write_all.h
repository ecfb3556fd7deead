// Writing a whole buffer to a descriptor, for both programs.
#pragma once
#include <cstddef>
#include <string_view>

// Writes all of `bytes` to `fd`.  A write cut short by a signal is taken up
// again, and a non-blocking descriptor that is full (EAGAIN) is waited for
// with poll, so that a caller that hands over such a descriptor loses
// nothing.  Returns 0 once everything went out, else the errno of the
// failure (EIO for a write that took nothing); errno then holds it too.
// `written`, where given, counts the bytes that went out, failure or not.
int write_all(int fd, std::string_view bytes, std::size_t* written = nullptr);
