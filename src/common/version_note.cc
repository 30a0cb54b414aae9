// The library's version, as an ELF note of its own ("orvaquota", type 1, the
// version as a NUL-terminated string), so that a program can tell which
// version of the library it runs with by reading the loaded object's note
// segment, without an exported name. The linker gathers it into the library's
// PT_NOTE segment, which the loader maps with the rest of the object.
#include <stdint.h>

#ifndef ORVAQUOTA_VERSION
#error "ORVAQUOTA_VERSION is set by the build (the project's version)"
#endif

namespace {

constexpr char kOwner[] = "orvaquota";
constexpr char kVersion[] = ORVAQUOTA_VERSION;

// Owner and description padded to 4 bytes, as the note format lays them out.
constexpr uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

struct VersionNote {
    uint32_t nameSize, descSize, type;
    char name[Padded(sizeof kOwner)];
    char desc[Padded(sizeof kVersion)];
};

constexpr VersionNote MakeNote() {
    VersionNote n{sizeof kOwner, sizeof kVersion, 1, {}, {}};
    for (uint32_t i = 0; i < sizeof kOwner; ++i) n.name[i] = kOwner[i];
    for (uint32_t i = 0; i < sizeof kVersion; ++i) n.desc[i] = kVersion[i];
    return n;
}

__attribute__((section(".note.orvaquota.version"), used, aligned(4)))
constexpr VersionNote kVersionNote = MakeNote();

}  // namespace
