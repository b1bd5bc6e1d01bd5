// Clearing the archiver's global run state between fuzz inputs: one reset
// per module, each kept beside the state it resets.
#include "tests/fuzz/reset_state.h"

#include "archiver/base/errors.h"
#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/driver.h"
#include "archiver/compress/reduce.h"
#include "archiver/passes/load.h"
#include "archiver/passes/update.h"
#include "archiver/select/scan.h"
#include "archiver/select/specs.h"
#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "archiver/store/records.h"
#include "platform/dos.h"

void reset_run_state() {
    settings = Settings{};
    // A run holds its archive's lock until the program ends; the next input
    // would wait for it.
    dos_release_locks();

    reset_buffers();
    reset_compression();
    reset_crc32();
    reset_reduce();
    forget_stored_states();
    reset_archive();
    reset_records();
    reset_specs();
    reset_scan();
    reset_update();
    reset_errors();
}
