/*
 * Decodes an LZ stream, with PPM blocks and filter records mixed in, into a 4 MiB circular window
 * and writes the result to a DataPipe. Bits are read MSB-first from a 32 KiB input buffer that
 * refill_buffer keeps topped up. read_block_header builds five canonical Huffman tables from
 * delta-coded code lengths, and decode_symbol uses them in decode_file's symbol loop. Matches are
 * copied in the window, and flush_window moves finished bytes out, passing filtered blocks through
 * the VM first. Filter records queue Records in pending_, each sharing code with a stored Record
 * in filters_.
 */
#include "lz_reference.h"

#include <algorithm>
#include <cstring>

#include "extract/data_pipe.h"
#include "lz_reference_vm.h"

namespace lzref {
namespace {

// The window is a power of two, so positions wrap by masking with kMask.
constexpr uint32_t kSize = 0x400000;
constexpr uint32_t kMask = kSize - 1;

// Length slot i gives base plus kLengthBits[i] extra bits; 28 slots match the 28 symbols of the
// repeat-length table.
const uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Symbols 263..270 select one of these eight short-distance ranges.
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Base and extra-bit count for the 60 distance slots, built once at startup.
struct Slots {
  uint32_t base[60];
  uint32_t bits[60];
  Slots() {
    int slot = 0;
    uint32_t b = 0;
    auto add = [&](int count, uint32_t nbits) {
      for (int k = 0; k < count; k++, slot++) {
        base[slot] = b;
        bits[slot] = nbits;
        b += 1u << nbits;
      }
    };
    // Four slots with no extra bits, two slots for each width 1..15, then 14 of 16 bits and 12 of
    // 18 bits, 60 in all; each base follows the range of the slot before, so slot 10 is 32..47 and
    // slot 12 is 64..95.
    add(4, 0);
    for (uint32_t n = 1; n <= 15; n++) add(2, n);
    add(14, 16);
    add(12, 18);
  }
};
const Slots kSlots;

}  // namespace

// Returns the next 16 bits MSB-first from the bit position by taking three bytes, so byte_pos + 2
// must lie inside the buffer.
uint32_t Reader::peek16() const {
  uint32_t v = static_cast<uint32_t>(buffer[byte_pos]) << 16 | static_cast<uint32_t>(buffer[byte_pos + 1]) << 8 |
               buffer[byte_pos + 2];
  return (v >> (8 - bit_pos)) & 0xFFFF;
}

void Reader::skip_bits(int n) {
  bit_pos += n;
  byte_pos += bit_pos / 8;
  bit_pos = bit_pos % 8;
}

// k may be 0..16; the value is the top k bits of peek16.
uint32_t Reader::read_bits(int k) {
  uint32_t v = peek16() >> (16 - k);
  skip_bits(k);
  return v;
}

// Builds a canonical Huffman table: symbols sorted by code length and then by index, and for each
// length the left-aligned 16-bit value just past its last code.
void build_table(const uint8_t* lengths, int n, Table& t) {
  uint32_t count[16] = {};
  for (int i = 0; i < n; i++) count[lengths[i] % 16]++;
  // Length 0 marks an unused symbol, so it gets no codes.
  count[0] = 0;
  uint32_t next[16] = {};
  t.length_limits[0] = 0;
  t.first_index[0] = 0;
  uint32_t v = 0;
  for (int len = 1; len <= 15; len++) {
    // Example: one code of length 1 gives v = 2 and limit 0x8000; two more of length 2 give v = 8
    // and limit 0x10000, which is clamped to 0xFFFF.
    v = 2 * (v + count[len]);
    uint32_t limit = v * (1u << (15 - len));
    t.length_limits[len] = limit < 0xFFFF ? limit : 0xFFFF;
    t.first_index[len] = t.first_index[len - 1] + count[len - 1];
    next[len] = t.first_index[len];
  }
  for (int i = 0; i < n; i++) t.symbols_by_code[i] = 0;
  for (int i = 0; i < n; i++) {
    if (lengths[i] != 0) t.symbols_by_code[next[lengths[i] % 16]++] = static_cast<uint32_t>(i);
  }
  t.symbol_count = static_cast<uint32_t>(n);
}

// Binary search over length_limits for the shortest length whose limit exceeds the peeked bits;
// this relies on the limits rising with length.
uint32_t decode_symbol(Reader& in, const Table& t) {
  // Masking keeps bits at most 0xFFFE, below a limit clamped to 0xFFFF.
  uint32_t bits = in.peek16() & 0xFFFE;
  const uint32_t* lim = t.length_limits;
  int len;
  if (bits < lim[8]) {
    if (bits < lim[4]) {
      if (bits < lim[2]) len = bits < lim[1] ? 1 : 2;
      else len = bits < lim[3] ? 3 : 4;
    } else {
      if (bits < lim[6]) len = bits < lim[5] ? 5 : 6;
      else len = bits < lim[7] ? 7 : 8;
    }
  } else {
    if (bits < lim[12]) {
      if (bits < lim[10]) len = bits < lim[9] ? 9 : 10;
      else len = bits < lim[11] ? 11 : 12;
    } else {
      if (bits < lim[14]) len = bits < lim[13] ? 13 : 14;
      else len = 15;
    }
  }
  in.skip_bits(len);
  // Example with lengths 1, 2, 2: bits 0xC000 gives len 2 and index (0x4000 >> 14) + 1 = 2, the
  // third symbol.
  uint32_t index = ((bits - lim[len - 1]) >> (16 - len)) + t.first_index[len];
  // An index past the table, possible with oversubscribed or empty lengths, falls back to the
  // first sorted symbol.
  if (index >= t.symbol_count) index = 0;
  return t.symbols_by_code[index];
}

Decoder::Decoder(DataPipe* pipe) : pipe_(pipe), body_(new Reader) {}

Decoder::~Decoder() = default;

// Allocates a zeroed window and starts fresh, dropping the VM so add_filter creates it again.
void Decoder::set_window() {
  window_.assign(kSize, 0);
  vm_.reset();
  body_.reset(new Reader);
  std::fill(in_.buffer.begin(), in_.buffer.end(), 0);
  reset_stream_state(false);
}

// A solid file keeps the tables, recent distances, window position and filters of the file before;
// input position and produced size are always reset.
void Decoder::reset_stream_state(bool solid) {
  if (!solid) {
    have_tables = false;
    for (uint32_t& d : recent_dists) d = 0;
    repeat_dist = repeat_len = 0;
    std::memset(prev_lengths_, 0, sizeof prev_lengths_);
    out_pos = flushed_pos = 0;
    reset_filters();
    ppm_escape_ = 2;
  }
  in_.byte_pos = in_.bit_pos = 0;
  produced_size = 0;
  data_end_ = refill_mark_ = 0;
}

// Fails only when valid data has been overrun or the pipe read returns -1; a short or empty read
// still succeeds.
bool Decoder::refill_buffer() {
  int32_t left = data_end_ - in_.byte_pos;
  if (left < 0) return false;
  // After more than 16 KiB is consumed, the unread rest moves to the front. Example: byte_pos
  // 20000, data_end 32768 moves 12768 bytes and requests 20000.
  if (in_.byte_pos > 16384) {
    if (left > 0) std::memmove(in_.buffer.data(), in_.buffer.data() + in_.byte_pos, left);
    in_.byte_pos = 0;
    data_end_ = left;
  }
  int request = (32768 - data_end_) / 16 * 16;
  int got = pipe_->read(in_.buffer.data() + data_end_, request);
  if (got > 0) data_end_ += got;
  // Past the valid data the stream reads zeros.
  if (data_end_ < 32768) std::memset(in_.buffer.data() + data_end_, 0, static_cast<size_t>(32768 - data_end_));
  // decode_file refills once reading passes this mark, keeping at least 30 bytes ahead of each
  // symbol.
  refill_mark_ = data_end_ - 30;
  return got != -1;
}

// Reads a block header at the next byte boundary; a set top bit starts a PPM block, otherwise the
// LZ code lengths follow.
bool Decoder::read_block_header() {
  if (in_.byte_pos > data_end_ - 25) {
    if (!refill_buffer()) return false;
  }
  in_.skip_bits((8 - in_.bit_pos) % 8);
  uint32_t flags = in_.peek16();
  if (flags & 0x8000) {
    ppm_block = true;
    ppm_.attach(in_.buffer.data(), &in_.byte_pos, [](void* d) { return static_cast<Decoder*>(d)->refill_buffer(); },
                this);
    return ppm_.start_block(&ppm_escape_);
  }
  ppm_block = false;
  low_bits_prev = 0;
  low_bits_reuse = 0;
  // Without bit 0x4000 the new lengths are absolute, because the deltas below are added to zeros.
  if (!(flags & 0x4000)) std::memset(prev_lengths_, 0, sizeof prev_lengths_);
  in_.skip_bits(2);

  uint8_t pre[20];
  int i = 0;
  while (i < 20) {
    uint32_t len = in_.read_bits(4);
    // A 15 followed by 4 bits z: z = 0 is a length of 15, any other z gives z + 2 zero lengths,
    // cut at 20.
    if (len == 15) {
      uint32_t z = in_.read_bits(4);
      if (z == 0) {
        pre[i] = 15;
        i++;
      } else {
        for (uint32_t k = 0; k < z + 2 && i < 20; k++) {
          pre[i] = 0;
          i++;
        }
      }
    } else {
      pre[i] = static_cast<uint8_t>(len);
      i++;
    }
  }
  build_table(pre, 20, precode_);

  uint8_t cur[404];
  i = 0;
  while (i < 404) {
    if (in_.byte_pos > data_end_ - 5) {
      if (!refill_buffer()) return false;
    }
    uint32_t c = decode_symbol(in_, precode_);
    // Symbols 0..15 add to the previous block's length mod 16; 16/17 repeat the last length 3..10
    // or 11..138 times, and 18/19 write zeros just as often.
    if (c < 16) {
      cur[i] = static_cast<uint8_t>((c + prev_lengths_[i]) % 16);
      i++;
    } else if (c == 16 || c == 17) {
      uint32_t n = c == 16 ? 3 + in_.read_bits(3) : 11 + in_.read_bits(7);
      uint8_t prev = i > 0 ? cur[i - 1] : 0;
      for (uint32_t k = 0; k < n && i < 404; k++) {
        cur[i] = prev;
        i++;
      }
    } else {
      uint32_t n = c == 18 ? 3 + in_.read_bits(3) : 11 + in_.read_bits(7);
      for (uint32_t k = 0; k < n && i < 404; k++) {
        cur[i] = 0;
        i++;
      }
    }
  }
  have_tables = true;
  if (in_.byte_pos > data_end_) return false;
  // The 404 lengths split as 299 literal/length, 60 distance slot, 17 low-distance and 28
  // repeat-length symbols.
  build_table(cur, 299, literal_);
  build_table(cur + 299, 60, distance_);
  build_table(cur + 359, 17, low_distance_);
  build_table(cur + 376, 28, repeat_length_);
  std::memcpy(prev_lengths_, cur, 404);
  return true;
}

bool Decoder::copy_match(uint32_t len, uint32_t dist) {
  // A copy that would fill the free room up to the first unwritten byte (or beyond it) is
  // preceded by a flush, unless the flush before this step has just left less than the
  // margin free (output held back by a filter).
  uint32_t free_bytes = (flushed_pos - out_pos) & kMask;
  if (free_bytes >= 260 && free_bytes <= len) {
    flush_window();
    if (produced_size > expected_size) return false;
  }
  uint32_t src = out_pos - dist;
  // Byte by byte, so a distance shorter than the length repeats the pattern; distance 1 and length
  // 4 copy the last byte four times.
  for (uint32_t k = 0; k < len; k++) {
    window_[out_pos & kMask] = window_[src & kMask];
    out_pos++;
    src++;
  }
  return true;
}

// Writes the window from flushed_pos to out_pos to the pipe and replaces each complete pending
// filter block with its VM result.
void Decoder::flush_window() {
  uint32_t border = flushed_pos;
  uint32_t size = (out_pos - border) & kMask;
  for (size_t k = 0; k < pending_.size(); k++) {
    Record* f = pending_[k].get();
    if (!f) continue;
    // A record flagged at creation is passed over once and cleared for the next flush.
    if (f->skip_once) {
      f->skip_once = false;
      continue;
    }
    uint32_t start = f->block_start, length = f->block_length;
    if (((start - border) & kMask) >= size) continue;
    if (border != start) {
      emit_range(border, start);
      border = start;
      size = (out_pos - border) & kMask;
    }
    // The block is not complete yet: output stops at its start and later records lose their skip
    // mark, so the next flush retries.
    if (length > size) {
      for (size_t j = k; j < pending_.size(); j++) {
        if (pending_[j]) pending_[j]->skip_once = false;
      }
      flushed_pos = border;
      return;
    }
    uint32_t end = (start + length) & kMask;
    // The block into the machine memory at 0, clipped at its end.
    auto place = [&](uint32_t address, const uint8_t* from, uint32_t n) {
      for (uint32_t i = 0; i < n && address + i < kVmSize; i++) vm_->mem[address + i] = from[i];
    };
    // end == 0 means the block ends exactly at the window end; otherwise a wrapped block is placed
    // in two pieces.
    if (start < end || end == 0) {
      place(0, window_.data() + start, length);
    } else {
      place(0, window_.data() + start, kSize - start);
      if (kSize - start < kVmSize) place(kSize - start, window_.data(), end);
    }
    vm_->run(*f, *filters_[f->parent], static_cast<uint64_t>(produced_size));
    uint32_t at = f->prog.result_addr, n = f->prog.result_size;
    pending_[k].reset();
    // Following records on the same block, whose length equals the last result size, filter that
    // result in turn.
    while (k + 1 < pending_.size() && pending_[k + 1] && pending_[k + 1]->block_start == start &&
           pending_[k + 1]->block_length == n && !pending_[k + 1]->skip_once) {
      k++;
      // The result is copied out first because place writes over the same VM memory it comes from.
      std::vector<uint8_t> result(vm_->mem.begin() + at, vm_->mem.begin() + at + n);
      place(0, result.data(), n);
      Record* g = pending_[k].get();
      vm_->run(*g, *filters_[g->parent], static_cast<uint64_t>(produced_size));
      at = g->prog.result_addr;
      n = g->prog.result_size;
      pending_[k].reset();
    }
    emit_bytes(vm_->mem.data() + at, n);
    border = end;
    size = (out_pos - border) & kMask;
  }
  emit_range(border, out_pos);
  flushed_pos = out_pos;
}

bool Decoder::read_filter_record() {
  uint32_t first = in_.read_bits(8);
  uint32_t length = (first & 7) + 1;
  // Low bits 0..5 give lengths 1..6; 6 means one more byte plus 7, and 7 means a 16-bit length.
  if (length == 7) length = in_.read_bits(8) + 7;
  else if (length == 8) length = in_.read_bits(16);
  std::vector<uint8_t> body;
  for (uint32_t i = 0; i < length; i++) {
    if (in_.byte_pos >= data_end_ - 1) {
      bool ok = refill_buffer();
      // A failed refill ends the record except at its last byte.
      if (!ok && i != length - 1) return false;
    }
    body.push_back(static_cast<uint8_t>(in_.read_bits(8)));
    // Bytes beyond a short body are whatever earlier records left there, also those of
    // records that failed while they were read.
    if (i < 32768) body_->buffer[i] = body.back();
  }
  return add_filter(first, body);
}

// A filter record inside a PPM block: the same fields as in an LZ block, each byte a
// decoded PPM symbol.
bool Decoder::read_filter_record_ppm() {
  int first = ppm_.decode_byte();
  if (first < 0) return false;
  uint32_t length = (static_cast<uint32_t>(first) & 7) + 1;
  if (length == 7) {
    int c = ppm_.decode_byte();
    if (c < 0) return false;
    length = static_cast<uint32_t>(c) + 7;
  } else if (length == 8) {
    int c1 = ppm_.decode_byte();
    if (c1 < 0) return false;
    int c2 = ppm_.decode_byte();
    if (c2 < 0) return false;
    length = static_cast<uint32_t>(c1) * 256 + static_cast<uint32_t>(c2);
  }
  std::vector<uint8_t> body;
  for (uint32_t i = 0; i < length; i++) {
    int c = ppm_.decode_byte();
    if (c < 0) return false;
    body.push_back(static_cast<uint8_t>(c));
    if (i < 32768) body_->buffer[i] = body.back();
  }
  return add_filter(static_cast<uint32_t>(first), body);
}

void Decoder::reset_filters() {
  filters_.clear();
  pending_.clear();
  last_lengths_.clear();
  current_filter_ = 0;
}

// Parses a filter record body and queues a new pending Record for it; returns false when the body
// is rejected.
bool Decoder::add_filter(uint32_t first, const std::vector<uint8_t>& body) {
  if (!vm_) vm_.reset(new Vm);
  Reader& in = *body_;
  for (size_t i = 0; i < body.size() && i < 32768; i++) in.buffer[i] = body[i];
  in.byte_pos = in.bit_pos = 0;
  uint32_t n;
  if (first & 0x80) {
    n = read_number(in);
    // Number 0 clears every filter and starts again at filter 0; other numbers are one-based.
    if (n == 0) reset_filters();
    else n -= 1;
  } else {
    n = current_filter_;
  }
  if (n > filters_.size() || n > last_lengths_.size()) return false;
  current_filter_ = n;
  bool is_new = n == filters_.size();
  // Filter numbers above 1024 are not created.
  if (is_new && n > 1024) return false;
  if (is_new) {
    filters_.emplace_back(new Record);
    last_lengths_.push_back(0);
  } else {
    filters_[n]->use_count++;
  }
  Record& stored = *filters_[n];
  std::unique_ptr<Record> made(new Record);
  Record& f = *made;
  f.parent = n;
  f.use_count = stored.use_count;
  std::vector<std::unique_ptr<Record>> kept;
  // Compacts pending_, keeping order, and puts the new record in the first slot after the live
  // ones. Example: [null, A, null] becomes [A, new, null].
  for (auto& e : pending_) {
    if (e) kept.push_back(std::move(e));
  }
  size_t slot = kept.size();
  kept.resize(pending_.size() > slot ? pending_.size() : slot + 1);
  pending_ = std::move(kept);
  pending_[slot] = std::move(made);
  auto fail = [&] {
    pending_[slot].reset();
    return false;
  };

  uint32_t offset = read_number(in);
  if (first & 0x40) offset += 258;
  f.block_start = (offset + out_pos) & kMask;
  if (first & 0x20) f.block_length = read_number(in);
  else f.block_length = last_lengths_[n];
  last_lengths_[n] = f.block_length;
  // Set when the block start, counted from out_pos, lies at or beyond flushed_pos, so the first
  // flush after this passes over it.
  f.skip_once = flushed_pos != out_pos && ((flushed_pos - out_pos) & kMask) <= offset;
  for (uint32_t& r : f.prog.regs) r = 0;
  f.prog.regs[3] = 0x3C000;
  f.prog.regs[4] = f.block_length;
  f.prog.regs[5] = f.use_count;
  // A 7-bit mask picks which of R0..R6 replace the defaults of zero, 0x3C000, block length and use
  // count.
  if (first & 0x10) {
    uint32_t mask = in.read_bits(7);
    for (int k = 0; k < 7; k++) {
      if (mask & (1u << k)) f.prog.regs[k] = read_number(in);
    }
  }
  if (is_new) {
    uint32_t code_size = read_number(in);
    // Only a new filter carries code, 1..0xFFFF bytes; later uses run the stored code.
    if (code_size == 0 || code_size >= 0x10000) return fail();
    std::vector<uint8_t> code;
    for (uint32_t i = 0; i < code_size; i++) {
      // Keeps peek16's three-byte reads inside the 32 KiB buffer.
      if (in.byte_pos + 3 >= 32768) return fail();
      code.push_back(static_cast<uint8_t>(in.read_bits(8)));
    }
    vm_->prepare(code.data(), code_size, stored.prog);
  }
  f.prog.shared = &stored.prog.code;
  if (!stored.prog.statics.empty() && stored.prog.statics.size() < 8192) f.prog.statics = stored.prog.statics;
  // The 64-byte global area holds R0..R6, block length at 0x1C, zero at 0x20 and the use count at
  // 0x2C; optional data up to 0x1FC0 bytes follows it.
  f.prog.global.assign(64, 0);
  for (int k = 0; k < 7; k++) set_word(f.prog.global, 4 * k, f.prog.regs[k]);
  set_word(f.prog.global, 0x1C, f.block_length);
  set_word(f.prog.global, 0x20, 0);
  set_word(f.prog.global, 0x2C, f.use_count);
  if (first & 0x08) {
    if (in.byte_pos + 3 >= 32768) return fail();
    uint32_t data_size = read_number(in);
    if (data_size > 0x1FC0) return fail();
    f.prog.global.resize(64 + data_size);
    for (uint32_t i = 0; i < data_size; i++) {
      if (in.byte_pos + 3 >= 32768) return fail();
      f.prog.global[64 + i] = static_cast<uint8_t>(in.read_bits(8));
    }
  }
  return true;
}

// A range whose end is below its start wraps around the window end and is written in two parts.
void Decoder::emit_range(uint32_t from, uint32_t to) {
  if (to < from) {
    emit_bytes(window_.data() + from, kSize - from);
    emit_bytes(window_.data(), to);
  } else {
    emit_bytes(window_.data() + from, to - from);
  }
}

// Never writes past expected_size but always counts n. Example: expected 100, produced 90, n 20
// writes 10 and leaves 110.
void Decoder::emit_bytes(const uint8_t* bytes, uint32_t n) {
  if (produced_size < expected_size) {
    int64_t room = expected_size - produced_size;
    pipe_->write(bytes, static_cast<int>(n < room ? n : room));
  }
  produced_size += n;
}

// One PPM step; false leaves the loop, *stop ends the file at once (it is complete).
bool Decoder::ppm_step(bool* stop) {
  int c = ppm_.decode_byte();
  if (c < 0) return false;
  // Any byte other than the escape is a literal.
  if (static_cast<uint32_t>(c) != ppm_escape_) {
    window_[out_pos] = static_cast<uint8_t>(c);
    out_pos++;
    return true;
  }
  int n = ppm_.decode_byte();
  // After the escape: 0 is a new block header, 2 or an error ends decoding, 3 is a filter record,
  // and 4/5 are matches.
  if (n == 0) return read_block_header();
  if (n == 2 || n < 0) return false;
  if (n == 3) return read_filter_record_ppm();
  // Code 4 reads a 24-bit distance plus 2 and a length plus 32; code 5 repeats the last byte
  // 4..259 times.
  if (n == 4 || n == 5) {
    uint32_t dist = 1, len;
    if (n == 4) {
      int d[3], l;
      for (int& x : d) x = ppm_.decode_byte();
      l = ppm_.decode_byte();
      if (d[0] < 0 || d[1] < 0 || d[2] < 0 || l < 0) return false;
      dist = (static_cast<uint32_t>(d[0]) << 16 | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2])) + 2;
      len = static_cast<uint32_t>(l) + 32;
    } else {
      int l = ppm_.decode_byte();
      if (l < 0) return false;
      len = static_cast<uint32_t>(l) + 4;
    }
    *stop = !copy_match(len, dist);
    return true;
  }
  // Any other code writes the escape byte itself.
  window_[out_pos] = static_cast<uint8_t>(c);
  out_pos++;
  return true;
}

