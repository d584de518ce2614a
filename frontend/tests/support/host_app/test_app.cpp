// A stand-in App.so for the host's tests. Its entry writes its arguments, one
// per line, to the file TLK_TEST_APP_RECORD, then, by TLK_TEST_APP_MODE:
// "exit7" asks the event loop to end with code 7; "close" shows a window and
// closes it once the loop runs, so the loop must end by itself.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) void tlk_app_main(int argc, char** argv) {
    QFile record(qEnvironmentVariable("TLK_TEST_APP_RECORD"));
    if (record.open(QIODevice::WriteOnly))
        for (int i = 0; i < argc; ++i) record.write(QByteArray(argv[i]) + "\n");
    record.close();

    if (qEnvironmentVariable("TLK_TEST_APP_MODE") == "exit7") {
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    } else {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QTimer::singleShot(0, window, &QWidget::close);
    }
}
