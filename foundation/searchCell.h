#pragma once

#include <QWidget>

namespace qn {

// A plain list cell: it draws nothing of its own and adds nothing.
class searchCell : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
};

} // namespace qn
