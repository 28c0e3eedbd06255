#pragma once

#include <QWidget>

class QLabel;

namespace qn {

// The document properties window: the document's name, format and page
// count, shown as a tool window above the document's window.
class documentProperty : public QWidget {
    Q_OBJECT
public:
    explicit documentProperty(QWidget *parent = nullptr);

    QLabel *titleLb = nullptr;
    QLabel *FormatLB = nullptr;
    QLabel *pageLB = nullptr;
};

} // namespace qn
