// What the store units share inside the library: the names of the two kinds of
// store file, made once when the library is loaded.
#ifndef ORVA_STORE_STORE_FILES_H
#define ORVA_STORE_STORE_FILES_H

#include <string>

namespace orva {

extern const std::string kShareStoreFileName;   // "ORVA@.quota", in a share's "@eaDir"
extern const std::string kVolumeStoreFileName;  // "orvaquota.db", at a volume's mount point

}  // namespace orva

#endif
