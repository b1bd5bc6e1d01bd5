// Post-processing after a successful run: -m deletes the files the run
// stored or found in the archive, -i clears their archive attribute.
#include "archiver/store/post.h"

#include "archiver/run/console_out.h"
#include "archiver/run/settings.h"
#include "archiver/select/scan.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"

void process_file(const EntryRecord* entry) {
    std::string path = entry_disk_path(entry);
    if (settings.move_mode) {
        if (!dos_delete(path.c_str())) {
            put_warning_heading();
            put_text_line(msg_cannot_delete, path.c_str());
        }
        return;
    }
    dos_set_attributes(path.c_str(), static_cast<uint8_t>(rec32(entry, kRecExternalAttributes) & ~uint32_t{kAttrArchive}));
}

void post_process(uint32_t loaded_count) {
    for (uint32_t i = 0; i < loaded_count; ++i) {
        const EntryRecord* e = entry_table.slots[i];
        uint16_t flags = rec16(e, kRecFlags);
        if ((flags & kMatchedMark) && !(flags & kPendingMark)) process_file(e);
    }
    for (const EntryRecord* r = new_file_list; r; r = r->next)
        if (!(rec16(r, kRecFlags) & kPendingMark)) process_file(r);
}
