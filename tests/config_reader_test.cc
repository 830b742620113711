// tests/config_reader_test.cc - line normaliser, statement sorting, includes,
// FIDOECHOS lists, temporary files and the exits for unreadable files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "config/reader.h"
#include "config/store.h"
#include "tests/config_test_util.h"

namespace {

using config_test::regex_escape;
using config_test::stdout_to_stderr;
namespace fs = std::filesystem;

// Checks how configuration text becomes the store: config_normalise_line cleans a line,
// statement_is recognises a keyword, and config_build reads a file with its inclusions and sorts
// the statements into ten texts. The fixture writes files to a scratch directory, builds from
// gateway.cfg and reads the global config::store back. Flags in config::reader, such as
// keep_temp_files, outlive a build, so tests that build repeatedly have to reset or set them.
// Fatal paths run in the child process of EXPECT_EXIT, which leaves the parent's store and flags
// alone while files on disk remain visible to both.
TEST(ConfigNormaliseTest, Lines) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"log  c:\\gate\\gate.log   ; main log\n", "LOG c:\\gate\\gate.log\n"},
      {"ORGANIZATION Foo; Bar\n", "ORGANIZATION Foo\n"},
      {"ORGANIZATION Foo // Bar\n", "ORGANIZATION Foo\n"},
      {"url http://x.example/\n", "URL http:\n"},
      {"\tmysite\t\tgate\t\n", "MYSITE gate\n"},
      {"   \n", "\n"},
      {"; only a comment\n", "\n"},
      {"// only a comment\n", "\n"},
      {"site foo Bar\r\n", "SITE foo Bar\n"},
      {"keepUnknown\n", "KEEPUNKNOWN\n"},
      {"=alt.foo Foo\n", "=alt.foo Foo\n"},     // operator line keeps its case
      {"  +Alt.Foo Bar\n", "+Alt.Foo Bar\n"},
      {"@Joe@Host x\n", "@Joe@Host x\n"},
      {"a\n\n\nb\n", "A\nB\n"},                  // empty lines inside vanish
      {"log x   ", "LOG x"},                      // no LF: trailing blanks still go
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    config::config_normalise_line(buf);
    EXPECT_EQ(buf, c.out);
  }
}

TEST(ConfigNormaliseTest, StatementIs) {
  // The keyword must be followed by a separator, a blank or an underscore here, and letter case
  // does not matter.
  EXPECT_TRUE(config::statement_is("INCLUDE x\n", "INCLUDE"));
  EXPECT_TRUE(config::statement_is("include_x\n", "INCLUDE"));
  EXPECT_FALSE(config::statement_is("INCLUDEX\n", "INCLUDE"));
  // Nothing follows the keyword, so there is no separator and no match.
  EXPECT_FALSE(config::statement_is("INCLUDE", "INCLUDE"));
  // The longer word does not match its own beginning, so BLOCKADDRESS has to be recognised
  // separately, although both spellings fill the same text.
  EXPECT_FALSE(config::statement_is("BLOCKADDRESS x\n", "BLOCKADDR"));
}

