/*
 * Turns the system's reachability into the three-state Status and hands it to the one stored
 * handler on the main thread. startMonitoring loads the backend and connects it once, reads the
 * current value and posts a delivery. reportStatus posts both storing the status and delivering
 * it.
 */
#include "ReachabilityMonitor.h"

#include "MainThread.h"

#include <QNetworkInformation>

namespace qn {
namespace {

ReachabilityMonitor::Status fromSystem(QNetworkInformation::Reachability r)
{
    switch (r) {
    case QNetworkInformation::Reachability::Disconnected:
        return ReachabilityMonitor::Status::NotReachable;
    case QNetworkInformation::Reachability::Unknown:
        return ReachabilityMonitor::Status::Unknown;
    // Every other value, including Local and Site, counts as Reachable.
    default:
        return ReachabilityMonitor::Status::Reachable;
    }
}

} // namespace

ReachabilityMonitor::ReachabilityMonitor() = default;

ReachabilityMonitor &ReachabilityMonitor::sharedManager()
{
    static ReachabilityMonitor *monitor = new ReachabilityMonitor; // lives as long as the process
    return *monitor;
}

void ReachabilityMonitor::setReachabilityStatusChangeBlock(StatusBlock block)
{
    block_ = std::move(block);
}

void ReachabilityMonitor::startMonitoring()
{
    // connected_ keeps a restart from connecting the signal twice. Without a backend, status_
    // keeps its last value, which starts as Reachable.
    if (followsSystem_ && !connected_ &&
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation *info = QNetworkInformation::instance();
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability r) {
                    // The flag is checked when the signal fires, so turning it off later mutes the
                    // backend.
                    if (followsSystem_)
                        reportStatus(fromSystem(r));
                });
        connected_ = true;
    }
    if (followsSystem_ && connected_)
        status_ = fromSystem(QNetworkInformation::instance()->reachability());
    postToMain(this, [this] { deliver(); });
}

void ReachabilityMonitor::reportStatus(Status status)
{
    // status_ changes only inside the posted task, so status() and deliveries follow the order of
    // the reports.
    postToMain(this, [this, status] {
        status_ = status;
        deliver();
    });
}

void ReachabilityMonitor::deliver()
{
    // A copy: the handler may install another handler while it runs.
    const StatusBlock block = block_;
    if (block)
        block(status_);
}

} // namespace qn
