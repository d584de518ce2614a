// A 1100 by 650 window with its dialog host, the fake backend serving the
// built assets, and a manual scheduler for the dialogs' timers.
#pragma once

#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/dialog_host.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <memory>

namespace tlk::test {

class DialogFixture : public testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        fake.serveAssets();
        window = std::make_unique<QWidget>();
        window->setObjectName("window");
        window->resize(1100, 650);
        window->show();
        widgets::common_widgets::DialogHost::setApplicationWindow(window.get());
    }

    void TearDown() override {
        widgets::common_widgets::DialogHost::setApplicationWindow(nullptr);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QList<widgets::common_widgets::OverlayDialog*> openDialogs() {
        return widgets::common_widgets::DialogHost::of(window.get()).dialogs();
    }

    FakeBackend fake;
    ManualScheduler scheduler;
    std::unique_ptr<QWidget> window;
};

}  // namespace tlk::test
