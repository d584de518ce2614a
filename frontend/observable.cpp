#include "observable.h"

#include <QCoreApplication>
#include <QThread>

namespace tlk::frontend {

void ObservableBase::checkThread() const {
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "Observable", "the state store is used on the GUI thread only");
}

}  // namespace tlk::frontend
