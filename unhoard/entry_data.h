// An entry's data decoded by its method, with its size and CRC-32 checked,
// handed to a sink in chunks: the one path by which unhoard tests, extracts
// and pipes entries.
#pragma once

#include <cstdint>
#include <string>

#include "unhoard/archive.h"
#include "unhoard/decode/stream.h"

// The method's name ("stored", "shrunk", "reduced-1" ... "deflated", or the
// name of a method unhoard doesn't read), for listings and messages.
std::string method_name(uint16_t method);

// Whether unhoard reads the entry; when not, `why` says what it lacks
// ("method 7 (tokenized) is not supported").
bool entry_supported(const ArchiveEntry& entry, std::string& why);

enum class EntryStatus {
    sound,
    unsupported,     // method or feature unhoard doesn't read
    damaged,         // bad stream, wrong size or CRC, header missing
    read_failed,     // the archive could not be read
    write_failed,    // the sink refused the data (its own reason)
    wrong_password,  // encrypted: the password's check failed, or there is none
};

struct EntryOutcome {
    EntryStatus status = EntryStatus::sound;
    std::string error;  // for everything but sound and write_failed
    uint64_t produced = 0;
};

// The password for encrypted entries (from --password-file).
void set_password(const std::string& password);
// Lets the first encrypted entry met without a password have it asked on
// the terminal (/dev/tty, not echoed), when standard input is a terminal.
void allow_password_question();

// Decodes the entry into `out` (which may be null: test only).  An
// encrypted entry is decrypted on its way to the decoder.
EntryOutcome decode_entry_data(const Archive& archive, ArchiveEntry& entry, ByteSink* out);
