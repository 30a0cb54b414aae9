// Store files: the bytes are taken as a store file at a volume's mount point,
// which is opened and read and changed through every store operation. Nothing
// may crash, leak memory (the sanitizers) or leave a descriptor open.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <list>
#include <map>
#include <string>

#include "orvaquota_db.h"
#include "scratch_dir.h"

namespace {

int OpenFds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

struct Count : ORVAQuotaDB::Callback {
    int rows = 0;
    int stopAt;
    explicit Count(int stop) : stopAt(stop) {}
    int Run(unsigned int, unsigned long long) override { return ++rows == stopAt ? -1 : 0; }
};

const std::string &Dir() { return fuzzscratch::Dir("store-fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The harness answers for the configuration the flag is read from.
    ORVAQuotaDB::SupportExtQuota = true;
    const std::string file = Dir() + "/orvaquota.db";
    unlink((file + "-journal").c_str());
    fuzzscratch::WriteInput(file, data, size);

    const int fdsBefore = OpenFds();
    {
        ORVAVOLInfo vol;
        memset(&vol, 0, sizeof(vol));
        vol.fsType = 2;
        snprintf(vol.mountPath, sizeof(vol.mountPath), "%s", Dir().c_str());
        snprintf(vol.devPath, sizeof(vol.devPath), "/dev/fuzz");
        ORVAQuotaDB db;
        if (db.Open(&vol)) {
            // A few ids taken from the input, so that rows it holds are found.
            unsigned int id = 0;
            if (size >= 4) memcpy(&id, data + size - 4, 4);
            unsigned long long value = 0;
            db.Query(ORVAQuotaDB::DB_TABLE_USER, id, value);
            db.Query(ORVAQuotaDB::DB_TABLE_GROUP, 1, value);
            db.GetGrpQuota(std::list<unsigned int>{id, 1, 2, id}, value);
            Count all(-1), two(2);
            db.ForEach(ORVAQuotaDB::DB_TABLE_USER, all);
            db.ForEach(ORVAQuotaDB::DB_TABLE_GROUP, two);
            db.Modify(ORVAQuotaDB::DB_TABLE_USER,
                      std::map<unsigned int, unsigned long long>{{id, 5}, {1, 0}, {7, 9}});
            db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, 3, 0);
            db.Close();
        }
    }
    if (OpenFds() != fdsBefore) {
        fprintf(stderr, "descriptor left open after the store was closed\n");
        abort();
    }
    return 0;
}
