// The fuzz targets' heap, fatal-exit return, write guard and scratch folders. This file
// takes the place of the platform's memory_os.cpp in the fuzz build, and the link wraps
// exit_process and the file-system calls of the platform layer (scripts/fuzz).
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/run_state.h"
#include "crypto/aes.h"
#include "platform/memory.h"

namespace {

// Each block of the core's heap has this header: the blocks form a list, so that what a
// fatal exit left behind can be freed.
struct Block {
  Block* prev;
  Block* next;
  size_t size;
  uint64_t run;
  size_t mapped;  // a large block: the length of its mapping (0 for the small ones)
  alignas(16) unsigned char data[1];
};
constexpr size_t kHeader = offsetof(Block, data);

// Large blocks (the window, the PPM arena, the filter memory) bypass the sanitizer's heap,
// which maps, poisons and unmaps every one at a cost in proportion to its size and made
// each input take tens of milliseconds. Each gets a mapping of its own with a guard page
// on both sides, the data ending on the upper guard page (the slack of its last 16-byte
// granule and the room below its header are poisoned), so an overrun or an underrun
// still traps. A freed block is sealed
// (no access traps as a use after free) and kept for the next request of its size; it
// comes back with the bytes of its last use, as any heap may give them.
constexpr size_t kLargeBlock = 1u << 20;
constexpr size_t kPage = 4096;
constexpr int kKeptMappings = 8;

struct Mapping {
  unsigned char* base;
  size_t length;
  size_t size;  // the block's size
};
Mapping kept[kKeptMappings];
int kept_count = 0;

size_t round_up(size_t v, size_t to) { return (v + to - 1) / to * to; }

// The block's place in its mapping: the data ends at the upper guard page.
Block* block_in(unsigned char* base, size_t length, size_t size) {
  unsigned char* data = base + length - kPage - round_up(size, 16);
  return reinterpret_cast<Block*>(data - kHeader);
}

Block* map_block(size_t size) {
  for (int k = 0; k < kept_count; k++) {
    if (kept[k].size != size) continue;
    Mapping m = kept[k];
    kept[k] = kept[--kept_count];
    if (mprotect(m.base + kPage, m.length - 2 * kPage, PROT_READ | PROT_WRITE) != 0) fuzz::fail("cannot unseal a block");
    Block* b = block_in(m.base, m.length, size);
    b->mapped = m.length;
    return b;
  }
  const size_t length = round_up(kHeader + round_up(size, 16), kPage) + 2 * kPage;
  void* p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  unsigned char* base = static_cast<unsigned char*>(p);
  if (mprotect(base + kPage, length - 2 * kPage, PROT_READ | PROT_WRITE) != 0) fuzz::fail("cannot map a block");
  Block* b = block_in(base, length, size);
  // Below the header up to the lower guard page and the slack after the data: no access.
  ASAN_POISON_MEMORY_REGION(base + kPage, reinterpret_cast<unsigned char*>(b) - (base + kPage));
  ASAN_UNPOISON_MEMORY_REGION(b, kHeader + size);
  ASAN_POISON_MEMORY_REGION(b->data + size, round_up(size, 16) - size);
  b->mapped = length;
  return b;
}

void unmap_block(Block* b) {
  const size_t length = b->mapped;
  unsigned char* base = b->data + round_up(b->size, 16) + kPage - length;
  if (kept_count == kKeptMappings) {
    munmap(kept[0].base, kept[0].length);
    kept[0] = kept[--kept_count];
  }
  const size_t size = b->size;
  if (mprotect(base + kPage, length - 2 * kPage, PROT_NONE) != 0) fuzz::fail("cannot seal a block");
  kept[kept_count++] = {base, length, size};
}

Block sentinel = {&sentinel, &sentinel, 0, 0, {}};
size_t live = 0, peak = 0;
uint64_t current_run = 0;

Block* block_of(void* p) { return reinterpret_cast<Block*>(static_cast<unsigned char*>(p) - kHeader); }

// Only the blocks of the current run count against the bound: the fuzzing runtime's own
// allocations (its corpus) come through here too.
void link(Block* b) {
  b->next = sentinel.next;
  b->prev = &sentinel;
  sentinel.next->prev = b;
  sentinel.next = b;
  if (b->run != current_run) return;
  live += b->size;
  if (live > peak) peak = live;
  if (live > fuzz::kMemoryBound) fuzz::fail("the run holds more memory than its bound");
}

void unlink_block(Block* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
  if (b->run == current_run) live -= b->size;
}

std::jmp_buf* fatal_return = nullptr;
std::string guard_root;

std::string absolute(const char* path) {
  std::string p = path;
  if (p.empty() || p[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) fuzz::fail("no current folder");
    p = std::string(cwd) + "/" + p;
  }
  // Lexical clean-up: "." and ".." parts.
  std::string out;
  size_t at = 0;
  while (at <= p.size()) {
    size_t slash = p.find('/', at);
    if (slash == std::string::npos) slash = p.size();
    std::string part = p.substr(at, slash - at);
    if (part == "..") {
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      out += "/" + part;
    }
    at = slash + 1;
  }
  return out.empty() ? "/" : out;
}

void check_write(const char* path) {
  if (guard_root.empty() || !*path) return;  // an empty name names nothing
  std::string a = absolute(path);
  if (a != guard_root && a.compare(0, guard_root.size() + 1, guard_root + "/") != 0) {
    std::fprintf(stderr, "write outside the destination: %s\n", a.c_str());
    fuzz::fail("write outside the destination");
  }
}

}  // namespace

