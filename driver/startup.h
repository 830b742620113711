// driver/startup.h - start-up and shutdown services: the run lock, the
// orderly fatal exit, the work buffers, the sequence file and the check that
// the daemon messages exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driver {

// Work buffers for one FTN-side and one Internet-side message.
struct WorkBuffers {
  std::string fido_buffer;       // capacity fido_buffer_size + 1024
  std::uint32_t fido_buffer_size = 0;
  std::string usenet_buffer;     // capacity usenet_buffer_size + 1000
  std::uint32_t usenet_buffer_size = 0;
};
extern WorkBuffers buffers;

// lock_acquire - take the run lock beside the installation; ends the process
// with exit code 1 when another run holds it or it cannot be opened.
void lock_acquire(const std::string& program_path);
// lock_release - release and delete the lock file; 0 or -1.
int lock_release(const std::string& program_path);

// fatal_init - failure screen with reason, pause, exit code 1. Never returns.
[[noreturn]] void fatal_init(std::string_view reason);
// fatal_missing - "Config variable(s) %s not defined." through fatal_init.
[[noreturn]] void fatal_missing(std::string_view keyword);

void memory_allocate();
void memory_release();

void sequence_read();
void sequence_write();

void daemon_messages_check();

}  // namespace driver
