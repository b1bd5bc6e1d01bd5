// The field writers of the listing: method names, labels, versions and
// hexadecimal numbers.
#include <cstring>

#include "archiver/base/console_out.h"
#include "archiver/listing/listing.h"
#include "messages.h"

void put_method_name(unsigned method) {
    if (method == 0)
        put_text(msg_method_stored);
    else if (method == 1)
        put_text(msg_method_shrunk);
    else if (method >= 2 && method <= 5)
        put_text(msg_method_reduced);
    else
        put_text(msg_method_other);
}

void put_label(const char* label) {
    // A label of 10 characters gets 8 spaces. The cast keeps the subtraction signed, so a label
    // over 18 yields a negative count, not a huge one.
    put_spaces(18 - static_cast<int>(std::strlen(label)));
    put_text(label);
    put_char(':');
    put_space();
}

void put_version(unsigned version) {
    // Callers pass the whole 16-bit field; its high byte is the host.
    version &= 0xFF;
    if (version >= 100) put_digit(version / 100);
    put_digit(version / 10);
    put_char('.');
    put_digit(version);
}

void put_hex8(uint32_t value) {
    // Leading zeros are kept. The shift must be signed, since the loop ends at -4.
    for (int shift = 28; shift >= 0; shift -= 4) put_char(msg_hex_digits[(value >> shift) & 0xF]);
}
