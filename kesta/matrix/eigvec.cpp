// EIGVEC, and eigvec_blocked, its fast form: all eigenvalues and a full set
// of orthonormal eigenvectors of a real symmetric matrix: Householder
// reduction to tridiagonal form with the transformations accumulated, then
// the QL algorithm with implicit shifts on the accumulated transformations,
// the eigenvalues sorted at the end.
//
//   nm  in      leading dimension of a and z
//   n   in      the order, 1 <= n <= nm; n < 1 returns without touching
//               anything
//   a   in      nm x n: the symmetric matrix; only a(i,j), i >= j, is read
//               (when z is the same array, the upper triangle is z's work
//               space); nothing is written into a unless z is the same array
//   d   out     n values: the eigenvalues in ascending order
//   e   work    n values
//   z   out     nm x n: column j the normalised eigenvector of d(j); may be
//               the same array as a (the result is the same bits)
//
// Stops (message on the listing, exit status 1):
//   n > nm      "0MATRIX DIMENSION LARGER THAN DECLARED" (nothing fits)
//   30 QL iterations for one eigenvalue without convergence
//               " PROBLEMS IN SUBROUTINE EIGVEC AT ROW" and the row l
//               (its place in the tridiagonal matrix, before the sort)
//
// The results are those of eigvec_literal to the bit: every element receives
// the same rounded operations in the same order (only a NaN may come out with
// the other sign, as the compiler orders the operands of one operation; every
// NaN prints alike). Only the order in which independent elements are
// visited differs:
//   - reduction: the column dot products of A u run as eight separate chains
//     at once (products transposed across the lanes), each still in
//     ascending row order; one step's update and the next step's A u share
//     one pass over the block;
//   - accumulation: a block of columns is carried through all the
//     transformations in turn (each column depends only on itself and on the
//     Householder vectors), each dot product still summed from +0 in
//     ascending k; an update may be formed twice (in a pass that only
//     reads, and again in the next one, which writes), the same operations
//     on the same values each time;
//   - QL: the (c, s) of each rotation depend only on d and e, never on z, so
//     they are recorded and applied later, in their original order, to blocks
//     of rows of z across vector lanes; the next batch of them is formed
//     meanwhile, its serial chain of divisions interleaved with the vector
//     work (the hypotenuse in three fixed iterations, which gives the loop's
//     value).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kesta/matrix/eigvec_stages.h"
#include "kesta/matrix/eigvec_steps.h"
#include "kesta/matrix/kernels.h"
#include "kesta/matrix/lanes.h"
#include "kesta/matrix/tuning.h"
#include "kesta/model.h"
#include "records/records.h"

