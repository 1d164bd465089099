// The two packings of a symmetric matrix of order n in n(n+1)/2 values, both
// by rows and 1-based, positions formed in 64 bits. Both occur in kesta
// (the A-inverse upper by rows and, in the final pass, lower by rows; the
// t x t sums lower by rows; R upper by rows) and must not be confused: every
// packed index goes through one of these two.
#pragma once

#include <cstdint>

// Element (r,c), r <= c, of the upper triangle by rows.
inline int64_t upper_pos(int64_t r, int64_t c, int64_t n) { return (r - 1) * (2 * n - r) / 2 + c; }

// Element (r,c), c <= r, of the lower triangle by rows.
inline int64_t lower_pos(int64_t r, int64_t c) { return r * (r - 1) / 2 + c; }
