// uucp/batch_compress.h - news batches through the external compressor.
//
// batch_compress replaces a finished "#! rnews" batch by its compressed form
// ("#! cunbatch"/"#! gunbatch" marker line, or none with FASTCOMPRESS);
// batch_open_for_reading gives the batch reader the plain batch, running the
// decompressor first when the file is compressed. Programs come from COMPRESS
// and DECOMPRESS and run through ftn::run_command; every file path put on
// their command lines is quoted for the shell. A program succeeded when it
// exited with 0 or 2 (the warning status of compress and gzip) and its
// output has the size wanted (compressed: 60 bytes or more; decompressed:
// not empty).
//
// The batch is never lost: the compressed form replaces it only once it is
// complete on disk; a failed compression leaves the plain batch in place. A
// batch whose decompression failed is reported and not opened (result -1 or
// 0), so the reader gates none of it and the scan keeps it.
// Temporary files: "VESK1", "VESK2" in the current directory, "vesk.tmp" in
// the MYFEED spool directory.
#pragma once

#include <string_view>

namespace uucp {

// batch_compress - compress the batch named by a spool file name (under
// SPOOL/MYFEED/) or a path; nothing unless COMPRESS is defined.
void batch_compress(std::string_view name);
// batch_open_for_reading - a read handle at the start of the plain batch
// data, 0 when the decompressor produced nothing, -1 on errors. The caller
// closes it with platform::file_close.
int batch_open_for_reading(std::string_view path);

}  // namespace uucp
