// Filter records of the LZ and PPM streams: stored filters, the queue of invocations,
// and running an invocation (with those chained to it) when the window is flushed.
#include <cstring>

#include "decode/lz_state.h"
#include "platform/byte_order.h"

namespace {

// Record bytes past this count are still read from the stream, so the input stays in step, but
// they are not stored in the body buffer.
constexpr uint32_t kBodyLimit = BitReader::kBufferSize;  // record bytes that are used
// A new stored filter is refused when its number is above this, so numbers 0 to 1024 can exist.
constexpr uint32_t kMaxFilterNumber = 1024;
// Accepted code sizes run from 1 to one less than this.
constexpr uint32_t kMaxCodeSize = 0x10000;

// Body length from the flags byte: (F & 7) + 1, or given by 1 or 2 more bytes.
enum BodyLength { kFixed, kOneMore, kTwoMore };
// The low three bits give the length directly up to 6; for example 0x05 gives 6 (kFixed), 0x06
// gives 7 (one more byte follows, added to 7), and 0x07 gives 8 (a 16-bit length follows).
inline BodyLength body_length_kind(uint32_t first, uint32_t* length) {
  *length = (first & 7) + 1;
  return *length == 7 ? kOneMore : *length == 8 ? kTwoMore : kFixed;
}

}  // namespace

bool LzDecoder::State::read_filter_record_lz() {
  uint32_t first = input.read_bits(8);
  uint32_t length;
  switch (body_length_kind(first, &length)) {
    case kOneMore: length = input.read_bits(8) + 7; break;
    case kTwoMore: length = input.read_bits(16); break;
    default: break;
  }
  uint8_t* body = vm.body.buffer;
  for (uint32_t i = 0; i < length; i++) {
    if (input.near_end(kRecordByteMargin)) {
      // A failed refill ends the record only when more than one byte is still to come; the last
      // byte is read from the zeroed tail of the buffer.
      if (!refill_buffer() && i + 1 < length) return false;
    }
    uint8_t b = static_cast<uint8_t>(input.read_bits(8));
    if (i < kBodyLimit) body[i] = b;
  }
  return add_filter(first, body, length);
}

// Same layout as the LZ record, but every byte comes from the PPM model, and any negative result
// ends the record with false.
bool LzDecoder::State::read_filter_record_ppm() {
  int first = ppm_decode_byte();
  if (first < 0) return false;
  uint32_t length;
  switch (body_length_kind(static_cast<uint32_t>(first), &length)) {
    case kOneMore: {
      int c = ppm_decode_byte();
      if (c < 0) return false;
      length = static_cast<uint32_t>(c) + 7;
      break;
    }
    case kTwoMore: {
      int c1 = ppm_decode_byte();
      if (c1 < 0) return false;
      int c2 = ppm_decode_byte();
      if (c2 < 0) return false;
      // The two length bytes are big-endian.
      length = static_cast<uint32_t>(c1) * 256 + static_cast<uint32_t>(c2);
      break;
    }
    default:
      break;
  }
  uint8_t* body = vm.body.buffer;
  for (uint32_t i = 0; i < length; i++) {
    int c = ppm_decode_byte();
    if (c < 0) return false;
    if (i < kBodyLimit) body[i] = static_cast<uint8_t>(c);
  }
  return add_filter(static_cast<uint32_t>(first), body, length);
}

