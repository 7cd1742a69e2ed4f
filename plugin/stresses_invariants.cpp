// Stress invariants: principal stresses, von Mises and Tresca stresses,
// the von Mises stress from strains and its uncertainty from the spread of
// the nodal gradients. Pure functions of their arguments.
#include "vexa.h"

#include <algorithm>
#include <cmath>

int vexa_compute_principal_stress(double sigmax, double sigmay, double sigmaz, double tauxy, double tauyz,
                                  double tauzx, double *sigma1, double *sigma2, double *sigma3) {
  const double I1 = sigmax + sigmay + sigmaz;
  const double I2 = sigmax * sigmay + sigmay * sigmaz + sigmaz * sigmax - tauxy * tauxy - tauyz * tauyz -
                    tauzx * tauzx;
  const double I3 = sigmax * sigmay * sigmaz - sigmax * tauyz * tauyz - sigmay * tauzx * tauzx -
                    sigmaz * tauxy * tauxy + 2 * tauxy * tauyz * tauzx;
  const double s = std::sqrt(std::fabs(I1 * I1 - 3 * I2));
  // Round-off can push the cosine of the angle past 1 in magnitude (a
  // uniaxial state off the axes does): clamp it; with no deviatoric part
  // the ratio is 0/0 and every principal stress is the mean.
  double c = (2 * I1 * I1 * I1 - 9 * I1 * I2 + 27 * I3) / (2 * s * s * s);
  double phi = 0;
  if (!std::isnan(c)) {
    c = std::clamp(c, -1.0, 1.0);
    phi = std::acos(c) / 3.0;
  }
  if (sigma1 != nullptr)
    *sigma1 = I1 / 3 + 2.0 / 3.0 * s * std::cos(phi);
  if (sigma2 != nullptr)
    *sigma2 = I1 / 3 + 2.0 / 3.0 * s * std::cos(phi - 2 * M_PI / 3);
  if (sigma3 != nullptr)
    *sigma3 = I1 / 3 + 2.0 / 3.0 * s * std::cos(phi - 4 * M_PI / 3);
  return 0;
}

double vexa_compute_vonmises_from_principal(double sigma1, double sigma2, double sigma3) {
  const double a = sigma1 - sigma2, b = sigma2 - sigma3, c = sigma3 - sigma1;
  return std::sqrt(0.5 * (a * a + b * b + c * c));
}

double vexa_compute_vonmises_from_stress_tensor(double sigmax, double sigmay, double sigmaz, double tauxy,
                                                double tauyz, double tauzx) {
  const double a = sigmax - sigmay, b = sigmay - sigmaz, c = sigmaz - sigmax;
  return std::sqrt(0.5 * (a * a + b * b + c * c + 6 * (tauxy * tauxy + tauyz * tauyz + tauzx * tauzx)));
}

double vexa_compute_tresca_from_principal(double sigma1, double sigma2, double sigma3) {
  return std::max({std::fabs(sigma3 - sigma1), std::fabs(sigma1 - sigma2), std::fabs(sigma2 - sigma3)});
}

double vexa_compute_tresca_from_stress_tensor(double sigmax, double sigmay, double sigmaz, double tauxy,
                                              double tauyz, double tauzx) {
  double s1 = 0, s2 = 0, s3 = 0;
  if (vexa_compute_principal_stress(sigmax, sigmay, sigmaz, tauxy, tauyz, tauzx, &s1, &s2, &s3) != 0)
    return -1;
  return vexa_compute_tresca_from_principal(s1, s2, s3);
}

namespace {

// The square of the von Mises stress written in strains. Round-off may
// make it slightly negative where the strain is nil.
double vonmises_squared_from_strains(const double e[6], double lambda, double mu) {
  const double ex = e[0], ey = e[1], ez = e[2], gxy = e[3], gyz = e[4], gzx = e[5];
  const double tr = ex + ey + ez;
  const double A = 3 * lambda + 4 * mu;
  const double V = -3 * lambda * lambda * tr * tr + lambda * A * tr * tr - 4 * lambda * mu * tr * tr +
                   4 * mu * mu * (ex * ex + ey * ey + ez * ez) - 4 * mu * mu * (ex * ey + ey * ez + ez * ex) +
                   3 * mu * mu * (gxy * gxy + gyz * gyz + gzx * gzx);
  return V > 0 ? V : 0;
}

// Entry (a, b) of a gradient matrix, 0 outside it (the third row and
// column of a two-dimensional problem).
double entry(const gsl_matrix *m, std::size_t a, std::size_t b) {
  return a < m->size1 && b < m->size2 ? gsl_matrix_get(m, a, b) : 0.0;
}

void strains_of(const gsl_matrix *g, double e[6]) {
  e[0] = entry(g, 0, 0);
  e[1] = entry(g, 1, 1);
  e[2] = entry(g, 2, 2);
  e[3] = entry(g, 0, 1) + entry(g, 1, 0);
  e[4] = entry(g, 1, 2) + entry(g, 2, 1);
  e[5] = entry(g, 0, 2) + entry(g, 2, 0);
}

}  // namespace

double vexa_compute_vonmises_from_strains(double ex, double ey, double ez, double gxy, double gyz, double gzx,
                                          double lambda, double mu) {
  const double e[6] = {ex, ey, ez, gxy, gyz, gzx};
  return std::sqrt(vonmises_squared_from_strains(e, lambda, mu));
}

double vexa_compute_vonmises_uncertainty(const gsl_matrix *gradient, const gsl_matrix *spread, double lambda,
                                         double mu) {
  double spread_squared = 0;
  for (std::size_t a = 0; a < spread->size1; a++)
    for (std::size_t b = 0; b < spread->size2; b++)
      spread_squared += gsl_matrix_get(spread, a, b) * gsl_matrix_get(spread, a, b);
  // Every element agrees on the gradient: nothing is uncertain.
  if (spread_squared == 0)
    return 0;

  double e[6];
  strains_of(gradient, e);
  const double V = vonmises_squared_from_strains(e, lambda, mu);
  if (V == 0) {
    // The von Mises stress has no derivative where the strain is nil; its
    // change there is the von Mises stress of the spread itself.
    double d[6];
    strains_of(spread, d);
    return std::sqrt(vonmises_squared_from_strains(d, lambda, mu));
  }
  const double ex = e[0], ey = e[1], ez = e[2], gyz = e[4];
  const double tr = ex + ey + ez;
  const double A = 3 * lambda + 4 * mu;
  const double root = std::sqrt(V);
  const double S = (-6 * lambda * lambda * tr + 2 * tr * lambda * A - 8 * tr * mu * lambda + 8 * mu * mu * ex -
                    4 * mu * mu * (ey + ez)) /
                   (2 * root);
  const double W = 3 * gyz * mu * mu / root;
  auto sq = [spread](std::size_t a, std::size_t b) {
    const double v = entry(spread, a, b);
    return v * v;
  };
  return std::sqrt(S * S * (sq(0, 0) + sq(1, 1) + sq(2, 2)) +
                   W * W * (sq(0, 1) + sq(0, 2) + sq(1, 0) + sq(1, 2) + sq(2, 0) + sq(2, 1)));
}