namespace {

// ---- Reduction to tridiagonal form ----------------------------------------

// One tile of the product A u: rows k..k+7 (ek, xk point at e(k), u(k)) of a
// group's eight columns c0..c7 with their values u[0..7]. Each row's sum
// takes the columns in ascending order; each column's chain (lane c of gv)
// takes the rows in ascending order, its products moved across the lanes.
__attribute__((always_inline)) inline void product_tile(v8 c0, v8 c1, v8 c2, v8 c3, v8 c4, v8 c5, v8 c6, v8 c7, const double* u, double* ek,
                         const double* xk, v8& gv) {
  v8 ev = load8(ek);
  ev = ev + c0 * splat8(u[0]);
  ev = ev + c1 * splat8(u[1]);
  ev = ev + c2 * splat8(u[2]);
  ev = ev + c3 * splat8(u[3]);
  ev = ev + c4 * splat8(u[4]);
  ev = ev + c5 * splat8(u[5]);
  ev = ev + c6 * splat8(u[6]);
  ev = ev + c7 * splat8(u[7]);
  store8(ek, ev);
  const v8 x = load8(xk);
  v8 t0 = c0 * x, t1 = c1 * x, t2 = c2 * x, t3 = c3 * x, t4 = c4 * x, t5 = c5 * x, t6 = c6 * x, t7 = c7 * x;
  transpose8(t0, t1, t2, t3, t4, t5, t6, t7);
  gv = gv + t0;
  gv = gv + t1;
  gv = gv + t2;
  gv = gv + t3;
  gv = gv + t4;
  gv = gv + t5;
  gv = gv + t6;
  gv = gv + t7;
}

// e(k) = sum over j of A(k,j) u(j), A the lower triangle of the leading l x l
// block of z read symmetrically and u = d(1..l); each e(k) summed from +0 in
// ascending j, exactly as the column-by-column loop of the procedure forms it
// (the part left of the diagonal by additions into e(k), the rest as the dot
// product of column k). Columns go in groups of eight so that their dot
// products run as separate chains. Also stores u into column i of z.
void symv_lower_chains(const M& z, const V& d, const V& e, int l, int i) {
  constexpr int B = 8;
  for (int j = 1; j <= l; ++j) e(j) = 0.0;
  for (int j0 = 1; j0 <= l; j0 += B) {
    const int j1 = std::min(l, j0 + B - 1);
    const int w = j1 - j0 + 1;
    double g[B];
    // The triangle of the group, in the procedure's order.
    for (int j = j0; j <= j1; ++j) {
      const double f = d(j);
      z(j, i) = f;
      double gj = e(j) + z(j, j) * f;
      for (int k = j + 1; k <= j1; ++k) {
        gj = gj + z(k, j) * d(k);
        e(k) = e(k) + z(k, j) * f;
      }
      g[j - j0] = gj;
    }
    // The rows below it: row k gets the group's columns in ascending order,
    // each column's chain gets row k.
    // 0-based: col[c][k] = z(k+1, j0+c), dk[k] = d(k+1), ek[k] = e(k+1).
    const double* col[B];
    double u[B];
    for (int c = 0; c < w; ++c) {
      col[c] = &z(1, j0 + c);
      u[c] = d(j0 + c);
    }
    const double* dk = &d(1);
    double* ek = &e(1);
    int k = j1;
    if (w == B) {
      // Eight rows at a time: the additions into e(k) across the lanes, the
      // products of the dot products transposed so that lane c carries
      // column c's chain, which then takes the eight rows in order.
      v8 gv = load8(g);
      for (; k + 8 <= l; k += 8)
        product_tile(load8(col[0] + k), load8(col[1] + k), load8(col[2] + k), load8(col[3] + k), load8(col[4] + k),
                     load8(col[5] + k), load8(col[6] + k), load8(col[7] + k), u, ek + k, dk + k, gv);
      store8(g, gv);
    }
    // The rows left over, and groups of fewer than eight columns.
    for (; k < l; ++k) {
      double s = ek[k];
      for (int c = 0; c < w; ++c) {
        g[c] = g[c] + col[c][k] * dk[k];
        s = s + col[c][k] * u[c];
      }
      ek[k] = s;
    }
    for (int c = 0; c < w; ++c) e(j0 + c) = g[c];
  }
}

// z(k,j) = (z(k,j) - f e(k)) - g d(k) for k = j..l, f = d(j), g = e(j); zc, ev
// and dv point at z(j,j), e(j) and d(j).
void rank2_column(double* zc, const double* ev, const double* dv, int count, double f, double g) {
  int k = 0;
  const v8 fv = splat8(f), gv = splat8(g);
  for (; k + 8 <= count; k += 8)
    store8(zc + k, (load8(zc + k) - fv * load8(ev + k)) - gv * load8(dv + k));
  for (; k < count; ++k) zc[k] = (zc[k] - f * ev[k]) - g * dv[k];
}

// Step i's update of columns 1..l-1, rows j..l-1 (row l is already done),
// fused with step i-1's product e2 = A' u2 over the updated block of order
// l-1: each tile of z is updated and then goes straight into the product, in
// the same groups of eight columns and the same orders as above. u2 and e2
// are 1-based.
//
// The tile loop is bound by its vector arithmetic (88 operations a tile, 24
// of them moves across lanes), not by the caches: bench/kernels_bench gives
// the same time per element with the whole block in the second-level cache
// (n = 500) as far beyond it (n = 2000), and fetching the columns ahead only
// slows it. So every pass writes its tiles back: holding an update back to
// save the writes would add arithmetic and save nothing.
void rank2_fused_symv(const M& z, const V& d, const V& e, int l, const double* u2, double* e2) {
  constexpr int B = 8;
  const int l2 = l - 1;
  for (int j = 1; j <= l2; ++j) e2[j] = 0.0;
  for (int j0 = 1; j0 <= l2; j0 += B) {
    const int j1 = std::min(l2, j0 + B - 1);
    const int w = j1 - j0 + 1;
    // 0-based from here: col[c][k] = z(k+1, j0+c).
    double* col[B];
    double f[B], gg[B], u[B];
    for (int c = 0; c < w; ++c) {
      col[c] = &z(1, j0 + c);
      f[c] = d(j0 + c);
      gg[c] = e(j0 + c);
      u[c] = u2[j0 + c];
    }
    const double* dk = &d(1);
    const double* ek = &e(1);
    const double* xk = u2 + 1;
    double* sk = e2 + 1;
    double g[B];
    int k = j1;
    if (w == B) {
      // The triangle as one tile (rows j0..j1, from kk): column c updated in
      // its lanes from the diagonal down (the lanes above it, in the upper
      // triangle, are written back as they were read); the row sums over
      // the columns left of the diagonal, in ascending column order, which
      // then start the columns' chains; each chain takes the rows from its
      // diagonal down.
      const int kk = j0 - 1;
      const v8 ep = load8(ek + kk), dp = load8(dk + kk);
      v8 t[B];
#pragma GCC unroll 8
      for (int c = 0; c < B; ++c) {
        const v8 old = load8(col[c] + kk);
        t[c] = take_from(c, (old - splat8(f[c]) * ep) - splat8(gg[c]) * dp, old);
        store8(col[c] + kk, t[c]);
      }
      v8 gv = load8(sk + kk);
#pragma GCC unroll 8
      for (int c = 0; c < B; ++c) gv = take_from(c + 1, gv + t[c] * splat8(u[c]), gv);
      const v8 x = load8(xk + kk);
#pragma GCC unroll 8
      for (int c = 0; c < B; ++c) t[c] = t[c] * x;
      transpose8(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
#pragma GCC unroll 8
      for (int r = 0; r < B; ++r) gv = take_from(r + 1, gv, gv + t[r]);
      // The next group's triangle, the first lines of its columns that this
      // pass reads, which no stream of the hardware's has reached yet.
      if (j1 + B <= l2)
        for (int c = 0; c < B; ++c) {
          const double* next = col[c] + static_cast<size_t>(B) * z.ld + B + kk;
          __builtin_prefetch(next, 1);
          __builtin_prefetch(next + B - 1, 1);
        }
      for (; k + 8 <= l2; k += 8) {
        const v8 ep = load8(ek + k), dp = load8(dk + k);
        v8 c0 = load8(col[0] + k), c1 = load8(col[1] + k), c2 = load8(col[2] + k), c3 = load8(col[3] + k);
        v8 c4 = load8(col[4] + k), c5 = load8(col[5] + k), c6 = load8(col[6] + k), c7 = load8(col[7] + k);
        c0 = (c0 - splat8(f[0]) * ep) - splat8(gg[0]) * dp;
        c1 = (c1 - splat8(f[1]) * ep) - splat8(gg[1]) * dp;
        c2 = (c2 - splat8(f[2]) * ep) - splat8(gg[2]) * dp;
        c3 = (c3 - splat8(f[3]) * ep) - splat8(gg[3]) * dp;
        c4 = (c4 - splat8(f[4]) * ep) - splat8(gg[4]) * dp;
        c5 = (c5 - splat8(f[5]) * ep) - splat8(gg[5]) * dp;
        c6 = (c6 - splat8(f[6]) * ep) - splat8(gg[6]) * dp;
        c7 = (c7 - splat8(f[7]) * ep) - splat8(gg[7]) * dp;
        store8(col[0] + k, c0), store8(col[1] + k, c1), store8(col[2] + k, c2), store8(col[3] + k, c3);
        store8(col[4] + k, c4), store8(col[5] + k, c5), store8(col[6] + k, c6), store8(col[7] + k, c7);
        product_tile(c0, c1, c2, c3, c4, c5, c6, c7, u, sk + k, xk + k, gv);
      }
      store8(g, gv);
    } else {
      // A last group of fewer than eight columns: its triangle in the
      // procedure's order.
      for (int j = j0; j <= j1; ++j)
        for (int k2 = j; k2 <= j1; ++k2) z(k2, j) = (z(k2, j) - d(j) * e(k2)) - e(j) * d(k2);
      for (int j = j0; j <= j1; ++j) {
        double gj = e2[j] + z(j, j) * u2[j];
        for (int k2 = j + 1; k2 <= j1; ++k2) {
          gj = gj + z(k2, j) * u2[k2];
          e2[k2] = e2[k2] + z(k2, j) * u2[j];
        }
        g[j - j0] = gj;
      }
    }
    for (; k < l2; ++k) {
      double sv = sk[k];
      for (int c = 0; c < w; ++c) {
        const double zkc = (col[c][k] - f[c] * ek[k]) - gg[c] * dk[k];
        col[c][k] = zkc;
        g[c] = g[c] + zkc * xk[k];
        sv = sv + zkc * u[c];
      }
      sk[k] = sv;
    }
    for (int c = 0; c < w; ++c) e2[j0 + c] = g[c];
  }
}

// The reduction, one Householder step per row i from the last. Each step's
// update of the block is a pass over it, and so is the next step's product
// A u; wherever the next step takes its ordinary path the two are done in one
// pass, its Householder vector formed first from the updated row l alone.
void tred2_reduce(const M& z, const V& d, const V& e, int n) {
  std::vector<double> row = work<double>(static_cast<size_t>(n) + 1);
  // The next step's vector and product, 1-based (element 0 unused), with
  // room for one more vector of 8 lanes past the last element.
  constexpr size_t PAD = 1 + 8;
  std::vector<double> u2 = work<double>(static_cast<size_t>(n) + PAD), e2 = work<double>(static_cast<size_t>(n) + PAD);
  bool ready = false;  // step i has its vector in d, its p in e and its h
  double h = 0.0;
  for (int i = n; i >= 2;) {
    const int l = i - 1;
    if (!ready) {
      const double scale = householder_scale(d, l);
      if (l < 2 || scale == 0.0) {
        householder_skip(z, d, e, i);
        --i;
        continue;
      }
      h = householder_vector(d, d, l, scale, e(i));
      symv_lower_chains(z, d, e, l, i);
    }
    {
      double f = 0.0;
      for (int j = 1; j <= l; ++j) {
        e(j) = e(j) / h;
        f = f + e(j) * d(j);
      }
      const double hh = f / (h + h);
      for (int j = 1; j <= l; ++j) e(j) = e(j) - hh * d(j);
    }
    // Row l of the updated block: the next step's row.
    for (int j = 1; j <= l; ++j) row[j] = (z(l, j) - d(j) * e(l)) - e(j) * d(l);
    for (int j = 1; j <= l; ++j) z(l, j) = row[j];
    // The next step's scale, and its vector when it takes the ordinary path.
    const int i2 = l, l2 = l - 1;
    const auto rowk = [&](int k) -> double& { return row[k]; };
    const auto u2k = [&](int k) -> double& { return u2[k]; };
    const double scale2 = householder_scale(rowk, l2);
    if (l2 >= 2 && scale2 != 0.0) {
      double ei2;
      const double h2 = householder_vector(u2k, rowk, l2, scale2, ei2);
      rank2_fused_symv(z, d, e, l, u2.data(), e2.data());
      for (int j = 1; j <= l; ++j) z(i, j) = 0.0;
      d(i) = h;
      for (int j = 1; j <= l2; ++j) {
        d(j) = u2[j];
        e(j) = e2[j];
        z(j, i2) = u2[j];
      }
      d(l) = row[l];
      e(i2) = ei2;
      h = h2;
      ready = true;
    } else {
      for (int j = 1; j < l; ++j) rank2_column(&z(j, j), &e(j), &d(j), l - j, d(j), e(j));
      for (int j = 1; j <= l; ++j) {
        d(j) = row[j];
        z(i, j) = 0.0;
      }
      d(i) = h;
      ready = false;
    }
    i = i2;
  }
}

// ---- Accumulation of the transformations ----------------------------------

// One step's update of a block of columns: step q changes rows k < q,
// z(k,j) - g(j) (z(k,q) / h), in the lanes below act (the columns j < q).
// up points at z(1,q), the Householder vector, which the block's own steps
// leave as it is in z until the block is written back.
template <int NV>
struct BlockUpdate {
  int q, act;
  const double* up;
  double h;
  v8 g[NV];
};

// Rows k0..k1-1 of a block (row k at blk + k W, W = 8 NV lanes, one column
// each): each row takes the updates u[0..A-1] in order (when MASK, each in
// its own lanes), is written back when STORE, and goes into step p+1's dot
// products gn(j) + z(k,p+1) z(k,j) when NEXT (un points at z(1,p+1)), which
// take the rows in ascending k. Each division z(k,q) / h is formed where its
// row needs it, while the pass waits on the cache.
template <int NV, int A, bool STORE, bool NEXT, bool MASK>
__attribute__((always_inline)) inline void accumulate_rows(double* blk, int k0, int k1, const BlockUpdate<NV>* u,
                                                           const double* un, v8 (&gn)[NV]) {
  constexpr int W = 8 * NV;
  constexpr int AA = A > 0 ? A : 1;
  // Held in locals: the rows' stores could otherwise, for all the compiler
  // knows, change u, which it would then read again for every row.
  const double* up[AA];
  double h[AA];
  int act[AA];
  v8 g[AA][NV];
#pragma GCC unroll 2
  for (int a = 0; a < A; ++a) {
    up[a] = u[a].up;
    h[a] = u[a].h;
    act[a] = u[a].act;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) g[a][v] = u[a].g[v];
  }
  for (int k = k0; k < k1; ++k) {
    double* row = blk + static_cast<size_t>(k) * W;
    v8 y[AA], x;
#pragma GCC unroll 2
    for (int a = 0; a < A; ++a) y[a] = splat8(up[a][k - 1] / h[a]);
    if (NEXT) x = splat8(un[k - 1]);
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
      v8 r = load8(row + 8 * v);
#pragma GCC unroll 2
      for (int a = 0; a < A; ++a) {
        const v8 upd = r - g[a][v] * y[a];
        r = MASK ? take_from(act[a] - 8 * v, r, upd) : upd;
      }
      if (STORE && A > 0) store8(row + 8 * v, r);
      if (NEXT) gn[v] = gn[v] + x * r;
    }
  }
}

