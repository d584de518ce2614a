// Observable<T>: one small shared value of the frontend's state store, with a
// `changed` signal that screens connect their refresh to (see `watch`).
//
// Threads: the GUI thread only. Workers post their results to the GUI thread
// and write there; in debug builds every read and write asserts that, so a
// worker that writes the store directly is caught.
#pragma once

#include <QObject>

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace tlk::frontend {

// Whether the caller runs on the GUI thread (true before the application
// object exists).
bool onGuiThread();

// The signal half of every observable value (templates cannot be Q_OBJECTs).
class ObservableBase : public QObject {
    Q_OBJECT

signals:
    // The value has been published; read it with value().
    void changed();

protected:
    ObservableBase() = default;
    void checkThread() const;
};

template <class T>
concept SharedPointer = requires(const T& p) {
    typename T::element_type;
    requires std::same_as<T, std::shared_ptr<typename T::element_type>>;
};

template <class T>
class Observable : public ObservableBase {
public:
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

    const T& value() const {
        checkThread();
        return value_;
    }

    // Makes `value` the state and tells every watcher, even when it equals
    // the old one.
    void set(T value) {
        checkThread();
        value_ = std::move(value);
        emit changed();
    }

protected:
    // Publishes `value` unless it is the very object already held: identity,
    // not equality, so a freshly decoded equal record still publishes.
    void replaceUnlessSame(T value) requires SharedPointer<T> {
        checkThread();
        if (value == value_) return;
        set(std::move(value));
    }

    // The held state, to edit in place before publishing a copy.
    T& mutableValue() {
        checkThread();
        return value_;
    }

private:
    T value_;
};

// Connects `source` to a widget's refresh for the widget's lifetime, and
// refreshes once now so the widget starts from the current value.
template <class Widget, class Refresh>
QMetaObject::Connection watch(const ObservableBase& source, Widget* widget, Refresh refresh) {
    auto connection = QObject::connect(&source, &ObservableBase::changed, widget, refresh);
    refresh();
    return connection;
}

}  // namespace tlk::frontend
