// The three stages of eigvec_blocked, apart for timing (bench/kernels_bench).
#pragma once

#include <cstddef>

// In turn, for 1 <= n <= nm: the copy of a into z and the reduction to
// tridiagonal form; the accumulation of the transformations; the QL
// iterations and the sort, with at most capacity rotations recorded at a
// time (0: the tuned capacity for n), which returns the number of rotations
// it applied to each row of z.
void eigvec_stage_reduce(int nm, int n, double* a, double* d, double* e, double* z);
void eigvec_stage_accumulate(int nm, int n, double* d, double* e, double* z);
size_t eigvec_stage_ql(int nm, int n, double* d, double* e, double* z, size_t capacity = 0);
