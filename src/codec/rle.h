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
// REQUIRES: RleWorstCase(length) <= 65535 (length <= 65023). `destination`
// must hold RleWorstCase(length) bytes, which the codec has no means to
// check. A length of 0 gives an empty stream. Bytes of `destination` past
// `count`, within RleWorstCase(length), may be overwritten. Reentrant.
void RleCompress(const std::uint8_t* source, std::uint16_t length,
                 std::uint8_t* destination, std::uint16_t& count);

// Unpacks `length` packed bytes from `source` into `destination`, which
// holds `capacity` bytes, and sets `count` to the number of raw bytes stored.
// Never reads beyond `length` source bytes nor stores beyond `capacity`.
// A damaged stream stops at its first block that does not fit: a literal
// block cut short by the end of the source stores the bytes present, a
// repeat block missing its value stores nothing, and a block describing
// more bytes than the room left stores what fits; `count` is then the
// number of bytes stored so far. At most 65535 bytes are stored even when
// `capacity` is larger, so `count` cannot wrap. Bytes of `destination`
// past `count`, within `capacity`, may be overwritten.
void RleDecompress(const std::uint8_t* source, std::uint16_t length,
                   std::uint8_t* destination, std::uint32_t capacity,
                   std::uint16_t& count);

}  // namespace vorlak

#endif  // VORLAK_CODEC_RLE_H_
