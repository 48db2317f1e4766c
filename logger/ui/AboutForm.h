#pragma once
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "logger/KVRFileVersion.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace sorvane {

// The about box: the program's icon and version values, "License/Credits" and OK. Its version
// reader reads the program file it is given (the running program's own file).
class TAboutSplash final : public QDialog {
    Q_OBJECT
public:
    TAboutSplash(const std::string& programFile, const std::string& applicationTitle, QWidget* parent = nullptr);
    ~TAboutSplash() override;

    std::function<void(TAboutSplash&)> OnCredits;

    QLabel* lbInf() const { return lbInf_; }
    QPlainTextEdit* memoInf() const { return memoInf_; }
    QPushButton* btLicense() const { return btLicense_; }
    QPushButton* btAboutOK() const { return btAboutOK_; }
    const TKVRFileVersion& Version() const { return *version_; }

private:
    std::unique_ptr<TKVRFileVersion> version_;
    QLabel* lbInf_ = nullptr;
    QPlainTextEdit* memoInf_ = nullptr;
    QPushButton* btLicense_ = nullptr;
    QPushButton* btAboutOK_ = nullptr;
};

// The read-only viewer of the credits text.
class TLicenseInfo final : public QDialog {
    Q_OBJECT
public:
    explicit TLicenseInfo(QWidget* parent = nullptr);
    QPlainTextEdit* Memo1() const { return memo_; }
    QPushButton* btLicenseOK() const { return ok_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace sorvane
