// The two forms of the sire solver SIRSOL (phases.h), with its interface:
// SIRSOL runs the fast form, or the literal form in a build with
// LITERAL_KERNELS; the identity tests hold the two equal bit for bit.
#pragma once

// Walks the whole packed A-inverse every round and sweeps K exactly as the
// algorithm reads; allocates nothing.
void sirsol_literal(const double* K, const double* AP, const double* lambda, const double* Y, double* S,
                    double* WK, double* DG, double* u, double* v, int n, int t);

// Walks only the nonzero off-diagonal coefficients, listed once, and
// overlaps the independent chains of the sweep over K.
void sirsol_overlapped(const double* K, const double* AP, const double* lambda, const double* Y, double* S,
                       double* WK, double* DG, double* u, double* v, int n, int t);
