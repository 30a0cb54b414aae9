#include "cli/version.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>

#ifndef ORVAQUOTA_VERSION
#error "ORVAQUOTA_VERSION is set by the build (the project's version)"
#endif

namespace orvacli {

namespace {

struct Search {
    ElfW(Addr) function;  // an exported function of the library, as loaded
    LoadedLibrary found;
};

// Whether the object holds addr in one of its loaded segments.
bool Holds(const struct dl_phdr_info *info, ElfW(Addr) addr) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && addr >= start && addr - start < ph.p_memsz) return true;
    }
    return false;
}

// The version note of the library: owner "orvaquota", type 1, the version as
// a NUL-terminated string (src/common/version_note.cc writes it).
void ReadNotes(const char *p, size_t size, LoadedLibrary &out) {
    static const char kOwner[] = "orvaquota";
    const char *end = p + size;
    while (static_cast<size_t>(end - p) >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) n;
        memcpy(&n, p, sizeof n);
        const size_t nameSize = (static_cast<size_t>(n.n_namesz) + 3) & ~static_cast<size_t>(3);
        const size_t descSize = (static_cast<size_t>(n.n_descsz) + 3) & ~static_cast<size_t>(3);
        const char *name = p + sizeof n;
        if (nameSize > static_cast<size_t>(end - name) ||
            descSize > static_cast<size_t>(end - name) - nameSize) {
            return;
        }
        const char *desc = name + nameSize;
        if (n.n_type == 1 && n.n_namesz == sizeof kOwner && memcmp(name, kOwner, sizeof kOwner) == 0 &&
            n.n_descsz > 0) {
            out.version.assign(desc, strnlen(desc, n.n_descsz));
            return;
        }
        p = desc + descSize;
    }
}

int Visit(struct dl_phdr_info *info, size_t, void *data) {
    Search &s = *static_cast<Search *>(data);
    if (!Holds(info, s.function)) return 0;
    const ElfW(Dyn) *dyn = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_NOTE) {
            ReadNotes(reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz,
                      s.found);
        } else if (ph.p_type == PT_DYNAMIC) {
            dyn = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + ph.p_vaddr);
        }
    }
    // The loader has relocated the dynamic section: DT_STRTAB holds the
    // string table's address.
    const char *strtab = nullptr;
    ElfW(Xword) soname = 0;
    bool hasSoname = false;
    for (const ElfW(Dyn) *d = dyn; d != nullptr && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strtab = reinterpret_cast<const char *>(d->d_un.d_ptr);
        if (d->d_tag == DT_SONAME) {
            soname = d->d_un.d_val;
            hasSoname = true;
        }
    }
    if (strtab != nullptr && hasSoname) s.found.soname = strtab + soname;
    return 1;
}

}  // namespace

LoadedLibrary LoadedLiborvaquota() {
    // Any exported function of the library leads to the object that holds it
    // (through the loader's symbol look-up, not the tool's own PLT slot).
    Search s{reinterpret_cast<ElfW(Addr)>(dlsym(RTLD_DEFAULT, "ORVAQuotaDbPathGet")), {}};
    if (s.function == 0) return s.found;
    dl_iterate_phdr(Visit, &s);
    return s.found;
}

std::string VersionLine() {
    const LoadedLibrary lib = LoadedLiborvaquota();
    std::string line = std::string("orvaquota ") + ORVAQUOTA_VERSION + " (";
    line += lib.soname.empty() ? "liborvaquota without a SONAME" : lib.soname;
    line += lib.version.empty() ? ", version not recorded" : " " + lib.version;
    return line + ")";
}

}  // namespace orvacli
