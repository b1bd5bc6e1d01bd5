/*
 * Runs a compressor that works on global state as if it were a plain function from bytes to a
 * result. Each public function hands run_compressor a callback; the shared part saves two
 * settings, opens a scratch file as the global input, calls the callback, and copies the spool and
 * result fields into a CompressRun before it closes the handles and puts the settings back. Since
 * all of this state is global, two runs must not overlap.
 */
#include "tests/support/compress_harness.h"

#include "archiver/base/settings.h"
#include "archiver/compress/contract.h"
#include "archiver/compress/reduce.h"
#include "archiver/compress/shrink.h"
#include "archiver/store/buffers.h"
#include "archiver/store/crc32.h"
#include "platform/dos.h"

namespace {

// Sets up the compressor's preconditions over `input`, runs `compress`, and
// collects the spool.
template <typename Compress>
CompressRun run_compressor(const Bytes& input, bool is_text, unsigned paragraphs, Compress compress) {
    ScratchDir dir;
    std::string path = dir.file("input.bin");
    write_file(path, input);
    int saved_output = settings.output_handle;
    std::string saved_temp = settings.temp_dir;
    settings.output_handle = -1;  // status words go nowhere
    settings.temp_dir = dir.path + "/";
    allocate_buffers_of(paragraphs);

    temp_files.intermediate_slot.handle = -1;
    start_input(dos_open(path.c_str(), kOpenRead), UINT64_MAX);
    compression.is_text = is_text ? 1 : 0;
    compress();

    CompressRun run{};
    run.spool_file_used = slot_open(temp_files.spool_slot);
    if (run.spool_file_used) {
        // The read has to start at the file's first byte, not where writing left the handle.
        seek_handle(temp_files.spool_slot.handle, 0, 0);
        uint8_t chunk[65536];
        size_t n;
        while ((n = read_bytes(temp_files.spool_slot.handle, chunk, sizeof chunk)) > 0)
            run.output.insert(run.output.end(), chunk, chunk + n);
    }
    // The buffer holds the newest bytes, so they go after the file's; without an overflow they are
    // the whole output.
    run.output.insert(run.output.end(), thread_io.spool_buffer.start,
                      thread_io.spool_buffer.start + thread_io.spool_buffer.fill);
    run.packed_size = compression.packed_size;
    run.crc = ~compression.crc_register;
    run.method = compression.method_used;
    run.unusable = compression.unusable != 0;
    // The parameter hides the global of the same name, hence the :: here and below.
    run.bytes_read = ::input.total;
    close_temp(temp_files.spool_slot);
    close_temp(temp_files.intermediate_slot);
    dos_close(::input.handle);
    ::input.handle = -1;
    settings.output_handle = saved_output;
    settings.temp_dir = saved_temp;
    return run;
}

}  // namespace

CompressRun run_shrink(const Bytes& input, bool is_text, unsigned paragraphs) {
    return run_compressor(input, is_text, paragraphs, [&] { shrink_file(static_cast<uint32_t>(input.size())); });
}

CompressRun run_shrink_stopping(const Bytes& input, bool is_text, unsigned paragraphs) {
    return run_compressor(input, is_text, paragraphs, [&] { shrink_file(static_cast<uint32_t>(input.size()), true); });
}

CompressRun run_shrink_counted_from(const Bytes& input, bool is_text, uint32_t counted) {
    return run_compressor(input, is_text, 11904, [&] {
        // Set inside the callback, after run_compressor's setup, so that nothing in the setup can
        // overwrite it.
        compression.packed_size = counted;
        shrink_file(static_cast<uint32_t>(input.size()));
    });
}

CompressRun run_reduce(const Bytes& input, int factor, bool is_text, unsigned paragraphs) {
    // run_compressor doesn't save this setting; turned on before the call, it also holds during
    // the setup.
    bool saved = settings.reduce_requested;
    settings.reduce_requested = true;
    CompressRun run = run_compressor(input, is_text, paragraphs, [&] { reduce_file(factor); });
    settings.reduce_requested = saved;
    return run;
}
