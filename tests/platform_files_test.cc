// tests/platform_files_test.cc - paths, case-insensitive names, sharing modes,
// output files, directory listings and the run lock.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/lockfile.h"
#include "platform/path.h"
#include "tests/test_support.h"

namespace {

using testing_support::ScratchDir;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// mark_foreign_change - after a change made behind the platform layer's back,
// give dir a modification time it never had, so that the change is told apart
// from the recorded state even where timestamps are coarse.
void mark_foreign_change(const std::string& dir) {
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= 1000;
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

TEST(PlatformPath, Helpers) {
  EXPECT_EQ(platform::last_sep("a\\b/c"), 3u);
  EXPECT_EQ(platform::last_sep("abc"), std::string::npos);
  EXPECT_EQ(platform::to_native("in\\sub\\X.PKT"), "in/sub/X.PKT");
  EXPECT_EQ(platform::dir_with_sep("spool"), "spool/");
  EXPECT_EQ(platform::dir_with_sep("spool/"), "spool/");
  EXPECT_EQ(platform::dir_with_sep("spool\\"), "spool/");
  EXPECT_EQ(platform::dir_with_sep(""), "");
  EXPECT_EQ(platform::join("a", "b"), "a/b");
  EXPECT_EQ(platform::join("a/", "b"), "a/b");
  EXPECT_EQ(platform::join("a\\", "b"), "a\\b");
  EXPECT_EQ(platform::join("a/", "/b"), "a/b");
  EXPECT_EQ(platform::join("", "b"), "b");
}

TEST(PlatformPath, ResolveAndMakeDirs) {
  ScratchDir d;
  d.write("Spool/Site/D.ABC", "x");
  // Last component and directory parts in another case.
  EXPECT_EQ(platform::resolve_existing(d.file("spool\\SITE\\d.abc")), d.file("Spool/Site/D.ABC"));
  // Missing: the native form comes back.
  EXPECT_EQ(platform::resolve_existing(d.file("none\\x")), d.file("none/x"));

  ASSERT_TRUE(platform::make_path_dirs(d.file("new/deeper/file.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(d.file("new/deeper")));
  EXPECT_FALSE(std::filesystem::exists(d.file("new/deeper/file.txt")));
  ASSERT_TRUE(platform::make_path_dirs(d.file("new/deeper/last/")));
  EXPECT_TRUE(std::filesystem::is_directory(d.file("new/deeper/last")));
  // An existing directory in another case is used, not doubled.
  ASSERT_TRUE(platform::make_path_dirs(d.file("SPOOL/site/more/f")));
  EXPECT_TRUE(std::filesystem::is_directory(d.file("Spool/Site/more")));
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"Spool", "new"}));
  // A file in the way.
  EXPECT_FALSE(platform::make_path_dirs(d.file("Spool/Site/D.ABC/sub/f")));
}

TEST(PlatformFile, NamesIgnoreCase) {
  ScratchDir d;
  d.write("Data.TXT", "mixed");
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(d.file("data.txt"), text));
  EXPECT_EQ(text, "mixed");
  EXPECT_TRUE(platform::file_exists(d.file("DATA.txt")));
  EXPECT_EQ(platform::file_size(d.file("dAtA.TxT")), 5);
  EXPECT_EQ(platform::file_size(d.file("other")), -1);

  // Creating under another case reuses the entry: one name, one file.
  int h = platform::file_open(d.file("DATA.TXT"), platform::Mode::create_truncate, platform::Share::deny_all);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(platform::file_write(h, "new"));
  EXPECT_EQ(platform::file_close(h), 0);
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"Data.TXT"});
  EXPECT_EQ(d.read("Data.TXT"), "new");

  ASSERT_EQ(platform::file_rename(d.file("DATA.TXT"), d.file("Moved.txt")), 0);
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"Moved.txt"});
  // A rename that only changes case takes the new spelling.
  ASSERT_EQ(platform::file_rename(d.file("Moved.txt"), d.file("MOVED.TXT"), true), 0);
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"MOVED.TXT"});
  ASSERT_EQ(platform::file_remove(d.file("moved.txt")), 0);
  EXPECT_TRUE(names_in(d.path()).empty());
  EXPECT_EQ(platform::file_remove(d.file("moved.txt")), -1);
  EXPECT_EQ(errno, ENOENT);

  // The exact name wins over a case-insensitive match.
  d.write("a.txt", "lower");
  d.write("A.TXT", "upper");
  ASSERT_TRUE(platform::read_whole_file(d.file("A.TXT"), text));
  EXPECT_EQ(text, "upper");
  ASSERT_TRUE(platform::read_whole_file(d.file("a.txt"), text));
  EXPECT_EQ(text, "lower");

  // Opening for reading: a directory part in another case too; a missing
  // file fails with ENOENT.
  d.mkdir("Sub");
  d.write("Sub/Inner.Txt", "inner");
  ASSERT_TRUE(platform::read_whole_file(d.file("SUB/inner.txt"), text));
  EXPECT_EQ(text, "inner");
  EXPECT_EQ(platform::file_open(d.file("SUB/none.txt"), platform::Mode::read, platform::Share::none), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformFile, SharingModes) {
  using platform::Share;
  struct Case {
    Share first, second;
    bool second_opens;
  } cases[] = {
      {Share::deny_all, Share::deny_all, false},  {Share::deny_all, Share::deny_write, false},
      {Share::deny_write, Share::deny_all, false}, {Share::deny_write, Share::deny_write, true},
      {Share::none, Share::deny_all, true},        {Share::deny_all, Share::none, true},
  };
  ScratchDir d;
  d.write("f", "keep");
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    int a = platform::file_open(d.file("F"), platform::Mode::read, c.first);
    ASSERT_GT(a, 0);
    errno = 0;
    int b = platform::file_open(d.file("f"), platform::Mode::read, c.second);
    if (c.second_opens) {
      EXPECT_GT(b, 0);
      platform::file_close(b);
    } else {
      EXPECT_EQ(b, 0);
      EXPECT_EQ(errno, EWOULDBLOCK);
    }
    platform::file_close(a);
  }
  // A refused create-and-truncate leaves the holder's contents alone.
  int a = platform::file_open(d.file("f"), platform::Mode::read, Share::deny_write);
  ASSERT_GT(a, 0);
  EXPECT_EQ(platform::file_open(d.file("f"), platform::Mode::create_truncate, Share::deny_all), 0);
  EXPECT_EQ(d.read("f"), "keep");
  platform::file_close(a);
}

