// driver/startup.h - start-up and shutdown services: the run lock, the work
// buffers' allocation, the sequence file and the check that the daemon
// messages exist. The orderly fatal exit is base/fatal.h.
#pragma once

#include <cstddef>
#include <string>

namespace driver {

// lock_acquire - take the run lock beside the installation; ends the process
// with exit code 1 when another run holds it or it cannot be opened.
void lock_acquire(const std::string& program_path);
// lock_release - release and delete the lock file; 0 or -1.
int lock_release(const std::string& program_path);

// memory_allocate - the work buffers (base/work_buffers.h) of this pass, sized
// from MAX_FIDONET, SPLIT and MAX_USENET; "Not enough memory to run." ends
// the run.
void memory_allocate();
// memory_release - the work buffers freed at the end of the pass.
void memory_release();

// sequence_read - msg_sequence and job_sequence from SEQUENCE.VSK (0 when it
// cannot be read).
void sequence_read();
// sequence_write - both counters into SEQUENCE.VSK, replaced in one rename.
void sequence_write();

// after_dead_runs - for a run that holds the lock: withdraw what a killed
// run published of jobs it did not publish whole
// (uucp_withdraw_unfinished_jobs), finish the removals of gated inputs
// that such a run did not finish (finish_interrupted_removals), then
// remove the temporary files of our own that runs which are gone left in
// the directories we write: the installation directory, TEMP (or TMP), the
// spool and its site directories, and the outbound directory (the second
// word of SENDTO); never in the inbound directory, where such a name may be
// the mailer's. Only names of our own temporary form whose process no
// longer exists are removed; one status line gives their number and bytes.
// Returns the number of files removed.
std::size_t after_dead_runs();

// daemon_messages_check - every section of messages::kDaemonMessages exists.
void daemon_messages_check();

}  // namespace driver
