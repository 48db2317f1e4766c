/*
 * Stands in for the playback windows with a three-button panel, hidden until ShowPlayPanel. The
 * two play buttons pass a fixed text to tell, About calls showAbout, and the browser calls do
 * nothing or answer false.
 */
#include "logger/ui/PlaybackPanels.h"

#include <QPushButton>

namespace sorvane {

namespace {

class PlaceholderPlaybackPanels final : public IPlaybackPanels {
public:
    PlaceholderPlaybackPanels(QWidget* playArea, std::function<void()> showAbout,
                              std::function<void(const std::string&)> tell)
        : panel_(new QWidget(playArea)) {
        panel_->setObjectName("PlayButtonForm");
        panel_->resize(410, 120);
        playLog_ = button("btPlayLog", "Play Log", 22);
        playHiFi_ = button("btPlayHiFi", "Play HiFi", 220);
        about_ = button("btAbout", "About", 162);
        // button() puts the top at 10 and the height at 40, so About goes to a second row at 70,
        // below the two play buttons.
        about_->move(162, 70);
        about_->hide();
        // panel_ is the context object, so these connections end with the panel.
        for (QPushButton* play : {playLog_, playHiFi_})
            QObject::connect(play, &QPushButton::clicked, panel_, [tell] { tell(kPlaybackNotAvailableText); });
        QObject::connect(about_, &QPushButton::clicked, panel_, [showAbout] { showAbout(); });
        panel_->hide();
    }

    void ShowPlayPanel() override { panel_->show(); panel_->raise(); }
    void HidePlayPanel() override { panel_->hide(); }
    // False also while a parent of the panel is hidden, even after ShowPlayPanel.
    bool PlayPanelVisible() const override { return panel_->isVisible(); }
    bool BrowserVisible() const override { return false; }
    void CloseBrowser() override {}
    void MovePlayPanel(QPoint topLeft) override { panel_->move(topLeft); }
    void LayoutPlayButtons(bool fullScreen) override {
        playHiFi_->show();
        playLog_->setText("Play Log");
        // Buttons are 150 wide: in full screen they cover 2 to 152 and 162 to 312, windowed 22 to
        // 172 and 220 to 370, inside the panel's 410.
        playLog_->move(fullScreen ? 2 : 22, 10);
        playHiFi_->move(fullScreen ? 162 : 220, 10);
    }
    void SetAboutButtonVisible(bool visible) override { about_->setVisible(visible); }
    void PostToBrowser(std::uint32_t, std::intptr_t, std::intptr_t) override {}

private:
    QPushButton* button(const char* name, const char* caption, int left) {
        auto* b = new QPushButton(caption, panel_);
        b->setObjectName(name);
        b->setGeometry(left, 10, 150, 40);
        return b;
    }

    // Owned by playArea through Qt's parent link, as the buttons are by the panel.
    QWidget* panel_;
    QPushButton* playLog_ = nullptr;
    QPushButton* playHiFi_ = nullptr;
    QPushButton* about_ = nullptr;
};

} // namespace

std::unique_ptr<IPlaybackPanels> MakePlaceholderPlaybackPanels(QWidget* playArea, std::function<void()> showAbout,
                                                              std::function<void(const std::string&)> tell) {
    return std::make_unique<PlaceholderPlaybackPanels>(playArea, std::move(showAbout), std::move(tell));
}

} // namespace sorvane
