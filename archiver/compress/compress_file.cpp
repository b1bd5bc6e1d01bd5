// compress_file: a file given to the helper pool is written as its helper
// left it, any other goes through the driver's steps on this thread.  Kept
// apart from those steps (driver.cpp), which the pool runs too, so that the
// pool and the steps don't call each other.
#include "archiver/compress/driver.h"
#include "archiver/compress/driver_internal.h"
#include "archiver/compress/parallel.h"
#include "archiver/select/scan.h"
#include "archiver/store/records.h"

EntryRecord* compress_file(EntryRecord* entry) {
    if (EntryRecord* done = compress_with_helpers(entry)) return done;
    FileWork w;
    w.entry = entry;
    w.path = entry_disk_path(entry);
    w.size = rec32(entry, kRecUncompressedSize);
    open_file(w);
    return finish_file(w, false, nullptr);
}
