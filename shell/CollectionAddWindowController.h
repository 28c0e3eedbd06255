#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qn {

// The sheet that asks for the optional name of a new collection entry.
// It never closes itself: its owner's callbacks close it.
class CollectionAddWindowController : public QDialog {
    Q_OBJECT
public:
    // page: the 1-based page number shown.
    CollectionAddWindowController(quint64 page, std::function<void(const QString &name)> done,
                                  QWidget *parent = nullptr);

    QLabel *messageLB = nullptr;
    QLineEdit *nameTextField = nullptr;
    QPushButton *ensureButton = nullptr;
    QPushButton *cancelButton = nullptr;
    std::function<void(const QString &name)> done;
    quint64 page = 0;
    std::function<void()> closeclick;

    void windowDidLoad();
    void ensureButtonClick();
    void cancelButtonClick();

    // Esc and the window's close button cancel, as the cancel button does.
    void reject() override;
};

} // namespace qn