TEST(PlatformFile, ReadWriteSeekAppend) {
  ScratchDir d;
  int h = platform::file_open(d.file("x"), platform::Mode::create_keep, platform::Share::deny_all);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(platform::file_write(h, "hello world"));
  EXPECT_EQ(platform::file_length(h), 11);
  EXPECT_EQ(platform::file_seek(h, 6, SEEK_SET), 6);
  char buf[16];
  EXPECT_EQ(platform::file_read(h, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(platform::file_read(h, buf, sizeof buf), 0);
  EXPECT_TRUE(platform::file_sync(h));
  platform::file_close(h);

  h = platform::file_open(d.file("X"), platform::Mode::append, platform::Share::deny_write);
  ASSERT_GT(h, 0);
  platform::file_seek(h, 0, SEEK_SET);
  EXPECT_TRUE(platform::file_write(h, "!"));
  platform::file_close(h);
  EXPECT_EQ(d.read("x"), "hello world!");

  EXPECT_EQ(platform::file_open(d.file("missing"), platform::Mode::read, platform::Share::none), 0);
  EXPECT_EQ(errno, ENOENT);
  // A directory is not a file that can be read.
  std::filesystem::create_directory(d.file("Sub"));
  EXPECT_EQ(platform::file_open(d.file("sub"), platform::Mode::read, platform::Share::deny_write), 0);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(platform::error_text(ENOENT), "No such file or directory");
}

// A spool file read once keeps its access time (its owner reads it), and
// opens in every other way as Mode::read does.
TEST(PlatformFile, ReadOnceLeavesTheAccessTime) {
  ScratchDir d;
  d.write("x", "data");
  const timespec times[2] = {{1000000, 0}, {UTIME_OMIT, 0}};  // access time long before the change
  ASSERT_EQ(utimensat(AT_FDCWD, d.file("x").c_str(), times, 0), 0);
  int h = platform::file_open(d.file("X"), platform::Mode::read_once, platform::Share::none);
  ASSERT_GT(h, 0);
  char buf[8];
  EXPECT_EQ(platform::file_read(h, buf, sizeof buf), 4);
  platform::file_close(h);
  struct stat st;
  ASSERT_EQ(stat(d.file("x").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000);
  EXPECT_EQ(platform::file_open(d.file("missing"), platform::Mode::read_once, platform::Share::none), 0);
  EXPECT_EQ(errno, ENOENT);
  std::filesystem::create_directory(d.file("sub"));
  EXPECT_EQ(platform::file_open(d.file("sub"), platform::Mode::read_once, platform::Share::none), 0);
  EXPECT_EQ(errno, EISDIR);
}

TEST(PlatformOutputFile, StartWritebackSendsTheCollectedBytes) {
  ScratchDir d;
  platform::OutputFile out;
  ASSERT_TRUE(out.open(d.file("big.pkt")));
  out.set_buffered();
  ASSERT_TRUE(out.write(std::string(1000, 'a')));
  out.start_writeback();  // the collected bytes reach the file now
  EXPECT_EQ(std::filesystem::file_size(out.temp_path()), 1000u);
  ASSERT_TRUE(out.write("b"));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(d.read("big.pkt"), std::string(1000, 'a') + "b");
}

TEST(PlatformFile, ReadWholeFileTextMode) {
  ScratchDir d;
  d.write("t", "a\r\nb\rc\r\r\n\r");
  std::string s;
  ASSERT_TRUE(platform::read_whole_file(d.file("t"), s, true));
  EXPECT_EQ(s, "a\nb\rc\r\n\r");
  ASSERT_TRUE(platform::read_whole_file(d.file("t"), s, false));
  EXPECT_EQ(s, "a\r\nb\rc\r\r\n\r");
  EXPECT_FALSE(platform::read_whole_file(d.file("none"), s));
}

TEST(PlatformFile, RenameNoReplace) {
  ScratchDir d;
  d.write("a", "A");
  d.write("B", "old");
  EXPECT_EQ(platform::file_rename(d.file("a"), d.file("b"), true), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(d.read("B"), "old");
  EXPECT_EQ(d.read("a"), "A");
  EXPECT_EQ(platform::file_rename(d.file("a"), d.file("b")), 0);
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"B"});
  EXPECT_EQ(d.read("B"), "A");
  EXPECT_TRUE(platform::sync_dir(d.file("B")));
  EXPECT_TRUE(platform::sync_dir(d.path()));
}

// An identity is equal only for the same file, unchanged: a file put in its
// place under the same name, or a changed size, gives another.
TEST(PlatformFile, IdentityAndPrivateFiles) {
  ScratchDir d;
  d.write("Job.D", "data");
  const std::string first = platform::file_identity(d.file("job.d"));
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(platform::file_identity(d.file("JOB.D")), first) << "case resolved";
  EXPECT_EQ(platform::file_identity(d.file("missing")), "");
  d.write("other", "data");
  ASSERT_EQ(::rename(d.file("other").c_str(), d.file("Job.D").c_str()), 0);
  EXPECT_NE(platform::file_identity(d.file("Job.D")), first);
  const std::string second = platform::file_identity(d.file("Job.D"));
  d.write("Job.D", "more data");
  EXPECT_NE(platform::file_identity(d.file("Job.D")), second);
  ASSERT_EQ(::symlink("Job.D", d.file("link").c_str()), 0);
  EXPECT_NE(platform::file_identity(d.file("link")), platform::file_identity(d.file("Job.D"))) << "not followed";

  EXPECT_EQ(platform::write_private_file(d.file(".journal"), "one\n"), 0);
  EXPECT_EQ(platform::write_private_file(d.file(".journal"), "two\n"), 0);
  EXPECT_EQ(d.read(".journal"), "two\n");
  struct stat st;
  ASSERT_EQ(::stat(d.file(".journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(platform::write_private_file(d.file("no/such/dir/journal"), "x"), ENOENT);
}

TEST(PlatformOutputFile, PublishesOnlyOnCommit) {
  ScratchDir d;
  {
    platform::OutputFile out;
    ASSERT_TRUE(out.open(d.file("0000001A.PKT")));
    EXPECT_TRUE(out.write("packet"));
    // While it is written only a dot-name exists, which listings skip.
    auto names = names_in(d.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0], '.');
    EXPECT_EQ(out.temp_path(), d.file(names[0]));
    EXPECT_TRUE(platform::dir_list(d.path(), "*.*").empty());
    ASSERT_TRUE(out.commit());
    EXPECT_FALSE(out.is_open());
  }
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"0000001A.PKT"});
  EXPECT_EQ(d.read("0000001A.PKT"), "packet");

  // Not committed: nothing stays behind.
  {
    platform::OutputFile out;
    ASSERT_TRUE(out.open(d.file("other.pkt")));
    out.write("half");
  }
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"0000001A.PKT"});
}

