// uucp/batch_reader.cc - rnews batches and rmail data files, message by
// message, into the sink.
//
// Reading is bounded everywhere: entry lines to 511 characters, messages to
// the buffer size, the command text to 2047 characters and 250 recipients.
// The entry count is trusted only as far as the file reaches: a count past
// the end takes the rest of the file, a count too small leaves stray lines
// that are skipped up to the next entry line.
#include "uucp/batch_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/settings.h"
#include "console/console.h"
#include "console/status.h"
#include "base/run_state.h"
#include "platform/file.h"
#include "uucp/batch_compress.h"
#include "uucp/batch_input.h"

namespace uucp {

namespace {

constexpr std::size_t kEntryCut = 10;  // an entry larger than the buffer keeps size - 10 bytes

// entry_count - the decimal number after an entry line's first 8
// characters, read as atol reads it (blanks, a sign, digits); 0 when there
// is none, and no overflow.
long long entry_count(std::string_view line) {
  std::size_t i = 8;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  long long n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    if (n > (1ll << 50)) break;  // far past any file: the rest of the file
    n = n * 10 + (line[i] - '0');
  }
  return negative ? -n : n;
}

bool begins(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// The state of one batch file while it is read.
struct BatchReader::Batch {
  explicit Batch(int file) : handle(file), input(file, 0) {}
  std::string path;
  int handle;
  BatchInput input;
  long long length = 0;
  bool first = true;            // first_in_batch
  unsigned long stray = 0;      // stray lines skipped
  bool mail_skipped = false;    // a mail entry met while mail is skipped
};

BatchReader::BatchReader(InboundSink& sink, std::size_t buffer_size) : sink_(sink), buffer_size_(buffer_size) {}

std::vector<std::string> split_recipients(std::string_view text, std::size_t* total) {
  text = text.substr(0, kCommandMax);
  std::vector<std::string> kept;
  std::size_t count = 0;
  bool first = true;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') quoted = !quoted;
      else if (!quoted && (c == ' ' || c == ',')) break;
      word += c;
    }
    if (first) {
      first = false;
      continue;
    }
    ++count;
    if (kept.size() < kMaxRecipients) kept.push_back(std::move(word));
  }
  if (total) *total = count;
  return kept;
}

void BatchReader::prepare_message(std::string_view where) {
  const std::size_t nul = message.text.find('\0');
  if (nul != std::string::npos) {
    console::status_print("NUL byte at offset %zu of a message in %.*s: the message ends there", nul,
                          static_cast<int>(where.size()), where.data());
    message.text.resize(nul);
  }
  normalize_header_names(message.text);
  message.from_uucp = true;
  message.requestor = requestor;
}

void BatchReader::serve_recipients(std::string_view command, std::string_view where) {
  std::size_t total = 0;
  const std::vector<std::string> recipients = split_recipients(command, &total);
  console::traffic.recipient_count = static_cast<std::uint32_t>(total);
  if (recipients.empty()) {
    console::status_print("No recipients for the mail in %.*s: nobody to serve", static_cast<int>(where.size()),
                          where.data());
    return;
  }
  if (total > recipients.size())
    console::status_print("%zu recipients for the mail in %.*s: only the first %zu are served", total,
                          static_cast<int>(where.size()), where.data(), recipients.size());
  for (const std::string& recipient : recipients) {
    if (recipient.empty()) break;
    sink_.mail_recipient(message, recipient);
  }
}