class ConfigReaderTest : public config_test::ConfigEnv {
 protected:
  // build - write gateway.cfg and build the store from it.
  void build(const std::string& text) {
    // The build gets a relative name, so this works only while the scratch directory is the
    // current one.
    dir.write("gateway.cfg", text);
    config::config_build("gateway.cfg");
  }
  // texts - name and content of each store text.
  std::vector<std::pair<std::string, std::string*>> texts() {
    // The list points into the global store instead of copying it, so its texts show whatever the
    // store holds when they are read.
    config::ConfigStore& s = config::store;
    return {{"main", &s.main},   {"map", &s.map},     {"keep", &s.keep},
            {"kill", &s.kill},   {"hide", &s.hide},   {"allow", &s.allow},
            {"site", &s.site},   {"user", &s.user},   {"blockaddr", &s.blockaddr},
            {"fastreturn", &s.fastreturn}};
  }
  // store_dump - every text of the store and where its lines were read.
  std::string store_dump() {
    const config::ConfigStore& s = config::store;
    std::string out;
    for (auto& [name, text] : texts()) out += name + ":" + *text + "|";
    auto origins = [&](const char* name, const std::vector<config::LineOrigin>& v) {
      out += name;
      for (const config::LineOrigin& o : v)
        out += " " + std::to_string(o.offset) + "@" + std::to_string(o.file) + ":" + std::to_string(o.line);
      out += "|";
    };
    origins("main", s.main_origins);
    origins("site", s.site_origins);
    origins("user", s.user_origins);
    origins("blockaddr", s.blockaddr_origins);
    origins("fastreturn", s.fastreturn_origins);
    // Origins carry just a number for their file, so the names are added to make two dumps
    // comparable.
    for (const std::string& f : s.origin_files) out += f + ",";
    return out;
  }
  // entries - every name under the scratch directory, with its inode, size
  // and modification time (a file replaced or rewritten shows).
  std::map<std::string, std::tuple<ino_t, off_t, long long>> entries() {
    std::map<std::string, std::tuple<ino_t, off_t, long long>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      struct stat st;
      // Uses lstat so that a link is recorded as itself and not as its target; a name that cannot
      // be examined is left out.
      if (lstat(e.path().c_str(), &st) != 0) continue;
      // Seconds and nanoseconds are joined into one number, 2 s and 5 ns giving 2000000005, so
      // that even a quick rewrite within the same second can show.
      out[e.path().string()] = {st.st_ino, st.st_size,
                                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
  }
  bool temp_files_left() {
    // Looks at the top level of the scratch directory only, and ".tmp" may stand anywhere in the
    // name.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
  }
};

TEST_F(ConfigReaderTest, SortsStatements) {
  struct Case {
    const char* line;
    const char* text;      // the text that receives the line; "" for none
    const char* content;   // what it receives (without the leading LF)
  };
  // A DOS line is dropped, while an OS2 prefix is removed and the rest sorted as usual. "=alt.foo"
  // gains a blank after its operator, but the same text behind MAP stays as written. KEEP THREADS
  // is a setting of its own and remains in main instead of going to keep.
  const Case cases[] = {
      {"DOS LOG d:\\x.log", "", ""},
      {"OS2 LOG c:\\x.log", "main", "LOG c:\\x.log\n"},
      {"OS/2 LOG c:\\x.log", "main", "LOG c:\\x.log\n"},
      {"os2 log c:\\x.log", "main", "LOG c:\\x.log\n"},
      {"= alt.foo FOO", "map", "= alt.foo FOO\n"},
      {"=alt.foo FOO", "map", "= alt.foo FOO\n"},
      {"MAP = alt.foo FOO", "map", "= alt.foo FOO\n"},
      {"MAP =alt.foo FOO", "map", "=alt.foo FOO\n"},
      {"map @Joe x", "map", "@Joe x\n"},
      {"SITE foo Bar", "site", "foo Bar\n"},
      {"user joe@x 2:250/1 Joe", "user", "joe@x 2:250/1 Joe\n"},
      {"BLOCKADDR 1:2/3", "blockaddr", "1:2/3\n"},
      {"BLOCKADDRESS 1:2/4", "blockaddr", "1:2/4\n"},
      {"BLOCKADDRESSES x", "main", "BLOCKADDRESSES x\n"},
      {"FASTRETURN *.foo", "fastreturn", "*.foo\n"},
      {"KEEP unknown", "keep", "unknown\n"},
      {"KEEP_news", "keep", "NEWS\n"},  // no blank: the whole word is upper-cased
      {"KEEP_THREADS", "main", "KEEP_THREADS\n"},
      {"KEEP threads", "main", "KEEP threads\n"},
      {"KEEPUNKNOWN", "main", "KEEPUNKNOWN\n"},
      {"KILL Path:", "kill", "Path:\n"},
      {"HIDE X-Foo", "hide", "X-Foo\n"},
      {"ALLOW 2:*", "allow", "2:*\n"},
      {"MAPSTYLELOCAL *user@*site", "main", "MAPSTYLELOCAL *user@*site\n"},
      {"FIDOECHOS onlyfile", "", ""},
      {"   ;comment", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Every text except the named one must be a bare LF below, so lines of the former case have to
    // be gone.
    config::store_reset();
    build(std::string(c.line) + "\n");
    for (auto& [name, text] : texts()) {
      // An empty c.text equals no name, which sends all ten texts to the other branch and proves
      // that the line was dropped.
      if (name == c.text)
        EXPECT_EQ(*text, std::string("\n") + c.content) << name;
      else
        EXPECT_EQ(*text, "\n") << name;
    }
  }
}

TEST_F(ConfigReaderTest, EmptyConfigGivesTenSingleLineFeeds) {
  build("");
  // The LF is present even without statements, so a search for LF plus keyword can match the first
  // line as well.
  for (auto& [name, text] : texts()) EXPECT_EQ(*text, "\n") << name;
  EXPECT_EQ(config::cfg_find("LOG"), nullptr);
  EXPECT_FALSE(temp_files_left());
}

TEST_F(ConfigReaderTest, IncludesAppendsAndMapFiles) {
  dir.write("common.cfg", "MYFEED feed\n");
  dir.write("other.cfg", "DOMAIN example.org\nINCLUDE common.cfg\n");
  dir.write("last.cfg", "SITE s 1:2/3\r\n");
  // INCLUDE_common.cfg has no blank, so the name is upper-cased, and common.cfg is found all the
  // same. MAP followed by a file name instead of an operator reads that file. Included lines land
  // at the place of the inclusion, which puts MYFEED into main twice, before TAIL.
  build("MYSITE gate\nINCLUDE_common.cfg\nMAP other.cfg\nappend last.cfg\nTAIL\n");
  EXPECT_EQ(config::store.main,
            "\nMYSITE gate\nMYFEED feed\nDOMAIN example.org\nMYFEED feed\nTAIL\n");
  EXPECT_EQ(config::store.site, "\ns 1:2/3\n");
}

TEST_F(ConfigReaderTest, KeywordOriginsNameFileAndLine) {
  dir.write("common.cfg", "\n; first line is empty\nMYFEED feed\n");
  const std::string long_line = "ORGANIZATION " + std::string(1487, 'x');  // read as two pieces
  build("MYSITE gate\r\n; comment\n\nINCLUDE common.cfg\n" + long_line + "\nFTPMAIL-HOLD h\nDOMAIN d\n");
  EXPECT_EQ(config::cfg_origin("MYSITE"), "gateway.cfg line 1");
  EXPECT_EQ(config::cfg_origin("MYFEED"), "common.cfg line 3");
  EXPECT_EQ(config::cfg_origin("ORGANIZATION"), "gateway.cfg line 5");
  EXPECT_EQ(config::cfg_origin("DOMAIN"), "gateway.cfg line 7");
  EXPECT_EQ(config::cfg_origin("MISSING"), "");
  // The FTPMAIL- rewrite lengthens a line; the lines after it keep their origin.
  for (std::size_t p = config::store.main.find("\nFTPMAIL-"); p != std::string::npos;
       p = config::store.main.find("\nFTPMAIL-", p + 1))
    config::main_replace(p + 1, 7, "FILESERV");
  EXPECT_EQ(config::cfg_value("FILESERV-HOLD"), std::string("h"));
  EXPECT_EQ(config::cfg_origin("FILESERV-HOLD"), "gateway.cfg line 6");
  EXPECT_EQ(config::cfg_origin("DOMAIN"), "gateway.cfg line 7");
}

TEST_F(ConfigReaderTest, FidoechosGeneratesMapLines) {
  dir.write("echos.lst", "ABC.TEST\n\n  def_x  anything after\n; comment\n");
  // The prefix gives the same lines with or without its closing dot, and a FIDOECHOS line without
  // a prefix adds nothing. Only the first word of each list line is used, in lower case behind the
  // prefix and in upper case as the area.
  build("FIDOECHOS echos.lst fido\nFIDOECHOS echos.lst fido.\nFIDOECHOS echos.lst\n");
  const std::string once = "= fido.abc.test ABC.TEST\n= fido.def_x DEF_X\n";
  EXPECT_EQ(config::store.map, "\n" + once + once);
}

TEST_F(ConfigReaderTest, LongPhysicalLineIsReadAsTwoLines) {
  const std::string line = "ORGANIZATION " + std::string(1487, 'x');  // 1500 characters
  build(line + "\n");
  // The first piece holds 1023 characters, 13 of keyword and blank plus 1010 of text. The
  // remaining 477 are normalised as a line of their own, so they are taken for a keyword and
  // upper-cased.
  EXPECT_EQ(config::store.main,
            "\nORGANIZATION " + std::string(1010, 'x') + "\n" + std::string(477, 'X') + "\n");
}

TEST_F(ConfigReaderTest, TempFilesAreRemovedUnlessKeepTemp) {
  build("MYSITE gate\n");
  EXPECT_FALSE(temp_files_left());

  build("keeptemp\nPASSWORD secret\nSITE s 1:2/3\n");
  EXPECT_TRUE(config::reader.keep_temp_files);
  EXPECT_EQ(dir.read("$cfg.tmp"), "\nKEEPTEMP\nPASSWORD secret\n");
  EXPECT_EQ(dir.read("$site.tmp"), "\ns 1:2/3\n");
  // A text without statements still gets its file, holding just the leading LF.
  EXPECT_EQ(dir.read("$fastrtn.tmp"), "\n");
  struct stat st;
  ASSERT_EQ(stat(dir.file("$cfg.tmp").c_str(), &st), 0);
  // The file contains the password line, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The flag survives: a later configuration without KEEPTEMP keeps them too.
  build("MYSITE other\n");
  EXPECT_EQ(dir.read("$cfg.tmp"), "\nMYSITE other\n");
}

// The companion programs' mode builds the store a run builds, and makes,
// renames or removes no file in TEMP or the current directory, KEEPTEMP or
// not; the temporary names that are there stay as they are.
TEST_F(ConfigReaderTest, MemoryOnlyBuildsTheSameStoreAndWritesNothing) {
  dir.write("common.cfg", "\nMYFEED feed\nSITE t 1:2/4\nUSER joe@x 2:250/3 Joe\n");
  dir.write("maps.cfg", "= alt.x X.ECHO\n@joe@host y\nMAP + fido.*\n");
  dir.write("echos.lst", "ABC.TEST\n  def_x  more\n");
  const std::string long_line = "ORGANIZATION " + std::string(1487, 'x');  // read as two pieces
  const std::string cases[] = {
      "",
      "MYSITE gate\r\nPASSWORD secret\n",
      "KEEPTEMP\nPASSWORD secret\nSITE s 1:2/3\n",
      "MYSITE gate\nINCLUDE common.cfg\nMAP maps.cfg\nappend common.cfg\nTAIL\n",
      "FIDOECHOS echos.lst fido\n=alt.y Y\nKILL Path:\nHIDE X-Foo\nALLOW 2:*\nKEEP unknown\n",
      "BLOCKADDR 1:2/3\nBLOCKADDRESS 1:2/4\nFASTRETURN *.foo\nDOS LOG d:\\x\nOS2 LOG c:\\x\n",
      "MYSITE gate\n" + long_line + "\n; comment\n\nINCLUDE_common.cfg\nDOMAIN d\n",
  };
  fs::create_directory(dir.file("tmp"));
  // Both places for temporary files are tried, as the promise to write nothing covers each of
  // them.
  for (const bool temp_set : {true, false}) {
    if (temp_set)
      setenv("TEMP", dir.file("tmp").c_str(), 1);
    else
      unsetenv("TEMP");  // the current directory
    for (const std::string& text : cases) {
      SCOPED_TRACE(text + (temp_set ? " (TEMP set)" : " (current directory)"));
      // The KEEPTEMP flag of an earlier case would otherwise still be set for this reference
      // build.
      config::reader_reset();
      build(text);
      // Kept as a string because the second build overwrites the global store.
      const std::string run_store = store_dump();
      // The KEEPTEMP case leaves its files behind; they must go before the stale file and the link
      // are planted. Removing a name that does not exist is no error.
      for (std::size_t i = 0; i < config::kTempFiles; ++i) fs::remove(config::temp_file_path(i));

      // A stale temporary file and a link where another would go.
      dir.write("victim", "precious");
      const std::string cfg_tmp = config::temp_file_path(0), map_tmp = config::temp_file_path(1);
      // The unnamed stream is closed at the end of the statement, so the snapshot below sees the
      // final size and time.
      std::ofstream(cfg_tmp) << "old contents";
      ASSERT_EQ(symlink(dir.file("victim").c_str(), map_tmp.c_str()), 0);
      const auto before = entries();

      config::reader_reset();
      config::reader.memory_only = true;
      config::store_reset();
      // Calls config_build directly, since build would write gateway.cfg again and the changed
      // time would upset the comparison of entries.
      config::config_build("gateway.cfg");
      EXPECT_EQ(store_dump(), run_store);
      EXPECT_EQ(entries(), before);
      EXPECT_EQ(dir.read("victim"), "precious");
      fs::remove(cfg_tmp);
      // The planted names have to go, because symlink fails in the next round if its name already
      // exists.
      fs::remove(map_tmp);
    }
  }
}

TEST_F(ConfigReaderTest, TempFileNeverWritesThroughALink) {
  dir.write("victim", "precious");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("$cfg.tmp").c_str()), 0);
  dir.write("$map.tmp", "old contents");
  // Starts from a wider mode, so that the 0600 found below must come from the build and not from
  // the old file.
  chmod(dir.file("$map.tmp").c_str(), 0644);
  build("KEEPTEMP\nPASSWORD secret\n");
  EXPECT_EQ(dir.read("victim"), "precious");
  struct stat st;
  // With stat a link would be followed and its target reported as a regular file; lstat shows what
  // really stands at the name.
  ASSERT_EQ(lstat(dir.file("$cfg.tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat(dir.file("$map.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.read("$map.tmp"), "\n");
}

TEST_F(ConfigReaderTest, TempDirectoryChoice) {
  EXPECT_EQ(config::temp_file_path(0), dir.path() + "/$cfg.tmp");
  // A closing slash in TEMP is not doubled in the path.
  setenv("TEMP", (dir.path() + "/").c_str(), 1);
  EXPECT_EQ(config::temp_file_path(8), dir.path() + "/$blockad.tmp");
  unsetenv("TEMP");
  // TMP is consulted here because TEMP has just been unset; with neither, the bare name is left.
  setenv("TMP", "/var/tmp", 1);
  EXPECT_EQ(config::temp_file_path(9), "/var/tmp/$fastrtn.tmp");
  unsetenv("TMP");
  EXPECT_EQ(config::temp_file_path(1), "$map.tmp");  // the current directory
}

TEST_F(ConfigReaderTest, UncreatableTempFileIsFatal) {
  setenv("TEMP", "/nonexistent-vesk-dir", 1);
  dir.write("gateway.cfg", "MYSITE gate\n");
  // A temporary file that cannot be created ends with code 1, unlike an unreadable configuration
  // file, which ends with 255.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        config::config_build("gateway.cfg");
      },
      ::testing::ExitedWithCode(1), regex_escape("Could not create /nonexistent-vesk-dir/$cfg.tmp"));
  // In memory there is nothing to create.
  config::reader.memory_only = true;
  // Runs in the test process itself with the same unusable TEMP, so a fatal exit here would end
  // the whole test program.
  config::config_build("gateway.cfg");
  EXPECT_EQ(config::cfg_value("MYSITE"), std::string("gate"));
}

