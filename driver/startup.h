// driver/startup.h - start-up and shutdown services: the run lock, the work
// buffers' allocation, the sequence file and the check that the daemon
// messages exist. The orderly fatal exit is base/fatal.h.
#pragma once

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

// daemon_messages_check - every section of messages::kDaemonMessages exists.
void daemon_messages_check();

}  // namespace driver
