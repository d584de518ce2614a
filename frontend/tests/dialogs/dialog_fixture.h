// A 1100 by 650 window with its dialog host, the fake backend serving the
// built assets, and a manual scheduler for the dialogs' timers; with the
// store's helpers of support/test_state.h at hand.
#pragma once

#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "support/test_state.h"
#include "widgets/common_widgets/dialog_host.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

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
    // The open dialog of that object name that is not closing (null when none).
    widgets::common_widgets::OverlayDialog* dialogNamed(const QString& name) {
        for (auto* d : openDialogs())
            if (d->objectName() == name && !d->isClosing()) return d;
        return nullptr;
    }
    std::vector<FakeCall> callsOf(const std::string& name) const { return fake.callsOf(name); }
    void settle(bool deleteClosed = true) { test::settle(scheduler, deleteClosed); }

    FakeBackend fake;
    ManualScheduler scheduler;
    std::unique_ptr<QWidget> window;
};

}  // namespace tlk::test
