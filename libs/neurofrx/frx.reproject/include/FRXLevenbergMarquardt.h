#pragma once
// This file adapts the Levenberg-Marquardt minimiser of Eigen's unsupported NonLinearOptimization
// module (Copyright (C) 2009 Thomas Capricelli), which comes from MINPACK (Jorge More, Burt Garbow
// and Ken Hillstrom, Argonne National Laboratory). Unlike the rest of this tree it is subject to the
// terms of the Mozilla Public License, v. 2.0 (LICENSES/MPL-2.0.txt; https://mozilla.org/MPL/2.0/).
//
// The landmark solver's Levenberg-Marquardt minimiser (single precision) and the forward-difference
// Jacobian it runs on.
//
// LevenbergMarquardt repeats Eigen's (unsupported/Eigen/NonLinearOptimization, `minimize` with the
// functor's own Jacobian and no external scaling) operation for operation: the same QR with column
// pivoting (Eigen's own), the same Householder, Givens and triangular arithmetic in the same order,
// the same mixed float/double scalar steps, stopping tests, statuses and counts, so that x, nfev,
// njev and the status come out bit for bit as Eigen's. What differs is memory: Eigen's builds a new
// QR every step and makes temporaries inside each step (the Householder products, the damping
// parameter's search, the predicted reduction): 13 heap blocks a step plus one per input.
// This one keeps every vector, the QR and the damping solver's matrix in the object, so a minimiser
// that is kept allocates nothing once it has seen its problem size. lm_minimiser_test runs both side
// by side on a table of problems and on the three landmark functors; a change of Eigen's algorithm
// shows there.
//
// A minimiser and its functor belong to one thread at a time.
#include <Eigen/Core>
#include <Eigen/Jacobi>
#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <limits>

namespace frx {

// Eigen's LevenbergMarquardtSpace::Status values.
enum class LMStatus {
    NotStarted = -2,
    Running = -1,
    ImproperInputParameters = 0,
    RelativeReductionTooSmall = 1,
    RelativeErrorTooSmall = 2,
    RelativeErrorAndReductionTooSmall = 3,
    CosinusTooSmall = 4,
    TooManyFunctionEvaluation = 5,
    FtolTooSmall = 6,
    XtolTooSmall = 7,
    GtolTooSmall = 8,
    UserAsked = 9
};

// Forward differences with a step of √ε · max(|x_j|, 1). Every input lives on a unit scale (radians,
// half extents, the scale, shape coefficients), and a step proportional to |x_j| alone collapses
// near 0: at a coefficient of 1e-4 it is 3e-8, and the landmarks it moves change by less than the
// float resolution of pixel coordinates, so the column is rounding noise and the coefficient never
// leaves 0. The same count of evaluations as Eigen's NumericalDiff: one base, one per input (df
// returns that count, which the minimiser adds to nfev). The moved point and both residual vectors
// are kept from call to call.
template <typename Functor>
struct ForwardDifference : Functor {
    explicit ForwardDifference(const Functor& f) : Functor(f) {}
    int df(const typename Functor::InputType& x0, typename Functor::JacobianType& jac) const {
        const float eps = std::sqrt(std::numeric_limits<float>::epsilon());
        typename Functor::InputType& x = m_x;
        typename Functor::ValueType& base = m_base;
        typename Functor::ValueType& moved = m_moved;
        x = x0;
        base.resize(Functor::values());
        moved.resize(Functor::values());
        Functor::operator()(x, base);
        for (Eigen::Index j = 0; j < x.size(); ++j) {
            const float h = eps * std::max(std::abs(x0[j]), 1.0f);
            x[j] = x0[j] + h;
            Functor::operator()(x, moved);
            // The step as it landed in float, so the quotient divides by the true change of x_j.
            jac.col(j) = (moved - base) / (x[j] - x0[j]);
            x[j] = x0[j];
        }
        return int(x.size()) + 1;
    }

private:
    mutable typename Functor::InputType m_x;
    mutable typename Functor::ValueType m_base, m_moved;
};

// Functor: values() (m), operator()(x, fvec) and df(x, fjac) over Eigen::VectorXf and
// Eigen::MatrixXf; a negative return stops the minimisation (UserAsked), df's positive return is a
// count of function evaluations, 0 a Jacobian of its own (njev).
template <typename Functor>
class LevenbergMarquardt {
public:
    using Index = Eigen::Index;
    using Vector = Eigen::VectorXf;
    using Matrix = Eigen::MatrixXf;

    // Eigen's defaults.
    struct Parameters {
        float factor = 100.0f;
        Index maxfev = 400;
        float ftol = std::sqrt(std::numeric_limits<float>::epsilon());
        float xtol = std::sqrt(std::numeric_limits<float>::epsilon());
        float gtol = 0.0f;
        float epsfcn = 0.0f; // unused (the functor differentiates), kept as Eigen's parameter set
    };

