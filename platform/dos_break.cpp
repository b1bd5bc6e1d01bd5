// Ctrl-Break and the program's end.
//
// DOS notices Ctrl-C or Ctrl-Break during a system call and runs the
// program's break handler there.  Here SIGINT, SIGTERM and SIGHUP only set a
// flag (the signal handler does nothing else, so no unsafe work ever runs
// asynchronously); every call of the layer looks at the flag on entry and
// after a system call interrupted by the signal, and runs the installed
// handler at that point, in ordinary program context.  The handler's own
// calls of the layer do not run it again.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos_internal.h"

namespace {

volatile sig_atomic_t pending_signal = 0;
DosBreakHandler break_handler = nullptr;
DosExitHook exit_hook = nullptr;
// Set while the break handler or the program's end runs: no break handling
// inside either.
bool handling = false;
// Set on a helper thread: no break handling there.
thread_local bool helper_thread = false;

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

void note_signal(int signal_number) { pending_signal = signal_number; }

void run_exit_hook() {
    DosExitHook hook = exit_hook;
    exit_hook = nullptr;  // once, even if the hook ends the program itself
    if (hook) hook();
}

// Ends the program as one interrupted by the signal: the default action of
// the signal, raised again.
[[noreturn]] void end_interrupted(int signal_number) {
    run_exit_hook();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

}  // namespace

void layer_enter() {
    if (helper_thread || pending_signal == 0 || handling) return;
    int signal_number = pending_signal;
    handling = true;
    bool go_on = break_handler != nullptr && break_handler();
    if (!go_on) end_interrupted(signal_number);  // still `handling`
    handling = false;
    pending_signal = 0;
}

void layer_wait_readable(int fd) {
    if (handling || break_handler == nullptr) return;
    sigset_t breaks, old;
    sigemptyset(&breaks);
    for (int signal_number : kBreakSignals) sigaddset(&breaks, signal_number);
    for (;;) {
        // With the signals blocked, a break is either pending already or
        // ends the wait below: none slips in between the check and the wait.
        sigprocmask(SIG_BLOCK, &breaks, &old);
        if (pending_signal != 0) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            layer_enter();
            continue;
        }
        struct pollfd wanted {};
        wanted.fd = fd;
        wanted.events = POLLIN;
        int ready = ppoll(&wanted, 1, nullptr, &old);
        int error_number = errno;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ready < 0 && error_number == EINTR) {
            layer_enter();
            continue;
        }
        return;  // readable, at its end, or an error that the read reports
    }
}

void dos_install_break(DosBreakHandler handler) {
    break_handler = handler;
    for (int signal_number : kBreakSignals) {
        struct sigaction old {};
        sigaction(signal_number, nullptr, &old);
        // A signal ignored when the program started (nohup, a background
        // job) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR
        sigaction(signal_number, &action, nullptr);
    }
    // A console that went away (a closed pipe) makes writes fail, as a lost
    // DOS handle does, instead of ending the program in the middle of a run
    // with its temporary files left behind.
    signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) makes the write that passes it fail with
    // EFBIG, which the run reports as a full disk and cleans up after,
    // instead of ending the program there with its files left behind.
    signal(SIGXFSZ, SIG_IGN);
}

void dos_check_break() { layer_enter(); }

void dos_block_breaks(bool blocked) {
    sigset_t breaks;
    sigemptyset(&breaks);
    for (int signal_number : kBreakSignals) sigaddset(&breaks, signal_number);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &breaks, nullptr);
}

void dos_become_helper_thread() {
    dos_block_breaks(true);
    helper_thread = true;
}

void dos_set_exit_hook(DosExitHook hook) { exit_hook = hook; }

void dos_exit(int code) {
    // The program is ending: a break that arrives now changes nothing, and
    // the exit hook's output must not run the break handler's clean-up.
    handling = true;
    run_exit_hook();
    std::exit(code);
}
