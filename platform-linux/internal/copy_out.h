// Copying a result into a caller's fixed buffer, all or nothing.
#ifndef ORVAPLAT_INTERNAL_COPY_OUT_H
#define ORVAPLAT_INTERNAL_COPY_OUT_H

#include <string.h>

#include <string>

namespace orvaplat {

// True when text and its terminator fit into cb bytes; only then is buf written.
inline bool FitsIn(const std::string &text, size_t cb) { return text.size() < cb; }

inline bool CopyOut(const std::string &text, char *buf, size_t cb) {
    if (!FitsIn(text, cb)) return false;
    memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace orvaplat

#endif
