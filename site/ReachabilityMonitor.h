#pragma once

#include <QObject>

#include <functional>

namespace qn {

// The process's one network reachability monitor. Once started it reports
// the current status on the main thread, and again on every change. With
// no system backend to ask, the network counts as reachable.
class ReachabilityMonitor : public QObject {
    Q_OBJECT
public:
    enum class Status { Unknown, NotReachable, Reachable };
    using StatusBlock = std::function<void(Status status)>;

    static ReachabilityMonitor &sharedManager();

    // One handler at a time: installing one replaces the one before.
    void setReachabilityStatusChangeBlock(StatusBlock block);
    // Starts (or restarts) monitoring; the current status is reported once
    // soon after, on the main thread.
    void startMonitoring();
    Status status() const { return status_; }

    // A change of status, reported to the handler on the main thread. The
    // system backend's changes arrive here; tests drive it directly.
    void reportStatus(Status status);
    // Whether the system's network information is followed (tests turn it
    // off to script the status themselves).
    void setFollowsSystem(bool follow) { followsSystem_ = follow; }

private:
    ReachabilityMonitor();
    void deliver();

    StatusBlock block_;
    Status status_ = Status::Reachable;
    bool followsSystem_ = true;
    bool connected_ = false;
};

} // namespace qn
