// Refreshing one user's effective quota in every store of the system.

#include "orvaquota.h"
#include "orvaquota_db.h"

namespace {

// Refreshes one uid in each store the walk opens.
class Updater : public WalkerIface {
public:
    explicit Updater(unsigned int uid) : uid_(uid) {}
    using WalkerIface::operator();
    void operator()(ORVAQuotaDB &store) override {
        // Each store reports its own failures; the walk goes on regardless.
        store.Refresh(uid_);
    }

private:
    unsigned int uid_;
};

}  // namespace

void ORVAQuotaUsrQuotaRefresh(unsigned int uid) {
    Updater updater(uid);
    ORVAQuotaDBWalk(updater, true);
}
