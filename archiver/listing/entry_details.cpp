// One entry of the detailed listing (-vt): a block of labelled fields.
#include "archiver/base/console_out.h"
#include "archiver/listing/listing.h"
#include "archiver/store/entry_names.h"
#include "archiver/store/records.h"
#include "messages.h"

namespace {

// The caller passes the high byte of the made-by version, so values up to 255 can arrive; those
// above 3 share the default text.
const char* host_name(unsigned host) {
    switch (host) {
        case 0: return msg_host_dos;
        case 1: return msg_host_amiga;
        case 2: return msg_host_vms;
        case 3: return msg_host_unix;
        default: return msg_host_other;
    }
}

// Month abbreviation, day, four-digit year, then hours:minutes:seconds.
void put_long_date(uint16_t date, uint16_t time) {
    unsigned month = (date >> 5) & 0x0F;
    // The four-bit field can hold 0 and 13 to 15, which would index outside the twelve names. The
    // names stand three characters each without separators: month 3 starts at offset 6.
    if (month >= 1 && month <= 12)
        put_bytes(msg_months + 3 * (month - 1), 3);
    else
        put_text(msg_month_unknown);
    put_space();
    put_two_digits(date & 0x1F);
    put_char(',');
    // Seven bits of years give 1980 to 2107, so the century is printed from the value and not
    // fixed at 19.
    unsigned year = 1980u + (date >> 9);
    put_two_digits(year / 100);
    put_two_digits(year % 100);
    put_two_spaces();
    // DOS time stores seconds in units of two: a field of 29 shows as 58, and odd seconds can't
    // appear.
    put_triple(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2u, ':');
}

}  // namespace

void put_entry_details(const EntryRecord* entry) {
    end_line();
    put_label(msg_label_name);
    put_entry_name(entry);
    end_line();

    if (entry_comment_length(entry) != 0) {
        put_label(msg_label_comment);
        put_archive_text(entry_comment(entry), entry_comment_length(entry));
        end_line();
    }

    put_label(msg_label_date);
    put_long_date(rec16(entry, kRecModDate), rec16(entry, kRecModTime));
    end_line();

    unsigned method = rec16(entry, kRecMethod);
    put_label(msg_label_method);
    put_method_name(method);
    // put_method_name writes the same name for methods 2 to 5, so the factor is added here: method
    // 4 ends in "-3".
    if (method >= 2 && method <= 5) {
        put_char('-');
        put_digit(method - 1);  // the reduce factor
    }
    end_line();

    put_label(msg_label_compressed);
    put_number8(rec32(entry, kRecCompressedSize));
    end_line();
    put_label(msg_label_uncompressed);
    put_number8(rec32(entry, kRecUncompressedSize));
    end_line();
    put_label(msg_label_crc);
    put_hex8(rec32(entry, kRecCrc32));
    end_line();

    uint16_t made_by = rec16(entry, kRecVersionMadeBy);
    put_label(msg_label_created);
    put_two_spaces();
    put_text(msg_program_name);
    put_version(made_by);
    put_text(msg_host_join);
    // One field holds both parts: 0x0314 gives host 3 here, while put_version masks the rest to 20
    // and shows 2.0.
    put_line(host_name(made_by >> 8));

    put_label(msg_label_needed);
    put_text(msg_needed_lead_in);
    put_version(rec16(entry, kRecVersionNeeded));
    end_line();
}