// The pass of step p over rows 1..p: the U updates u[0..U-1] (the one held
// back from an earlier pass, if any, then step p's), each on the rows below
// its step, written back when STORE; step p+1's dot products when NEXT (row p
// takes no part in step p; it ends step p+1's sums).
template <int NV, int U, bool STORE, bool NEXT, bool MASK>
void accumulate_pass(double* blk, int p, const BlockUpdate<NV>* u, const double* un, v8 (&gn)[NV]) {
  int k = 1;
  if constexpr (U == 2) {
    accumulate_rows<NV, 2, STORE, NEXT, MASK>(blk, 1, u[0].q, u, un, gn);
    accumulate_rows<NV, 1, STORE, NEXT, MASK>(blk, u[0].q, u[1].q, u + 1, un, gn);
    k = u[1].q;
  } else if constexpr (U == 1) {
    accumulate_rows<NV, 1, STORE, NEXT, MASK>(blk, 1, u[0].q, u, un, gn);
    k = u[0].q;
  }
  if (NEXT) accumulate_rows<NV, 0, false, true, false>(blk, k, p + 1, u, un, gn);
}

// Step i of the accumulation changes only columns j < i, each from itself and
// from column i (the Householder vector, left as it is until step i zeroes
// it). So a block of columns can be taken through every step on its own,
// blocks from the left, in a transposed copy where each row of the block is
// one run of vector lanes. One pass over the rows serves two steps: row k
// gets step p's update and then goes into step p+1's dot products, which
// still take the rows in ascending k. In the steps where the block's own
// columns start, only the columns already started are updated.
//
// A pass that reads the block need not write it back: the next pass can read
// the rows as they were and apply the held-back update again, the same
// operations on the same values, before its own. So every other pass only
// reads, and the block's rows are written once for two steps; at most one
// update is held back at a time, and none past the last pass.
//
// Before pass p, column p (when it is the block's) takes what steps p and
// p+1 do to it before step p+1's dot products read it, and which step p's
// update, which leaves it alone, does not see: its rows above the diagonal
// zeroed (after step p) and its diagonal moved to row n and replaced by 1
// (at the start of step p+1). No update held back touches column p or row p.
void tred2_accumulate_blocked(const M& z, const V& d, int n) {
  constexpr int NV = EIGVEC_ACCUMULATE_VECTORS;
  constexpr int W = 8 * NV;  // columns per block
  // On 64-byte boundaries: each row of the block is whole lines.
  AlignedWork<double> blk = aligned_work<double>(static_cast<size_t>(n + 1) * W);
  auto b = [&](int k, int jj) -> double& { return blk[static_cast<size_t>(k) * W + jj]; };
  for (int j0 = 1; j0 <= n; j0 += W) {
    const int j1 = std::min(n, j0 + W - 1);
    const int w = j1 - j0 + 1;
    for (int k = 1; k <= n; ++k)
      for (int jj = 0; jj < W; ++jj) b(k, jj) = jj < w ? z(k, j0 + jj) : 0.0;
    // u[0] the update held back (when held), then step p's. g: step p's dot
    // products, formed in the pass before (none is needed in the first pass,
    // where no column of the block is updated).
    BlockUpdate<NV> u[2];
    bool held = false;
    v8 g[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) g[v] = splat8(0.0);
    for (int p = j0; p <= n; ++p) {
      if (p <= j1) {
        const int c = p - j0;
        for (int k = 1; k < p; ++k) b(k, c) = 0.0;
        if (p < n) {
          b(n, c) = b(p, c);
          b(p, c) = 1.0;
        }
      }
      // Lanes below act are the columns j <= p-1, the ones step p updates.
      const int act = p - j0;
      const bool now = p >= 2 && act > 0 && d(p) != 0.0;
      const bool next = p < n && d(p + 1) != 0.0;
      int count = held ? 1 : 0;
      if (now) {
        BlockUpdate<NV>& step = u[count++];
        step.q = p;
        step.act = act;
        step.up = &z(1, p);
        step.h = d(p);
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) step.g[v] = g[v];
      }
      const double* x = next ? &z(1, p + 1) : nullptr;
      // Lanes to leave alone in some update (its act is the smallest).
      const bool mask = count > 0 && u[0].act < W;
      v8 gn[NV];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) gn[v] = splat8(0.0);
      double* bl = blk.data();
      if (count == 2) {
        // Two updates are never held: both go back now.
        if (next && mask)
          accumulate_pass<NV, 2, true, true, true>(bl, p, u, x, gn);
        else if (next)
          accumulate_pass<NV, 2, true, true, false>(bl, p, u, x, gn);
        else
          accumulate_pass<NV, 2, true, false, true>(bl, p, u, x, gn);
        held = false;
      } else if (count == 1 && !next) {
        // No dot products to form (or the last pass): the update goes back.
        accumulate_pass<NV, 1, true, false, true>(bl, p, u, x, gn);
        held = false;
      } else if (count == 1) {
        if (mask)
          accumulate_pass<NV, 1, false, true, true>(bl, p, u, x, gn);
        else
          accumulate_pass<NV, 1, false, true, false>(bl, p, u, x, gn);
        held = true;
      } else if (next) {
        accumulate_pass<NV, 0, false, true, false>(bl, p, u, x, gn);
      }
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) g[v] = gn[v];
    }
    for (int k = 1; k <= n; ++k)
      for (int jj = 0; jj < w; ++jj) z(k, j0 + jj) = b(k, jj);
  }
}

