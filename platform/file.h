// platform/file.h - files opened with OS/2 sharing modes.
//
// A handle is an int: above 0 is an open file, 0 is "not open". "Sharing
// denied" holds an exclusive non-blocking flock, "denying other writers" a
// shared one; a refused lock makes the open fail (errno EWOULDBLOCK).
// Names are resolved without regard to case (see path.h); a created file
// reuses an existing entry that differs only in case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class Share { none, deny_write, deny_all };

enum class Mode {
  read,              // existing file (not a directory), read only
  read_once,         // the same for a file read once and then deleted (a
                     // spool file): its access time is left as it is where
                     // the system allows (the owner's files), so that
                     // reading it writes nothing to the disk
  read_write,        // existing file, read and write
  create_keep,       // read and write, created when missing, contents kept
  create_truncate,   // read and write, created or truncated
  append,            // write, created when missing, every write at the end
};

// file_open - open path; returns a handle above 0, or 0 with errno set.
int file_open(std::string_view path, Mode mode, Share share, unsigned perms = 0644);
// file_open_input - file_open(path, Mode::read_once, share) for an input
// that is read once and then deleted, and identity set to the file's
// file_identity, taken from the look the open makes anyway (a symbolic link
// gives the identity of what it leads to, which the entry itself never
// matches); "" when the open fails.
int file_open_input(std::string_view path, Share share, std::string& identity);
// file_close - close a handle; 0 on success, -1 on failure (errno set).
int file_close(int handle);
// file_read - read up to n bytes; bytes read, 0 at end, -1 on error.
long file_read(int handle, void* buf, std::size_t n);
// file_write - write all n bytes; true when all were written.
bool file_write(int handle, const void* buf, std::size_t n);
bool file_write(int handle, std::string_view text);
// file_seek - set the position (whence as lseek); new position or -1.
long long file_seek(int handle, long long offset, int whence);
// file_length - size in bytes, -1 on error.
long long file_length(int handle);
// file_sync - flush to disk; true on success.
bool file_sync(int handle);

// read_whole_file - whole file into out; text mode drops a CR directly before
// LF. The file is opened with the given sharing mode; false with errno set.
bool read_whole_file(std::string_view path, std::string& out, bool text_mode = false,
                     Share share = Share::none);

// write_private_file - a file of this program's own (a journal) written
// whole in place, created or truncated, mode 0600 when created: 0, or the
// errno of the first failure (whatever of it was made is left to the caller).
int write_private_file(std::string_view path, std::string_view text);

// file_exists / is_directory - by name, case resolved.
bool file_exists(std::string_view path);
bool is_directory(std::string_view path);
// regular_file - by name, case resolved: a regular file itself, not a
// symbolic link, directory, FIFO or device (a scanner reads only those).
bool regular_file(std::string_view path);
// file_size - size of a file by name, -1 when missing.
long long file_size(std::string_view path);
// same_file - both names exist and are the same file (device and inode).
bool same_file(std::string_view a, std::string_view b);
// can_read / can_write - by name, case resolved: this process may read
// (write) the file or directory, as access(2) decides (for a directory,
// search permission too); false with errno set otherwise.
bool can_read(std::string_view path);
bool can_write(std::string_view path);
// file_identity - "device inode size mtime" of the entry named path itself
// (a symbolic link is not followed), case resolved; "" when there is none.
// Two texts are equal only for the same file, unchanged.
std::string file_identity(std::string_view path);
// file_remove - delete; 0 on success, -1 on failure (errno set).
int file_remove(std::string_view path);
// file_remove_exact - delete the entry of exactly this name (one resolved
// before): no other case is tried and no cached names are touched (the
// directory's changed stamp has them read again), so it may be called from
// any thread. 0 on success, -1 on failure (errno set).
int file_remove_exact(const std::string& path);
// file_rename - rename; 0 on success, -1 on failure (errno set). Never replaces
// an existing target when no_replace is set.
int file_rename(std::string_view from, std::string_view to, bool no_replace = false);
// remove_check - 0 when this process may remove (or rename) the file path
// from its directory, else the errno value that the removal would fail with
// (EACCES, EROFS, ...). The file itself is not touched.
int remove_check(std::string_view path);
// What a path names, the entry itself: a symbolic link is other, unless it
// leads nowhere (missing, as a missing file).
enum class EntryKind { missing, regular, other };
// entry_kind - the kind of entry path names (found without regard to case).
EntryKind entry_kind(std::string_view path);

// sync_dir - fsync the directory holding path (or path itself when a directory).
bool sync_dir(std::string_view path);
// sync_file - fsync the file at path, named exactly (a closed output file's
// temporary name, say); true on success, errno set otherwise.
bool sync_file(std::string_view path);

// scratch_open - an unnamed scratch file in dir for reading and writing: it
// has no name (O_TMPFILE; where the file system lacks that, a dot-name
// removed at once), so nothing of it is left after the process. A handle
// above 0 (close it with file_close), or 0 with errno set.
int scratch_open(std::string_view dir);

// error_text - the system's text for an errno value.
std::string error_text(int err);

