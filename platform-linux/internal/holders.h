// Owners for what the stand-in opens. Each releases on every way out and keeps
// errno intact, so the cause of a failure survives the clean-up.
#ifndef ORVAPLAT_INTERNAL_HOLDERS_H
#define ORVAPLAT_INTERNAL_HOLDERS_H

#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <unistd.h>

#include "orva_holders.h"

namespace orvaplat {

// Descriptors: the library's own holder, so both close alike.
using orva::UniqueFd;

// A stdio stream: fclose, or endmntent for a mount table stream.
template <int (*CloseFn)(FILE *)>
class BasicUniqueFile {
public:
    explicit BasicUniqueFile(FILE *fp = nullptr) : fp_(fp) {}
    ~BasicUniqueFile() {
        if (fp_ != nullptr) {
            int saved = errno;
            CloseFn(fp_);
            errno = saved;
        }
    }
    BasicUniqueFile(const BasicUniqueFile &) = delete;
    BasicUniqueFile &operator=(const BasicUniqueFile &) = delete;
    FILE *get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }

private:
    FILE *fp_;
};

using UniqueFile = BasicUniqueFile<fclose>;
using UniqueMntFile = BasicUniqueFile<endmntent>;

}  // namespace orvaplat

#endif
