/* The control functions called from C: the header must stay usable there. */
#include <string.h>

#include "kernelsim.h"

/* Stores a record for id on a new device and reads it back; 0 when the round
 * trip holds, else the number of the step that failed. */
int ksim_c_round_trip(const char *dev, uint32_t id) {
    struct ksim_dqblk rec, got;
    memset(&rec, 0, sizeof rec);
    rec.dqb_bhardlimit = 1536;
    rec.dqb_bsoftlimit = 1536;
    rec.dqb_curspace = 4096;
    if (ksim_quota_add_device(dev, 2, 1) != 0) return 1;
    if (ksim_quota_put(dev, id, &rec) != 0) return 2;
    if (ksim_quota_get(dev, id, &got) != 1) return 3;
    if (got.dqb_bhardlimit != 1536 || got.dqb_curspace != 4096) return 4;
    if (ksim_quota_get(dev, id + 1, &got) != 0 || got.dqb_bhardlimit != 0) return 5;
    return 0;
}
