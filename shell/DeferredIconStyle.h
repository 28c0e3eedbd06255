#pragma once

#include <QProxyStyle>

namespace qn {

// The application's style, except that the icon of a tool bar's or menu
// bar's overflow button is made when it is first drawn or measured. Every
// menu bar asks for that icon as it is built, and the first ask of the
// process sets up the icon theme and reads the icon's files: work before
// the window's first frame, for a button shown only when the menus do not
// fit.
class DeferredIconStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace qn