TEST(PlatformOutputFile, NoReplaceNeverOverwrites) {
  ScratchDir d;
  d.write("C.sitea1234", "first");
  platform::OutputFile out;
  // The existing name in another case counts as existing, too.
  ASSERT_TRUE(out.open(d.file("c.SITEA1234")));
  out.write("second");
  EXPECT_FALSE(out.commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"C.sitea1234"});
  EXPECT_EQ(d.read("C.sitea1234"), "first");

  // A name differing only in case that appears while the file is written
  // counts as existing, too.
  ASSERT_TRUE(out.open(d.file("D.sitea5678")));
  out.write("late");
  d.write("d.SITEA5678", "theirs");
  mark_foreign_change(d.path());
  EXPECT_FALSE(out.commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(d.read("d.SITEA5678"), "theirs");
  std::filesystem::remove(d.file("d.SITEA5678"));

  // With replacing allowed the same file is written over.
  ASSERT_TRUE(out.open(d.file("C.SITEA1234"), false));
  out.write("third");
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"C.sitea1234"});
  EXPECT_EQ(d.read("C.sitea1234"), "third");
}

TEST(PlatformOutputFile, PublishAsTakesAnotherNameWhenTaken) {
  ScratchDir d;
  d.write("0000001B.PKT", "theirs");
  platform::OutputFile out;
  ASSERT_TRUE(out.open(d.file("0000001a.pkt")));
  out.write("ours");
  ASSERT_TRUE(out.finish(false));
  // Taken in another case: refused, and the finished file waits.
  EXPECT_FALSE(out.publish_as(d.file("0000001b.pkt")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(names_in(d.path()).size(), 2u);
  ASSERT_TRUE(out.publish_as(d.file("0000001c.pkt")));
  EXPECT_EQ(out.path(), d.file("0000001c.pkt"));
  EXPECT_EQ(d.read("0000001c.pkt"), "ours");
  EXPECT_EQ(d.read("0000001B.PKT"), "theirs");
  // Other failures drop the file.
  ASSERT_TRUE(out.open(d.file("x.pkt")));
  ASSERT_TRUE(out.finish(false));
  EXPECT_FALSE(out.publish_as(d.file("nodir/x.pkt")));
  EXPECT_EQ(names_in(d.path()).size(), 2u);
}

TEST(PlatformOutputFile, FailuresPublishNothing) {
  ScratchDir d;
  platform::OutputFile out;
  EXPECT_FALSE(out.open(d.file("nodir/file")));
  EXPECT_FALSE(out.is_open());
  EXPECT_FALSE(out.write("x"));
  EXPECT_FALSE(out.commit());

  // A failed write poisons the file: commit publishes nothing.
  ASSERT_TRUE(out.open(d.file("job")));
  platform::file_close(out.handle());  // the next write fails with EBADF
  EXPECT_FALSE(out.write("data"));
  EXPECT_FALSE(out.commit());
  EXPECT_TRUE(names_in(d.path()).empty());

  // Private permissions on request.
  ASSERT_TRUE(out.open(d.file("secret"), true, 0600));
  ASSERT_TRUE(out.commit());
  auto perms = std::filesystem::status(d.file("secret")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A buffered output file holds back up to a block of its data: what is
// published is every byte in order, however the pieces fall on the blocks,
// and a block that cannot be written fails the write that sends it or the
// commit, so nothing is published.
TEST(PlatformOutputFile, BufferedKeepsEveryByteAndFailsLate) {
  constexpr std::size_t kBlock = 64 * 1024;
  const std::vector<std::vector<std::size_t>> cases = {
      {1, kBlock - 1, 1, 2},           // fills one block exactly, then a new one
      {kBlock},                        // one whole block, no copy
      {kBlock + 5, 3, 2 * kBlock},     // whole blocks straight out, the rest held
      {100, 3 * kBlock + 17, 7},       // a large piece arriving at a half-full buffer
      std::vector<std::size_t>(80, 3800),  // articles of a batch
      {0, 10, 0},
  };
  ScratchDir d;
  int n = 0;
  for (const auto& pieces : cases) {
    const std::string name = "batch" + std::to_string(n++);
    platform::OutputFile out;
    ASSERT_TRUE(out.open(d.file(name)));
    out.set_buffered();
    std::string expected;
    for (std::size_t size : pieces) {
      std::string piece(size, '\0');
      for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (expected.size() + i) % 23);
      ASSERT_TRUE(out.write(piece)) << name;
      expected += piece;
    }
    EXPECT_FALSE(std::filesystem::exists(d.file(name)));
    ASSERT_TRUE(out.commit(false)) << name;
    EXPECT_EQ(d.read(name), expected) << name;
  }

  // By handle: the size counts held bytes, too.
  int h = platform::output_open(d.file("byhandle"));
  ASSERT_GT(h, 0);
  EXPECT_TRUE(platform::output_set_buffered(h));
  EXPECT_FALSE(platform::output_set_buffered(h + 1000));
  ASSERT_TRUE(platform::output_write(h, "#! rnews 5\nhello"));
  EXPECT_EQ(platform::output_size(h), 16);
  ASSERT_TRUE(platform::output_commit(h, false));
  EXPECT_EQ(d.read("byhandle"), "#! rnews 5\nhello");

  // A held write succeeds; the commit that would send it fails with the
  // system's error and publishes nothing.
  const std::vector<std::string> before = names_in(d.path());
  platform::OutputFile out;
  ASSERT_TRUE(out.open(d.file("lost")));
  out.set_buffered();
  EXPECT_TRUE(out.write("held"));
  platform::file_close(out.handle());
  EXPECT_FALSE(out.commit(false));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(names_in(d.path()), before);

  // A write that sends a block fails at once, and so does every later one.
  ASSERT_TRUE(out.open(d.file("lost")));
  out.set_buffered();
  EXPECT_TRUE(out.write("held"));
  platform::file_close(out.handle());
  EXPECT_FALSE(out.write(std::string(kBlock, 'x')));
  EXPECT_FALSE(out.write("more"));
  EXPECT_FALSE(out.commit(false));
  EXPECT_EQ(names_in(d.path()), before);
}

// Names looked up ignoring case come from a cache of the directory's names.
// Changes by other processes are seen once they move the directory's stamp.
TEST(PlatformNameCache, ForeignChangesAreSeen) {
  ScratchDir d;
  d.write("Seed", "x");
  platform::name_cache_reset();
  EXPECT_EQ(platform::resolve_existing(d.file("SEED")), d.file("Seed"));
  EXPECT_FALSE(platform::file_exists(d.file("foreign.txt")));
  ASSERT_EQ(platform::name_cache_reads(), 1u);

  int fd = ::open(d.file("Foreign.TXT").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  mark_foreign_change(d.path());
  // An own change that follows does not hide the foreign one.
  int h = platform::file_open(d.file("Seed"), platform::Mode::append, platform::Share::none);
  ASSERT_GT(h, 0);
  platform::file_close(h);
  EXPECT_EQ(platform::resolve_existing(d.file("foreign.txt")), d.file("Foreign.TXT"));
  EXPECT_TRUE(platform::file_exists(d.file("FOREIGN.txt")));

  ASSERT_EQ(::rename(d.file("Foreign.TXT").c_str(), d.file("Renamed.Txt").c_str()), 0);
  mark_foreign_change(d.path());
  EXPECT_FALSE(platform::file_exists(d.file("foreign.txt")));
  EXPECT_EQ(platform::resolve_existing(d.file("RENAMED.TXT")), d.file("Renamed.Txt"));

  ASSERT_EQ(::unlink(d.file("Renamed.Txt").c_str()), 0);
  mark_foreign_change(d.path());
  EXPECT_FALSE(platform::file_exists(d.file("renamed.txt")));
  // A file created under another case after the removal is the one found.
  platform::OutputFile out;
  ASSERT_TRUE(out.open(d.file("renamed.TXT")));
  ASSERT_TRUE(out.commit(false));
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"Seed", "renamed.TXT"}));
  EXPECT_EQ(platform::name_cache_reads(), 4u);
}

// A directory cached through one spelling and changed through another (or
// through a path the cache never saw) gives the right names: the change is
// seen by the directory's stamp and its names are read again.
TEST(PlatformNameCache, ChangesThroughAnotherSpellingAreSeen) {
  ScratchDir d;
  d.write("Sub/Old.Dat", "old");
  platform::name_cache_reset();
  EXPECT_EQ(platform::resolve_existing(d.file("Sub/old.dat")), d.file("Sub/Old.Dat"));
  const unsigned long reads = platform::name_cache_reads();
  // Through "Sub/./": another spelling of the same directory.
  ASSERT_EQ(platform::file_remove(d.file("Sub/./Old.Dat")), 0);
  platform::OutputFile out;
  ASSERT_TRUE(out.open(d.file("Sub/./New.Dat")));
  ASSERT_TRUE(out.commit(false));
  EXPECT_FALSE(platform::file_exists(d.file("Sub/OLD.DAT")));
  EXPECT_EQ(platform::resolve_existing(d.file("Sub/new.dat")), d.file("Sub/New.Dat"));
  EXPECT_GT(platform::name_cache_reads(), reads);
}

// The layer's own creates, renames and removes keep the cached names right
// without reading the directory again.
TEST(PlatformNameCache, OwnChangesNeedNoReread) {
  ScratchDir d;
  platform::name_cache_reset();
  EXPECT_FALSE(platform::file_exists(d.file("job.dat")));
  ASSERT_EQ(platform::name_cache_reads(), 1u);

  platform::OutputFile out;
  ASSERT_TRUE(out.open(d.file("Job.DAT")));
  ASSERT_TRUE(out.write("job"));
  ASSERT_TRUE(out.commit());
  EXPECT_TRUE(platform::file_exists(d.file("job.dat")));
  EXPECT_EQ(platform::resolve_existing(d.file("JOB.dat")), d.file("Job.DAT"));

  // Not committed: the dot-name is gone from the cache, too.
  ASSERT_TRUE(out.open(d.file("Half.DAT")));
  std::string temp = out.temp_path().substr(d.path().size() + 1);
  for (char& c : temp) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(platform::file_exists(d.file(temp)));
  out.abort();
  EXPECT_FALSE(platform::file_exists(d.file(temp)));

  int h = platform::file_open(d.file("Log.TXT"), platform::Mode::append, platform::Share::deny_write);
  ASSERT_GT(h, 0);
  platform::file_close(h);
  EXPECT_EQ(platform::resolve_existing(d.file("log.txt")), d.file("Log.TXT"));

  ASSERT_EQ(platform::file_rename(d.file("job.dat"), d.file("Moved.Dat"), true), 0);
  EXPECT_FALSE(platform::file_exists(d.file("JOB.DAT")));
  EXPECT_EQ(platform::resolve_existing(d.file("moved.dat")), d.file("Moved.Dat"));
  // Only the case changes: the new spelling is the one found.
  ASSERT_EQ(platform::file_rename(d.file("moved.dat"), d.file("MOVED.DAT")), 0);
  EXPECT_EQ(platform::resolve_existing(d.file("moved.dat")), d.file("MOVED.DAT"));

  ASSERT_EQ(platform::file_remove(d.file("Moved.dat")), 0);
  EXPECT_FALSE(platform::file_exists(d.file("moved.dat")));
  EXPECT_EQ(platform::file_remove(d.file("moved.dat")), -1);
  EXPECT_EQ(errno, ENOENT);

  ASSERT_TRUE(platform::make_path_dirs(d.file("Sub/f")));
  EXPECT_TRUE(platform::is_directory(d.file("SUB")));

  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"Log.TXT", "Sub"}));
  EXPECT_EQ(platform::name_cache_reads(), 1u);
}

