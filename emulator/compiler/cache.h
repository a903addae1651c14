// The compile cache: results of compiles and builds from OpenCL C source,
// kept on disk so that building the same program again costs a file read.
//
// An entry is found by a digest of everything that decides the result (the
// step, the target instruction set, the compiler options, embedded headers
// and the source) and is used only if it was written by this very runtime
// (the version is stored in the entry) and its checksum holds. The cache
// lives in $XDG_CACHE_HOME/orvel-emu (default ~/.cache/orvel-emu); setting
// ORVEL_EMU_CACHE=0 turns it off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {
struct Header;
}

namespace emu::cache {

// What a step produced, as kept in an entry.
struct Entry {
  std::string log;                   // diagnostics of the compile, without the target line
  std::vector<std::string> kernels;  // kernel names of an executable
  std::string container;             // the program binary
};

// The inputs that decide a step's result.
struct Key {
  const char* step = "";  // "compile" or "build"
  std::uint32_t target = 0;
  const std::vector<std::string>* options = nullptr;
  const std::vector<Header>* headers = nullptr;
  const std::string* source = nullptr;
};

// Hex digest of `key`, the entry's file name.
std::string digest(const Key& key);

// Identity of this runtime build; entries of any other are not used.
const std::string& runtime_version();

// The cache directory as the environment names it, or empty when the cache
// is off (ORVEL_EMU_CACHE=0) or no directory can be named.
std::string directory();

// Reads the entry `name`. False for a missing, damaged or foreign entry.
bool load(const std::string& name, Entry& out);

// Writes the entry `name`, replacing any old one atomically. Failures are
// silent: the cache only ever saves time.
void store(const std::string& name, const Entry& e);

// The entry file format, for load and store and their tests.
std::string pack_entry(const std::string& version, const std::string& name, const Entry& e);
bool unpack_entry(const std::string& bytes, const std::string& version, const std::string& name,
                  Entry& out);

}  // namespace emu::cache