    explicit LevenbergMarquardt(Functor& functor) : m_functor(functor) {}
    LevenbergMarquardt(const LevenbergMarquardt&) = delete;
    LevenbergMarquardt& operator=(const LevenbergMarquardt&) = delete;

    LMStatus minimize(Vector& x) {
        LMStatus status = minimize_init(x);
        if (status == LMStatus::ImproperInputParameters) return status;
        do {
            status = minimize_one_step(x);
        } while (status == LMStatus::Running);
        return status;
    }

    Parameters parameters;
    Index nfev = 0, njev = 0, iter = 0;
    float fnorm = 0, gnorm = 0;

private:
    LMStatus minimize_init(Vector& x) {
        n = x.size();
        m = m_functor.values();
        m_wa1.resize(n);
        m_wa2.resize(n);
        m_wa4.resize(m);
        m_fvec.resize(m);
        m_fjac.resize(m, n);
        m_diag.resize(n);
        m_qtf.resize(n);
        nfev = 0;
        njev = 0;
        if (n <= 0 || m < n || parameters.ftol < 0. || parameters.xtol < 0. || parameters.gtol < 0. ||
            parameters.maxfev <= 0 || parameters.factor <= 0.)
            return LMStatus::ImproperInputParameters;
        // Sized only once the problem is known to be proper, as Eigen's sizes these temporaries.
        m_wa3.resize(m);
        m_permuted.resize(n);
        m_lp_wa1.resize(n);
        m_lp_wa2.resize(n);
        m_lp_scaled.resize(n);
        m_lp_sdiag.resize(n);
        m_qs_wa.resize(n);

        nfev = 1;
        if (m_functor(x, m_fvec) < 0) return LMStatus::UserAsked;
        fnorm = m_fvec.stableNorm();
        par = 0.;
        iter = 1;
        return LMStatus::NotStarted;
    }

    // Eigen's minimizeOneStep.
    LMStatus minimize_one_step(Vector& x) {
        using std::abs;
        using std::sqrt;
        const Index df_ret = m_functor.df(x, m_fjac);
        if (df_ret < 0) return LMStatus::UserAsked;
        if (df_ret > 0)
            nfev += df_ret;
        else
            njev++;

        m_wa2 = m_fjac.colwise().blueNorm();
        m_qr.compute(m_fjac);
        m_fjac = m_qr.matrixQR();
        m_permutation = m_qr.colsPermutation();

        if (iter == 1) {
            for (Index j = 0; j < n; ++j) m_diag[j] = (m_wa2[j] == 0.) ? 1. : m_wa2[j];
            xnorm = m_diag.cwiseProduct(x).stableNorm();
            delta = parameters.factor * xnorm;
            if (delta == 0.) delta = parameters.factor;
        }

        // (Q transpose) · fvec; the first n entries are qtf.
        m_wa4 = m_fvec;
        apply_q_transpose(m_wa4);
        m_qtf = m_wa4.head(n);

        gnorm = 0.;
        if (fnorm != 0.)
            for (Index j = 0; j < n; ++j)
                if (m_wa2[m_permutation.indices()[j]] != 0.)
                    gnorm = (std::max)(gnorm, abs(m_fjac.col(j).head(j + 1).dot(m_qtf.head(j + 1) / fnorm) /
                                                  m_wa2[m_permutation.indices()[j]]));
        if (gnorm <= parameters.gtol) return LMStatus::CosinusTooSmall;

        m_diag = m_diag.cwiseMax(m_wa2);

        do {
            lmpar(m_qtf, delta, par, m_wa1);

            m_wa1 = -m_wa1;
            m_wa2 = x + m_wa1;
            pnorm = m_diag.cwiseProduct(m_wa1).stableNorm();
            if (iter == 1) delta = (std::min)(delta, pnorm);

            if (m_functor(m_wa2, m_wa4) < 0) return LMStatus::UserAsked;
            ++nfev;
            fnorm1 = m_wa4.stableNorm();

            actred = -1.;
            if (float(.1) * fnorm1 < fnorm) actred = 1. - Eigen::numext::abs2(fnorm1 / fnorm);

            m_permuted = m_qr.colsPermutation().inverse() * m_wa1;
            m_wa3.noalias() = m_fjac.template triangularView<Eigen::Upper>() * m_permuted;
            temp1 = Eigen::numext::abs2(m_wa3.stableNorm() / fnorm);
            temp2 = Eigen::numext::abs2(sqrt(par) * pnorm / fnorm);
            prered = temp1 + temp2 / float(.5);
            dirder = -(temp1 + temp2);

            ratio = 0.;
            if (prered != 0.) ratio = actred / prered;

            if (ratio <= float(.25)) {
                if (actred >= 0.) temp = float(.5);
                if (actred < 0.) temp = float(.5) * dirder / (dirder + float(.5) * actred);
                if (float(.1) * fnorm1 >= fnorm || temp < float(.1)) temp = float(.1);
                delta = temp * (std::min)(delta, pnorm / float(.1));
                par /= temp;
            } else if (!(par != 0. && ratio < float(.75))) {
                delta = pnorm / float(.5);
                par = float(.5) * par;
            }

            if (ratio >= float(1e-4)) {
                x = m_wa2;
                m_wa2 = m_diag.cwiseProduct(x);
                m_fvec = m_wa4;
                xnorm = m_wa2.stableNorm();
                fnorm = fnorm1;
                ++iter;
            }

            if (abs(actred) <= parameters.ftol && prered <= parameters.ftol && float(.5) * ratio <= 1. &&
                delta <= parameters.xtol * xnorm)
                return LMStatus::RelativeErrorAndReductionTooSmall;
            if (abs(actred) <= parameters.ftol && prered <= parameters.ftol && float(.5) * ratio <= 1.)
                return LMStatus::RelativeReductionTooSmall;
            if (delta <= parameters.xtol * xnorm) return LMStatus::RelativeErrorTooSmall;

            if (nfev >= parameters.maxfev) return LMStatus::TooManyFunctionEvaluation;
            if (abs(actred) <= epsilon() && prered <= epsilon() && float(.5) * ratio <= 1.)
                return LMStatus::FtolTooSmall;
            if (delta <= epsilon() * xnorm) return LMStatus::XtolTooSmall;
            if (gnorm <= epsilon()) return LMStatus::GtolTooSmall;
        } while (ratio < float(1e-4));
        return LMStatus::Running;
    }

