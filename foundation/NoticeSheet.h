#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace qn {

// The application's message sheet: a warning "提示" with the text and one
// button "知道了", modal to the window of parent only, gone once closed.
QMessageBox *showNoticeSheet(QWidget *parent, const QString &text);

} // namespace qn
