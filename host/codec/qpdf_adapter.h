// qpdf's adapter: documents whose warnings stay with them, and qpdf's exceptions caught and told apart.
//
//   QpdfFailure   what kind of exception a call into qpdf ended with
//   QpdfOutcome   the failure and qpdf's words for it
//   RunQpdf       runs a call into qpdf, its exceptions caught into a QpdfOutcome
//   NewQpdf       a document whose warnings are kept in it, never printed, to read a file into or build
//   QpdfDetail    qpdf's words for an exception or a warning, without the file's name and offset
//
// qpdf reports per document: its warnings collect in the QPDF object
// (QPDF::getWarnings takes them), which NewQpdf keeps from qpdf's
// process-wide logger (setSuppressWarnings); its errors are exceptions
// (QPDFExc for damage and passwords, std::bad_alloc, std::runtime_error
// from input sources), which RunQpdf turns into a return value. A document
// is used by one thread at a time; documents on several threads, even of
// one file, need no lock.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <exception>
#include <memory>
#include <new>
#include <string>

namespace blankpage::codec {

enum class QpdfFailure {
    None,
    Damaged,      // QPDFExc: the file is damaged (or cannot be read)
    Password,     // QPDFExc of qpdf_e_password: encrypted, and the password is not the empty one
    OutOfMemory,  // std::bad_alloc
    Other,        // any other std::exception
};

struct QpdfOutcome {
    QpdfFailure failure = QpdfFailure::None;
    std::string detail;  // QpdfDetail of a QPDFExc, else what()
    std::string what;    // the exception's what(), the file's name and offset included

    bool Succeeded() const { return failure == QpdfFailure::None; }
};

// The detail of a qpdf exception or warning, or its whole text when it has none.
std::string QpdfDetail(const QPDFExc& e);

// Calls call() (which calls qpdf) and says how it ended; exceptions other
// than std::exception pass.
template <class Call>
QpdfOutcome RunQpdf(Call&& call) {
    QpdfOutcome outcome;
    try {
        call();
    } catch (const QPDFExc& e) {
        outcome.failure = e.getErrorCode() == qpdf_e_password ? QpdfFailure::Password : QpdfFailure::Damaged;
        outcome.detail = QpdfDetail(e);
        outcome.what = e.what();
    } catch (const std::bad_alloc& e) {
        outcome.failure = QpdfFailure::OutOfMemory;
        outcome.detail = outcome.what = e.what();
    } catch (const std::exception& e) {
        outcome.failure = QpdfFailure::Other;
        outcome.detail = outcome.what = e.what();
    }
    return outcome;
}

// A document, not yet read from a file nor made empty, whose warnings stay
// in it. Every QPDF of the host is made here. Throws std::bad_alloc.
std::unique_ptr<QPDF> NewQpdf();

}  // namespace blankpage::codec