bool LzDecoder::State::add_filter(uint32_t first, const uint8_t* bytes, uint32_t count) {
  vm.allocate();
  BitReader& in = vm.body;
  // The LZ reader has already written the body into vm.body, so the copy happens only for bodies
  // held elsewhere.
  if (bytes != in.buffer) std::memcpy(in.buffer, bytes, count < kBodyLimit ? count : kBodyLimit);
  in.rewind();

  uint32_t n = current_filter;
  if (first & 0x80) {
    // A number of 0 drops every stored and pending filter and starts again at filter 0; otherwise
    // the number minus 1 is the index.
    n = read_number(in);
    if (n == 0) reset_filters();
    else n--;
  }
  // A number may name an existing filter or the next new one; a gap in the numbering fails.
  if (n > filters.count || n > last_span_lengths.count) return false;
  current_filter = n;
  bool is_new = n == filters.count;
  FilterRecord* stored;
  if (is_new) {
    if (n > kMaxFilterNumber) return false;
    stored = new FilterRecord;
    filters.push(stored);
    last_span_lengths.push(0);
  } else {
    stored = filters[n];
    stored->use_count++;
  }

  FilterRecord* f = new FilterRecord;
  f->parent = n;
  f->use_count = stored->use_count;
  uint32_t slot = 0;
  // This moves live invocations to the front in order and puts the new one in the first free slot,
  // growing the queue only when none is free; for example [A, null, B] becomes [A, B, f].
  for (uint32_t k = 0; k < pending.count; k++) {
    if (pending[k]) pending[slot++] = pending[k];
  }
  if (slot == pending.count) pending.push(nullptr);
  for (uint32_t k = slot; k < pending.count; k++) pending[k] = nullptr;
  pending[slot] = f;
  // A record that turns out bad takes its invocation with it: its program or its global
  // data would be incomplete.
  auto fail = [&]() {
    pending[slot] = nullptr;
    delete f;
    return false;
  };

  // The offset counts from the current write position, and flag 0x40 adds 258 to it.
  uint32_t offset = read_number(in);
  if (first & 0x40) offset += 258;
  f->block_start = (offset + out_pos) & kWindowMask;
  // Without flag 0x20, the block length repeats the last one used by this stored filter.
  f->block_length = (first & 0x20) ? read_number(in) : last_span_lengths[n];
  last_span_lengths[n] = f->block_length;
  // The block starts beyond the unwritten data that the window will wrap onto: the next
  // flush must pass over it once.
  f->skip_once = flushed_pos != out_pos && ((flushed_pos - out_pos) & kWindowMask) <= offset;

  FilterProgram& p = f->program;
  // These are the default registers (r3 global address, r4 block length, r5 use count); flag 0x10
  // lets a 7-bit mask replace any of r0 to r6.
  p.start_regs[3] = kVmGlobalAddr;
  p.start_regs[4] = f->block_length;
  p.start_regs[5] = f->use_count;
  if (first & 0x10) {
    uint32_t mask = in.read_bits(7);
    for (int k = 0; k < 7; k++) {
      if (mask & (1u << k)) p.start_regs[k] = read_number(in);
    }
  }

  // Code is read only for a new stored filter; later invocations run the stored program through
  // shared_code.
  if (is_new) {
    uint32_t code_size = read_number(in);
    if (code_size == 0 || code_size >= kMaxCodeSize) return fail();
    GrowArray<uint8_t>& code = vm.code_bytes;
    code.resize(code_size);
    for (uint32_t i = 0; i < code_size; i++) {
      if (in.near_end(kRecordFieldMargin)) return fail();
      code[i] = static_cast<uint8_t>(in.read_bits(8));
    }
    vm.prepare_program(code.items, code_size, stored->program);
  }
  p.shared_code = &stored->program.instructions;
  uint32_t static_size = stored->program.static_data.count;
  if (static_size > 0 && static_size < kVmGlobalSize) p.static_data.append(stored->program.static_data.items, static_size);

  GrowArray<uint8_t>& global = p.global_data;
  // Fixed global layout: bytes 0 to 27 hold the seven start registers little-endian, 0x1C the
  // block length and 0x2C the use count, with the rest of the 64 bytes zero.
  if (global.count < kVmFixedGlobal) global.resize(kVmFixedGlobal);
  std::memset(global.items, 0, kVmFixedGlobal);
  for (int k = 0; k < 7; k++) store_le32(global.items + 4 * k, p.start_regs[k]);
  store_le32(global.items + 0x1C, f->block_length);
  store_le32(global.items + 0x2C, f->use_count);

  // With flag 0x08, up to kVmMaxExtraGlobal bytes of global data follow the fixed 64.
  if (first & 0x08) {
    if (in.near_end(kRecordFieldMargin)) return fail();
    uint32_t data_size = read_number(in);
    if (data_size > kVmMaxExtraGlobal) return fail();
    if (global.count < kVmFixedGlobal + data_size) global.resize(kVmFixedGlobal + data_size);
    for (uint32_t i = 0; i < data_size; i++) {
      if (in.near_end(kRecordFieldMargin)) return fail();
      global[kVmFixedGlobal + i] = static_cast<uint8_t>(in.read_bits(8));
    }
  }
  return true;
}

void LzDecoder::State::reset_filters() {
  for (uint32_t k = 0; k < pending.count; k++) delete pending[k];
  pending.release();
  for (uint32_t k = 0; k < filters.count; k++) delete filters[k];
  filters.release();
  last_span_lengths.release();
  current_filter = 0;
}

void LzDecoder::State::run_filters(uint32_t k, uint32_t start, uint32_t length, const uint8_t** result,
                                   uint32_t* result_size) {
  // An end of 0 means the block ends exactly at the window's end, so one copy suffices; for
  // example, start = kWindowSize - 10 with length 30 gives end 20, copied as 10 bytes and then 20
  // bytes at address 10.
  uint32_t end = (start + length) & kWindowMask;
  if (start < end || end == 0) {
    vm.set_memory(0, window + start, length);
  } else {
    vm.set_memory(0, window + start, kWindowSize - start);
    vm.set_memory(kWindowSize - start, window, end);
  }
  FilterRecord* f = pending[k];
  // The position passed is the count of bytes of the file emitted so far.
  vm.run_pending(*f, *filters[f->parent], static_cast<uint64_t>(owner.produced_size));
  const uint8_t* out = vm.memory + f->program.result_addr;
  uint32_t size = f->program.result_size;
  delete f;
  pending[k] = nullptr;
  // Invocations for the same block whose length is this result's size work on it in turn.
  for (uint32_t j = k + 1; j < pending.count; j++) {
    FilterRecord* g = pending[j];
    // The chain stops at the first empty slot, a different start, a length that differs from the
    // current result's size, or an invocation still to be skipped.
    if (!g || g->block_start != start || g->block_length != size || g->skip_once) break;
    vm.set_memory(0, out, size);
    vm.run_pending(*g, *filters[g->parent], static_cast<uint64_t>(owner.produced_size));
    out = vm.memory + g->program.result_addr;
    size = g->program.result_size;
    delete g;
    pending[j] = nullptr;
  }
  *result = out;
  *result_size = size;
}
