#pragma once

// Driving widgets in tests: posted events run, and clicks whose actions
// come one turn of the event loop later.
#include <QCoreApplication>
#include <QTest>
#include <QWidget>

namespace qn::test {

// Runs posted events and what they post, a few rounds deep.
inline void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A left click in the middle of the widget, its delayed action run.
inline void clickCentre(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    drainEvents();
}

} // namespace qn::test
