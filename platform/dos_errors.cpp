// Why the last failing call failed, told in DOS terms.
//
// Callers mostly need one distinction: access refused (the file is there but
// may not be used as asked) against not found (it is not there, so it may be
// created).  An error that means neither is reported as refused access, so
// that no caller takes it as leave to create the file afresh.
#include <cerrno>

#include "platform/dos_internal.h"

namespace {

thread_local DosError last_error = dos_ok;

DosError dos_error_for(int error_number) {
    switch (error_number) {
        case ENOENT: return dos_file_not_found;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return dos_path_not_found;
        case EMFILE:
        case ENFILE: return dos_too_many_files;
        case ENOMEM: return dos_insufficient_memory;
        case EBADF: return dos_invalid_handle;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return dos_disk_full;
        case EEXIST: return dos_file_exists;
        default:
            // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY (a sharing
            // problem) and anything unexpected.
            return dos_access_denied;
    }
}

}  // namespace

void layer_fail(int error_number) { last_error = dos_error_for(error_number); }

void layer_fail_dos(DosError error) { last_error = error; }

DosError dos_last_error() { return last_error; }