// ---- QL iterations --------------------------------------------------------

// The rotations of the QL sweeps, kept in the order they arise: a sweep
// (l, m) rotates column pairs (i, i+1) for i = m-1 down to l.
struct Rotations {
  struct Sweep {
    int l, m;
    size_t first;
  };
  std::vector<Sweep> sweeps;
  std::vector<double> c, s;
  size_t used = 0;
};

// A rotation in the making: the p, c and s carried from the one before
// (c2, c3 and s2 are read back from the store at the sweep's end) and its
// hypotenuse so far.
struct QlChain {
  int i, l;  // the pair (i, i+1) in hand; the sweep ends after l
  double p, c, s;
  HypStages r;
  double *cs, *ss;  // where its c and s go
};

// Its stages, 0 to 7, in order, each with one or two dependent divisions at
// most. After stage 7 the chain holds the next rotation of the sweep, if any
// (i >= l).
template <int STAGE>
__attribute__((always_inline)) inline void ql_stage(const V& d, const V& e, QlChain& x) {
  if constexpr (STAGE == 0) {
    if (__builtin_expect(!x.r.start(x.p, e(x.i)), 0)) {
      x.r.p = eigvec_hyp(x.p, e(x.i));
      x.r.r = 0.0;  // the stages below then leave p as it is
    }
  } else if constexpr (STAGE == 1 || STAGE == 3 || STAGE == 5) {
    x.r.divide();
  } else if constexpr (STAGE == 2 || STAGE == 4 || STAGE == 6) {
    x.r.scale();
  } else {
    ql_rotation_end(d, e, x.i, x.r.p, x.p, x.c, x.s);
    *x.cs++ = x.c;
    *x.ss++ = x.s;
    --x.i;
  }
}