// Of several entries equal ignoring case the byte-wise smallest is found, also
// after it is removed; more directories than the cache holds stay right.
TEST(PlatformNameCache, SeveralEqualNamesAndManyDirectories) {
  ScratchDir d;
  d.write("b.TXT", "lower");
  d.write("B.TXT", "upper");
  platform::name_cache_reset();
  EXPECT_EQ(platform::resolve_existing(d.file("b.txt")), d.file("B.TXT"));
  ASSERT_EQ(platform::file_remove(d.file("B.TXT")), 0);
  EXPECT_EQ(platform::resolve_existing(d.file("b.txt")), d.file("b.TXT"));
  ASSERT_EQ(platform::file_remove(d.file("B.txt")), 0);
  EXPECT_FALSE(platform::file_exists(d.file("b.txt")));
  EXPECT_EQ(platform::name_cache_reads(), 1u);

  const int dirs = 70;
  // entry - "D<i>/F<i>" in the given case (built by hand: GCC 12 warns
  // falsely about "D" + std::to_string(i)).
  const auto entry = [](int i, bool upper) {
    const std::string n = std::to_string(i);
    std::string e(1, upper ? 'D' : 'd');
    e += n;
    e += upper ? "/F" : "/f";
    e += n;
    return e;
  };
  for (int i = 0; i < dirs; ++i) d.write(entry(i, true), "x");
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < dirs; ++i)
      ASSERT_EQ(platform::resolve_existing(d.file(entry(i, false))), d.file(entry(i, true)));
}

