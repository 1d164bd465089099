// INVRT, and invrt_blocked, its fast form: inversion in place by Gauss-Jordan
// elimination, pivots in their natural order, no row or column exchanges.
//
//   a   in/out  at least ld x n values, column-major: the matrix in rows 1..n
//               of columns 1..n on entry, its inverse there on return; rows
//               n+1..ld are not touched
//   ld  in      leading dimension of a
//   n   in      the order; n <= 0 (with ld >= n) returns without touching a
//
// Stops (message on the listing, exit status 1):
//   n > ld                    "0MATRIX DIMENSION LARGER THAN DECLARED", a untouched
//   a pivot below 1.0e-12     "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT"
//
// Each pivot step k changes every column j whose row k is not exactly zero:
// a(i,j) = a(i,j) - a(i,k) e for i != k, with e = a(k,j) and a(i,k) the
// scaled column k of that step, then a(k,j) = -(e r). The results are those
// of invrt_literal to the bit (a NaN may come out with the other sign), but
// the steps go in blocks of pivots K, so that the matrix is passed over once
// per block instead of once per pivot:
//   A. the block's own columns take their steps as in the literal form, and
//      column k is kept as it stands right after its scaling;
//   B. every other column runs the block's steps on its rows K alone, which
//      gives its multipliers e step by step (an exact zero passed over);
//   C. its remaining rows then receive the products of the kept columns with
//      those multipliers, each element its terms in ascending k.
// Every element thus receives the same operations in the same order.
//
// Stage C passes over work whose result is known bit for bit: where all the
// kept columns are exactly zero on a stretch of rows (above the block, for a
// lower triangular matrix) and a column's multipliers are finite, every
// product is a signed zero, and x - (+-0) is x itself for every x but -0, a
// NaN or a subnormal (which the run may take as zero); a stretch without such
// values is left as it stands.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kesta/matrix/gauss_jordan.h"
#include "kesta/matrix/kernels.h"
#include "kesta/matrix/lanes.h"
#include "kesta/matrix/tuning.h"
#include "kesta/model.h"