// An empty statement that the compiler keeps in its place among the others
// like it, taking x in a register and giving it back: what forms x stays
// before it, what uses x after it. It keeps a chain of scalar stages spread
// among vector steps, as written, where a compiler would otherwise gather
// them in one place.
__attribute__((always_inline)) inline void keep_place(double& x) { asm volatile("" : "+v"(x)); }
__attribute__((always_inline)) inline void keep_place(v8& x) {
#if defined(__AVX512F__)
  asm volatile("" : "+v"(x));
#elif defined(__AVX__)
  asm volatile("" : "+v"(x.lo), "+v"(x.hi));
#else
  (void)x;
#endif
}

// The QL iterations of eigvec_ql, the same arithmetic, able to stop after
// any rotation: its rotations go into one store while an earlier store's
// are applied to z, and the stages of each rotation (a serial chain of
// divisions, which alone would leave the vector units idle) can run among
// the steps of the pipeline that applies them.
struct QlProducer {
  V d, e;
  int n;
  double f = 0.0, tst1 = 0.0;
  int l = 1, m = 1, iter = 0;
  double el1 = 0.0, dl1 = 0.0;
  Rotations* out = nullptr;  // null while a begun sweep waits for room
  bool done = false;
  QlChain x{};

  QlProducer(const V& d0, const V& e0, int n0, Rotations* store) : d(d0), e(e0), n(n0), out(store) {
    ql_prepare(e, n);
    seek();
  }
  // Whether rotations can be formed now.
  bool active() const { return out != nullptr && !done; }

  // From l on: the first block that needs an iteration, or the end.
  void seek() {
    for (; l <= n; ++l) {
      iter = 0;
      m = ql_block_end(d, e, n, l, tst1);
      if (m != l) {
        begin_sweep();
        return;
      }
      d(l) = d(l) + f;
    }
    done = true;
  }
  void begin_sweep() {
    dl1 = ql_shift(d, e, n, l, iter, f);
    place();
  }
  // The sweep (l, m) into the store, if it has room for all its rotations.
  void place() {
    if (out->c.size() - out->used < static_cast<size_t>(m - l)) {
      out = nullptr;
      return;
    }
    out->sweeps.push_back({l, m, out->used});
    const QlCarry q = ql_sweep_start(d, m);
    x.i = m - 1;
    x.l = l;
    x.p = q.p;
    x.c = q.c;
    x.s = q.s;
    x.cs = out->c.data() + out->used;
    x.ss = out->s.data() + out->used;
    el1 = e(l + 1);
  }
  // After a sweep's last rotation.
  void end_sweep() {
    const size_t first = out->sweeps.back().first;
    out->used = static_cast<size_t>(x.cs - out->c.data());
    // c2 and c3, the c of the two rotations before the last, and s2, the s
    // of the one before the last, from the store (the sweep's start values
    // where it had none).
    const size_t k = out->used - first;
    const QlCarry start = ql_sweep_start(d, m);
    QlCarry q{x.p, x.c, k >= 2 ? x.cs[-2] : start.c, k >= 3 ? x.cs[-3] : start.c, x.s, k >= 2 ? x.ss[-2] : start.s};
    if (ql_sweep_end(d, e, l, q, el1, dl1, tst1)) {
      begin_sweep();
      return;
    }
    d(l) = d(l) + f;
    ++l;
    seek();
  }
  // An empty store to go on with.
  void give(Rotations* store) {
    const bool waiting = out == nullptr;
    out = store;
    if (waiting && !done) place();
  }
  // Rotations until the store is full or the iterations end.
  void run() {
    while (active()) {
      // Alone, the hypotenuse's loop, which stops as soon as it can, is
      // quicker than its stages (the same value).
      while (x.i >= x.l) {
        x.r.p = eigvec_hyp(x.p, e(x.i));
        ql_stage<7>(d, e, x);
      }
      end_sweep();
    }
  }
};

