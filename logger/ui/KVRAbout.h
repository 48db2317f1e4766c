#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <string>

#include "logger/ui/AboutForm.h"

namespace sorvane {

// The about box, shown modally, or as a borderless start-up splash with a status line while
// InitMsg is set. Its "License/Credits" button shows LicenseLines. Main thread only.
class TKVRAbout final : public QObject {
    Q_OBJECT
public:
    TKVRAbout(std::string programFile, std::string applicationTitle, QWidget* owner = nullptr);
    ~TKVRAbout() override;

    const std::string& InitMsg() const { return initMsg_; }
    void SetInitMsg(const std::string& text);
    QStringList& LicenseLines() { return licenseLines_; }
    int AboutTop = 10;
    int AboutLeft = 10;
    bool AboutPositionDesigned = true;

    // The box while it exists (nullptr otherwise), and the credits viewer while it is shown.
    TAboutSplash* AboutSplash() const { return box_; }
    TLicenseInfo* CreditsForm() const { return credits_; }

    void ShowAbout();
    void ShowCredits();
    void CloseAbout();

private:
    std::string programFile_;
    std::string title_;
    QPointer<QWidget> owner_;
    std::string initMsg_;
    QStringList licenseLines_;
    QPointer<TAboutSplash> box_;
    QPointer<TLicenseInfo> credits_;
    bool splash_ = false;
};

} // namespace sorvane
