// Copying a run of bytes from one open file to another inside the kernel
// (copy_file_range: a reflink where the file system shares extents, an
// in-kernel copy elsewhere).  DOS has no such call; the layer offers it so
// that copying the kept entries of a large archive costs no trip through
// user memory.
#include <fcntl.h>
#include <unistd.h>

#include "platform/dos_faults.h"
#include "platform/dos_internal.h"

long long dos_copy_range(int from, int to, uint64_t count) {
    layer_enter();
    static int advised = -1;
    if (advised != from) {
        posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
        advised = from;
    }
    // The fault-injection points see the copy as one read and one write.
    long readable = fault_read_allowance(from, count > (1u << 30) ? (1u << 30) : static_cast<size_t>(count));
    if (readable <= 0) return 0;
    size_t allowed = fault_write_allowance(to, static_cast<size_t>(readable));
    // A test build may have the kernel refuse the copy, as another file
    // system or one without the call does.
    allowed = fault_kernel_copy_allowance(allowed);
    size_t done = 0;
    while (done < allowed) {
        // A refusal (EXDEV, EINVAL, ENOSYS), a full disk or an error: the
        // caller's reads and writes take over and report what they meet.
        ssize_t n = layer_retry([&] { return copy_file_range(from, nullptr, to, nullptr, allowed - done, 0); });
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    fault_note_read(from, done);
    fault_note_written(to, done);
    fault_note_kernel_copy(done);
    return static_cast<long long>(done);
}
