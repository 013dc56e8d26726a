// The packed form of a stored picture: its run-length encoder and decoder.
//
// A packed entry is a sequence of blocks, each led by a control byte t:
//   0x00        empty literal block, nothing follows
//   0x01..0x80  literal block, t bytes follow and stand for themselves
//   0x81..0xFF  repeat block, one byte v follows and stands for t - 0x80 v's
// There is no header, length field or end marker. The encoder writes only
// literal blocks of 0 to 127 bytes and repeat blocks of 2 to 127 copies, so
// it never emits 0x80 or 0x81; the decoder accepts every control value.
#ifndef VORLAK_CODEC_RLE_H_
#define VORLAK_CODEC_RLE_H_

#include <cstdint>

namespace vorlak {

// The largest packed size of `raw_length` raw bytes: raw_length plus one
// control byte per 127 bytes, rounded up.
constexpr std::uint32_t RleWorstCase(std::uint32_t raw_length) {
  return raw_length + (raw_length + 126) / 127;
}

// Packs `length` raw bytes from `source` into `destination` and sets `count`
// to the number of packed bytes written. The output is fully determined by
// the input: the same picture always packs to the same bytes.
// REQUIRES: `destination` holds RleWorstCase(length) bytes, and
// RleWorstCase(length) <= 65535 (length <= 65023). A length of 0 gives an
// empty stream. Reentrant.
void RleCompress(const std::uint8_t* source, std::uint16_t length,
                 std::uint8_t* destination, std::uint16_t& count);

// Unpacks `length` packed bytes from `source` into `destination`, which
// holds `capacity` bytes, and sets `count` to the number of raw bytes stored.
// Never reads beyond `length` source bytes nor stores beyond `capacity`.
// A damaged stream (a last block cut short, or more raw bytes than fit)
// stops there; `count` is then the number of bytes stored so far.
void RleDecompress(const std::uint8_t* source, std::uint16_t length,
                   std::uint8_t* destination, std::uint32_t capacity,
                   std::uint16_t& count);

}  // namespace vorlak

#endif  // VORLAK_CODEC_RLE_H_
