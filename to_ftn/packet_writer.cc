// to_ftn/packet_writer.cc - outbound FTN packets for the SENDTO node,
// published complete or not at all.
//
// Diagnostics: "Could not create %s!" when a packet cannot be created; write,
// close, flush and publish failures name the packet and the system's error.
// Each of them marks the writer failed, so the caller keeps its inputs.
#include "to_ftn/packet_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "config/settings.h"
#include "config/store.h"
#include "console/status.h"
#include "base/run_state.h"
#include "platform/file.h"
#include "platform/path.h"

namespace to_ftn {

namespace {

constexpr std::size_t kHeaderSize = 58;
constexpr std::size_t kPasswordSize = 8;
constexpr std::size_t kDateSize = 19;  // and its NUL
constexpr std::uint16_t kNetmailAttributes = 0x0021;  // private, in transit

void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// The outbound directory: the second word of SENDTO, with its separator.
std::string outbound_dir() {
  const std::string& sendto = config::settings.sendto;
  std::size_t b = sendto.find_first_of(" \t");
  if (b == std::string::npos) return "";
  b = sendto.find_first_not_of(" \t", b);
  if (b == std::string::npos) return "";
  const std::size_t e = sendto.find_first_of(" \t", b);
  return platform::dir_with_sep(platform::to_native(sendto.substr(b, e == std::string::npos ? e : e - b)));
}

// A string of the packed header: up to its first NUL, then a NUL.
void append_string(std::string& out, std::string_view s) {
  out.append(s.substr(0, s.find('\0')));
  out += '\0';
}

}  // namespace

std::string packet_header_bytes(const base::FtnAddress& from, const base::FtnAddress& to,
                                std::string_view password) {
  std::string b(kHeaderSize, '\0');
  const bool point_origin = from.point != 0 && !config::cfg_defined("OLDTOSSER");
  put16(b, 0, from.node);
  put16(b, 2, to.node);
  // 4..15 date and time, 16 baud: all 0.
  put16(b, 18, 2);
  put16(b, 20, point_origin ? 0xFFFF : from.net);
  put16(b, 22, to.net);
  b[24] = static_cast<char>(kProductCode);
  // 25: revision major 0.
  const std::string_view pw = password.substr(0, kPasswordSize);
  for (std::size_t i = 0; i < pw.size(); ++i) b[26 + i] = pw[i];
  put16(b, 34, from.zone);
  put16(b, 36, to.zone);
  put16(b, 38, point_origin ? from.net : 0);
  put16(b, 40, 0x0100);
  // 42: product code, high byte 0.
  b[43] = 0x63;
  put16(b, 44, 0x0001);
  put16(b, 46, from.zone);
  put16(b, 48, to.zone);
  put16(b, 50, from.point);
  put16(b, 52, to.point);
  // 54..57: product data 0.
  return b;
}

PacketWriter::PacketWriter() = default;

PacketWriter::~PacketWriter() { drop_waiting(); }

bool PacketWriter::is_open() const { return file_ != nullptr; }

std::string PacketWriter::next_free_name() {
  for (;;) {
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.pkt", static_cast<unsigned long>(base::run.msg_sequence++));
    std::string path = dir_ + name;
    if (!platform::file_exists(path)) return path;
  }
}

bool PacketWriter::create() {
  const auto& s = config::settings;
  dir_ = outbound_dir();
  if (!dir_.empty() && !platform::is_directory(dir_)) platform::make_path_dirs(dir_);
  const std::string path = next_free_name();

  auto file = std::make_unique<platform::OutputFile>();
  if (!file->open(path, true)) {
    console::status_print("Could not create %s!", path.c_str());
    failed_ = broken_ = true;
    return false;
  }
  // A packet takes many small writes: they go out in blocks.
  file->set_buffered();
  file_ = std::move(file);
  path_ = path;
  size_ = 0;
  messages_ = 0;

  template_.assign(14, '\0');
  put16(template_, 0, 2);
  put16(template_, 2, s.gateway_address.node);
  put16(template_, 4, s.sendto_address.node);
  put16(template_, 6, s.gateway_address.net);
  put16(template_, 8, s.sendto_address.net);
  write(packet_header_bytes(s.gateway_address, s.sendto_address, config::cfg_value("PKTPASSWORD")));
  return file_ != nullptr;
}

void PacketWriter::fail() {
  failed_ = broken_ = true;
  file_.reset();  // its temporary file goes with it
  path_.clear();
  messages_ = 0;
}

bool PacketWriter::end_packet() {
  if (!file_) return true;
  write(std::string_view("\0\0", 2));
  if (!file_) return false;
  if (size_ == static_cast<long long>(kHeaderSize + 2)) {  // nothing in it
    file_.reset();
    path_.clear();
    return true;
  }
  if (!file_->finish(false)) {
    console::status_print("*Could not close %s: %s*", path_.c_str(), platform::error_text(errno).c_str());
    fail();
    return false;
  }
  waiting_.push_back(Waiting{std::move(file_), path_, messages_});
  path_.clear();
  messages_ = 0;
  return true;
}

void PacketWriter::drop_waiting() {
  file_.reset();
  path_.clear();
  waiting_.clear();  // each removes its temporary file
}

bool PacketWriter::open() {
  active_ = true;
  if (file_) return true;
  if (broken_) return false;
  return create();
}

bool PacketWriter::close() {
  active_ = false;
  return end_packet();
}

void PacketWriter::roll_if_full() {
  if (!active_ || broken_) return;
  if (!file_) {
    create();
    return;
  }
  const std::uint32_t maxpkt = config::settings.maxpkt;
  if (maxpkt != 0 && size_ > static_cast<long long>(maxpkt) && end_packet()) create();
}

void PacketWriter::write_header(const PackedHeader& header) {
  if (!file_ && active_ && !broken_) create();
  if (!file_) {
    failed_ = true;  // a message that is not written: its input must stay
    return;
  }
  std::string b;
  b.reserve(template_.size() + kDateSize + header.to.size() + header.from.size() + header.subject.size() + 4);
  b = template_;
  if (header.netmail) {
    put16(b, 4, header.dest.node);
    put16(b, 8, header.dest.net);
    put16(b, 10, kNetmailAttributes);
  }
  // The date up to a NUL, cut or padded with NULs to its field.
  const std::string_view date = header.date.substr(0, std::min(header.date.find('\0'), kDateSize));
  b.append(date).append(kDateSize - date.size(), '\0');
  b += '\0';
  append_string(b, header.to);
  append_string(b, header.from);
  append_string(b, header.subject);
  write(b);
}

void PacketWriter::write(std::string_view text) {
  if (!file_) {
    failed_ = true;
    return;
  }
  if (!file_->write(text)) {
    console::status_print("*Could not write %s: %s*", path_.c_str(), platform::error_text(errno).c_str());
    fail();
    return;
  }
  size_ += static_cast<long long>(text.size());
}

void PacketWriter::count_message() {
  if (file_) ++messages_;
}

bool PacketWriter::flush_waiting(const std::string& dir) {
  // A few packets are flushed one by one; many (a small MAXPKT) at once by
  // flushing the file system, which costs about as much as a few files but
  // also waits for everything else written to the disk meanwhile.
  if (waiting_.size() > kFlushEach) return platform::sync_filesystem(dir);
  for (const Waiting& w : waiting_)
    if (!platform::sync_file(w.file->temp_path())) return false;
  return true;
}

bool PacketWriter::commit() {
  if (file_) end_packet();
  published_.clear();
  const std::string flush_dir = dir_.empty() ? "." : dir_;
  if (failed_) {
    if (!waiting_.empty())
      console::status_print("*%zu packet(s) not published after a failure: their input stays*", waiting_.size());
    drop_waiting();
  } else if (!waiting_.empty()) {
    // The packets' contents reach the disk before any of them gets a name a
    // tosser would read.
    if (!flush_waiting(flush_dir)) {
      console::status_print("*Could not flush %s to disk: %s*", flush_dir.c_str(),
                            platform::error_text(errno).c_str());
      failed_ = true;
      drop_waiting();
    }
    for (Waiting& w : waiting_) {
      if (failed_) break;  // the rest would be gated again with their input
      std::string name = w.name;
      while (!w.file->publish_as(name)) {
        if (errno != EEXIST) {
          console::status_print("*Could not publish %s: %s*", name.c_str(), platform::error_text(errno).c_str());
          failed_ = true;
          break;
        }
        name = next_free_name();  // taken meanwhile
      }
      if (failed_) break;
      published_.push_back(w.file->path());
      base::run.total_to_fidonet += static_cast<std::uint32_t>(w.messages);
    }
    waiting_.clear();
    // The new names reach the disk: the outbound directory is flushed.
    if (!published_.empty() && !platform::sync_dir(flush_dir)) {
      console::status_print("*Could not flush %s to disk: %s*", flush_dir.c_str(),
                            platform::error_text(errno).c_str());
      failed_ = true;
    }
  }
  const bool ok = !failed_;
  failed_ = broken_ = false;
  return ok;
}

}  // namespace to_ftn
