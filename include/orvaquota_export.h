/* ORVA_EXPORT marks the names that liborvaquota.so.7 exports; everything else
 * is built with hidden visibility. */
#ifndef ORVAQUOTA_EXPORT_H
#define ORVAQUOTA_EXPORT_H

#if defined(ORVAQUOTA_BUILDING)
#define ORVA_EXPORT __attribute__((visibility("default")))
#else
#define ORVA_EXPORT
#endif

#endif
