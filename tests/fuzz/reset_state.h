// Puts the archiver's run state back to how a fresh program starts, so that
// the fuzz target can run many archiver runs in one process.
//
// Reachable through the modules' headers: the settings, the five file slots,
// the entry table, the end record, the specification list, the scan's
// counters and new-file table, the new-file list, the flags of the clean-up
// and the compressors' input state.  Module state that is file-static is
// not reached: the archive read-ahead (dropped by the end-record search's
// seek to the end before anything reads it), the scan's directory table
// (unused while the specifications name no directory), the console buffer
// (emptied by the exit hook) and the break state of the platform layer.
#pragma once

// Closes the files an earlier run left open and clears the run state; the
// records of the earlier run are given back where that is safe.
void reset_run_state();