// Decodes one file of format 29 or 36 until end of block, input failure or overrun of
// expected_size, then flushes what is left.
void Decoder::decode_file(int version, bool solid) {
  if (version != 29 && version != 36) return;
  reset_stream_state(solid);
  if (!refill_buffer()) return;
  if (!solid || !have_tables) {
    if (!read_block_header()) return;
  }
  for (;;) {
    out_pos &= kMask;
    if (in_.byte_pos > refill_mark_) {
      if (!refill_buffer()) break;
    }
    // Flushes before the free room ahead of out_pos drops below 260 bytes, which leaves space for
    // the longest match or PPM copy.
    if (flushed_pos != out_pos && ((flushed_pos - out_pos) & kMask) < 260) {
      flush_window();
      if (produced_size > expected_size) return;
    }
    if (ppm_block) {
      bool stop = false;
      if (!ppm_step(&stop)) break;
      if (stop) return;
      continue;
    }
    uint32_t s = decode_symbol(in_, literal_);
    if (s < 256) {
      window_[out_pos] = static_cast<uint8_t>(s);
      out_pos++;
    } else if (s >= 271) {
      // Example: s = 279 gives i = 8 and length 11 plus one extra bit, so 11 or 12.
      uint32_t i = s - 271;
      uint32_t len = kLengthBase[i] + 3;
      if (kLengthBits[i] != 0) len += in_.read_bits(kLengthBits[i]);
      uint32_t slot = decode_symbol(in_, distance_);
      uint32_t dist = kSlots.base[slot] + 1;
      uint32_t b = kSlots.bits[slot];
      if (b > 0) {
        // For slots above 9, the extra bits above the lowest four are read raw and the low four
        // come from the low-distance table. Example: slot 12 gives 65 + 16·bit + low, so 65..96.
        if (slot > 9) {
          if (b > 4) dist += in_.read_bits(b - 4) * 16;
          if (low_bits_reuse > 0) {
            low_bits_reuse--;
            dist += low_bits_prev;
          } else {
            uint32_t low = decode_symbol(in_, low_distance_);
            // Symbol 16 reuses the last low value now and for the next 15 distances.
            if (low == 16) {
              low_bits_reuse = 15;
              dist += low_bits_prev;
            } else {
              dist += low;
              low_bits_prev = low;
            }
          }
        } else {
          dist += in_.read_bits(b);
        }
      }
      // Long distances lengthen the match by one from 0x2000 and by two from 0x40000.
      if (dist >= 0x2000) {
        len += 1;
        if (dist >= 0x40000) len += 1;
      }
      recent_dists[3] = recent_dists[2];
      recent_dists[2] = recent_dists[1];
      recent_dists[1] = recent_dists[0];
      recent_dists[0] = dist;
      repeat_dist = dist;
      repeat_len = len;
      if (!copy_match(len, dist)) return;
    } else if (s == 256) {
      // At end of block, a set bit means new tables follow; otherwise the file ends, and bit
      // 0x4000 tells whether a following solid file must read new tables.
      if (in_.peek16() & 0x8000) {
        in_.skip_bits(1);
        have_tables = false;
        if (!read_block_header()) break;
      } else {
        have_tables = (in_.peek16() & 0x4000) == 0;
        in_.skip_bits(2);
        break;
      }
    } else if (s == 257) {
      if (!read_filter_record()) break;
    } else if (s == 258) {
      if (repeat_len != 0) {
        if (!copy_match(repeat_len, repeat_dist)) return;
      }
    } else if (s <= 262) {
      // Symbols 259..262 reuse recent distance n, moving it to the front; the length comes from
      // the repeat-length table plus 2.
      uint32_t n = s - 259;
      uint32_t dist = recent_dists[n];
      for (uint32_t k = n; k > 0; k--) recent_dists[k] = recent_dists[k - 1];
      recent_dists[0] = dist;
      uint32_t i = decode_symbol(in_, repeat_length_);
      uint32_t len = kLengthBase[i] + 2;
      if (kLengthBits[i] != 0) len += in_.read_bits(kLengthBits[i]);
      repeat_dist = dist;
      repeat_len = len;
      if (!copy_match(len, dist)) return;
    } else {
      // Symbols 263..270 are length-2 matches at a short distance. Example: s = 264 gives distance
      // 5..8.
      uint32_t i = s - 263;
      uint32_t dist = kShortBase[i] + 1 + in_.read_bits(kShortBits[i]);
      recent_dists[3] = recent_dists[2];
      recent_dists[2] = recent_dists[1];
      recent_dists[1] = recent_dists[0];
      recent_dists[0] = dist;
      repeat_dist = dist;
      repeat_len = 2;
      if (!copy_match(2, dist)) return;
    }
  }
  flush_window();
}

}  // namespace lzref
