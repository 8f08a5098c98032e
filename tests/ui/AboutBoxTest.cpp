/*
 * Checks the text of the about box and the way it closes, first on a box given a made-up version,
 * then through ShowAboutBox, which returns only once its window is closed.
 */
#include "ui/PWAbout.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace parcelwick::ui;

using namespace Qt::StringLiterals;

TEST(AboutBox, ShowsTheVersionInPlaceOfItsPlaceholderEachTimeItOpens)
{
    TPWInfoFrm box(nullptr, BuildVersion{2, 1, 3, 45});
    // The second opening must give the same lines as the first, though the placeholder has been
    // replaced once already.
    for (int opening = 0; opening < 2; ++opening) {
        box.show();
        const QStringList lines = box.infoText().split(u'\n');
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0], u"Corvane Parcelwick"_s);
        EXPECT_EQ(lines[1], u"Wersja: 2.1.3.45"_s);
        EXPECT_EQ(lines[2], u"Program jest składnikiem Systemów Corvane"_s);
        box.close();
    }
    EXPECT_EQ(versionString({0, 0, 0, 0}), u"0.0.0.0"_s);
}

TEST(AboutBox, ShowAboutBoxNamesThisBuildAndClosesWithOK)
{
    bool checked = false;
    // Queued before the blocking call below, so it runs in the box's own event loop.
    QTimer::singleShot(0, qApp, [&checked] {
        auto *box = qobject_cast<TPWInfoFrm *>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "the about box is not open";
            return;
        }
        EXPECT_EQ(box->windowTitle(), u"Parcelwick info"_s);
        EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(box->infoText().section(u'\n', 1, 1), u"Wersja: " PARCELWICK_EXPECTED_VERSION ""_s);
        checked = true;
        box->findChild<QPushButton *>(u"cxButton1"_s)->click();
    });
    ShowAboutBox();
    // Without this the test would pass even if the queued checks had stopped early.
    EXPECT_TRUE(checked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
