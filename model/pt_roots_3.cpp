/*
 * Returns the three complex roots of a cubic, coefficients lowest power first, through Eigen's
 * solver.
 */
#include "pt_roots.h"

#include <unsupported/Eigen/Polynomials>

namespace qvs {

Eigen::Matrix<std::complex<double>, 3, 1> polynomial_roots(const Eigen::Matrix<double, 4, 1>& coefficients) {
    return Eigen::PolynomialSolver<double, 3>(coefficients).roots();
}

}  // namespace qvs