namespace {

// Whether each of the eight values at p is unchanged by subtracting a signed
// zero: +0, or a normal number or an infinity in magnitude (a NaN is not).
// On the bits, without a branch, so that the compiler takes the eight at once.
inline bool keeps_under_zero(const double* p) {
  constexpr uint64_t MAG = 0x7fffffffffffffffULL, LOW = 0x0010000000000000ULL, INF = 0x7ff0000000000000ULL;
  int all = 1;
  for (int c = 0; c < 8; ++c) {
    uint64_t bits;
    std::memcpy(&bits, p + c, sizeof bits);
    all &= ((bits & MAG) - LOW <= INF - LOW) | (bits == 0);
  }
  return all != 0;
}

// Whether the kept columns kk < bw are exactly zero on rows i0..i0+count-1.
bool kept_zero(const double* p, int n, int i0, int count, int bw) {
  for (int kk = 0; kk < bw; ++kk) {
    const double* pk = p + static_cast<size_t>(kk) * n + (i0 - 1);
    for (int r = 0; r < count; ++r)
      if (pk[r] != 0.0) return false;
  }
  return true;
}

// Rows i0..i0+len-1 (len 32, 8 or 1) of one column col: the block's kept
// columns p (column kk at p + kk n) times the column's multipliers e, an
// exact zero passed over, each element its terms in ascending kk.
void apply_stretch(double* col, const double* p0, size_t n, int len, const double* e, int bw) {
  if (len == 32) {
    subtract_products32(col, e, bw, [&](int kk) { return p0 + static_cast<size_t>(kk) * n; });
  } else if (len == 8) {
    v8 x = load8(col);
    for (int kk = 0; kk < bw; ++kk)
      if (e[kk] != 0.0) x = x - load8(p0 + static_cast<size_t>(kk) * n) * splat8(e[kk]);
    store8(col, x);
  } else {
    double x = *col;
    for (int kk = 0; kk < bw; ++kk)
      if (e[kk] != 0.0) x = x - p0[static_cast<size_t>(kk) * n] * e[kk];
    *col = x;
  }
}

// The block's steps on LEN rows (32, 8 or 1) below it, with the multipliers
// E and the reciprocal pivots r that the steps had on the block's rows:
// column j's rows at a + j ld, its kept rows at p + j n. Row i of column j
// receives, in the order of the steps, x - x_k E(k,j) from each step k < j,
// then the scaling x r_j (which is also what the later steps and stage C
// use as column j), then x - x_j' E(k,j) from each step k > j, an exact
// zero multiplier passed over: so the columns go in order, each taking the
// steps before its own and its scaling, and then each the steps after it.
// The scaled stretches are kept side by side in buf (column kk at kk LEN).
template <int LEN>
void steps_below(double* a, size_t ld, double* p, size_t n, const double* E, int b, const double* r, int bw,
                 double* buf) {
  constexpr int V = LEN / 8;
  auto e = [&](int k, int j) { return E[static_cast<size_t>(k) * b + j]; };
  for (int j = 0; j < bw; ++j) {
    double* col = a + static_cast<size_t>(j) * ld;
    double* bj = buf + static_cast<size_t>(j) * LEN;
    if (j + INVRT_FETCH_AHEAD < bw)
      for (int q = 0; q < LEN; q += 8) __builtin_prefetch(col + INVRT_FETCH_AHEAD * ld + q, 1);
    if constexpr (LEN == 1) {
      double x = *col;
      for (int k = 0; k < j; ++k)
        if (e(k, j) != 0.0) x = x - buf[k] * e(k, j);
      x = x * r[j];
      *bj = x;
    } else {
      v8 x[V];
      for (int v = 0; v < V; ++v) x[v] = load8(col + 8 * v);
      for (int k = 0; k < j; ++k) {
        const double ek = e(k, j);
        if (ek == 0.0) continue;
        const v8 ev = splat8(ek);
        for (int v = 0; v < V; ++v) x[v] = x[v] - load8(buf + static_cast<size_t>(k) * LEN + 8 * v) * ev;
      }
      const v8 rv = splat8(r[j]);
      for (int v = 0; v < V; ++v) store8(bj + 8 * v, x[v] * rv);
    }
    std::memcpy(p + static_cast<size_t>(j) * n, bj, LEN * sizeof(double));
  }
  for (int j = 0; j < bw; ++j) {
    double* col = a + static_cast<size_t>(j) * ld;
    const double* bj = buf + static_cast<size_t>(j) * LEN;
    if constexpr (LEN == 1) {
      double x = *bj;
      for (int k = j + 1; k < bw; ++k)
        if (e(k, j) != 0.0) x = x - buf[k] * e(k, j);
      *col = x;
    } else {
      v8 x[V];
      for (int v = 0; v < V; ++v) x[v] = load8(bj + 8 * v);
      for (int k = j + 1; k < bw; ++k) {
        const double ek = e(k, j);
        if (ek == 0.0) continue;
        const v8 ev = splat8(ek);
        for (int v = 0; v < V; ++v) x[v] = x[v] - load8(buf + static_cast<size_t>(k) * LEN + 8 * v) * ev;
      }
      for (int v = 0; v < V; ++v) store8(col + 8 * v, x[v]);
    }
  }
}

// Whether rows i0..i0+len-1 of col are all unchanged by subtracting signed
// zeros.
bool stretch_keeps(const double* col, int len) {
  if (len == 1) {
    const double x = *col;
    return std::fabs(x) >= DBL_MIN || (x == 0.0 && !std::signbit(x));
  }
  for (int r = 0; r < len; r += 8)
    if (!keeps_under_zero(col + r)) return false;
  return true;
}

// Whether rows 1..count of col are all unchanged by subtracting signed zeros.
bool rows_keep(const double* col, int count) {
  int r = 0;
  for (; r + 8 <= count; r += 8)
    if (!keeps_under_zero(col + r)) return false;
  for (; r < count; ++r)
    if (!stretch_keeps(col + r, 1)) return false;
  return true;
}

// Whether rows 1..count of col are all exactly zero.
bool rows_zero(const double* col, int count) {
  for (int r = 0; r < count; ++r)
    if (col[r] != 0.0) return false;
  return true;
}

struct Stretch {
  int i0, len;
  bool pzero;  // the kept columns are exactly zero on these rows
  int skip;    // leading rows that belong to the stretch before, left as they are
};

// Which rows of each column are known to hold only values that a signed zero
// subtracted leaves as they are: rows 1..good(j) of column j, found so by
// stage C and not changed since. Stage C reads such rows no more where the
// products are all signed zeros. The known rows end before the rows of the
// block, which stages A and B change; a stretch extends them only where it
// begins right after them.
struct KnownRows {
  std::vector<int> good;
  explicit KnownRows(int n) : good(static_cast<size_t>(n) + 1, 0) {}
  // Column j takes its own block's steps, which change it everywhere.
  void forget(int j) { good[j] = 0; }
  // Rows i0.. of column j have just changed.
  void changed(int j, int i0) { good[j] = std::min(good[j], i0 - 1); }
  int known(int j) const { return good[j]; }
  void extend(int j, int g) { good[j] = g; }
};

// The work of invrt_blocked, kept from block to block.
struct Work {
  int n, b;
  std::vector<double> kept;  // the block's columns as scaled: column k0+kk at kk n
  std::vector<double> mult;  // column j's multipliers at (j-1) b
  // Stage C: the kept columns on one stretch of rows, side by side.
  AlignedWork<double> kbuf;
  std::vector<double> r;  // the block's reciprocal pivots
  std::vector<double> E;  // step k's multiplier of column j at (k-k0) b + j-k0
  // Stage A: the block's own columns on one stretch of rows below the block,
  // as each is scaled, side by side (steps_below's buf).
  AlignedWork<double> sbuf;
  std::vector<char> keeps;  // block column's rows above the block unchanged by signed zeros
  // Stage B: rows K of eight columns, row by row, and each step's
  // multipliers of them.
  AlignedWork<double> tile, ek;
  std::unique_ptr<bool[]> nz;  // whether step k has a nonzero multiplier
  // Stage B's findings: the columns with a nonzero multiplier (active), those
  // whose multipliers are all nonzero in groups of four (quads) and the
  // others (rest); whether column j's multipliers are all finite.
  std::vector<int> active, unfinite, quads, rest;
  std::vector<char> finite;
  std::vector<Stretch> stretches;
  std::vector<double> held;  // the skipped rows of a stretch, 31 for each column
  KnownRows known;

