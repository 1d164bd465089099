// The tuning of the fast kernels: block sizes, tile shapes and prefetch
// distances, each kernel's in one place. They change the speed only, never
// a bit of the results. The block sizes are arguments of the fast forms
// (cholpk_blocked, invrt_blocked, eigvec_blocked, mult_rows_linvt_tiled),
// these values their defaults, and the identity tests run other sizes
// against the literal forms too; the tile shapes and prefetch distances are
// compiled in, so only the values here are tested. The values were chosen
// with bench/kernels_bench on an x86-64 machine with 512-bit vectors
// (AVX-512); another machine may want others.
#pragma once

#include <cstddef>

// ---- CHOLPK (cholpk.cpp) ------------------------------------------------------
// Rows per block: the trailing triangle is passed over once per block, and the
// block's strip (rows x 32 columns, 48 KB) must still stay near the core.
constexpr int CHOLPK_BLOCK_ROWS = 192;
// Rows fetched ahead of the one being updated, which lie far apart in the
// packed triangle: the dense rows, taken four at a time, two groups ahead;
// the sparse ones, taken in pairs, one pair ahead; the rest two rows ahead.
constexpr int CHOLPK_FETCH_DENSE_AHEAD = 8;
constexpr int CHOLPK_FETCH_PAIR_AHEAD = 2;
constexpr int CHOLPK_FETCH_ROW_AHEAD = 2;

// ---- INVRT (invrt.cpp) --------------------------------------------------------
// Pivots per block: the matrix is passed over once per block, and the block's
// kept stretches (pivots x 32 rows) must still stay in the first-level cache.
// 32 rather than 64: 6% faster at n = 1500 on a 48 KB first-level cache, and
// a 32 KB one has even more reason to want the smaller stretches; the extra
// passes leave stage C bound by its arithmetic.
constexpr int INVRT_BLOCK_PIVOTS = 32;
// Columns fetched ahead of the one being changed (they lie ld apart), in the
// block's own steps, in stage B and for single columns of stage C; groups of
// four and pairs fetch the next group or pair.
constexpr int INVRT_FETCH_AHEAD = 2;

// ---- EIGVEC (eigvec.cpp) ------------------------------------------------------
// QL rotations recorded before they are applied to z: many sweeps per pass
// over z, 256 per row of z, but at most 2^21 (32 MB of cosines and sines).
// There are two such stores: one is filled while the other is applied.
constexpr size_t EIGVEC_ROTATIONS_PER_ROW = 256;
constexpr size_t EIGVEC_ROTATIONS_MAX = size_t(1) << 21;
// Columns of a block of the accumulation, in vectors of 8: each block reads
// all the Householder vectors once more, and that stream costs more than a
// transposed copy (n x 32 values) that overflows the second-level cache.
constexpr int EIGVEC_ACCUMULATE_VECTORS = 4;
// Rows of z per block that the recorded rotations are applied to, in vectors
// of 8: the block's columns stay in registers and the first-level cache.
constexpr int EIGVEC_ROTATE_VECTORS = 2;
// Columns of z fetched ahead of the one whose rows are copied out or back
// while the rotations are applied: the columns lie far apart, and no
// hardware stream follows a step from one to the next.
constexpr int EIGVEC_COPY_FETCH_AHEAD = 4;
// Steps of the rotations' pipeline per stage of a rotation being formed
// meanwhile (eight stages to a rotation): the stages' chain of divisions
// must not fall behind the vector work around it.
constexpr int EIGVEC_STEPS_PER_STAGE = 1;
// Consecutive sweeps applied in one pass over a block of rows, as a
// pipeline, while the vectors they carry fit the registers: each column is
// read and written once for all of them.
constexpr int EIGVEC_SWEEPS_PER_PASS = 4;

// ---- The triangular products (linv_products.cpp) ------------------------------
// A tile: outputs k in 3 vectors of 8 lanes by 8 rows (or columns) of a, the
// most sums that stay in registers with the panel values beside them.
constexpr int PRODUCT_TILE_VECTORS = 3;
constexpr int PRODUCT_TILE_ROWS = 8;
// Terms j taken in spans of this many columns of a (a contiguous stretch of
// the matrix) for all rows before the next span, in the rows product.
constexpr int PRODUCT_SPAN = 32;
// Rows of a fetched ahead down each column in the rows product, per row of
// the tile: many columns are read at once.
constexpr int PRODUCT_FETCH_AHEAD = 4;

// ---- SIRSOL (sirsol.cpp) ------------------------------------------------------
// Rows of K fetched ahead of the tail in hand: a single stream from memory
// would not keep up with the additions.
constexpr int SIRSOL_FETCH_TAIL_ROWS = 256;
// Rows fetched ahead of the tile in hand: a tile's load that waits on memory
// holds up the retirement of the tail's additions behind it.
constexpr int SIRSOL_FETCH_TILE_ROWS = 64;
