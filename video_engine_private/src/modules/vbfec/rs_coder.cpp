#include "modules/vbfec/rs_coder.h"

#include <array>
#include <cstring>
#include <mutex>

namespace TavroRTC {

namespace {

struct Tables {
  uint8_t antilog[256];
  uint8_t log[256];
  uint8_t mul[256][256];
};

Tables& T() {
  static Tables tables;
  return tables;
}

std::once_flag g_tables_once;

void BuildTables() {
  Tables& t = T();
  for (int i = 0; i < 8; ++i) t.antilog[i] = static_cast<uint8_t>(1u << i);
  t.antilog[8] = 0x1D;
  for (int i = 9; i < 255; ++i) {
    const uint8_t prev = t.antilog[i - 1];
    uint8_t v = static_cast<uint8_t>(prev << 1);
    if (prev & 0x80) v ^= 0x1D;
    t.antilog[i] = v;
  }
  t.antilog[255] = 0;
  t.log[0] = kRsLogOfZero;
  for (int i = 0; i < 255; ++i) t.log[t.antilog[i]] = static_cast<uint8_t>(i);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      t.mul[a][b] = (a == 0 || b == 0) ? 0 : t.antilog[(t.log[a] + t.log[b]) % 255];
    }
  }
}

const Tables& Ready() {
  std::call_once(g_tables_once, BuildTables);
  return T();
}

// One generator per m, built once and then only read, so encoders on
// different threads never disturb one another.
struct Generator {
  uint8_t value[256];  // g_0..g_m
  uint8_t log[256];
};

std::array<std::once_flag, 256> g_gen_once;
std::array<Generator, 256> g_gen;

const Generator& Gen(int m) {
  const Tables& t = Ready();
  std::call_once(g_gen_once[m], [&t, m] {
    Generator& g = g_gen[m];
    std::memset(&g, 0, sizeof(g));
    g.value[0] = t.antilog[1];
    g.value[1] = 1;
    for (int i = 2; i <= m; ++i) {
      const uint8_t root = t.antilog[i];
      g.value[i] = 1;
      for (int j = i - 1; j >= 1; --j) {
        g.value[j] = g.value[j] == 0 ? g.value[j - 1]
                                     : static_cast<uint8_t>(g.value[j - 1] ^ t.mul[root][g.value[j]]);
      }
      g.value[0] = t.mul[root][g.value[0]];
    }
    for (int j = 0; j <= m; ++j) g.log[j] = t.log[g.value[j]];
  });
  return g_gen[m];
}

bool ValidM(int m) { return m >= 1 && m <= 254; }

uint8_t Div(const Tables& t, uint8_t a, uint8_t b) {
  if (a == 0) return 0;
  return t.antilog[(t.log[a] + 255 - t.log[b]) % 255];
}

uint8_t Pow(const Tables& t, int exponent) {
  int e = exponent % 255;
  if (e < 0) e += 255;
  return t.antilog[e];
}

// p(x) evaluated at x.
uint8_t Eval(const Tables& t, const uint8_t* p, int degree, uint8_t x) {
  uint8_t r = 0;
  for (int i = degree; i >= 0; --i) r = static_cast<uint8_t>(t.mul[r][x] ^ p[i]);
  return r;
}

// Runs the shift register over data symbols d[count-1] down to d[0].
void Lfsr(const Tables& t, const Generator& g, const uint8_t* d, int count, uint8_t* b, int m) {
  std::memset(b, 0, static_cast<size_t>(m));
  for (int i = count - 1; i >= 0; --i) {
    const uint8_t fb = t.log[d[i] ^ b[m - 1]];
    if (fb == kRsLogOfZero) {
      for (int j = m - 1; j >= 1; --j) b[j] = b[j - 1];
      b[0] = 0;
      continue;
    }
    for (int j = m - 1; j >= 1; --j) {
      b[j] = g.value[j] == 0 ? b[j - 1]
                             : static_cast<uint8_t>(b[j - 1] ^ t.antilog[(g.log[j] + fb) % 255]);
    }
    b[0] = t.antilog[(g.log[0] + fb) % 255];
  }
}

// Syndromes S_1..S_m of symbols at the given code positions.
bool Syndromes(const Tables& t, const uint8_t* symbols, const int* positions, int count, int m,
               uint8_t* s) {
  bool any = false;
  for (int i = 1; i <= m; ++i) {
    uint8_t acc = 0;
    for (int c = 0; c < count; ++c) {
      if (symbols[c] != 0) acc ^= t.mul[symbols[c]][Pow(t, i * positions[c])];
    }
    s[i - 1] = acc;
    any = any || acc != 0;
  }
  return any;
}

// Forney: the value at code position p from the locator and evaluator.
bool ForneyValue(const Tables& t, const uint8_t* lambda, int deg_lambda, const uint8_t* omega,
                 int m, int p, uint8_t* value) {
  const uint8_t x_inv = Pow(t, 255 - p);
  const uint8_t num = Eval(t, omega, m - 1, x_inv);
  // Formal derivative: the odd terms, one degree lower.
  uint8_t den = 0;
  for (int j = 1; j <= deg_lambda; j += 2) {
    den ^= t.mul[lambda[j]][Pow(t, (j - 1) * (255 - p))];
  }
  if (den == 0) return false;
  *value = Div(t, num, den);
  return true;
}