// OutputFile - a file for a neighbour or a later run, written under a
// dot-name in the target's directory with exclusive creation and renamed onto
// its real name by commit() only after write, fsync and close all succeeded.
// A file that is not committed is removed when the object dies.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // open - start writing the file that will be named path. With no_replace an
  // existing path makes commit() fail instead of replacing it.
  bool open(std::string_view path, bool no_replace = true);
  // open - the same with the file's permission bits (0644 by default; 0600
  // for files that hold secrets).
  bool open(std::string_view path, bool no_replace, unsigned perms);
  // open_exact - like open with no_replace, for a writer that picks names
  // it knows to be free (in every case): the last component is taken as
  // given, not matched against the directory's names (which are not read
  // for it), so a directory that fills with such files costs no memory per
  // file unless something else looks names up in it.
  bool open_exact(std::string_view path, unsigned perms = 0644);
  bool is_open() const { return fd_ > 0; }
  int handle() const { return fd_; }
  // set_buffered - for a large file written in many small pieces: writes
  // are collected and handed to the system in blocks of 64 KiB, and every
  // 8 MiB the written part is sent on to the disk (writeback started, not
  // waited for), so that the flush before an input is deleted finds little
  // left to do. A block that cannot be written fails the write() that sends
  // it, or commit(): a failure can show a few writes late. Until the next
  // open().
  void set_buffered();
  bool write(std::string_view data);
  bool write(const void* data, std::size_t n);
  // start_writeback - what was written so far (the collected bytes too) sent
  // on to the disk now, not waited for. A writer that flushes several files
  // one after another starts each one's writeback first: the first flush
  // then finds the others' blocks already allocated and carries them to the
  // disk with its own (one journal commit instead of one per file). Only a
  // hint: finish() makes the file durable and reports any error.
  void start_writeback();
  // commit - fsync, close, rename into place; false (and nothing published)
  // when any step or an earlier write failed. Scratch files that are read
  // back and removed at once pass durable = false and skip the fsync.
  bool commit(bool durable = true);
  // finish - the first half of commit: flush (fsync when durable) and close;
  // the file stays under its temporary name until publish(). False (file
  // removed) when a step or an earlier write failed.
  bool finish(bool durable = true);
  // publish - the second half: rename the finished file into place; false
  // (file removed) when it cannot be, e.g. the name exists with no_replace.
  bool publish();
  // publish_as - publish under path (same directory) instead, never
  // replacing: when path exists, false with errno EEXIST and the finished
  // file kept for another name; any other failure removes it.
  bool publish_as(std::string_view path);
  // abort - drop the temporary file.
  void abort();
  // release - a finished file (after finish()) handed over by its temporary
  // name, for a writer that holds many finished files by their names alone:
  // the object forgets it, so neither publishes nor removes it. Publish it
  // with publish_exact (for a file opened with open_exact), or remove it
  // with file_remove.
  std::string release();
  const std::string& path() const { return path_; }
  const std::string& temp_path() const { return temp_; }

 private:
  // start - create the temporary file for path (already resolved).
  bool start(const std::string& path, bool no_replace, unsigned perms, bool tracked);
  // flush_buffer - the collected bytes written; false (failed_ set) when not.
  bool flush_buffer();
  // written_out - n more bytes reached the file; starts writeback every 8 MiB.
  void written_out(std::size_t n);

  int fd_ = 0;
  bool failed_ = false;
  bool no_replace_ = true;
  bool buffered_ = false;
  bool exact_ = false;       // opened with open_exact
  long long written_ = 0;    // bytes written to the file (buffered mode)
  long long writeback_ = 0;  // bytes whose writeback was started
  std::string buffer_;
  std::string path_;
  std::string temp_;
};

// temp_name_pid - for a name of the form OutputFile gives its temporary
// files ("." name "." pid "." counter), the pid part; "" for any other name.
std::string_view temp_name_pid(std::string_view name);

// publish_exact - rename a released file that was opened with open_exact
// onto its name path, never replacing an existing entry; 0, or -1 with errno
// set (the temporary file is left for the caller to remove).
int publish_exact(const std::string& temp, const std::string& path);

// Output files by handle, for writers that give their caller an open file
// (a UUCP data file, a request file) and publish it when the caller is done.
// output_open - an OutputFile for path; handle above 0, or 0 with errno set.
int output_open(std::string_view path, bool no_replace = true, unsigned perms = 0644);
// output_open_exact - the same through OutputFile::open_exact.
int output_open_exact(std::string_view path, unsigned perms = 0644);
// output_write - append data; false once any write of the handle failed.
bool output_write(int handle, std::string_view data);
// output_set_buffered - OutputFile::set_buffered for the handle; false for
// no such handle.
bool output_set_buffered(int handle);
// output_commit - publish (OutputFile::commit) and free the handle; false
// when nothing was published.
bool output_commit(int handle, bool durable = true);
// output_finish - OutputFile::finish and free the handle: the finished file,
// still under its temporary name, for a later publish() (or abort(), or its
// destructor, which remove it); nullptr when it failed (nothing left).
std::unique_ptr<OutputFile> output_finish(int handle, bool durable = true);
// output_abort - drop the file and free the handle.
void output_abort(int handle);
// output_path - the name the file will have, or nullptr for no such handle.
const std::string* output_path(int handle);
// output_size - bytes written so far, -1 for no such handle.
long long output_size(int handle);

// sync_filesystem - flush every file of the file system holding path to
// disk (syncfs); true when the kernel reported no write error.
bool sync_filesystem(std::string_view path);

}  // namespace platform
