// The reason texts for failed opens and creates.
#include "archiver/base/reasons.h"

#include "messages.h"
#include "platform/dos.h"

// Turns the platform layer's last error into a message text, so call it right after the failed
// call, before another file call can replace that error; unlisted codes give msg_empty.
const char* failure_reason() {
    switch (dos_last_error()) {
        case dos_file_not_found:
        case dos_path_not_found: return msg_reason_not_found;
        case dos_access_denied: return msg_reason_denied;
        case dos_disk_full: return msg_reason_disk_full;
        case dos_too_many_files: return msg_reason_too_many;
        case dos_file_exists: return msg_reason_exists;
        case dos_sharing_violation: return msg_reason_in_use;
        default: return msg_empty;
    }
}