// K consecutive sweeps in one pass over the columns of a block of 8 NV rows
// held contiguously (column j at p + j R), as a pipeline. Sweep k rotates
// the column pairs (i, i+1), i = hi[k]-1 down to lo[k], with cs[k][r],
// ss[k][r] for r = 0, 1, ...; the sweeps' ranges may differ.
//
// The columns stream from the top T of the union of the ranges down to its
// bottom B, one per time step, each sweep one column behind the sweep before
// it. At each step sweep k takes one value x, the column T - t + k as the
// sweep before it left it, and gives the column above it to the next sweep:
// inside its range, with the value h it carries (the new column i+1 of its
// last rotation), s x + c h, carrying c x - s h on; outside, h unchanged,
// carrying x on. Every column thus receives all the rotations of a sweep
// before any of the next, each value formed as the procedure forms it, but
// is read and written once for the K sweeps instead of K times.
//
// Sweep k's rotation at step t has its c and s at cb[at[k] + t] and
// sb[at[k] + t] (the sweeps' rotations lie in one store, in order).
template <int NV, int K, bool ALL>
__attribute__((always_inline)) inline void pipeline_step(int t, const int* ta, const int* tb, const double* cb,
                                                         const double* sb, const long* at, v8 (&h)[K][NV],
                                                         v8 (&in)[K + 1][NV]) {
#pragma GCC unroll 8
  for (int k = 0; k < K; ++k) {
    if (ALL || (t >= ta[k] && t <= tb[k])) {
      const v8 c = splat8(cb[at[k] + t]), s = splat8(sb[at[k] + t]);
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) {
        const v8 x = in[k][v];
        in[k + 1][v] = s * x + c * h[k][v];
        h[k][v] = c * x - s * h[k][v];
      }
    } else {
#pragma GCC unroll 4
      for (int v = 0; v < NV; ++v) {
        in[k + 1][v] = h[k][v];
        h[k][v] = in[k][v];
      }
    }
  }
}

// The values that a stage of QlChain leaves for the next, kept in place.
template <int STAGE>
__attribute__((always_inline)) inline void keep_stage(QlChain& x) {
  if constexpr (STAGE == 7) {
    keep_place(x.p);
    keep_place(x.c);
    keep_place(x.s);
  } else if constexpr (STAGE % 2 == 1) {
    keep_place(x.r.s);
  } else if constexpr (STAGE == 6) {
    keep_place(x.r.p);  // its r is not needed
  } else {
    keep_place(x.r.p);
    keep_place(x.r.r);
  }
}

// Steps t + U S .. t + U S + U - 1 of the pipeline where every sweep rotates
// (step t reads column T - t, writes T - t + K), then stage S of the
// rotation x.
template <int S, int U, int NV, int K>
__attribute__((always_inline)) inline void steady_steps_stage(int t, double* p, int T, const int* ta, const int* tb,
                                                              const double* cb, const double* sb, const long* at,
                                                              v8 (&h)[K][NV], v8 (&in)[K + 1][NV], const V& d,
                                                              const V& e, QlChain& x) {
  constexpr int R = 8 * NV;
#pragma GCC unroll 4
  for (int u = 0; u < U; ++u) {
    const int tu = t + U * S + u;
    const double* src = p + static_cast<size_t>(T - tu) * R;
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) in[0][v] = load8(src + 8 * v);
    pipeline_step<NV, K, true>(tu, ta, tb, cb, sb, at, h, in);
    double* dst = p + static_cast<size_t>(T - tu + K) * R;
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) store8(dst + 8 * v, in[K][v]);
    keep_place(in[K][0]);
  }
  ql_stage<S>(d, e, x);
  keep_stage<S>(x);
}

// When prod is active, its rotations are formed in the loop where every
// sweep rotates, a stage after every EIGVEC_STEPS_PER_STAGE steps.
template <int NV, int K>
inline void sweep_rows_group(double* p, const int* lo, const int* hi, const double* const* cs,
                             const double* const* ss, QlProducer* prod) {
  constexpr int R = 8 * NV;
  int T = hi[0], B = lo[0];
  for (int k = 1; k < K; ++k) {
    T = std::max(T, hi[k]);
    B = std::min(B, lo[k]);
  }
  // Sweep k rotates in steps ta[k]..tb[k]; outside them it only passes
  // values on (before its first value and after its last, values no sweep
  // uses). The last sweep gives column T - t + K at step t >= K.
  int ta[K], tb[K], s0 = 0, s1 = T - B;
  for (int k = 0; k < K; ++k) {
    ta[k] = T - hi[k] + 1 + k;
    tb[k] = T - lo[k] + k;
    s0 = std::max(s0, ta[k]);
    s1 = std::min(s1, tb[k]);
  }
  const int last = T - B + K;
  const double *cb = cs[0], *sb = ss[0];
  long at[K];
  for (int k = 0; k < K; ++k) at[k] = (cs[k] - cb) - ta[k];
  v8 h[K][NV], in[K + 1][NV];
  // Zeroed only so that no register is read unset; what the passes carry
  // before a sweep's first value never reaches a column.
#pragma GCC unroll 8
  for (int k = 0; k <= K; ++k)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      in[k][v] = splat8(0.0);
      if (k < K) h[k][v] = splat8(0.0);
    }
  auto load = [&](int t) {
    const double* src = p + static_cast<size_t>(T - t) * R;
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) in[0][v] = load8(src + 8 * v);
  };
  auto store = [&](int t) {
    double* dst = p + static_cast<size_t>(T - t + K) * R;
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) store8(dst + 8 * v, in[K][v]);
  };
  // Steps s0..s1 have every sweep inside its range, a column to read and
  // one to write; those before and after test each sweep.
  int t = 0;
  for (; t < s0 && t <= last; ++t) {
    if (t <= T - B) load(t);
    pipeline_step<NV, K, false>(t, ta, tb, cb, sb, at, h, in);
    if (t >= K) store(t);
  }
  if (prod && prod->active()) {
    constexpr int U = EIGVEC_STEPS_PER_STAGE;
    const V d = prod->d, e = prod->e;
    QlChain x = prod->x;
    // Up to the sweep's end: what follows it is left for after the
    // pipeline, which would otherwise have to keep its registers in memory.
    while (t + 8 * U - 1 <= s1 && x.i >= x.l) {
      steady_steps_stage<0, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      steady_steps_stage<1, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      steady_steps_stage<2, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      steady_steps_stage<3, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      steady_steps_stage<4, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      steady_steps_stage<5, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      steady_steps_stage<6, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      steady_steps_stage<7, U, NV, K>(t, p, T, ta, tb, cb, sb, at, h, in, d, e, x);
      t += 8 * U;
    }
    prod->x = x;
  }
  for (; t <= s1; ++t) {
    load(t);
    pipeline_step<NV, K, true>(t, ta, tb, cb, sb, at, h, in);
    store(t);
  }
  for (; t <= last; ++t) {
    if (t <= T - B) load(t);
    pipeline_step<NV, K, false>(t, ta, tb, cb, sb, at, h, in);
    if (t >= K) store(t);
  }
  if (prod && prod->active() && prod->x.i < prod->x.l) prod->end_sweep();
}

