#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

namespace qn {

// A weak reference to the object a posted closure belongs to. A guard made
// from nullptr belongs to the application and always runs.
class QObjectGuard {
public:
    QObjectGuard() = default;
    explicit QObjectGuard(QObject *owner) : owner_(owner), hadOwner_(owner != nullptr) {}
    bool alive() const { return !hadOwner_ || !owner_.isNull(); }
    QObject *get() const { return owner_.data(); }

private:
    QPointer<QObject> owner_;
    bool hadOwner_ = false;
};

// Queues fn on the main thread. It does nothing if the owner is gone by
// the time it would run. Safe to call from any thread.
void postToMain(QObject *owner, std::function<void()> fn);
void postToMain(const QObjectGuard &owner, std::function<void()> fn);
// Runs fn on the main thread after delayMs, guarded the same way.
void postToMainAfter(QObject *owner, int delayMs, std::function<void()> fn);

bool isMainThread();

} // namespace qn
