// A command's standard output into a file that appears whole or not at all,
// for readers that pick files up at any moment (a node agent's textfile
// collector reads every "*.prom" file of its directory on each scrape).
#ifndef ORVAQUOTA_CLI_OUTPUT_FILE_H
#define ORVAQUOTA_CLI_OUTPUT_FILE_H

#include <string>

#include "orva_holders.h"

namespace orvacli {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // Abandons a file that was begun and not committed.
    ~OutputFile();

    // Creates a new temporary file, mode 0644, in the directory of path (a
    // name that begins with '.' and ends in hexadecimal digits, so that no
    // reader of "*.prom" takes it), made with O_EXCL through a descriptor of
    // that directory, and makes it standard output. path must name a file
    // ("dir/name", or "name" in the working directory). False with the
    // system's reason in why; nothing is left behind then.
    bool Begin(const std::string &path, std::string &why);
    // Flushes standard output into the file, makes it durable, gives standard
    // output back and renames the file onto path, replacing what was there in
    // one step. False with why when anything fails: the temporary file is
    // removed and what path held before is untouched.
    bool Commit(std::string &why);
    // Gives standard output back and removes the temporary file.
    void Abandon();

private:
    void RestoreStdout();

    orva::UniqueFd dir_;
    orva::UniqueFd savedStdout_;
    std::string name_;  // the file's name in dir_
    std::string temp_;  // the temporary's name in dir_; empty when none
};

}  // namespace orvacli

#endif
