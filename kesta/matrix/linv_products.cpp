// mult_rows_linvt and mult_cols_linv: the two triangular products of the
// canonical sire transformation, a := a L' and a := L a in place.
//
//   a       in/out  q x q, column-major: the matrix on entry, the product on return
//   linva   in      q x q, column-major: L, only its lower triangle read
//   sirvec  work    q values (read by the literal forms only)
//   q       in      the order
//
// Stops: none (the work storage: condition 41 when it cannot be had).
//
// The tiled forms give the literal forms' bits. The outputs are taken in
// tiles of consecutive k, from the last tile down to the first: a tile needs the inputs j <= its largest k only, so its results
// can go in place over inputs that no lower tile reads. For each tile the rows
// k of L are first packed into a panel (j by j, the tile's k side by side),
// and each output is then one sum of L(k,j) x(j) over j = 1..k, from +0 in
// increasing j, exactly as in the literal loops: the tiles only hold several
// independent sums at once in vector lanes. The only extra storage is the
// panel and, for the rows product, the sums waiting between spans of j:
// q x (tile width) values each.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kesta/matrix/kernels.h"
#include "kesta/matrix/lanes.h"

namespace {

// Panel of the tile k0..k0+kb-1 (1-based): P[(j-1)*kw + kk] = L(k0+kk, j) for
// j <= k0+kk, zero otherwise (those entries are never part of a kept sum).
void pack_panel(std::vector<double>& P, const double* L, int64_t q, int k0, int kb, int kw) {
  const int jmax = k0 + kb - 1;
  for (int j = 1; j <= jmax; ++j) {
    double* p = P.data() + (int64_t)(j - 1) * kw;
    const double* col = L + (j - 1) * q - 1;  // col[k] = L(k, j)
    for (int kk = 0; kk < kw; ++kk) p[kk] = (kk < kb && j <= k0 + kk) ? col[k0 + kk] : 0.0;
  }
}

// One output row i of a tile, lane by lane (edges of the row tiles):
// out(kk) = sum over j = 1..k0+kk of P(j,kk) x(j), with x(j) = a[(j-1)*stride].
void tile_scalar(double* out, const double* P, int kw, int k0, int kb, const double* x, int64_t stride) {
  for (int kk = 0; kk < kb; ++kk) {
    double s = 0.0;
    for (int j = 1; j <= k0 + kk; ++j) s = s + P[(int64_t)(j - 1) * kw + kk] * x[(j - 1) * stride];
    out[kk] = s;
  }
}

// Rows product, NI rows by NV*8 consecutive k (vector lanes): the sums of
// the rows i0..i0+NI-1 carried on from acc (NI x KW values, row by row) over
// the terms j = ja..jb of the main part, where every lane takes every term.
template <int NV, int NI>
void rows_span(const double* a, int64_t q, const double* P, int ja, int jb, int64_t i0, double* acc) {
  constexpr int KW = 8 * NV;
  v8 s[NI][NV];
#pragma GCC unroll 8
  for (int c = 0; c < NI; ++c)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) s[c][v] = load8(acc + c * KW + 8 * v);
  for (int j = ja; j <= jb; ++j) {
    const double* p = P + (int64_t)(j - 1) * KW;
    const double* x = a + (int64_t)(j - 1) * q + (i0 - 1);  // x[c] = a(i0+c, j)
    __builtin_prefetch(x + PRODUCT_FETCH_AHEAD * NI);  // rows far down the column: many columns are read at once
    v8 pv[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) pv[v] = load8(p + 8 * v);
#pragma GCC unroll 8
    for (int c = 0; c < NI; ++c) {
      const v8 b = splat8(x[c]);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) s[c][v] = s[c][v] + pv[v] * b;
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < NI; ++c)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) store8(acc + c * KW + 8 * v, s[c][v]);
}

// The triangle of the tile (j = k0+1..k0+kb-1) for the same rows: lanes k
// before j keep their sums unchanged.
template <int NV, int NI>
void rows_triangle(const double* a, int64_t q, const double* P, int k0, int kb, int64_t i0, double* acc) {
  constexpr int KW = 8 * NV;
  for (int j = k0 + 1; j < k0 + kb; ++j) {
    const int64_t jj = j - k0;
    const double* p = P + (int64_t)(j - 1) * KW;
    const double* x = a + (int64_t)(j - 1) * q + (i0 - 1);
    for (int c = 0; c < NI; ++c) {
      const v8 b = splat8(x[c]);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) {
        const v8 old = load8(acc + c * KW + 8 * v);
        const v8 sum = old + load8(p + 8 * v) * b;
        store8(acc + c * KW + 8 * v, take_from(jj - 8 * v, sum, old));
      }
    }
  }
}

// Columns product, tile of NV*8 consecutive k (vector lanes) by NI columns.
template <int NV, int NI>
void cols_tile(double* a, int64_t q, const double* P, int k0, int kb, int64_t i0) {
  constexpr int KW = 8 * NV;
  v8 acc[NI][NV];
#pragma GCC unroll 8
  for (int c = 0; c < NI; ++c)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) acc[c][v] = v8{};
  const double* x[NI];