void BatchReader::news_read_batch(std::string_view path_view) {
  identity.clear();
  if (!base::run.news_enabled) {
    console::status_print("News is being skipped.");
    done = false;
    return;
  }
  done = false;
  const std::string path(path_view);
  const int handle = batch_open_for_reading(path);
  if (handle < 1) {
    console::status_print("Error opening %s", path.c_str());
    return;
  }
  platform::file_seek(handle, 0, SEEK_SET);
  Batch batch(handle);
  batch.path = path;
  batch.length = platform::file_length(batch.handle);
  bool whole = true;
  while (batch.input.position() < batch.length) {
    if (!next_entry(batch)) {
      console::status_print("Error reading %s", batch.path.c_str());
      whole = false;
      break;
    }
  }

  if (batch.stray > 0) console::status_print("Skipped %lu stray lines in %s", batch.stray, batch.path.c_str());
  console::status_print("Closing %s", batch.path.c_str());
  platform::file_close(batch.handle);
  if (!whole) return;
  if (batch.mail_skipped) {
    // Deleting the batch would lose its mail; a later run with mail on
    // gates it (and its news again: a duplicate, not a loss).
    console::status_print("Keeping %s: it holds mail, and mail is being skipped", batch.path.c_str());
    return;
  }
  done = true;
}

bool BatchReader::next_entry(Batch& batch) {
  message.text.clear();
  std::string line;
  if (!batch.input.read_line(line)) return false;
  long long position = batch.input.position();

  const bool news = begins(line, "#! rnews");
  const bool mail = begins(line, "#! rmail");
  long long count = 0;
  bool rest_of_file = false;
  if (news || mail) {
    count = entry_count(line);
    if (count < 1) {
      count = batch.length - position;
      rest_of_file = true;
    }
  } else if (batch.first) {
    // No entry lines: the whole file is one message.
    batch.input.seek(0);
    position = 0;
    count = batch.length;
    rest_of_file = true;
  } else {
    ++batch.stray;
    char text[128];
    std::snprintf(text, sizeof text, "Corrupt news file!  Resynching.. file pointer at %lld.%39s\r\n", position, "");
    console::con_top_line(text);
    return true;
  }
  batch.first = false;

  const std::size_t want =
      static_cast<unsigned long long>(count) < buffer_size_ ? static_cast<std::size_t>(count)
                                                            : (buffer_size_ > kEntryCut ? buffer_size_ - kEntryCut : 1);
  const std::size_t got = batch.input.read(want, config::settings.crlf, message.text);
  const long long after = batch.input.position();
  // An explicit count says how long the entry is; the rest of the file was
  // cut only when the buffer stopped the reading before its end.
  message.cut = rest_of_file ? after < batch.length : static_cast<unsigned long long>(count) > got;
  if (static_cast<unsigned long long>(count) > got) {
    const long long skip = count - static_cast<long long>(got);
    const long long target = skip >= batch.length - after ? batch.length : after + skip;
    batch.input.seek(target);
  }

  prepare_message(batch.path);
  if (mail)
    batch_mail_message(batch, std::string_view(line).substr(8));
  else
    sink_.news_article(message);
  return true;
}

void BatchReader::batch_mail_message(Batch& batch, std::string_view rest) {
  if (!base::run.mail_enabled) {
    console::status_print("MAIL being skipped");
    batch.mail_skipped = true;
    return;
  }
  console::traffic_reset();
  console::traffic.message_length = static_cast<std::uint32_t>(message.text.size());
  serve_recipients(rest, batch.path);
}

void BatchReader::mail_read_job(std::string_view command, std::string_view data_file) {
  done = false;
  identity.clear();
  if (!base::run.mail_enabled) {
    console::status_print("MAIL being skipped");
    return;
  }
  console::traffic_reset();
  const std::string path(data_file);
  const int handle = platform::file_open_input(path, platform::Share::deny_write, identity);
  if (handle <= 0) {
    console::status_print("Missing: %s (skipping)", path.c_str());
    return;
  }
  message.text.clear();
  const std::size_t limit = buffer_size_ > 1 ? buffer_size_ - 1 : 1;
  BatchInput input(handle, 0);
  const std::size_t got = input.read(limit, config::settings.crlf, message.text);
  // Anything left is the end of a message larger than the buffer.
  std::string more;
  message.cut = got == limit && input.read(1, config::settings.crlf, more) > 0;
  platform::file_close(handle);
  console::traffic.message_length = static_cast<std::uint32_t>(got);

  prepare_message(path);
  serve_recipients(command, path);
  done = true;
}

}  // namespace uucp