// Files opened with open_exact keep their name as given, never read the
// directory's names, never replace, and a cached copy of those names is read
// again afterwards (it is stale).
TEST(PlatformNameCache, ExactFilesLeaveTheNamesAlone) {
  ScratchDir d;
  d.write("sub/Old.Dat", "old");
  platform::name_cache_reset();
  for (int i = 0; i < 50; ++i) {
    platform::OutputFile out;
    char name[32];
    std::snprintf(name, sizeof name, "SUB/J%d.Dat", i);
    ASSERT_TRUE(out.open_exact(d.file(name)));
    ASSERT_TRUE(out.write("x"));
    ASSERT_TRUE(out.commit(false));
  }
  EXPECT_EQ(platform::name_cache_reads(), 1u);  // the top directory, for "SUB"
  EXPECT_EQ(d.read("sub/J7.Dat"), "x");
  platform::OutputFile again;
  ASSERT_TRUE(again.open_exact(d.file("sub/J7.Dat")));
  EXPECT_FALSE(again.commit(false));
  EXPECT_EQ(d.read("sub/J7.Dat"), "x");
  // The directory cached now, then changed by exact files: seen at once.
  EXPECT_EQ(platform::resolve_existing(d.file("sub/old.dat")), d.file("sub/Old.Dat"));
  platform::OutputFile more;
  ASSERT_TRUE(more.open_exact(d.file("sub/New.Dat")));
  ASSERT_TRUE(more.commit(false));
  EXPECT_EQ(platform::resolve_existing(d.file("sub/new.dat")), d.file("sub/New.Dat"));
}

