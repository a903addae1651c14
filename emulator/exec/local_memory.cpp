#include "exec/local_memory.h"

#include "device.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace emu::exec {
namespace {

constexpr std::size_t kGuard = 64u << 10;

std::size_t page_size() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The mapping of a block: page, guard, block, guard, page.
std::size_t mapping_size() { return 2 * page_size() + 2 * kGuard + local_block_size(); }

char* map_block() {
  const std::size_t page = page_size();
  void* p = mmap(nullptr, mapping_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* base = static_cast<char*>(p);
  if (mprotect(base, page, PROT_NONE) != 0 || mprotect(base + mapping_size() - page, page, PROT_NONE) != 0) {
    munmap(p, mapping_size());
    return nullptr;
  }
  return base + page + kGuard;
}

// Blocks no launch holds; mapped once, kept for the process's life.
std::mutex free_lock;
std::vector<char*>& free_blocks() {
  static auto* blocks = new std::vector<char*>;
  return *blocks;
}

}  // namespace

std::size_t local_block_size() { return (kLocalMemSize + page_size() - 1) / page_size() * page_size(); }

LocalBlocks::~LocalBlocks() {
  std::lock_guard<std::mutex> g(free_lock);
  free_blocks().insert(free_blocks().end(), blocks_.begin(), blocks_.end());
}

bool LocalBlocks::take(unsigned count) {
  {
    std::lock_guard<std::mutex> g(free_lock);
    std::vector<char*>& free = free_blocks();
    while (blocks_.size() < count && !free.empty()) {
      blocks_.push_back(free.back());
      free.pop_back();
    }
  }
  while (blocks_.size() < count) {
    char* b = map_block();
    if (!b) return false;  // the destructor gives back what was taken
    blocks_.push_back(b);
  }
  return true;
}

}  // namespace emu::exec
