// orvaquota-sandbox: makes sandboxes and runs programs inside them, for
// demonstrations and tests of the administrator's tool. A development program
// of this build, never installed: the simulator and nss_wrapper it preloads
// are the ones this build names, and what a sandbox holds is only used when
// nobody but the caller can have written it.
//
//   orvaquota-sandbox create DIR
//   orvaquota-sandbox run DIR [--] PROGRAM [ARGUMENT...]
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace {

const char kUsage[] =
    "usage: orvaquota-sandbox create DIR\n"
    "       orvaquota-sandbox run DIR [--] PROGRAM [ARGUMENT...]\n"
    "\n"
    "create  make a sandbox in DIR: a new directory, or an empty one of your own\n"
    "        that nobody else can write\n"
    "run     run PROGRAM inside the sandbox in DIR, with this build's kernel\n"
    "        simulator and nss_wrapper preloaded; PROGRAM is looked up in PATH\n"
    "        after this build's tools folder, so orvaquota is this build's tool.\n"
    "        The sandbox's files must belong to you and be writable by you alone.\n";

int Usage(const char *why) {
    if (why != nullptr) fprintf(stderr, "orvaquota-sandbox: %s\n", why);
    fputs(kUsage, stderr);
    return orvasandbox::kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
    // Set-user-ID it would run another's program with the owner's rights.
    if (getauxval(AT_SECURE) != 0) {
        fprintf(stderr, "orvaquota-sandbox: refusing to run set-user-ID or set-group-ID\n");
        return orvasandbox::kExitFailed;
    }
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h" || words[0] == "help")) {
        fputs(kUsage, stdout);
        return orvasandbox::kExitOk;
    }
    if (words.empty()) return Usage(nullptr);
    if (words[0] == "create") {
        if (words.size() != 2) return Usage("create needs one DIR");
        return orvasandbox::CreateSandbox(words[1]);
    }
    if (words[0] == "run") {
        if (words.size() < 3) return Usage("run needs DIR and PROGRAM");
        size_t first = 2;
        if (words[2] == "--") ++first;
        if (first == words.size()) return Usage("run needs a PROGRAM after --");
        return orvasandbox::RunInSandbox(
            words[1], std::vector<std::string>(words.begin() + first, words.end()));
    }
    return Usage(("no command " + words[0]).c_str());
}