// A directory that fills up and empties again through the layer itself: the
// cached names stay right through the table's growth and clean-ups, and the
// directory is read once.
TEST(PlatformNameCache, ManyOwnChangesStayRight) {
  ScratchDir d;
  d.write("Seed.TXT", "x");
  platform::name_cache_reset();
  ASSERT_TRUE(platform::file_exists(d.file("seed.txt")));
  auto name = [](const char* form, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, form, i);
    return std::string(buf);
  };
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    platform::OutputFile out;
    ASSERT_TRUE(out.open(d.file(name("Job%04X.Dat", i))));
    ASSERT_TRUE(out.commit(false));
  }
  for (int i = 0; i < kFiles; i += 2) ASSERT_EQ(platform::file_remove(d.file(name("job%04x.DAT", i))), 0);
  // A second spelling of a kept name: the byte-wise smallest one is found.
  d.write(name("JOB%04X.DAT", 1), "upper");
  mark_foreign_change(d.path());
  EXPECT_EQ(platform::resolve_existing(d.file(name("job%04x.dat", 1))), d.file(name("JOB%04X.DAT", 1)));
  ASSERT_EQ(platform::name_cache_reads(), 2u);
  for (int i = 0; i < kFiles; ++i) {
    const std::string asked = d.file(name("JOB%04x.dAT", i));
    if (i % 2 == 0) {
      EXPECT_FALSE(platform::file_exists(asked)) << asked;
    } else if (i != 1) {
      EXPECT_EQ(platform::resolve_existing(asked), d.file(name("Job%04X.Dat", i)));
    }
  }
  ASSERT_EQ(platform::file_remove(d.file(name("JOB%04X.DAT", 1))), 0);
  EXPECT_EQ(platform::resolve_existing(d.file(name("job%04x.dat", 1))), d.file(name("Job%04X.Dat", 1)));
  EXPECT_EQ(platform::resolve_existing(d.file("SEED.txt")), d.file("Seed.TXT"));
  EXPECT_EQ(platform::name_cache_reads(), 2u);
}