// The core's heap.
void* mem_alloc(size_t size) {
  Block* b = size >= kLargeBlock ? map_block(size) : static_cast<Block*>(std::malloc(kHeader + (size ? size : 1)));
  if (!b) return nullptr;
  if (size < kLargeBlock) b->mapped = 0;
  b->size = size;
  b->run = current_run;
  link(b);
  return b->data;
}

void mem_free(void* p) {
  if (!p) return;
  Block* b = block_of(p);
  unlink_block(b);
  if (b->mapped) unmap_block(b);
  else std::free(b);
}

void* mem_resize(void* p, size_t size) {
  if (!p) return mem_alloc(size);
  Block* b = block_of(p);
  if (b->mapped || size >= kLargeBlock) {
    // Into a new block (either side large): copy and free the old one.
    void* q = mem_alloc(size);
    if (!q) return nullptr;
    std::memcpy(q, p, b->size < size ? b->size : size);
    mem_free(p);
    return q;
  }
  unlink_block(b);
  Block* n = static_cast<Block*>(std::realloc(b, kHeader + (size ? size : 1)));
  if (!n) {
    link(b);
    return nullptr;
  }
  n->size = size;
  link(n);
  return n->data;
}

// The fatal exit and the guarded file-system calls (the link wraps the platform's calls).
extern "C" {
[[noreturn]] void __real__Z12exit_processi(int code);
[[noreturn]] void __wrap__Z12exit_processi(int code) {
  if (fatal_return) std::longjmp(*fatal_return, 1);
  __real__Z12exit_processi(code);
}

int __real_open(const char* path, int flags, ...);
int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) check_write(path);
  return __real_open(path, flags, mode);
}
int __real_unlink(const char* path);
int __wrap_unlink(const char* path) {
  check_write(path);
  return __real_unlink(path);
}
int __real_mkdir(const char* path, mode_t mode);
int __wrap_mkdir(const char* path, mode_t mode) {
  // Making the folders down to the destination meets the existing ones above it.
  std::string a = guard_root.empty() ? std::string() : absolute(path);
  if (a.empty() || guard_root.compare(0, a.size() + 1, a + "/") != 0) check_write(path);
  return __real_mkdir(path, mode);
}
int __real_rmdir(const char* path);
int __wrap_rmdir(const char* path) {
  check_write(path);
  return __real_rmdir(path);
}
int __real_rename(const char* from, const char* to);
int __wrap_rename(const char* from, const char* to) {
  check_write(from);
  check_write(to);
  return __real_rename(from, to);
}
int __real_chmod(const char* path, mode_t mode);
int __wrap_chmod(const char* path, mode_t mode) {
  check_write(path);
  return __real_chmod(path, mode);
}
}