#pragma GCC unroll 8
  for (int c = 0; c < NI; ++c) x[c] = a + (i0 - 1 + c) * q - 1;  // x[c][j] = a(j, i0+c)
  for (int j = 1; j <= k0; ++j) {
    const double* p = P + (int64_t)(j - 1) * KW;
    v8 pv[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) pv[v] = load8(p + 8 * v);
#pragma GCC unroll 8
    for (int c = 0; c < NI; ++c) {
      const v8 b = splat8(x[c][j]);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) acc[c][v] = acc[c][v] + pv[v] * b;
    }
  }
  // The triangle of the tile: lanes k before j keep their sums unchanged.
  for (int j = k0 + 1; j < k0 + kb; ++j) {
    const int64_t jj = j - k0;
    const double* p = P + (int64_t)(j - 1) * KW;
    v8 pv[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) pv[v] = load8(p + 8 * v);
#pragma GCC unroll 8
    for (int c = 0; c < NI; ++c) {
      const v8 b = splat8(x[c][j]);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) {
        const v8 sum = acc[c][v] + pv[v] * b;
        acc[c][v] = take_from(jj - 8 * v, sum, acc[c][v]);
      }
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < NI; ++c) {
    double* out = a + (i0 - 1 + c) * q + (k0 - 1);
    if (kb == KW) {
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) store8(out + 8 * v, acc[c][v]);
    } else {
      double tmp[KW];
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) store8(tmp + 8 * v, acc[c][v]);
      for (int kk = 0; kk < kb; ++kk) out[kk] = tmp[kk];
    }
  }
}

}  // namespace

void mult_rows_linvt_tiled(double* a, const double* linva, double* sirvec, int q, int span) {
  (void)sirvec;
  // A row of the matrix is spread over q columns, so the terms j are taken in
  // spans of JB columns (a contiguous stretch of the matrix) for all rows
  // before the next span, the sums waiting in acc between spans.
  constexpr int NV = PRODUCT_TILE_VECTORS, NI = PRODUCT_TILE_ROWS, KW = 8 * NV;
  const int JB = std::max(1, span);
  std::vector<double> P = work<double>((size_t)q * KW), acc = work<double>((size_t)q * KW);
  const int64_t qq = q, nfull = q / NI * NI;
  const int ntile = (q + KW - 1) / KW;
  for (int tl = ntile - 1; tl >= 0; --tl) {
    const int k0 = 1 + tl * KW, kb = q - k0 + 1 < KW ? q - k0 + 1 : KW;
    pack_panel(P, linva, qq, k0, kb, KW);
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int ja = 1; ja <= k0; ja += JB) {
      const int jb = ja + JB - 1 < k0 ? ja + JB - 1 : k0;
      for (int64_t i0 = 1; i0 <= nfull; i0 += NI)
        rows_span<NV, NI>(a, qq, P.data(), ja, jb, i0, acc.data() + (i0 - 1) * KW);
    }
    for (int64_t i0 = 1; i0 <= nfull; i0 += NI) {
      double* ac = acc.data() + (i0 - 1) * KW;
      rows_triangle<NV, NI>(a, qq, P.data(), k0, kb, i0, ac);
      for (int c = 0; c < NI; ++c)
        for (int kk = 0; kk < kb; ++kk) a[(int64_t)(k0 + kk - 1) * qq + (i0 - 1 + c)] = ac[c * KW + kk];
    }
    for (int64_t i = nfull + 1; i <= qq; ++i) {
      double out[KW];
      tile_scalar(out, P.data(), KW, k0, kb, a + (i - 1), qq);
      for (int kk = 0; kk < kb; ++kk) a[(int64_t)(k0 + kk - 1) * qq + (i - 1)] = out[kk];
    }
  }
}

void mult_cols_linv_tiled(double* a, const double* linva, double* sirvec, int q) {
  (void)sirvec;
  constexpr int NV = PRODUCT_TILE_VECTORS, NI = PRODUCT_TILE_ROWS, KW = 8 * NV;
  std::vector<double> P = work<double>((size_t)q * KW);
  const int ntile = (q + KW - 1) / KW;
  for (int tl = ntile - 1; tl >= 0; --tl) {
    const int k0 = 1 + tl * KW, kb = q - k0 + 1 < KW ? q - k0 + 1 : KW;
    pack_panel(P, linva, q, k0, kb, KW);
    int64_t i0 = 1;
    for (; i0 + NI - 1 <= q; i0 += NI) cols_tile<NV, NI>(a, q, P.data(), k0, kb, i0);
    for (; i0 <= q; ++i0) cols_tile<NV, 1>(a, q, P.data(), k0, kb, i0);
  }
}

void mult_rows_linvt(double* a, const double* linva, double* sirvec, int q) {
#ifdef KESTA_LITERAL_KERNELS
  mult_rows_linvt_literal(a, linva, sirvec, q);
#else
  mult_rows_linvt_tiled(a, linva, sirvec, q);
#endif
}

void mult_cols_linv(double* a, const double* linva, double* sirvec, int q) {
#ifdef KESTA_LITERAL_KERNELS
  mult_cols_linv_literal(a, linva, sirvec, q);
#else
  mult_cols_linv_tiled(a, linva, sirvec, q);
#endif
}
