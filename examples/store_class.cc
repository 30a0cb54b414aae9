// A C++ caller of the store class: where a volume's store lives, and a closed
// handle refusing a change with the store error.
#include <cstdio>
#include <cstring>
#include <string>

#include "orvacore.h"
#include "orvaquota_db.h"

int main() {
    int failures = 0;
    ORVAVOLInfo vol;
    std::memset(&vol, 0, sizeof vol);
    std::strcpy(vol.mountPath, "/mnt/v1");
    std::string path;
    if (!ORVAQuotaDB::PathGet(&vol, path) || path != "/mnt/v1/orvaquota.db") {
        std::fprintf(stderr, "PathGet gave '%s'\n", path.c_str());
        failures++;
    }
    ORVAQuotaDB db;
    if (db.Modify(ORVAQuotaDB::DB_TABLE_USER, 1025u, 500ull) != -1 || OLIBCErrGet() != 0x2A00) {
        std::fprintf(stderr, "a closed store accepted a change\n");
        failures++;
    }
    if (!db.Close()) {
        std::fprintf(stderr, "closing a closed handle failed\n");
        failures++;
    }
    std::printf("store class: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
