// Writing a whole buffer to a descriptor, for both programs.
#pragma once
#include <cstddef>
#include <string_view>

// Writes all of `bytes` to `fd`.  A write cut short by a signal is taken up
// again, and a non-blocking descriptor that is full (EAGAIN) is waited for
// with poll, so that a caller that hands over such a descriptor loses
// nothing.  False with errno set (EIO for a write that took nothing).
// `written`, where given, counts the bytes that went out, failure or not.
bool write_all(int fd, std::string_view bytes, std::size_t* written = nullptr);
