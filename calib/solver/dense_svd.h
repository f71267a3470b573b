#pragma once
// The engine's dynamic-size singular value decompositions, compiled once in dense_svd.cpp:
// each instantiation takes tens of seconds to compile (several times that under the
// sanitizers), and every file that solved with one paid for its own copy.

#include <Eigen/Dense>

extern template class Eigen::JacobiSVD<Eigen::MatrixXd>;
extern template class Eigen::BDCSVD<Eigen::MatrixXd>;