  Work(int n_, int b_)
      : n(n_),
        b(b_),
        kept(work<double>(static_cast<size_t>(n_) * b_)),
        mult(work<double>(static_cast<size_t>(n_) * b_)),
        kbuf(aligned_work<double>(static_cast<size_t>(32) * b_)),
        r(b_),
        E(work<double>(static_cast<size_t>(b_) * b_)),
        sbuf(aligned_work<double>(static_cast<size_t>(32) * b_)),
        keeps(b_),
        tile(aligned_work<double>(static_cast<size_t>(8) * b_)),
        ek(aligned_work<double>(static_cast<size_t>(8) * b_)),
        nz(new bool[b_]),
        finite(static_cast<size_t>(n_) + 1),
        held(work<double>(static_cast<size_t>(n_) * 31)),
        known(n_) {
    active.reserve(n);
    unfinite.reserve(n);
    quads.reserve(n);
    rest.reserve(n);
  }
  double* e(int j) { return &mult[static_cast<size_t>(j - 1) * b]; }
};

// A. The block's steps k0..k1 on its own columns: first on rows 1..k1, step
// by step, which gives each step's multipliers E(k,j) (column j's row k
// when step k comes); then on the rows below, stretch by stretch. On the
// rows above the block a step changes nothing where column k is exactly
// zero there (as in a lower triangular matrix), its multiplier is finite
// and column j holds only values that a signed zero subtracted leaves as
// they are: those rows are passed over while that holds.
void stage_a(const M& a, Work& w, int k0, int k1) {
  const int n = w.n, b = w.b, bw = k1 - k0 + 1;
  auto p = [&](int i, int k) -> double& { return w.kept[static_cast<size_t>(k - k0) * n + (i - 1)]; };
  const int above = k0 - 1;
  for (int j = k0; j <= k1; ++j) {
    w.known.forget(j);
    w.keeps[j - k0] = rows_keep(&a(1, j), above);
  }
  for (int k = k0; k <= k1; ++k) {
    if (std::fabs(a(k, k)) < INVRT_TINY) invrt_pivot_stop();
    const double rk = 1.0 / a(k, k);
    w.r[k - k0] = rk;
    const bool zero_before = rows_zero(&a(1, k), above);
    for (int i = 1; i <= k1; ++i) a(i, k) = a(i, k) * rk;
    a(k, k) = rk;
    std::memcpy(&p(1, k), &a(1, k), k1 * sizeof(double));
    // Whether column k is exactly zero above the block, and whether it still
    // holds only values that a signed zero subtracted leaves alone there
    // (which the later steps of the block rely on): the scaling keeps zeros
    // zero, and +0 stays +0 under a positive reciprocal but turns -0 under a
    // negative one.
    bool zero_above;
    if (zero_before && !std::isnan(rk)) {
      zero_above = true;
      if (!(rk > 0.0)) w.keeps[k - k0] = false;
    } else {
      zero_above = rows_zero(&a(1, k), above);
      if (w.keeps[k - k0]) w.keeps[k - k0] = rows_keep(&a(1, k), above);
    }
    for (int j = k0; j <= k1; ++j) {
      if (j == k) continue;
      const double e = a(k, j);
      w.E[static_cast<size_t>(k - k0) * b + (j - k0)] = e;
      if (e == 0.0) continue;
      if (zero_above && w.keeps[j - k0] && std::fabs(e) <= DBL_MAX) {
        subtract_multiple(&a(k0, j), &a(k0, k), e, k - k0);
      } else {
        subtract_multiple(&a(1, j), &a(1, k), e, k - 1);
        w.keeps[j - k0] = false;
      }
      subtract_multiple(&a(k + 1, j), &a(k + 1, k), e, k1 - k);
      a(k, j) = -(e * rk);
    }
  }
  int i = k1 + 1;
  const size_t ld = a.ld;
  for (; i + 31 <= n; i += 32)
    steps_below<32>(&a(i, k0), ld, &p(i, k0), n, w.E.data(), b, w.r.data(), bw, w.sbuf.data());
  for (; i + 7 <= n; i += 8)
    steps_below<8>(&a(i, k0), ld, &p(i, k0), n, w.E.data(), b, w.r.data(), bw, w.sbuf.data());
  for (; i <= n; ++i) steps_below<1>(&a(i, k0), ld, &p(i, k0), n, w.E.data(), b, w.r.data(), bw, w.sbuf.data());
}

// Stage B's steps on rows i0..i0+G-1 of the tile (eight columns, row i at
// i 8), in two sweeps over the rows as in steps_below, so that each row
// stays in a register through its steps and G rows run side by side. Row i
// receives x - p_k(i) e_k from each step k, e_k being row k as it stood when
// step k came (ek at k 8) and a lane whose e_k is zero left alone; at its
// own step it gives e_i and becomes -(e_i r_i). nz[k]: some lane of e_k is
// not zero (a step with none changes nothing).
//
// Step k on rows i0+m0..i0+m1-1 of x, when some lane of e_k is not zero.
template <int G>
__attribute__((always_inline)) inline void step_rows(v8 (&x)[G], int m0, int m1, int k, int i0, const double* p,
                                                     size_t n, const double* ek, const bool* nz) {
  if (!nz[k]) return;
  const v8 e = load8(ek + k * 8);
  const double* pk = p + static_cast<size_t>(k) * n + i0;
#pragma GCC unroll 8
  for (int m = m0; m < m1; ++m) x[m] = step_where_nonzero(x[m], pk[m], e);
}

// First sweep: the steps before each row's own, giving e_i.
template <int G>
void rows_to_own_step(int i0, const double* p, size_t n, const double* tile, double* ek, bool* nz) {
  v8 x[G];
#pragma GCC unroll 8
  for (int m = 0; m < G; ++m) x[m] = load8(tile + (i0 + m) * 8);
  for (int k = 0; k < i0; ++k) step_rows<G>(x, 0, G, k, i0, p, n, ek, nz);
#pragma GCC unroll 8
  for (int m = 0; m < G; ++m) {
    const int i = i0 + m;
    store8(ek + i * 8, x[m]);
    bool any = false;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) any |= ek[i * 8 + c] != 0.0;
    nz[i] = any;
    if (!any) continue;
    const v8 e = x[m];
    const double* pk = p + static_cast<size_t>(i) * n + i0;
#pragma GCC unroll 8
    for (int m2 = m + 1; m2 < G; ++m2) x[m2] = step_where_nonzero(x[m2], pk[m2], e);
  }
}