// The pipeline of g sweeps, 1 <= g <= K; the producer's stages run only in
// full ones.
template <int NV, int K>
inline void run_group(int g, double* p, const int* lo, const int* hi, const double* const* cs,
                      const double* const* ss, QlProducer* prod) {
  if constexpr (K > 1)
    if (g < K) return run_group<NV, K - 1>(g, p, lo, hi, cs, ss, nullptr);
  sweep_rows_group<NV, K>(p, lo, hi, cs, ss, prod);
}

// Every recorded sweep, in order, on a block of rows held contiguously
// (column j at p + (j - jlo) R). Consecutive sweeps go through the pipeline
// up to GROUP at a time, as long as their ranges overlap enough that the
// steps which only pass values on stay few.
template <int NV>
void sweep_block(double* p, int jlo, const Rotations& rot, QlProducer* prod) {
  // Sweeps in one pass: each carries and passes on 2 NV vectors.
  constexpr int GROUP = std::min(EIGVEC_SWEEPS_PER_PASS, REGISTER_VECTORS / (2 * NV));
  const auto* sw = rot.sweeps.data();
  const size_t ns = rot.sweeps.size();
  for (size_t t = 0; t < ns;) {
    int lo[GROUP], hi[GROUP];
    const double* cs[GROUP];
    const double* ss[GROUP];
    int g = 0;
    long work = 0;
    int top = sw[t].m, bottom = sw[t].l;
    for (; g < GROUP && t + g < ns; ++g) {
      const auto& w = sw[t + g];
      const int top2 = std::max(top, w.m), bottom2 = std::min(bottom, w.l);
      const long work2 = work + (w.m - w.l);
      // At least three quarters of the pipeline's steps rotate.
      if (g > 0 && 4 * work2 < 3L * (g + 1) * (top2 - bottom2)) break;
      top = top2, bottom = bottom2, work = work2;
      lo[g] = w.l - jlo;
      hi[g] = w.m - jlo;
      cs[g] = rot.c.data() + w.first;
      ss[g] = rot.s.data() + w.first;
    }
    run_group<NV, GROUP>(g, p, lo, hi, cs, ss, prod);
    t += g;
  }
}

// Applies the recorded sweeps, in order, to every row of z. Rows go in blocks
// across vector lanes, each block copied out to contiguous storage first: the
// columns of z lie far apart, and a block read in place would miss the caches
// and the page tables at every column. One pass over the columns puts a
// block back and takes the next out (two stores, one for each), fetching
// the columns ahead, which no hardware stream follows. The rows left
// over at the end go in one more block, its unused lanes zero (they are
// rotated, and never copied back).
void apply_rotations(const M& z, int n, Rotations& rot, AlignedWork<double>& pack, QlProducer* prod) {
  if (rot.sweeps.empty()) return;
  constexpr int NV = EIGVEC_ROTATE_VECTORS, R = 8 * NV;
  constexpr int AHEAD = EIGVEC_COPY_FETCH_AHEAD;
  int jlo = n, jhi = 1;
  for (const auto& sw : rot.sweeps) {
    jlo = std::min(jlo, sw.l);
    jhi = std::max(jhi, sw.m);
  }
  const size_t span = static_cast<size_t>(jhi - jlo + 1) * R;
  if (pack.size() < 2 * span) pack = aligned_work<double>(2 * span);
  // Block b at packs[b % 2], column j at + (j - jlo) R. Full blocks copy a
  // constant size, which compiles to vector moves.
  double* const packs[2] = {pack.data(), pack.data() + span};
  const auto take = [&](double* q, int k0, int rows, int j) {
    double* qj = q + static_cast<size_t>(j - jlo) * R;
    if (rows == R)
      std::memcpy(qj, &z(k0, j), R * sizeof(double));
    else
      std::memcpy(qj, &z(k0, j), rows * sizeof(double));
  };
  const auto put = [&](const double* q, int k0, int rows, int j) {
    const double* qj = q + static_cast<size_t>(j - jlo) * R;
    if (rows == R)
      std::memcpy(&z(k0, j), qj, R * sizeof(double));
    else
      std::memcpy(&z(k0, j), qj, rows * sizeof(double));
  };
  // Rows k0 .. k0 + 2R - 1 (up to n) of column j, for writing.
  const auto fetch = [&](int k0, int j) {
    const int last = std::min(n, k0 + 2 * R - 1);
    for (int k = k0; k <= last; k += 8) __builtin_prefetch(&z(k, j), 1);
    __builtin_prefetch(&z(last, j), 1);
  };
  const int blocks = (n + R - 1) / R;
  const auto rows_of = [&](int b) { return std::min(R, n - b * R); };
  if (rows_of(0) < R) std::fill(packs[0], packs[0] + span, 0.0);
  for (int j = jlo; j <= jhi; ++j) {
    if (j + AHEAD <= jhi) fetch(1, j + AHEAD);
    take(packs[0], 1, rows_of(0), j);
  }
  for (int b = 0; b < blocks; ++b) {
    double* q = packs[b % 2];
    double* next = packs[(b + 1) % 2];
    const int k0 = 1 + b * R, rows = rows_of(b);
    sweep_block<NV>(q, jlo, rot, prod);
    if (b + 1 < blocks) {
      const int rows1 = rows_of(b + 1);
      if (rows1 < R) std::fill(next, next + span, 0.0);
      for (int j = jlo; j <= jhi; ++j) {
        if (j + AHEAD <= jhi) fetch(k0, j + AHEAD);
        put(q, k0, rows, j);
        take(next, k0 + R, rows1, j);
      }
    } else {
      for (int j = jlo; j <= jhi; ++j) {
        if (j + AHEAD <= jhi) fetch(k0, j + AHEAD);
        put(q, k0, rows, j);
      }
    }
  }
  rot.sweeps.clear();
  rot.used = 0;
}

