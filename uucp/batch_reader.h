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
// read (the caller keeps it).
//
// done is the batch_done flag: set when the whole input was read and served,
// so that the scanner may delete it (after the sink committed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "uucp/inbound_sink.h"
#include "uucp/internet_message.h"

namespace uucp {

struct BatchReader {
  InboundSink& sink;
  std::size_t buffer_size;      // usable size of the usenet buffer
  std::string requestor;        // uucp_requestor of the job, "" for .Bag files
  InternetMessage message;      // the message being served (reused)
  bool done = false;            // batch_done

  // news_read_batch - read every entry of the batch at path.
  void news_read_batch(std::string_view path);
  // mail_read_job - read the data file of an rmail job and serve every
  // recipient named on command (its first word, "rmail"/"mail", dropped).
  void mail_read_job(std::string_view command, std::string_view data_file);
};

// split_recipients - the words of a command or "#! rmail" rest after its
// first word; blanks and commas separate words outside double quotes. At
// most 250 kept; *total counts them all.
std::vector<std::string> split_recipients(std::string_view text, std::size_t* total);

}  // namespace uucp
