// How the stand-in defines an exported function: C linkage and default
// visibility (everything else is hidden; the version script of each library
// lists the same names).
#ifndef ORVAPLAT_INTERNAL_API_H
#define ORVAPLAT_INTERNAL_API_H

#define ORVAPLAT_API extern "C" __attribute__((visibility("default")))

#endif