TEST(PlatformDir, NameMatches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.x", "3M12AB.X", true},    {"*.pkt", "0000001A.PKT", true}, {"*.*", "FILES", true},
      {"*.*", "a.b.c", true},       {"*", "README", true},           {"FILES.*", "FILES", true},
      {"FILES.*", "files.txt", true}, {"FILES.*", "FILESX", false},  {"*.pkt", "x.pkt.bad", false},
      {"????????.PKT", "0000001A.pkt", true}, {"???.PKT", "0000001A.PKT", false},
      {"D.*", "d.sitea0001", true}, {"X.*", "D.x", false},           {"*.Req", "SMITH.REQ", true},
      {"name.", "NAME", true},      {"a*b*c", "aXXbYYc", true},      {"a*b*c", "aXXbYY", false},
      {"", "", true},               {"*.MLQ", "list.mlq", true},     {"*.MLQ", "list.mlb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::name_matches(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(PlatformFiles, EntryKindAndRemovalWithoutRegardToCase) {
  ScratchDir d;
  d.write("DATA.D", "x");
  std::filesystem::create_directory(d.file("SUB.D"));
  std::filesystem::create_symlink(d.file("DATA.D"), d.file("LINK.D"));
  std::filesystem::create_symlink(d.file("GONE.D"), d.file("DANGLING.D"));
  using K = platform::EntryKind;
  const std::pair<const char*, K> cases[] = {{"DATA.D", K::regular}, {"data.d", K::regular}, {"SUB.D", K::other},
                                             {"LINK.D", K::other},   {"DANGLING.D", K::missing},
                                             {"NONE.D", K::missing}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(platform::entry_kind(d.file(name)), kind) << name;
  // Removal: the exact name, else the entry in another case; a missing one fails.
  EXPECT_EQ(platform::file_remove(d.file("data.d")), 0);
  EXPECT_FALSE(d.exists("DATA.D"));
  EXPECT_EQ(platform::file_remove(d.file("LINK.D")), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(d.file("LINK.D")));
  EXPECT_EQ(platform::file_remove(d.file("NONE.D")), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::file_remove(d.file("SUB.D")), -1);
}

TEST(PlatformDir, LinksAreListedAsWhatTheyLeadToAndSayso) {
  ScratchDir d;
  d.write("REAL.X", "data");
  std::filesystem::create_directory(d.file("SUB.X"));
  std::filesystem::create_symlink(d.file("REAL.X"), d.file("LINK.X"));
  std::filesystem::create_symlink(d.file("SUB.X"), d.file("DIRLINK.X"));
  std::filesystem::create_symlink(d.file("GONE.X"), d.file("DANGLING.X"));
  std::vector<std::string> got;
  for (const auto& e : platform::dir_list(d.path(), "*.x", true))
    got.push_back(e.name + (e.is_link ? "@" : "") + (e.is_dir ? "/" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"DIRLINK.X@/", "LINK.X@", "REAL.X", "SUB.X/"}));
  // A stream of names only still looks at the links.
  got.clear();
  platform::DirStream names(d.path(), "*.x", platform::DirKinds::file_names);
  platform::DirEntry e;
  while (names.next(e)) got.push_back(e.name + (e.is_link ? "@" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"LINK.X@", "REAL.X"}));
}

// A stream over many passes of a directory whose entries are removed as
// they are read (a scan deleting what it served) and that gains entries
// meanwhile gives each entry once, in name order: the new ones that sort
// after the last name given, not those before it.
TEST(PlatformDir, StreamInPassesWhileEntriesComeAndGo) {
  ScratchDir d;
  char name[16];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(name, sizeof name, "F%05d.X", i * 2);
    d.write(name, "x");
  }
  d.write("OTHER.TXT", "x");
  platform::DirStream stream(d.path(), "*.x", platform::DirKinds::files, 100);
  platform::DirEntry e;
  std::vector<std::string> seen;
  while (stream.next(e)) {
    seen.push_back(e.name);
    std::filesystem::remove(d.file(e.name));
    if (seen.size() == 1500) {
      d.write("F00001.X", "early");  // sorts before: not given
      d.write("F99999.X", "late");   // sorts after: given
    }
  }
  ASSERT_EQ(seen.size(), 3001u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
  EXPECT_EQ(seen.back(), "F99999.X");
  EXPECT_TRUE(d.exists("F00001.X"));
}

TEST(PlatformDir, ListSkipsDotFilesAndDirectories) {
  ScratchDir d;
  for (const char* n : {"3M12AB.X", "0000001A.PKT", "FILES", "readme.txt", ".hidden.pkt", ".0000001B.PKT.12.0"})
    d.write(n, "data");
  std::filesystem::create_directory(d.file("OUT.PKT"));
  struct Case {
    const char* pattern;
    bool dirs;
    std::vector<std::string> want;
  } cases[] = {
      {"*.x", false, {"3M12AB.X"}},
      {"*.pkt", false, {"0000001A.PKT"}},
      {"*.*", false, {"0000001A.PKT", "3M12AB.X", "FILES", "readme.txt"}},
      {"files.*", false, {"FILES"}},
      {"*.pkt", true, {"0000001A.PKT", "OUT.PKT"}},
      {"*.none", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : platform::dir_list(d.path(), c.pattern, c.dirs)) got.push_back(e.name);
    EXPECT_EQ(got, c.want) << c.pattern;
  }
  // A stream gives the same entries in the same order, one pass or many.
  for (const std::size_t batch : {std::size_t(1), std::size_t(2), platform::DirStream::kBatch})
    for (const auto& c : cases) {
      std::vector<std::string> got;
      for (const auto kinds : {platform::DirKinds::files, platform::DirKinds::file_names}) {
        got.clear();
        platform::DirStream stream(d.path(), c.pattern, c.dirs ? platform::DirKinds::files_and_dirs : kinds, batch);
        platform::DirEntry e;
        while (stream.next(e)) got.push_back(e.name);
        EXPECT_EQ(got, c.want) << c.pattern << " batch " << batch;
      }
    }
  auto entries = platform::dir_list(d.path(), "*.pkt", true);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].size, 4);
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_TRUE(entries[1].is_dir);
  EXPECT_GT(entries[0].mtime, 0);
  EXPECT_TRUE(platform::dir_list(d.file("missing"), "*.*").empty());

  std::string dir, pattern;
  platform::split_pattern("in\\sub\\*.PKT", dir, pattern);
  EXPECT_EQ(dir, "in/sub");
  EXPECT_EQ(pattern, "*.PKT");
  platform::split_pattern("*.REQ", dir, pattern);
  EXPECT_EQ(dir, ".");
  EXPECT_EQ(pattern, "*.REQ");
  platform::split_pattern("/x", dir, pattern);
  EXPECT_EQ(dir, "/");
  EXPECT_EQ(pattern, "x");
}