    static float epsilon() { return std::numeric_limits<float>::epsilon(); }

    // Eigen's HouseholderSequence::applyThisOnTheLeft for the adjoint of the QR's Q on one vector
    // (reflector 0 first), each reflector as MatrixBase::applyHouseholderOnTheLeft does it: the dot
    // product as its one-row product's fallback (0 plus 1 × the dot), then the first entry, then
    // the rest, where Eigen materialises tau × essential (a heap block per reflector) before the
    // outer product.
    void apply_q_transpose(Vector& v) const {
        const Matrix& vectors = m_qr.matrixQR();
        const auto& coeffs = m_qr.hCoeffs();
        const Index rows = vectors.rows();
        for (Index k = 0; k < coeffs.size(); ++k) {
            const Index length = rows - k; // the block the reflector acts on: v.tail(length)
            const float tau = coeffs.coeff(k);
            auto target = v.tail(length);
            if (length == 1) {
                target *= float(1) - tau;
            } else if (tau != float(0)) {
                const auto essential = vectors.col(k).tail(length - 1);
                auto bottom = target.tail(length - 1);
                float tmp = 0;
                tmp += float(1) * essential.dot(bottom);
                tmp += target.coeff(0);
                target.coeffRef(0) -= tau * tmp;
                for (Index i = 0; i < length - 1; ++i) bottom.coeffRef(i) -= (tau * essential.coeff(i)) * tmp;
            }
        }
    }

