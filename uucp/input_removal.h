// uucp/input_removal.h - removing the inputs a scan has gated, so that no
// crash and no failed removal leaves half of a job behind.
//
// A UUCP job is two files, the data file and the execute file, and two
// removals: a run killed between them, or a removal that fails, would leave
// an execute file whose data file is gone (found missing on every later run)
// or a data file no execute file names (never read again). So the inputs of
// one commit are first listed in a removal journal (".vesk-remove.<pid>.<n>"
// in the installation directory), every file with its identity (device,
// inode, size, modification time; taken when the file was read, where the
// reader had it); then they are removed, and the journal
// after them when every removal succeeded. What a journal still lists once
// its run is gone is removed at the next start-up, holding the run lock,
// but only where the file is still the one listed: a job the transport
// delivered later under the same name is never touched.
//
// Only inputs whose messages are on disk are listed (after a commit of the
// sink that succeeded), so finishing a journal never loses a message.
//
// Diagnostics: "Could not delete %s: %s" for a removal that failed (the file
// stays listed for the next start-up); a journal that cannot be written is
// reported and the inputs are removed without it; at start-up one line for
// the files removed from the journals of earlier runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace uucp {

// One file of a gated input: its path, and its identity (as
// platform::file_identity gives it) from when it was read, or "" to have it
// looked up when the journal is written.
struct GatedFile {
  std::string path;
  std::string identity = {};
};

// remove_gated_inputs - remove files (every file of the inputs, each input's
// files in their removal order) under a removal journal; false when any of
// them could not be removed (reported).
bool remove_gated_inputs(const std::vector<GatedFile>& files);

// finish_interrupted_removals - the removals that the journals of runs that
// are gone did not finish: each listed file that is still the file listed is
// removed, then the journal. The number of files removed.
std::size_t finish_interrupted_removals();

}  // namespace uucp
