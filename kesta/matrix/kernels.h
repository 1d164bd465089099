// Dense matrix kernels of kesta. Double precision, column-major, 1-based in
// their algorithms; arrays belong to the caller. Failures write their message
// to the listing and stop the run (exit status 1).
//
// Each kernel with a fast form has three names and one shape:
//   KERNEL          what kesta calls: the fast form, or the literal form in a
//                   build with LITERAL_KERNELS (the only place the choice is made)
//   kernel_literal  the loop nests as the algorithm states them, the reference
//   kernel_<how>    the fast form, named for what it does, with the same
//                   arguments and then its tuning (block size), whose default
//                   is the tuned value of tuning.h; every value gives the
//                   literal form's bits, and the identity tests hold it to them
#pragma once

#include <cstddef>

#include "kesta/matrix/tuning.h"

// Cholesky factorisation A = U'U in place; ap is the packed upper triangle by
// rows (n(n+1)/2 values); npk is not read. No pivot is tested.
void CHOLPK(double* ap, int npk, int n);
void cholpk_literal(double* ap, int npk, int n);
// Rows in blocks of b (b >= 1).
void cholpk_blocked(double* ap, int npk, int n, int b = CHOLPK_BLOCK_ROWS);

// Gauss-Jordan inversion in place of the leading n x n block of a (leading
// dimension ld), pivots in natural order, no exchanges.
void INVRT(double* a, int ld, int n);
void invrt_literal(double* a, int ld, int n);
// Pivots in blocks of b (b >= 1).
void invrt_blocked(double* a, int ld, int n, int b = INVRT_BLOCK_PIVOTS);

// As INVRT, for the small t x t and g x g matrices: when the natural order
// meets a pivot below 1.0e-12, inverts a copy of the input again with partial
// pivoting. Results are bit-identical to INVRT whenever INVRT succeeds.
void INVRTP(double* a, int ld, int n);

// c (m x n) = op(a) op(b), inner dimension k; op transposes when its flag is 1.
void MATPRD(int m, int k, int n, double* c, const double* a, const double* b, int ta, int tb);

// Eigenvalues (ascending, into d) and orthonormal eigenvectors (columns of z)
// of the symmetric matrix a (lower triangle read); e is work; z may be a.
void EIGVEC(int nm, int n, double* a, double* d, double* e, double* z);
void eigvec_literal(int nm, int n, double* a, double* d, double* e, double* z);
// The reduction fused across steps, the accumulation in blocks of columns,
// the QL rotations recorded (at most capacity at a time, never fewer than one
// sweep; 0: the tuned capacity for n) and applied to blocks of rows of z.
void eigvec_blocked(int nm, int n, double* a, double* d, double* e, double* z, size_t capacity = 0);

// The two in-place triangular products of the canonical sire transformation.
// L is the q x q inverse factor in linva (column-major, leading dimension q);
// only its lower triangle is read. a is the q x q matrix (column-major,
// leading dimension q) overwritten with the product; sirvec is a work vector
// of q values.
//
// a := a L', row by row: element (i,k) becomes the sum over j = 1..k of
// L(k,j) a(i,j), summed from +0 in increasing j.
void mult_rows_linvt(double* a, const double* linva, double* sirvec, int q);
void mult_rows_linvt_literal(double* a, const double* linva, double* sirvec, int q);
// Register tiles, the terms j in spans of span columns (span >= 1).
void mult_rows_linvt_tiled(double* a, const double* linva, double* sirvec, int q, int span = PRODUCT_SPAN);
// a := L a, column by column: element (k,i) becomes the sum over j = 1..k of
// L(k,j) a(j,i), summed from +0 in increasing j.
void mult_cols_linv(double* a, const double* linva, double* sirvec, int q);
void mult_cols_linv_literal(double* a, const double* linva, double* sirvec, int q);
// Register tiles.
void mult_cols_linv_tiled(double* a, const double* linva, double* sirvec, int q);
