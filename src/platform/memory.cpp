/*
 * Routes all allocation to the process heap and turns a failure into a call of the installed
 * out-of-memory handler. grow_storage gives GrowArray its growth rule. A NameList keeps narrow
 * names back to back with their terminators in chars, the wide forms that exist in wides, and in
 * wide_index the chars offset of each name that has one; next_name walks the three in step from
 * where rewind_names put them. The global new and delete operators are replaced here as well.
 */
#include "platform/memory.h"

#include <new>


namespace {
void (*out_of_memory)() = nullptr;

// The handler is expected to end the run; when none is set or it returns, the process traps.
[[noreturn]] void memory_exhausted() {
  if (out_of_memory) out_of_memory();
  __builtin_trap();  // a handler that returns, or none: nothing sane can follow
}
}  // namespace

void set_out_of_memory_handler(void (*handler)()) { out_of_memory = handler; }

void* mem_alloc_or_die(size_t size) {
  void* p = mem_alloc(size);
  if (!p) memory_exhausted();
  return p;
}

void grow_storage(void** items, uint32_t* count, uint32_t* capacity, uint32_t n, size_t item_size) {
  uint32_t new_count = *count + n;
  if (*capacity < new_count) {
    // Capacity 0 with one item wanted gives 32; capacity 100 needing 101 gives 100 + 25 + 32 =
    // 157.
    uint32_t new_capacity = *capacity + *capacity / 4 + 32;
    if (new_capacity < new_count) new_capacity = new_count;
    void* p = mem_resize(*items, static_cast<size_t>(new_capacity) * item_size);
    if (!p) memory_exhausted();
    *items = p;
    *capacity = new_capacity;
  }
  *count = new_count;
}

uint32_t add_name(NameList& list, const char* narrow, const WChar* wide) {
  uint32_t offset = list.chars.count;
  list.chars.append(narrow, static_cast<uint32_t>(std::strlen(narrow) + 1));
  // An empty wide form is stored as none, so next_name returns null for that name.
  if (wide && *wide) {
    // Offsets are added in rising order, so next_name only has to compare the next index entry
    // with the current read offset.
    list.wide_index.push(offset);
    uint32_t n = 0;
    while (wide[n]) n++;
    list.wides.append(wide, n + 1);
  }
  list.count++;
  return offset;
}

// Names come back in the order they were added; once the end is reached every call yields false
// and nulls until rewind_names.
bool next_name(NameList& list, const char** narrow, const WChar** wide) {
  if (list.read_offset >= list.chars.count) {
    *narrow = nullptr;
    if (wide) *wide = nullptr;
    return false;
  }
  *narrow = list.chars.items + list.read_offset;
  const WChar* w = nullptr;
  if (list.wide_index_position < list.wide_index.count &&
      list.wide_index[list.wide_index_position] == list.read_offset) {
    w = list.wides.items + list.wide_read_offset;
    list.wide_index_position++;
    uint32_t n = 0;
    while (w[n]) n++;
    list.wide_read_offset += n + 1;
  }
  if (wide) *wide = w;
  list.read_offset += static_cast<uint32_t>(std::strlen(*narrow) + 1);
  return true;
}

bool next_name_copy(NameList& list, WChar* wide_buffer, char* narrow_buffer, int size) {
  const char* narrow;
  const WChar* wide;
  if (!next_name(list, &narrow, &wide)) return false;
  // Bounded copy without an added terminator when the text is longer.
  int i = 0;
  for (; i < size && narrow[i]; i++) narrow_buffer[i] = narrow[i];
  if (i < size) narrow_buffer[i] = 0;
  if (wide_buffer) {
    static const WChar kEmpty[1] = {0};
    // A name without a wide form yields an empty wide string; size bounds both buffers.
    const WChar* w = wide ? wide : kEmpty;
    int k = 0;
    for (; k < size && w[k]; k++) wide_buffer[k] = w[k];
    if (k < size) wide_buffer[k] = 0;
  }
  return true;
}

void rewind_names(NameList& list) {
  list.read_offset = 0;
  list.wide_read_offset = 0;
  list.wide_index_position = 0;
}

// Frees all storage; the list can then be filled again.
void clear_names(NameList& list) {
  rewind_names(list);
  list.chars.release();
  list.wides.release();
  list.wide_index.release();
  list.count = 0;
}

// All allocation of the module goes to the process heap; running out is the fatal
// out-of-memory error rather than an exception.
void* operator new(size_t size) { return mem_alloc_or_die(size ? size : 1); }
// Zero sizes ask for one byte, so a zero-size request is never mistaken for exhaustion.
void* operator new[](size_t size) { return mem_alloc_or_die(size ? size : 1); }
void operator delete(void* p) noexcept { mem_free(p); }
void operator delete[](void* p) noexcept { mem_free(p); }
void operator delete(void* p, size_t) noexcept { mem_free(p); }
void operator delete[](void* p, size_t) noexcept { mem_free(p); }
// The nothrow forms return null on failure without calling the out-of-memory handler.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return mem_alloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return mem_alloc(size ? size : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mem_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mem_free(p); }
