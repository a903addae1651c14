// The compile cache's files: entry format, damage, versions, the directory's
// rules (private, no links followed, off by the environment) and writers in
// several processes at once.
#include "compiler/cache.h"
#include "compiler/compiler.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using emu::cache::Entry;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::vector<std::string> list(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

Entry sample(const std::string& tag = "") {
  return {"program.cl:1:1: warning: " + tag + "\n", {"first", "second"}, "OEMUBIN-payload-" + tag};
}

// Every case runs with its own cache home and the cache on.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/emu-cache-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    setenv("XDG_CACHE_HOME", home.c_str(), 1);
    unsetenv("ORVEL_EMU_CACHE");
    dir = home + "/orvel-emu";
  }
  void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }

  std::string home, dir;
  const std::string name = std::string(64, 'a');
};

TEST_F(Cache, EntryPacksAndReadsBack) {
  const Entry e = sample("x");
  const std::string v = emu::cache::runtime_version();
  Entry back;
  ASSERT_TRUE(emu::cache::unpack_entry(emu::cache::pack_entry(v, name, e), v, name, back));
  EXPECT_EQ(back.log, e.log);
  EXPECT_EQ(back.kernels, e.kernels);
  EXPECT_EQ(back.container, e.container);
}

// Entries outlive the runtime that wrote them (a newer one must still refuse
// them cleanly), so their bytes are fixed.
TEST_F(Cache, EntryBytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : emu::cache::pack_entry("v1", "ab", {"log", {"k"}, "BIN"})) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(hex,
            "4f454d5543434800" "01000000" "00000000"  // magic, format version, reserved
            "3b00000000000000" "6b87fa5e1e5d706f"     // body length, checksum
            "0200000000000000" "7631" "0200000000000000" "6162" "0300000000000000" "6c6f67"
            "0100000000000000" "0100000000000000" "6b" "0300000000000000" "42494e");
}

TEST_F(Cache, DamagedOrForeignEntriesAreRefused) {
  const std::string v = emu::cache::runtime_version();
  const std::string good = emu::cache::pack_entry(v, name, sample("x"));
  // Any changed byte, header or body, fails the checksum or a field check.
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    Entry out;
    EXPECT_FALSE(emu::cache::unpack_entry(bad, v, name, out)) << "byte " << i;
  }
  Entry out;
  EXPECT_FALSE(emu::cache::unpack_entry(good.substr(0, good.size() - 1), v, name, out));
  EXPECT_FALSE(emu::cache::unpack_entry(good + "x", v, name, out));
  EXPECT_FALSE(emu::cache::unpack_entry("", v, name, out));
  // Well formed, but written by another runtime or under another name.
  EXPECT_FALSE(emu::cache::unpack_entry(emu::cache::pack_entry(v + "-old", name, sample()), v, name, out));
  EXPECT_FALSE(emu::cache::unpack_entry(good, v, std::string(64, 'b'), out));
}

TEST_F(Cache, StoresInAPrivateDirectoryAndLoadsBack) {
  Entry out;
  EXPECT_FALSE(emu::cache::load(name, out));
  emu::cache::store(name, sample("1"));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(emu::cache::load(name, out));
  EXPECT_EQ(out.container, sample("1").container);
  // A new entry replaces the old one; no temporary file stays behind.
  emu::cache::store(name, sample("2"));
  ASSERT_TRUE(emu::cache::load(name, out));
  EXPECT_EQ(out.container, sample("2").container);
  EXPECT_EQ(list(dir), std::vector<std::string>{name});
}

TEST_F(Cache, BadOrOtherVersionEntryIsReplacedByTheNextStore) {
  emu::cache::store(name, sample("1"));
  const std::string path = dir + "/" + name;
  std::string bytes = read_file(path);
  for (const std::string& bad :
       {bytes.substr(0, bytes.size() / 2), std::string("junk"),
        emu::cache::pack_entry("orvel-emu 0.9", name, sample("1"))}) {
    write_file(path, bad);
    Entry out;
    EXPECT_FALSE(emu::cache::load(name, out));
    emu::cache::store(name, sample("1"));  // what a rebuild does
    ASSERT_TRUE(emu::cache::load(name, out));
    EXPECT_EQ(read_file(path), bytes);
  }
}