// Second sweep: each row's own step, then the steps after it.
template <int G>
void rows_after_own_step(int i0, int bw, const double* p, size_t n, double* tile, const double* ek, const bool* nz,
                         const double* r) {
  v8 x[G];
#pragma GCC unroll 8
  for (int m = 0; m < G; ++m) {
    const v8 e = load8(ek + (i0 + m) * 8);
    x[m] = where_nonzero(e, -(e * splat8(r[i0 + m])), e);
  }
#pragma GCC unroll 8
  for (int m = 1; m < G; ++m) step_rows<G>(x, 0, m, i0 + m, i0, p, n, ek, nz);
  for (int k = i0 + G; k < bw; ++k) step_rows<G>(x, 0, G, k, i0, p, n, ek, nz);
#pragma GCC unroll 8
  for (int m = 0; m < G; ++m) store8(tile + (i0 + m) * 8, x[m]);
}

// B. Rows K of every other column, step by step: the multipliers. Columns
// go eight at a time, one per vector lane: each step k takes its multiplier
// e from row k of every column, changes the other rows K by x - p e where e
// is not zero (a zero passed over, as in the literal form) and row k to
// -(e r); the rows go through their steps eight at a time in registers
// (rows_to_own_step, rows_after_own_step). Columns whose multipliers are all nonzero go to stage C four at a
// time; the others, and the last few of those, one or two at a time. False
// when no column has a nonzero multiplier.
bool stage_b(const M& a, Work& w, int k0, int k1) {
  const int n = w.n, bw = k1 - k0 + 1;
  const double* p = &w.kept[static_cast<size_t>(k0 - 1)];  // p[kk n + i]: kept column k0+kk, row k0+i
  w.active.clear();
  w.quads.clear();
  w.rest.clear();
  // The columns outside the block, in order.
  int cols[8];
  int next = k0 == 1 ? k1 + 1 : 1;
  auto following = [&](int j) { return j + 1 == k0 ? k1 + 1 : j + 1; };
  double* tile = w.tile.data();  // row i of the columns at i 8
  double* ek = w.ek.data();      // step k's multipliers at k 8
  bool* nz = w.nz.get();         // some column's multiplier at step k is not zero
  while (next <= n) {
    int nc = 0;
    for (; nc < 8 && next <= n; ++nc, next = following(next)) cols[nc] = next;
    // The columns lie far apart: fetch the next group's rows K meanwhile,
    // a column at a time between the pieces of work below, so that the
    // fetches do not all wait at once for the memory.
    int ahead[8], nahead = 0;
    for (int j = next; nahead < 8 && j <= n; j = following(j)) ahead[nahead++] = j;
    int fetched = 0;
    auto fetch_one = [&] {
      if (fetched < nahead) {
        for (int r = k0; r <= k1; r += 8) __builtin_prefetch(&a(r, ahead[fetched]));
        ++fetched;
      }
    };
    // Rows K of the columns into the tile: eight rows of eight columns at a
    // time by a transposition where the group is whole.
    const double* from[8];
    double* to[8];
    int i = 0;
    if (nc == 8)
      for (; i + 8 <= bw; i += 8) {
        for (int c = 0; c < 8; ++c) {
          from[c] = &a(k0 + i, cols[c]);
          to[c] = tile + (i + c) * 8;
        }
        move_transposed8(from, to);
      }
    for (; i < bw; ++i)
      for (int c = 0; c < 8; ++c) tile[i * 8 + c] = c < nc ? a(k0 + i, cols[c]) : 0.0;
    i = 0;
    for (; i + 8 <= bw; i += 8) {
      fetch_one();
      rows_to_own_step<8>(i, p, n, tile, ek, nz);
    }
    for (; i < bw; ++i) rows_to_own_step<1>(i, p, n, tile, ek, nz);
    for (i = 0; i + 8 <= bw; i += 8) {
      fetch_one();
      rows_after_own_step<8>(i, bw, p, n, tile, ek, nz, w.r.data());
    }
    for (; i < bw; ++i) rows_after_own_step<1>(i, bw, p, n, tile, ek, nz, w.r.data());
    while (fetched < nahead) fetch_one();
    // Each column's multipliers out of ek, transposed as above.
    int kt = 0;
    if (nc == 8)
      for (; kt + 8 <= bw; kt += 8) {
        for (int c = 0; c < 8; ++c) {
          from[c] = ek + (kt + c) * 8;
          to[c] = w.e(cols[c]) + kt;
        }
        move_transposed8(from, to);
      }
    bool changed[8];  // the column has a nonzero multiplier
    for (int c = 0; c < nc; ++c) {
      const int j = cols[c];
      double* e = w.e(j);
      for (int k = kt; k < bw; ++k) e[k] = ek[k * 8 + c];
      bool any = false, fin = true, all = true;
      for (int k = 0; k < bw; ++k) {
        const double x = e[k];
        if (x == 0.0) {
          all = false;
          continue;
        }
        fin = fin && std::fabs(x) <= DBL_MAX;
        any = true;
      }
      w.finite[j] = fin;
      changed[c] = any;
      if (any) {  // a column without a nonzero multiplier is left as it was
        w.active.push_back(j);
        (all ? w.quads : w.rest).push_back(j);
      }
    }
    // The rows K of the columns with a nonzero multiplier back in place.
    i = 0;
    if (nc == 8)
      for (; i + 8 <= bw; i += 8) {
        for (int c = 0; c < 8; ++c) {
          from[c] = tile + (i + c) * 8;
          to[c] = changed[c] ? &a(k0 + i, cols[c]) : nullptr;
        }
        move_transposed8(from, to);
      }
    for (; i < bw; ++i)
      for (int c = 0; c < nc; ++c)
        if (changed[c]) a(k0 + i, cols[c]) = tile[i * 8 + c];
  }
  if (w.active.empty()) return false;
  while (w.quads.size() % 4) {
    w.rest.push_back(w.quads.back());
    w.quads.pop_back();
  }
  return true;
}

