// uucp/batch_reader.h - rnews batches and rmail data files, message by
// message.
//
// A news batch is a sequence of entries, each introduced by "#! rnews N" or
// "#! rmail N recipients..." (N bytes of the entry follow the line); a file
// without entry lines is one message. An rmail job's data file is one
// message whose recipients are the words of the job's command line. Each
// message is loaded into an InternetMessage (cut to the buffer size - 1,
// cut set), its header names normalised, and handed to the sink: news
// articles once, mail once per recipient (at most 250 served, blanks and
// commas inside double quotes belong to the word).
//
// Input is hostile: entry lines are read to 511 characters, counts of 0 or
// past the end take the rest of the file, an entry larger than the buffer is
// cut and the reader resynchronises on the count, stray lines between
// entries are reported and skipped. A batch whose decompressor fails is not
// read (the caller keeps it). A message ends at its first NUL byte (reported):
// no NUL ever reaches the FTN side, whose texts are NUL-terminated. With CRLF
// the data is read in text mode (a CR directly before an LF dropped).
//
// Diagnostics: the status lines of the readers, and beyond them one line
// for the stray lines of a batch, for recipients past the 250th, for mail
// without recipients, and for a batch kept because it holds mail while mail
// is being skipped.
//
// done is the batch_done flag: set when the whole input was read and served,
// so that the scanner may delete it (after the sink committed). It stays
// clear when the input could not be opened, when its side (news, mail) is
// being skipped, and for a batch with mail entries while mail is skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "uucp/inbound_sink.h"
#include "uucp/internet_message.h"

namespace uucp {

constexpr std::size_t kMaxRecipients = 250;
constexpr std::size_t kCommandMax = 2047;

class BatchReader {
 public:
  // buffer_size - usable size of the usenet buffer (base::buffers.
  // usenet_buffer_size in a run); messages hold at most buffer_size - 1 bytes.
  BatchReader(InboundSink& sink, std::size_t buffer_size);

  std::string requestor;        // uucp_requestor of the job, "" for .Bag files
  InternetMessage message;      // the message being served (reused)
  bool done = false;            // batch_done
  std::string identity;         // of the data file mail_read_job read (platform::
                                // file_identity form), "" after a batch

  // news_read_batch - read every entry of the batch at path.
  void news_read_batch(std::string_view path);
  // mail_read_job - read the data file of an rmail job and serve every
  // recipient named on command (its first word, "rmail"/"mail", dropped).
  void mail_read_job(std::string_view command, std::string_view data_file);

 private:
  struct Batch;
  // next_entry - read and hand on the next entry of an open batch; false
  // when nothing could be read (a read error before the end).
  bool next_entry(Batch& batch);
  // batch_mail_message - serve a "#! rmail" entry already in message.
  void batch_mail_message(Batch& batch, std::string_view rest);
  // serve_recipients - hand message to the sink once per recipient.
  void serve_recipients(std::string_view command, std::string_view where);
  // prepare_message - NUL cut, header names, the per-message fields.
  void prepare_message(std::string_view where);

  InboundSink& sink_;
  std::size_t buffer_size_;
};

// split_recipients - the words of a command or "#! rmail" rest after its
// first word (of its first 2047 characters); blanks and commas separate
// words outside double quotes, which stay part of the word. At most 250
// kept; *total counts them all.
std::vector<std::string> split_recipients(std::string_view text, std::size_t* total);

}  // namespace uucp
