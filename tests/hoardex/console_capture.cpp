/*
 * Points settings.output_handle at a scratch file while the callback runs, flushes, restores the
 * handle and returns the file's bytes.
 */
#include "tests/hoardex/console_capture.h"

#include "archiver/base/console_out.h"
#include "archiver/base/settings.h"
#include "platform/dos.h"
#include "tests/support/harness.h"

std::string capture_console(const std::function<void()>& write) {
    ScratchDir dir;
    std::string path = dir.file("out");
    int handle = dos_create(path.c_str());
    // Earlier buffered text must leave through the old handle, or it would land in the capture.
    console_flush();
    int saved = settings.output_handle;
    settings.output_handle = handle;
    write();
    console_flush();
    settings.output_handle = saved;
    dos_close(handle);
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}