// C. The other rows of the active columns, in stretches of 32, 8 and 1 rows.
void stage_c(const M& a, Work& w, int k0, int k1) {
  const int n = w.n, bw = k1 - k0 + 1;
  w.stretches.clear();
  for (const auto& range : {std::make_pair(1, k0 - 1), std::make_pair(k1 + 1, n)}) {
    int i = range.first;
    for (; i + 31 <= range.second; i += 32) w.stretches.push_back({i, 32, kept_zero(w.kept.data(), n, i, 32, bw), 0});
    // The last rows of a long range, where the kept columns are not zero, as
    // one more stretch of 32 that ends with the range: its first rows, the
    // stretch before's, are computed too but left as they were.
    if (i > range.first && i <= range.second && !kept_zero(w.kept.data(), n, i, range.second - i + 1, bw)) {
      w.stretches.push_back({range.second - 31, 32, false, i - (range.second - 31)});
      i = range.second + 1;
    }
    for (const int len : {8, 1})
      for (; i + len - 1 <= range.second; i += len)
        w.stretches.push_back({i, len, kept_zero(w.kept.data(), n, i, len, bw), 0});
  }
  // Where the products are all signed zeros, each column is read down its
  // stretches and changed only where it must be; its known rows are not
  // read again.
  for (int j : w.active) {
    if (!w.finite[j]) continue;
    const double* e = w.e(j);
    int g = w.known.known(j);
    for (const Stretch& st : w.stretches) {
      if (!st.pzero || st.i0 + st.len - 1 <= g) continue;
      if (stretch_keeps(&a(st.i0, j), st.len)) {
        if (st.i0 == g + 1) g = st.i0 + st.len - 1;
      } else {
        apply_stretch(&a(st.i0, j), &w.kept[st.i0 - 1], n, st.len, e, bw);
      }
    }
    w.known.extend(j, g);
  }
  // Everywhere else, stretch by stretch so that the kept rows stay in the
  // first-level cache: every active column where the kept columns are not
  // zero, the columns with a multiplier that is not finite where they are.
  w.unfinite.clear();
  for (int j : w.active)
    if (!w.finite[j]) w.unfinite.push_back(j);
  const std::vector<int>& quads = w.quads;
  for (const Stretch& st : w.stretches) {
    const std::vector<int>& cols = st.pzero ? w.unfinite : w.rest;
    if (cols.empty() && (st.pzero || quads.empty())) continue;
    // The kept rows of the stretch side by side (column kk at kk len), so
    // that they stay in the first-level cache whatever the order n.
    double* kb = w.kbuf.data();
    for (int kk = 0; kk < bw; ++kk)
      std::memcpy(kb + static_cast<size_t>(kk) * st.len, &w.kept[static_cast<size_t>(kk) * n + (st.i0 - 1)],
                  st.len * sizeof(double));
    // The rows a stretch skips, as they stand, to be put back afterwards.
    auto hold = [&](bool back) {
      if (st.skip == 0) return;
      size_t h = 0;
      for (const std::vector<int>* list : {&quads, &cols})
        for (int j : *list) {
          double* x = &a(st.i0, j);
          double* y = &w.held[h];
          if (back)
            std::memcpy(x, y, st.skip * sizeof(double));
          else
            std::memcpy(y, x, st.skip * sizeof(double));
          h += st.skip;
        }
    };
    hold(false);
    if (!st.pzero && st.len == 32)
      for (size_t t = 0; t < quads.size(); t += 4) {
        double* c[4];
        const double* ec[4];
        for (int m = 0; m < 4; ++m) {
          const int j = quads[t + m];
          c[m] = &a(st.i0, j);
          ec[m] = w.e(j);
          // The next group's stretches meanwhile.
          if (t + 4 + m < quads.size())
            for (int r = 0; r < 32; r += 8) __builtin_prefetch(&a(st.i0 + r, quads[t + 4 + m]), 1);
        }
        subtract_products4x32(c, kb, st.len, ec, bw);
      }
    else if (!st.pzero)
      for (int j : quads) apply_stretch(&a(st.i0, j), kb, st.len, st.len, w.e(j), bw);
    size_t t = 0;
    if (st.len == 32)
      for (; t + 1 < cols.size(); t += 2) {
        const int j = cols[t], j2 = cols[t + 1];
        // The columns lie far apart: fetch the next pair's stretches meanwhile.
        if (t + 3 < cols.size())
          for (int r = 0; r < 32; r += 8) {
            __builtin_prefetch(&a(st.i0 + r, cols[t + 2]), 1);
            __builtin_prefetch(&a(st.i0 + r, cols[t + 3]), 1);
          }
        // apply_stretch on 32 rows of two columns at once, so that each kept
        // value loaded serves both; each column's terms as there.
        subtract_products32_pair(&a(st.i0, j), &a(st.i0, j2), w.e(j), w.e(j2), bw,
                                 [&](int kk) { return kb + static_cast<size_t>(kk) * st.len; });
      }
    for (; t < cols.size(); ++t) {
      const int j = cols[t];
      if (t + INVRT_FETCH_AHEAD < cols.size())
        for (int r = 0; r < st.len; r += 8) __builtin_prefetch(&a(st.i0 + r, cols[t + INVRT_FETCH_AHEAD]), 1);
      apply_stretch(&a(st.i0, j), kb, st.len, st.len, w.e(j), bw);
    }
    hold(true);
    // Every column taken on this stretch has changed there.
    if (!st.pzero)
      for (int j : quads) w.known.changed(j, st.i0);
    for (int j : cols) w.known.changed(j, st.i0);
  }
}

}  // namespace

void invrt_blocked(double* ap, int ld, int n, int b) {
  if (n > ld) invrt_dimension_stop();
  if (n <= 0) return;
  b = std::max(1, std::min(b, n));
  const M a{ap, ld};
  Work w(n, b);
  for (int k0 = 1; k0 <= n; k0 += b) {
    const int k1 = std::min(n, k0 + b - 1);
    stage_a(a, w, k0, k1);
    if (stage_b(a, w, k0, k1)) stage_c(a, w, k0, k1);
  }
}

void INVRT(double* a, int ld, int n) {
#ifdef KESTA_LITERAL_KERNELS
  invrt_literal(a, ld, n);
#else
  invrt_blocked(a, ld, n);
#endif
}