TEST(PlatformDir, EveryKindAndDotFiles) {
  ScratchDir d;
  d.write("a.pkt", "data");
  d.write(".b.pkt.12.3", "in progress");
  std::filesystem::create_directory(d.file("c.pkt"));
  std::filesystem::create_symlink("nowhere", d.file("d.pkt"));
  std::filesystem::create_symlink("a.pkt", d.file(".e.pkt.1.1"));
  ::mkfifo(d.file("f.pkt").c_str(), 0644);
  std::vector<std::string> got;
  for (const auto& e : platform::dir_list_all(d.path(), "*.pkt"))
    got.push_back(e.name + (e.is_regular ? " file" : e.is_dir ? " dir" : " other"));
  EXPECT_EQ(got, (std::vector<std::string>{"a.pkt file", "c.pkt dir", "d.pkt other", "f.pkt other"}));
  got.clear();
  for (const auto& e : platform::dir_list_dot_files(d.path())) got.push_back(e.name);
  EXPECT_EQ(got, std::vector<std::string>{".b.pkt.12.3"});  // the link is not followed
  // A stream of one name a pass gives the same, and says which is a link.
  for (const auto kinds : {platform::DirKinds::all, platform::DirKinds::dot_files}) {
    const bool all = kinds == platform::DirKinds::all;
    got.clear();
    platform::DirStream stream(d.path(), "*.pkt", kinds, 1);
    platform::DirEntry e;
    while (stream.next(e)) got.push_back(e.name + (e.is_link ? "@" : ""));
    const std::vector<std::string> want =
        all ? std::vector<std::string>{"a.pkt", "c.pkt", "d.pkt@", "f.pkt"} : std::vector<std::string>{".b.pkt.12.3"};
    EXPECT_EQ(got, want);
  }
}

TEST(PlatformFiles, TempNamePid) {
  struct Case {
    const char* name;
    const char* pid;
  } cases[] = {
      {".0M04A1.Cmd.4711.7", "4711"}, {".SEQUENCE.VSK.12.0", "12"}, {".$cfg.tmp.99.3", "99"},
      {"..0N0000.DAT.5.1.6.2", "6"},  {".0M04A3.Dat.notapid.1", ""}, {".keepme", ""},
      {"0M04A1.Cmd.4711.7", ""},      {"..12.7", ""},                {".x.12.", ""},
      {".x..7", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::temp_name_pid(c.name), c.pid) << c.name;
}

TEST(PlatformLock, NameFor) {
  EXPECT_EQ(platform::lock_name_for("/usr/bin/vesk", "/srv/gate"), "/srv/gate/vesk.lck");
  EXPECT_EQ(platform::lock_name_for("/opt/x.y/vesk.exe", "/srv/gate/"), "/srv/gate/vesk.lck");
  EXPECT_EQ(platform::lock_name_for("C:\\VESK\\VESK.EXE", "."), "./VESK.lck");
  EXPECT_EQ(platform::lock_name_for("vesk", ""), "vesk.lck");
}

TEST(PlatformLock, HeldStaleAndError) {
  ScratchDir d;
  std::string name = d.file("vesk.lck");
  // A file left by a killed run does not block.
  d.write("vesk.lck", "stale");
  int first = 0, second = 0;
  std::string err;
  ASSERT_EQ(platform::lock_take(name, first, err), platform::LockResult::acquired) << err;
  EXPECT_GT(first, 0);
  // Another open of the same file is refused.
  EXPECT_EQ(platform::lock_take(name, second, err), platform::LockResult::held);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(platform::lock_drop(name, first), 0);
  EXPECT_EQ(first, 0);
  EXPECT_FALSE(std::filesystem::exists(name));
  ASSERT_EQ(platform::lock_take(name, second, err), platform::LockResult::acquired);
  EXPECT_EQ(platform::lock_drop(name, second), 0);
  EXPECT_EQ(platform::lock_drop(name, second), -1);  // nothing left to delete

  // A directory that is not there is an error with the system's text.
  int h = 0;
  EXPECT_EQ(platform::lock_take(d.file("nodir/vesk.lck"), h, err), platform::LockResult::error);
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_EQ(h, 0);
}

TEST(PlatformLock, OtherProcessHoldsUntilKilled) {
  ScratchDir d;
  std::string name = d.file("vesk.lck");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int h = 0;
    std::string err;
    char ok = platform::lock_take(name, h, err) == platform::LockResult::acquired ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 'y');
  int h = 0;
  std::string err;
  EXPECT_EQ(platform::lock_take(name, h, err), platform::LockResult::held);
  // Killed: its file stays on disk but locks nothing.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(platform::lock_take(name, h, err), platform::LockResult::acquired) << err;
  platform::lock_drop(name, h);
}

}  // namespace