// The QL iterations with their rotations applied to z in batches: while one
// store's rotations are applied, the producer fills the other (finishing it
// alone if the pipeline's steps were not enough), then the two change places.
size_t tql2_rotations_recorded(const M& z, const V& d, const V& e, int n, size_t capacity) {
  const size_t cap = std::max<size_t>(n, capacity);  // never less than one sweep
  Rotations store[2];
  for (auto& r : store) {
    r.c = work<double>(cap);
    r.s = work<double>(cap);
  }
  // Two blocks of rows of z, copied out; on 64-byte boundaries, so that their
  // 8-lane loads never straddle two lines (where it happened to fall made
  // the QL stage's speed vary by a tenth).
  AlignedWork<double> pack;
  QlProducer prod(d, e, n, &store[0]);
  prod.run();
  size_t total = 0;
  for (int b = 0; !store[b].sweeps.empty(); b = 1 - b) {
    Rotations& now = store[b];
    Rotations& next = store[1 - b];
    total += now.used;
    if (!prod.done) prod.give(&next);
    apply_rotations(z, n, now, pack, prod.active() ? &prod : nullptr);
    prod.run();
  }
  return total;
}

// The sort, with the columns of z moved once each to where the exchanges
// would have taken them (by the cycles of the permutation, through one
// column of work storage) rather than exchanged at every step.
void sort_columns_once(const M& z, const V& d, int n) {
  // from[i]: the column that ends in place i.
  std::vector<int> from = work<int>(static_cast<size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) from[i] = i;
  eigvec_sort(d, n, [&](int i, int k) { std::swap(from[i], from[k]); });
  std::vector<double> held = work<double>(static_cast<size_t>(n));
  std::vector<char> placed = work<char>(static_cast<size_t>(n) + 1);
  const size_t bytes = static_cast<size_t>(n) * sizeof(double);
  for (int i = 1; i <= n; ++i) {
    if (placed[i] || from[i] == i) continue;
    std::memcpy(held.data(), &z(1, i), bytes);
    int j = i;
    for (; from[j] != i; j = from[j]) {
      std::memcpy(&z(1, j), &z(1, from[j]), bytes);
      placed[j] = 1;
    }
    std::memcpy(&z(1, j), held.data(), bytes);
    placed[j] = 1;
  }
}

}  // namespace

void EIGVEC(int nm, int n, double* a, double* d, double* e, double* z) {
#ifdef KESTA_LITERAL_KERNELS
  eigvec_literal(nm, n, a, d, e, z);
#else
  eigvec_blocked(nm, n, a, d, e, z);
#endif
}

void eigvec_stage_reduce(int nm, int n, double* ap, double* dp, double* ep, double* zp) {
  const M a{ap, nm}, z{zp, nm};
  const V d{dp}, e{ep};
  // The reduction reads the diagonal tiles whole, their upper halves too
  // (and writes them back unchanged): those are given values here when z is
  // not a, whose upper triangle has them.
  for (int i = 1; i <= n; ++i) {
    if (zp != ap)
      for (int j = 1; j < i; ++j) z(j, i) = 0.0;
    for (int j = i; j <= n; ++j) z(j, i) = a(j, i);
    d(i) = a(n, i);
  }
  if (n > 1) tred2_reduce(z, d, e, n);
}

void eigvec_stage_accumulate(int nm, int n, double* dp, double* ep, double* zp) {
  const M z{zp, nm};
  const V d{dp}, e{ep};
  if (n > 1) tred2_accumulate_blocked(z, d, n);
  for (int i = 1; i <= n; ++i) {
    d(i) = z(n, i);
    z(n, i) = 0.0;
  }
  z(n, n) = 1.0;
  e(1) = 0.0;
}

size_t eigvec_stage_ql(int nm, int n, double* dp, double* ep, double* zp, size_t capacity) {
  const M z{zp, nm};
  const V d{dp}, e{ep};
  if (n == 1) return 0;
  if (capacity == 0)
    capacity = std::min(EIGVEC_ROTATIONS_PER_ROW * static_cast<size_t>(n), EIGVEC_ROTATIONS_MAX);
  const size_t rotations = tql2_rotations_recorded(z, d, e, n, capacity);
  sort_columns_once(z, d, n);
  return rotations;
}

void eigvec_blocked(int nm, int n, double* a, double* d, double* e, double* z, size_t capacity) {
  if (n < 1) return;
  if (n > nm) eigvec_dimension_stop();
  eigvec_stage_reduce(nm, n, a, d, e, z);
  eigvec_stage_accumulate(nm, n, d, e, z);
  eigvec_stage_ql(nm, n, d, e, z, capacity);
}