    // Eigen's internal::lmpar2 over the kept QR: the damping parameter `par` and the step `x`.
    void lmpar(const Vector& qtb, float delta_, float& par_, Vector& x) {
        using std::abs;
        using std::sqrt;
        Index j;
        float fp;
        float parc, parl;
        Index iter_;
        float temp_, paru;
        float gnorm_;
        float dxnorm;

        const float dwarf = (std::numeric_limits<float>::min)();
        const Matrix& r = m_qr.matrixQR();
        const auto& permutation = m_qr.colsPermutation();
        const Index nn = r.cols();
        Vector& wa1 = m_lp_wa1;
        Vector& wa2 = m_lp_wa2;
        const Vector& diag = m_diag;

        const Index rank = m_qr.rank();
        wa1 = qtb;
        wa1.tail(nn - rank).setZero();
        r.topLeftCorner(rank, rank).template triangularView<Eigen::Upper>().solveInPlace(wa1.head(rank));

        x = permutation * wa1;

        iter_ = 0;
        wa2 = diag.cwiseProduct(x);
        dxnorm = wa2.blueNorm();
        fp = dxnorm - delta_;
        if (fp <= float(0.1) * delta_) {
            par_ = 0;
            return;
        }

        parl = 0.;
        if (rank == nn) {
            m_lp_scaled = diag.cwiseProduct(wa2);
            wa1 = permutation.inverse() * m_lp_scaled;
            wa1 /= dxnorm;
            r.topLeftCorner(nn, nn).transpose().template triangularView<Eigen::Lower>().solveInPlace(wa1);
            temp_ = wa1.blueNorm();
            parl = fp / delta_ / temp_ / temp_;
        }

        for (j = 0; j < nn; ++j) wa1[j] = r.col(j).head(j + 1).dot(qtb.head(j + 1)) / diag[permutation.indices()(j)];

        gnorm_ = wa1.stableNorm();
        paru = gnorm_ / delta_;
        if (paru == 0.) paru = dwarf / (std::min)(delta_, float(0.1));

        par_ = (std::max)(par_, parl);
        par_ = (std::min)(par_, paru);
        if (par_ == 0.) par_ = gnorm_ / dxnorm;

        Matrix& s = m_lp_s;
        s = r;
        while (true) {
            ++iter_;
            if (par_ == 0.) par_ = (std::max)(dwarf, float(.001) * paru);
            wa1 = sqrt(par_) * diag;

            Vector& sdiag = m_lp_sdiag;
            qrsolv(s, permutation.indices(), wa1, qtb, x, sdiag);

            wa2 = diag.cwiseProduct(x);
            dxnorm = wa2.blueNorm();
            temp_ = fp;
            fp = dxnorm - delta_;

            if (abs(fp) <= float(0.1) * delta_ || (parl == 0. && fp <= temp_ && temp_ < 0.) || iter_ == 10) break;

            m_lp_scaled = diag.cwiseProduct(wa2 / dxnorm);
            wa1 = permutation.inverse() * m_lp_scaled;
            for (j = 0; j < nn; ++j) {
                wa1[j] /= sdiag[j];
                temp_ = wa1[j];
                for (Index i = j + 1; i < nn; ++i) wa1[i] -= s(i, j) * temp_;
            }
            temp_ = wa1.blueNorm();
            parc = fp / delta_ / temp_ / temp_;

            if (fp > 0.) parl = (std::max)(parl, par_);
            if (fp < 0.) paru = (std::min)(paru, par_);
            par_ = (std::max)(parl, par_ + parc);
        }
        if (iter_ == 0) par_ = 0.;
    }

    // Eigen's internal::qrsolv: solves the damped least-squares system with Givens rotations.
    template <typename Indices>
    void qrsolv(Matrix& s, const Indices& ipvt, const Vector& diag, const Vector& qtb, Vector& x, Vector& sdiag) {
        Index i, j, k, l;
        float temp_;
        const Index nn = s.cols();
        Vector& wa = m_qs_wa;
        Eigen::JacobiRotation<float> givens;

        x = s.diagonal();
        wa = qtb;

        s.topLeftCorner(nn, nn).template triangularView<Eigen::StrictlyLower>() = s.topLeftCorner(nn, nn).transpose();

        for (j = 0; j < nn; ++j) {
            l = ipvt[j];
            if (diag[l] == 0.) break;
            sdiag.tail(nn - j).setZero();
            sdiag[j] = diag[l];

            float qtbpj = 0.;
            for (k = j; k < nn; ++k) {
                givens.makeGivens(-s(k, k), sdiag[k]);
                s(k, k) = givens.c() * s(k, k) + givens.s() * sdiag[k];
                temp_ = givens.c() * wa[k] + givens.s() * qtbpj;
                qtbpj = -givens.s() * wa[k] + givens.c() * qtbpj;
                wa[k] = temp_;
                for (i = k + 1; i < nn; ++i) {
                    temp_ = givens.c() * s(i, k) + givens.s() * sdiag[i];
                    sdiag[i] = -givens.s() * s(i, k) + givens.c() * sdiag[i];
                    s(i, k) = temp_;
                }
            }
        }

        Index nsing;
        for (nsing = 0; nsing < nn && sdiag[nsing] != 0; nsing++) {}
        wa.tail(nn - nsing).setZero();
        s.topLeftCorner(nsing, nsing).transpose().template triangularView<Eigen::Upper>().solveInPlace(wa.head(nsing));

        sdiag = s.diagonal();
        s.diagonal() = x;
        for (j = 0; j < nn; ++j) x[ipvt[j]] = wa[j];
    }

    Functor& m_functor;
    Index n = 0, m = 0;
    Vector m_fvec, m_qtf, m_diag;
    Matrix m_fjac;
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic> m_permutation;
    Eigen::ColPivHouseholderQR<Matrix> m_qr;
    Vector m_wa1, m_wa2, m_wa3, m_wa4;
    Vector m_permuted;                                  // the step in the QR's column order
    Vector m_lp_wa1, m_lp_wa2, m_lp_scaled, m_lp_sdiag; // lmpar's
    Matrix m_lp_s;
    Vector m_qs_wa; // qrsolv's

    float par = 0, sum = 0;
    float temp = 0, temp1 = 0, temp2 = 0;
    float delta = 0;
    float ratio = 0;
    float pnorm = 0, xnorm = 0, fnorm1 = 0, actred = 0, dirder = 0, prered = 0;
};

} // namespace frx