TEST_F(ConfigReaderTest, UnreadableFilesEndWith255) {
  struct Case {
    const char* config;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"INCLUDE missing.cfg\n", "Could not open for read missing.cfg",
       "Error reported: No such file or directory"},
      {"MAP nomap.cfg\n", "Could not open for read nomap.cfg", "Error reported: "},
      {"FIDOECHOS noechos.lst fido\n", "Could not open for read noechos.lst",
       "According to strerror (debug info) : No such file or directory"},
  };
  for (const bool memory_only : {false, true}) {
    config::reader.memory_only = memory_only;  // the same exits without temporary files
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.config) + (memory_only ? " (memory only)" : ""));
      // The password comes first, so it has already been read when the second line fails.
      dir.write("gateway.cfg", std::string("PASSWORD secret\n") + c.config);
      // The pattern between the two messages lets any text stand there, line ends included.
      EXPECT_EXIT(
          {
            stdout_to_stderr();
            config::config_build("gateway.cfg");
          },
          ::testing::ExitedWithCode(255),
          regex_escape(c.first) + "(.|\n)*" + regex_escape(c.second));
      EXPECT_FALSE(temp_files_left());  // the password does not stay behind
    }
  }
  // The loop ended with memory_only set; this returns to the ordinary mode for the case where the
  // top file itself is absent.
  config::reader.memory_only = false;
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        config::config_build("absent.cfg");
      },
      ::testing::ExitedWithCode(255), regex_escape("Could not open for read absent.cfg"));
}

