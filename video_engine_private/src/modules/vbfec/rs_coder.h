// Reed-Solomon coder over GF(2^8) (field polynomial 0x11D, alpha = 2), code
// length 255, m parity symbols (1..254), used one byte column of a packet
// group at a time. Symbol t of a code word is the coefficient of x^t; the
// generator has the roots alpha^1..alpha^m.
#pragma once

#include <cstdint>

namespace TavroRTC {

constexpr int kRsCodeLength = 255;
constexpr uint8_t kRsLogOfZero = 255;

// Builds the antilog and log tables / the product table. Idempotent.
void rs_generate_gf();
void rs_build_mul_table();
// Both of the above (thread-safe, built once).
void rs_init();
// rs_init, then the generator for m roots.
void rs_init_with_roots(int m);
// Builds (once per m) the read-only generator for m roots.
void rs_gen_poly(int m);

// Table reads (the tables are built on first use).
uint8_t rs_antilog(int i);  // alpha^i for 0..254; 0 for 255
uint8_t rs_log(uint8_t value);  // 255 for 0
uint8_t rs_mul(uint8_t a, uint8_t b);
// Generator coefficient j (0..m) of g(x) for m roots, value form.
uint8_t rs_generator_coefficient(int m, int j);

// Parity of a data word of 255 - m symbols (zeros where a shortened code has
// no data) into m bytes.
void rs_encode(const uint8_t* data, uint8_t* parity, int m);
// Parity of buffer[0..k-1] into buffer[k..k+m-1]; k + m <= 255.
void rs_encode_shortened(uint8_t* buffer, int k, int m);

// Fills the erased symbols of a compact word (k data then m parity symbols;
// positions 0..k-1 data, k..k+m-1 parity) whose other symbols are correct.
// Returns 0 when the word is already a code word, the erasure count once
// filled in, -1 when it cannot be solved or the arguments are out of range.
int rs_decode_with_erasures(uint8_t* word, const int* erasures, int erasure_count, int k, int m);

// Errors-and-erasures decoding of a full 255-symbol word: the number of
// corrected symbols, 0 when already a code word, -1 when not correctable.
int rs_decode(uint8_t* word, const int* erasures, int erasure_count, int m);

}  // namespace TavroRTC
