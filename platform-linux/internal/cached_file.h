// The platform's definition files, read once and kept parsed while they stay
// as they are. A look-up that read and parsed its whole file at every call
// would make a walk over n shares cost n times the file.
#ifndef ORVAPLAT_INTERNAL_CACHED_FILE_H
#define ORVAPLAT_INTERNAL_CACHED_FILE_H

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

namespace orvaplat {

// The text of one file, held between calls and read again whenever the file
// may have changed: when its device, inode, size, mode, modification or change
// time differ from those of the copy, and also while the copy is so recent
// that a rewrite within the same tick of the file clock could leave all of
// them as they were. Not thread-safe: ParsedFile guards it.
class FileText {
public:
    // Brings the copy up to date with the file at path (taken as given).
    // 0, with *changed telling whether the text differs from the copy held
    // before (true for a first read or a new path); or the errno value of the
    // failed stat, open or read, the copy then dropped.
    int Refresh(const std::string &path, bool *changed);
    const std::string &text() const { return text_; }

private:
    int Fail(int err);

    bool valid_ = false;
    bool recent_ = false;
    std::string path_;
    struct stat st_ = {};
    std::string text_;
};

// The parse of one file, shared by every caller until the file changes. The
// parse is a value of its own: callers keep what they were handed for as long
// as they need it, whatever later calls do.
template <typename T>
class ParsedFile {
public:
    // The parser is given the file's text and the platform root the file
    // lies under, from which its relative paths are taken.
    using Parser = T (*)(const std::string &text, const std::string &root);
    explicit ParsedFile(Parser parse) : parse_(parse) {}
    ParsedFile(const ParsedFile &) = delete;
    ParsedFile &operator=(const ParsedFile &) = delete;

    // The parse of the file at path, which lies under root: 0 with out set,
    // or the errno value of the failed read (out untouched). Another root
    // makes another path, so a parse is never kept past its root. Threads
    // take turns.
    int Get(const std::string &path, const std::string &root, std::shared_ptr<const T> &out) {
        std::lock_guard<std::mutex> lock(mu_);
        bool changed = false;
        const int err = text_.Refresh(path, &changed);
        if (err != 0) {
            parsed_.reset();
            return err;
        }
        if (changed) parsed_.reset();
        // A parse cut short by memory exhaustion leaves none behind, so the
        // next call parses again.
        if (!parsed_) parsed_ = std::make_shared<const T>(parse_(text_.text(), root));
        out = parsed_;
        return 0;
    }

private:
    std::mutex mu_;
    Parser parse_;
    FileText text_;
    std::shared_ptr<const T> parsed_;
};

}  // namespace orvaplat

#endif