// Key derivation hashes 2^18 times by design: with the sanitizers about a second a salt,
// and the fuzzer makes a new salt whenever a mutation meets one. The link wraps it. The
// keys of the seed archives' salts come from the real derivation: scripts/fuzz records
// them in the file named by QUILLO_FUZZ_KEYS when it makes the seeds (with
// QUILLO_FUZZ_KEYS_RECORD set, every salt is derived for real and written there), and a
// fuzzing run looks them up. Any other salt pairs with no real archive's data: it gets a
// cheap stand-in key, which turns the data to noise as the real key would. Fixed tables:
// the fuzz heap reclaims what a run allocates.
namespace {

struct Known {
  char password[64];
  bool salted, newer;
  uint8_t salt[8], key[16], iv[16];
};
Known known_keys[1024];
size_t known_count = 0, known_next = 0;
bool keys_loaded = false, keys_recorded = false;

void remember(const Known& k) {
  known_keys[known_next] = k;
  known_next = (known_next + 1) % 1024;
  if (known_count < 1024) known_count++;
}

void put_hex(FILE* f, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) std::fprintf(f, "%02x", p[i]);
}

bool get_hex(const char* text, uint8_t* p, size_t n) {
  if (std::strlen(text) != 2 * n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned v;
    if (std::sscanf(text + 2 * i, "%2x", &v) != 1) return false;
    p[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Lines "PASSWORD SALT|- NEWER KEY IV", hexadecimal.
void load_keys() {
  keys_loaded = true;
  keys_recorded = std::getenv("QUILLO_FUZZ_KEYS_RECORD") != nullptr;
  const char* path = std::getenv("QUILLO_FUZZ_KEYS");
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return;
  char password[64], salt[32], key[40], iv[40];
  int newer;
  while (std::fscanf(f, "%63s %31s %d %39s %39s", password, salt, &newer, key, iv) == 5) {
    Known k{};
    std::strcpy(k.password, password);
    k.salted = std::strcmp(salt, "-") != 0;
    k.newer = newer != 0;
    if ((k.salted && !get_hex(salt, k.salt, 8)) || !get_hex(key, k.key, 16) || !get_hex(iv, k.iv, 16)) break;
    remember(k);
  }
  std::fclose(f);
}

}  // namespace

extern "C" {
void __real__Z21set_key_from_passwordR14BlockDecryptorPKcPKhb(BlockDecryptor& decryptor, const char* password,
                                                             const uint8_t* salt, bool newer_scheme);
void __wrap__Z21set_key_from_passwordR14BlockDecryptorPKcPKhb(BlockDecryptor& decryptor, const char* password,
                                                             const uint8_t* salt, bool newer_scheme) {
  if (!keys_loaded) load_keys();
  bool plain_word = password && *password && std::strlen(password) < sizeof known_keys[0].password &&
                    std::strpbrk(password, " \t\r\n") == nullptr;
  if (!plain_word) {
    __real__Z21set_key_from_passwordR14BlockDecryptorPKcPKhb(decryptor, password, salt, newer_scheme);
    return;
  }
  for (size_t i = 0; i < known_count; i++) {
    const Known& k = known_keys[i];
    if (std::strcmp(k.password, password) == 0 && k.salted == (salt != nullptr) && k.newer == newer_scheme &&
        (!salt || std::memcmp(k.salt, salt, 8) == 0)) {
      std::memcpy(decryptor.derived_key, k.key, 16);
      std::memcpy(decryptor.derived_iv, k.iv, 16);
      set_decryption_key(decryptor, decryptor.derived_key, decryptor.derived_iv);
      return;
    }
  }
  Known k{};
  std::strcpy(k.password, password);
  k.salted = salt != nullptr;
  k.newer = newer_scheme;
  if (salt) std::memcpy(k.salt, salt, 8);
  if (keys_recorded) {
    __real__Z21set_key_from_passwordR14BlockDecryptorPKcPKhb(decryptor, password, salt, newer_scheme);
    std::memcpy(k.key, decryptor.derived_key, 16);
    std::memcpy(k.iv, decryptor.derived_iv, 16);
    const char* path = std::getenv("QUILLO_FUZZ_KEYS");
    if (FILE* f = path ? std::fopen(path, "a") : nullptr) {
      std::fprintf(f, "%s ", password);
      if (salt) put_hex(f, salt, 8);
      else std::fputs("-", f);
      std::fprintf(f, " %d ", newer_scheme ? 1 : 0);
      put_hex(f, k.key, 16);
      std::fputs(" ", f);
      put_hex(f, k.iv, 16);
      std::fputs("\n", f);
      std::fclose(f);
    }
  } else {
    // The stand-in: a mix of the password, the salt and the scheme.
    uint64_t h = 0xcbf29ce484222325ull ^ (newer_scheme ? 1 : 0);
    for (const char* c = password; *c; c++) h = (h ^ static_cast<uint8_t>(*c)) * 0x100000001b3ull;
    for (int i = 0; salt && i < 8; i++) h = (h ^ salt[i]) * 0x100000001b3ull;
    uint8_t stand_in[32];
    for (int i = 0; i < 32; i++) {
      h = (h ^ static_cast<uint64_t>(i)) * 0x100000001b3ull;
      stand_in[i] = static_cast<uint8_t>(h >> 56);
    }
    std::memcpy(k.key, stand_in, 16);
    std::memcpy(k.iv, stand_in + 16, 16);
    std::memcpy(decryptor.derived_key, k.key, 16);
    std::memcpy(decryptor.derived_iv, k.iv, 16);
    set_decryption_key(decryptor, decryptor.derived_key, decryptor.derived_iv);
  }
  remember(k);
}
}

namespace fuzz {

size_t live_bytes() { return live; }
size_t peak_bytes() { return peak; }

void begin_run() {
  current_run++;
  live = peak = 0;
}

void release_run() {
  for (Block* b = sentinel.next; b != &sentinel;) {
    Block* next = b->next;
    if (b->run == current_run) mem_free(b->data);
    b = next;
  }
}

bool runs_to_fatal_exit(void (*body)(void*), void* context) {
  std::jmp_buf here;
  std::jmp_buf* outer = fatal_return;
  fatal_return = &here;
  begin_run();
  if (setjmp(here) == 0) {
    body(context);
    fatal_return = outer;
    return false;
  }
  fatal_return = outer;
  release_run();
  return true;
}

void guard_writes_below(const std::string& folder) { guard_root = folder.empty() ? folder : absolute(folder.c_str()); }

const std::string& scratch_folder() {
  static std::string folder;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillo-fuzz-XXXXXX";
    std::string buffer = pattern;
    if (!mkdtemp(&buffer[0])) fail("no scratch folder");
    folder = buffer;
  }
  return folder;
}

void for_each_entry(const std::string& folder, void (*visit)(void*, const std::string&, bool), void* context) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    bool is_folder = S_ISDIR(st.st_mode);
    visit(context, path, is_folder);
    if (is_folder) for_each_entry(path, visit, context);
  }
  closedir(d);
}

