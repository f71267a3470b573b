/*
 * Returns the two complex roots of a quadratic, coefficients lowest power first, through Eigen's
 * solver.
 */
#include "pt_roots.h"

#include <unsupported/Eigen/Polynomials>

namespace qvs {

Eigen::Matrix<std::complex<double>, 2, 1> polynomial_roots(const Eigen::Matrix<double, 3, 1>& coefficients) {
    return Eigen::PolynomialSolver<double, 2>(coefficients).roots();
}

}  // namespace qvs
