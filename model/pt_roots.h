#pragma once

// The complex roots of the lens's radial polynomials, coefficients lowest power first, as Eigen's
// polynomial solver finds them. Each degree is compiled in a unit of its own (pt_roots_2.cpp and
// beside it): the solver is by far the costliest code of the model library to compile, and apart
// the three degrees build side by side instead of one after the other in the library's batch.

#include <Eigen/Core>

#include <complex>

namespace qvs {

Eigen::Matrix<std::complex<double>, 2, 1> polynomial_roots(const Eigen::Matrix<double, 3, 1>& coefficients);
Eigen::Matrix<std::complex<double>, 3, 1> polynomial_roots(const Eigen::Matrix<double, 4, 1>& coefficients);
Eigen::Matrix<std::complex<double>, 4, 1> polynomial_roots(const Eigen::Matrix<double, 5, 1>& coefficients);

}  // namespace qvs