TEST_F(Cache, OffByTheEnvironment) {
  for (const char* off : {"0", "off", "no", "false"}) {
    setenv("ORVEL_EMU_CACHE", off, 1);
    EXPECT_EQ(emu::cache::directory(), "");
    emu::cache::store(name, sample());
    Entry out;
    EXPECT_FALSE(emu::cache::load(name, out));
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0) << off;
  }
  setenv("ORVEL_EMU_CACHE", "1", 1);
  EXPECT_EQ(emu::cache::directory(), dir);
}

TEST_F(Cache, RelativeCacheHomeFallsBackToHome) {
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", "relative/dir", 1);
  EXPECT_EQ(emu::cache::directory(), home + "/.cache/orvel-emu");
  emu::cache::store(name, sample());  // creates ~/.cache too
  Entry out;
  EXPECT_TRUE(emu::cache::load(name, out));
  setenv("HOME", old_home.c_str(), 1);
}

TEST_F(Cache, LinksPlantedInTheCacheAreNotFollowed) {
  const std::string outside = home + "/outside";
  write_file(outside, "precious");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/" + name;
  ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
  Entry out;
  EXPECT_FALSE(emu::cache::load(name, out));
  emu::cache::store(name, sample());
  EXPECT_EQ(read_file(outside), "precious");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // the link itself was replaced

  // The cache directory itself a link: not used at all.
  std::system(("rm -rf '" + dir + "'").c_str());
  const std::string elsewhere = home + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
  emu::cache::store(name, sample());
  EXPECT_TRUE(list(elsewhere).empty());
}

// A FIFO or a directory where an entry should be: no entry, no
// wait for a writer; the next store puts a file there.
TEST_F(Cache, NonFilesPlantedInTheCacheAreIgnored) {
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/" + name;
  for (int kind = 0; kind < 2; ++kind) {
    ASSERT_EQ(kind == 0 ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
    Entry out;
    EXPECT_FALSE(emu::cache::load(name, out)) << kind;
    if (kind == 0) {
      emu::cache::store(name, sample());
      EXPECT_TRUE(emu::cache::load(name, out));
    }
    std::system(("rm -rf '" + path + "'").c_str());
  }
}

TEST_F(Cache, DirectoryOthersCanWriteIsNotUsed) {
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  emu::cache::store(name, sample());
  EXPECT_TRUE(list(dir).empty());
}

TEST_F(Cache, ConcurrentWritersLeaveWholeEntries) {
  // Processes store and load one entry at once; a reader sees one writer's
  // entry whole or none, never a mixture, and no temporary file remains.
  constexpr int kProcesses = 4;
  constexpr int kRounds = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int r = 0; r < kRounds; ++r) {
        emu::cache::store(name, sample(std::string(1000 * (p + 1), char('a' + p))));
        Entry out;
        if (emu::cache::load(name, out)) {
          bool known = false;
          for (int q = 0; q < kProcesses; ++q)
            known = known || out.container == sample(std::string(1000 * (q + 1), char('a' + q))).container;
          bad += !known;
        }
      }
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(list(dir), std::vector<std::string>{name});
}

TEST_F(Cache, DigestTellsEveryInputApart) {
  const std::vector<std::string> none, o1 = {"-DX=1"}, o2 = {"-DX=2"}, split = {"-DX", "=1"};
  const std::vector<emu::Header> h0, h1 = {{"a.h", "1"}}, h2 = {{"a.h", "2"}};
  const std::string s1 = "kernel void k() {}", s2 = "kernel void k() { }";
  const emu::cache::Key keys[] = {
      {"build", 4, &none, &h0, &s1}, {"compile", 4, &none, &h0, &s1}, {"build", 3, &none, &h0, &s1},
      {"build", 4, &o1, &h0, &s1},   {"build", 4, &o2, &h0, &s1},      {"build", 4, &split, &h0, &s1},
      {"build", 4, &none, &h1, &s1}, {"build", 4, &none, &h2, &s1},    {"build", 4, &none, &h0, &s2},
  };
  std::vector<std::string> digests;
  for (const auto& k : keys) digests.push_back(emu::cache::digest(k));
  for (size_t i = 0; i < digests.size(); ++i) {
    EXPECT_EQ(digests[i].size(), 64u);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(digests[i], digests[j]) << i << " " << j;
  }
  EXPECT_EQ(emu::cache::digest(keys[3]), digests[3]);
}

}  // namespace