void empty_folder(const std::string& folder) {
  // Files go at once; folders (made writable) once their contents are gone, deepest first.
  std::vector<std::string> folders;
  for_each_entry(
      folder,
      [](void* c, const std::string& path, bool is_folder) {
        if (is_folder) {
          ::chmod(path.c_str(), 0700);
          static_cast<std::vector<std::string>*>(c)->push_back(path);
        } else {
          ::unlink(path.c_str());
        }
      },
      &folders);
  for (size_t k = folders.size(); k-- > 0;) ::rmdir(folders[k].c_str());
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    fail("cannot write a scratch file");
  }
  if (size && std::fwrite(data, 1, size, f) != size) fail("cannot write a scratch file");
  std::fclose(f);
}

void check_tree(const std::string& folder, const std::string& allowed_a, const std::string& allowed_b) {
  struct Allowed {
    const std::string& a;
    const std::string& b;
  } allowed{allowed_a, allowed_b};
  for_each_entry(
      folder,
      [](void* c, const std::string& path, bool) {
        const Allowed& al = *static_cast<Allowed*>(c);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) fail("a symbolic link in the scratch folder");
        auto below = [&](const std::string& root) {
          return !root.empty() && (path.compare(0, root.size(), root) == 0 || root.compare(0, path.size() + 1, path + "/") == 0);
        };
        if (!below(al.a) && !below(al.b)) {
          std::fprintf(stderr, "unexpected entry: %s\n", path.c_str());
          fail("an entry outside the destination");
        }
      },
      &allowed);
}

void reset_run_state() {
  static RunState initial = run_state;
  run_state = initial;
}

void fail(const char* why) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", why);
  __builtin_trap();
}

}  // namespace fuzz