void Evaluator(const Tables& t, const uint8_t* s, const uint8_t* lambda, int deg_lambda, int m,
               uint8_t* omega) {
  std::memset(omega, 0, static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j <= deg_lambda && j <= i; ++j) omega[i] ^= t.mul[s[i - j]][lambda[j]];
  }
}

}  // namespace

void rs_generate_gf() { Ready(); }
void rs_build_mul_table() { Ready(); }
void rs_init() { Ready(); }

void rs_init_with_roots(int m) {
  rs_init();
  rs_gen_poly(m);
}

void rs_gen_poly(int m) {
  if (ValidM(m)) Gen(m);
}

uint8_t rs_antilog(int i) { return Ready().antilog[i & 0xFF]; }
uint8_t rs_log(uint8_t value) { return Ready().log[value]; }
uint8_t rs_mul(uint8_t a, uint8_t b) { return Ready().mul[a][b]; }

uint8_t rs_generator_coefficient(int m, int j) {
  if (!ValidM(m) || j < 0 || j > m) return 0;
  return Gen(m).value[j];
}

void rs_encode(const uint8_t* data, uint8_t* parity, int m) {
  if (!ValidM(m)) return;
  Lfsr(Ready(), Gen(m), data, 255 - m, parity, m);
}

void rs_encode_shortened(uint8_t* buffer, int k, int m) {
  if (!ValidM(m) || k < 0 || k + m > 255) return;
  Lfsr(Ready(), Gen(m), buffer, k, buffer + k, m);
}

int rs_decode_with_erasures(uint8_t* word, const int* erasures, int erasure_count, int k, int m) {
  if (!ValidM(m) || k < 0 || k + m > 255 || erasure_count < 0 || erasure_count > m) return -1;
  const Tables& t = Ready();
  const int n = k + m;
  int positions[255];
  for (int c = 0; c < n; ++c) positions[c] = c < k ? c : 255 - m + (c - k);
  for (int e = 0; e < erasure_count; ++e) {
    if (erasures[e] < 0 || erasures[e] >= n) return -1;
  }
  uint8_t s[255];
  if (!Syndromes(t, word, positions, n, m, s)) return 0;

  uint8_t lambda[256] = {1};
  int deg = 0;
  for (int e = 0; e < erasure_count; ++e) {
    const uint8_t x = Pow(t, positions[erasures[e]]);
    for (int j = deg + 1; j >= 1; --j) lambda[j] ^= t.mul[x][lambda[j - 1]];
    ++deg;
  }
  uint8_t omega[255];
  Evaluator(t, s, lambda, deg, m, omega);
  for (int e = 0; e < erasure_count; ++e) {
    uint8_t value = 0;
    if (!ForneyValue(t, lambda, deg, omega, m, positions[erasures[e]], &value)) return -1;
    word[erasures[e]] ^= value;
  }
  return erasure_count;
}

int rs_decode(uint8_t* word, const int* erasures, int erasure_count, int m) {
  if (!ValidM(m) || erasure_count < 0 || erasure_count > m) return -1;
  const Tables& t = Ready();
  int positions[255];
  for (int p = 0; p < 255; ++p) positions[p] = p;
  uint8_t s[255];
  if (!Syndromes(t, word, positions, 255, m, s)) return 0;

  // Erasure locator as the starting point of Berlekamp-Massey.
  uint8_t lambda[256] = {1};
  int deg = 0;
  for (int e = 0; e < erasure_count; ++e) {
    if (erasures[e] < 0 || erasures[e] > 254) return -1;
    const uint8_t x = Pow(t, erasures[e]);
    for (int j = deg + 1; j >= 1; --j) lambda[j] ^= t.mul[x][lambda[j - 1]];
    ++deg;
  }
  uint8_t b[256];
  std::memcpy(b, lambda, sizeof(b));
  int el = erasure_count;
  for (int r = erasure_count + 1; r <= m; ++r) {
    uint8_t d = 0;
    for (int i = 0; i < r; ++i) {
      if (lambda[i] != 0) d ^= t.mul[lambda[i]][s[r - i - 1]];
    }
    if (d == 0) {
      std::memmove(b + 1, b, 255);
      b[0] = 0;
      continue;
    }
    uint8_t next[256];
    next[0] = lambda[0];
    for (int i = 1; i < 256; ++i) next[i] = static_cast<uint8_t>(lambda[i] ^ t.mul[d][b[i - 1]]);
    if (2 * el <= r + erasure_count - 1) {
      el = r + erasure_count - el;
      for (int i = 0; i < 256; ++i) b[i] = Div(t, lambda[i], d);
    } else {
      std::memmove(b + 1, b, 255);
      b[0] = 0;
    }
    std::memcpy(lambda, next, sizeof(lambda));
  }
  deg = 0;
  for (int i = 0; i <= m; ++i) {
    if (lambda[i] != 0) deg = i;
  }
  if (deg > m) return -1;

  // Chien search over every position.
  int roots[255];
  int root_count = 0;
  for (int p = 0; p < 255; ++p) {
    if (Eval(t, lambda, deg, Pow(t, 255 - p)) == 0) roots[root_count++] = p;
  }
  if (root_count != deg) return -1;

  uint8_t omega[255];
  Evaluator(t, s, lambda, deg, m, omega);
  for (int i = 0; i < root_count; ++i) {
    uint8_t value = 0;
    if (!ForneyValue(t, lambda, deg, omega, m, roots[i], &value)) return -1;
    word[roots[i]] ^= value;
  }
  return root_count;
}

}  // namespace TavroRTC