TEST_F(ConfigReaderTest, InclusionCyclesEndWith255) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* message;
  };
  // The chain in the message begins at the repeated file, so gateway.cfg is not named in front of
  // b.cfg. B.CFG and ./gateway.cfg are recognised despite their spelling, so comparing names as
  // text would not be enough.
  const Case cases[] = {
      {"direct", {{"gateway.cfg", "MYSITE x\nINCLUDE gateway.cfg\n"}},
       "Configuration file gateway.cfg includes itself"},
      {"indirect",
       {{"gateway.cfg", "APPEND b.cfg\n"}, {"b.cfg", "MAP c.cfg\n"}, {"c.cfg", "INCLUDE_b.cfg\n"}},
       "Inclusion chain: b.cfg -> c.cfg -> B.CFG"},  // INCLUDE_x upper-cases x
      {"other spelling",
       {{"gateway.cfg", "INCLUDE ./gateway.cfg\n"}},
       "Configuration file ./gateway.cfg includes itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.files) dir.write(name, text);
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          config::config_build("gateway.cfg");
        },
        ::testing::ExitedWithCode(255), regex_escape(c.message));
    EXPECT_FALSE(temp_files_left());
  }

  // A link to a file being read is the same file.
  dir.write("a.cfg", "INCLUDE link.cfg\n");
  // The target is relative to the directory of the link, so it means the a.cfg written beside it.
  ASSERT_EQ(symlink("a.cfg", dir.file("link.cfg").c_str()), 0);
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        config::config_build("a.cfg");
      },
      ::testing::ExitedWithCode(255), regex_escape("Configuration file link.cfg includes itself"));
}

TEST_F(ConfigReaderTest, SameFileTwiceIsNoCycle) {
  dir.write("common.cfg", "SITE s 1:2/3\n");
  // The first inclusion is finished before the second begins. Only files still being read count
  // towards a cycle, so the statements are simply stored twice.
  build("INCLUDE common.cfg\nINCLUDE common.cfg\n");
  EXPECT_EQ(config::store.site, "\ns 1:2/3\ns 1:2/3\n");
}

}  // namespace
